// What a thumbnail was made from, as the loader and its cache tell files apart.
#pragma once

#include "reduce.h"

#include <QString>
#include <QtGlobal>

namespace ip {

// Identifies what a thumbnail was made from: a file changed on disk gets a new key.
struct ThumbnailKey {
    QString path;
    ThumbnailSource source = ThumbnailSource::ByName;
    qint64 size = -1;   // -1: not a regular file when looked at
    qint64 mtime = 0;   // modification time, milliseconds
    QString id() const; // one string for hashing
    static ThumbnailKey of(const QString& path, ThumbnailSource source); // stats the file now
};

} // namespace ip
