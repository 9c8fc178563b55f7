#include "diskcache.h"

#include "io/boxreduce.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>

namespace ip {
namespace {

const QString kSoftware = QStringLiteral("Vimar " VIMAR_VERSION);
// Entries larger than this are no thumbnails of ours to read (x-large is 512, xx-large 1024).
constexpr int kMaxEntrySide = 1024;

// The file's state as an entry records it: whole seconds, as the standard's Thumb::MTime.
struct FileState {
    bool regular = false;
    qint64 mtime = 0, size = 0;
};

FileState stateOf(const QString& path) {
    FileState state;
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode)) return state;
    state.regular = true;
    state.mtime = qint64(st.st_mtime);
    state.size = qint64(st.st_size);
    return state;
}

QString absolute(const QString& path) {
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// Makes `folder` and any missing parent with mode 0700, as the standard asks of its folders.
bool makeFolders(const QString& folder) {
    if (QFileInfo(folder).isDir()) return true;
    const QString parent = QFileInfo(folder).path();
    if (parent != folder && !makeFolders(parent)) return false;
    return ::mkdir(QFile::encodeName(folder).constData(), 0700) == 0 ||
           (errno == EEXIST && QFileInfo(folder).isDir());
}

// Whether an entry belongs to the file in `state`: same URI, same modification time and, when the entry
// states one, same size. (The keys are read from the decoded entry: QImageReader::text() splits keys at their
// colons.)
bool entryMatches(const QImage& entry, const QByteArray& uri, const FileState& state, bool ownOnly) {
    if (entry.text(QStringLiteral("Thumb::URI")).toUtf8() != uri) return false;
    bool ok = false;
    const qint64 mtime = entry.text(QStringLiteral("Thumb::MTime")).toLongLong(&ok);
    if (!ok || mtime != state.mtime) return false;
    const QString size = entry.text(QStringLiteral("Thumb::Size"));
    if (!size.isEmpty() && (size.toLongLong(&ok) != state.size || !ok)) return false;
    return !ownOnly || entry.text(QStringLiteral("Software")) == kSoftware;
}

// The entry at `file` when it is a PNG of a sane size, at least `atLeast`, that belongs to the file; null
// otherwise.
QImage readEntry(const QString& file, const QByteArray& uri, const FileState& state, bool ownOnly,
                 QSize atLeast) {
    QImageReader reader(file, "png");
    if (!reader.canRead()) return QImage();
    const QSize size = reader.size();
    if (size.width() < atLeast.width() || size.height() < atLeast.height() || size.width() > kMaxEntrySide ||
        size.height() > kMaxEntrySide)
        return QImage();
    const QImage entry = reader.read();
    return !entry.isNull() && entryMatches(entry, uri, state, ownOnly) ? entry : QImage();
}

} // namespace

QString ThumbnailCache::defaultRoot() {
    QString base = qEnvironmentVariable("XDG_CACHE_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base)) base = QDir::homePath() + QStringLiteral("/.cache");
    return QDir::cleanPath(base + QStringLiteral("/thumbnails"));
}

std::shared_ptr<const ThumbnailCache> ThumbnailCache::fromEnvironment() {
    return std::make_shared<const ThumbnailCache>(defaultRoot());
}

std::shared_ptr<const ThumbnailCache> desktopThumbnailCache() {
    return ThumbnailCache::fromEnvironment();
}

ThumbnailCache::ThumbnailCache(const QString& root) : root_(QDir::cleanPath(root)) {}

QByteArray ThumbnailCache::uriOf(const QString& absolutePath) {
    // GLib's g_filename_to_uri leaves these unescaped in a path, and every other byte as %XX.
    static const QByteArray kept = "!$&'()*+,-./:=@_~";
    const QByteArray bytes = QFile::encodeName(absolutePath);
    QByteArray uri = "file://";
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || kept.contains(c)) {
            uri += c;
        } else {
            static const char hex[] = "0123456789ABCDEF";
            uri += '%';
            uri += hex[u >> 4];
            uri += hex[u & 15];
        }
    }
    return uri;
}

QString ThumbnailCache::entryName(const QString& absolutePath) {
    return QString::fromLatin1(
               QCryptographicHash::hash(uriOf(absolutePath), QCryptographicHash::Md5).toHex()) +
           QStringLiteral(".png");
}

QString ThumbnailCache::failFolderName() {
    return QStringLiteral("fail/vimar-" VIMAR_VERSION);
}

bool ThumbnailCache::holds(const QString& path) const {
    const QString file = absolute(path);
    return file.startsWith(root_ + QLatin1Char('/'));
}

QImage ThumbnailCache::find(const QString& path, QSize atLeast, bool ownOnly) const {
    const QString file = absolute(path);
    const FileState state = stateOf(file);
    if (!state.regular) return QImage();
    const QByteArray uri = uriOf(file);
    const QString name = entryName(file);
    // Too thin for the cell is not stretched: the picture is decoded instead.
    for (const char* folder : {"large", "normal"}) {
        const QImage entry =
            readEntry(root_ + QLatin1Char('/') + QLatin1String(folder) + QLatin1Char('/') + name, uri, state,
                      ownOnly, atLeast);
        if (!entry.isNull()) return entry;
    }
    return QImage();
}

