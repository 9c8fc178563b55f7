/*
 * Builds a thumbnail's key from a path and the file's current size and modification time, and
 * joins it into one id string.
 */
#include "key.h"

#include <QDateTime>
#include <QFileInfo>

namespace ip {

QString ThumbnailKey::id() const {
    return QStringLiteral("%1|%2|%3|%4")
        .arg(source == ThumbnailSource::ByName ? 'n' : 'b')
        .arg(size)
        .arg(mtime)
        .arg(path);
}

ThumbnailKey ThumbnailKey::of(const QString& path, ThumbnailSource source) {
    ThumbnailKey key;
    key.path = path;
    key.source = source;
    const QFileInfo info(path);
    // Other paths keep size -1.
    if (info.isFile()) {
        key.size = info.size();
        key.mtime = info.lastModified().toMSecsSinceEpoch();
    }
    return key;
}

} // namespace ip
