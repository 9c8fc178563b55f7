// The desktop's shared thumbnail cache, as the freedesktop.org Thumbnail Managing Standard lays it out:
// $XDG_CACHE_HOME/thumbnails/{large,normal}/<MD5 of the file's URI>.png, each entry a PNG that names the file
// (Thumb::URI) and the state it was made from (Thumb::MTime, Thumb::Size); failures under
// fail/<program>-<version>/. File managers and other viewers read and write the same entries.
//
// Every fault of the cache (missing, unreadable, read-only, full, corrupt entries) is a miss: the caller
// decodes as if there were no cache.
#pragma once

#include "reduce.h"

#include <QImage>
#include <QSize>
#include <QString>
#include <atomic>
#include <memory>

namespace ip {

class ThumbnailCache {
public:
    // The cache the desktop uses: $XDG_CACHE_HOME/thumbnails, or ~/.cache/thumbnails when that is unset or
    // not an absolute path.
    static QString defaultRoot();
    static std::shared_ptr<const ThumbnailCache> fromEnvironment();

    explicit ThumbnailCache(const QString& root);
    const QString& root() const { return root_; }

    // "file:///path", escaped as GLib escapes it, so the name is the one other programs compute.
    static QByteArray uriOf(const QString& absolutePath);
    // The entry's file name: the hex MD5 of the URI, ".png".
    static QString entryName(const QString& absolutePath);
    // Where this program records files it could not read.
    static QString failFolderName();

    // A cached thumbnail for `path` whose entry matches the file and has both sides at least `atLeast`:
    // large/ first, then normal/. Null when there is none.
    // `ownOnly`: only entries this program wrote.
    QImage find(const QString& path, QSize atLeast, bool ownOnly = false) const;
    // Whether this program's failure entry matches the file as it is now.
    bool knownFailure(const QString& path) const;
    // Writes a large/ entry from a reduced picture of the file in the state given; false when it was not
    // written (nothing is left behind then).
    bool store(const QString& path, const QImage& reduced, QSize fileSize, qint64 mtime, qint64 size) const;
    bool storeFailure(const QString& path, qint64 mtime, qint64 size) const;
    // Files of the cache itself get no entries.
    bool holds(const QString& path) const;

private:
    bool write(const QString& folder, const QString& path, const QImage& image, qint64 mtime, qint64 size,
               QSize fileSize) const;
    QString root_;
};

// The desktop's shared thumbnail cache, where the environment puts it.
std::shared_ptr<const ThumbnailCache> desktopThumbnailCache();

// A cell's thumbnail through the cache: an entry that matches the file is scaled to the cell; otherwise the
// file is decoded (reducePicture) and the result written as an entry (large/, or fail/ when nothing could be
// decoded). Without a cache, or for files of the cache, the same as makeThumbnail. The BMP view's reader
// (PlatformBitmap) takes only entries this program wrote, from a complete read, which that reader accepts
// too; its refusals are always read again, so their messages stay. Never throws.
Thumbnail makeCachedThumbnail(const ThumbnailCache* cache, const QString& path, ThumbnailSource source,
                              QSize cell, const std::atomic<bool>* stop = nullptr);

} // namespace ip