bool ThumbnailCache::knownFailure(const QString& path) const {
    const QString file = absolute(path);
    const FileState state = stateOf(file);
    if (!state.regular) return false;
    return !readEntry(root_ + QLatin1Char('/') + failFolderName() + QLatin1Char('/') + entryName(file),
                      uriOf(file), state, false, QSize(1, 1))
                .isNull();
}

bool ThumbnailCache::write(const QString& folder, const QString& path, const QImage& image, qint64 mtime,
                           qint64 size, QSize fileSize) const {
    if (image.isNull() || holds(path)) return false;
    const QString file = absolute(path);
    const QString dir = root_ + QLatin1Char('/') + folder;
    if (!makeFolders(dir)) return false;
    QImage entry = image;
    entry.setText(QStringLiteral("Thumb::URI"), QString::fromUtf8(uriOf(file)));
    entry.setText(QStringLiteral("Thumb::MTime"), QString::number(mtime));
    entry.setText(QStringLiteral("Thumb::Size"), QString::number(size));
    if (fileSize.isValid()) {
        entry.setText(QStringLiteral("Thumb::Image::Width"), QString::number(fileSize.width()));
        entry.setText(QStringLiteral("Thumb::Image::Height"), QString::number(fileSize.height()));
    }
    entry.setText(QStringLiteral("Software"), kSoftware);
    const QString target = dir + QLatin1Char('/') + entryName(file);
    // Readers must never see half an entry: it is written under a name of its own (mode 0600) and renamed.
    QTemporaryFile temporary(target + QStringLiteral(".XXXXXX"));
    if (!temporary.open()) return false;
    QImageWriter writer(&temporary, "png");
    writer.setCompression(1); // a few kilobytes more an entry, a few milliseconds less a miss
    if (!writer.write(entry) || !temporary.flush()) return false;
    temporary.close();
    if (temporary.error() != QFileDevice::NoError) return false;
    if (std::rename(QFile::encodeName(temporary.fileName()).constData(),
                    QFile::encodeName(target).constData()) != 0)
        return false;
    temporary.setAutoRemove(false);
    return true;
}

bool ThumbnailCache::store(const QString& path, const QImage& reduced, QSize fileSize, qint64 mtime,
                           qint64 size) const {
    if (reduced.isNull()) return false;
    const QSize large =
        fitWithin(fileSize.isValid() && !fileSize.isEmpty() ? fileSize : reduced.size(), kLargeThumbnailSide);
    QImage entry = reduced.size() == large
                       ? reduced
                       : reduced.scaled(large, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return write(QStringLiteral("large"), path, entry.convertToFormat(QImage::Format_RGB32), mtime, size,
                 fileSize);
}

bool ThumbnailCache::storeFailure(const QString& path, qint64 mtime, qint64 size) const {
    QImage mark(1, 1, QImage::Format_ARGB32);
    mark.fill(Qt::transparent);
    return write(failFolderName(), path, mark, mtime, size, QSize());
}

Thumbnail makeCachedThumbnail(const ThumbnailCache* cache, const QString& path, ThumbnailSource source,
                              QSize cell, const std::atomic<bool>* stop) {
    if (!cache || cache->holds(path)) return makeThumbnail(path, source, cell, stop);
    try {
        const QString file = absolute(path);
        const FileState state = stateOf(file);
        // Only a file that can be read now gets its cached picture: a load would fail on it otherwise.
        if (state.regular && QFile(file).open(QIODevice::ReadOnly)) {
            const bool bitmaps = source == ThumbnailSource::PlatformBitmap;
            QImage cached = cache->find(file, cell, bitmaps);
            if (!cached.isNull()) {
                Thumbnail hit;
                hit.image = toCell(cached, cell);
                return hit;
            }
            if (!bitmaps && cache->knownFailure(file)) return Thumbnail();
        }
        const ReducedPicture reduced = reducePicture(path, source, cell, stop, true);
        Thumbnail result;
        result.error = reduced.error;
        result.fileWidth = reduced.fileWidth;
        result.fileHeight = reduced.fileHeight;
        result.image = toCell(reduced.image, cell);
        const bool stopped = stop && stop->load(std::memory_order_relaxed);
        if (state.regular && !stopped) {
            if (!reduced.image.isNull() && reduced.complete)
                cache->store(file, reduced.large.isNull() ? reduced.image : reduced.large,
                             QSize(reduced.fileWidth, reduced.fileHeight), state.mtime, state.size);
            else if (reduced.refused)
                cache->storeFailure(file, state.mtime, state.size);
        }
        return result;
    } catch (...) {
        return Thumbnail();
    }
}

} // namespace ip
