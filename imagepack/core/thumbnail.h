// Thumbnails: pictures decoded for a small cell rather than at full size, a cache bounded in bytes, and a
// loader that decodes them on worker threads. No widgets: a window asks for keys and listens for `ready`.
#pragma once

#include "progress.h"

#include <QCache>
#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <thread>
#include <vector>

namespace ip {

// How a file is read: through its extension's codec, or through the platform's bitmap reader, which
// refuses anything that is not a valid BMP.
enum class ThumbnailSource { ByName, PlatformBitmap };

struct Thumbnail {
    QImage image;  // exactly the cell's size (RGB32), or null when nothing could be decoded
    QString error; // PlatformBitmap only: the reader's refusal, as its exception would say it
    int fileWidth = 0, fileHeight = 0;
};

// A file reduced while it is read, before it is scaled to a cell (boxreduce.h).
struct ReducedPicture {
    // RGB32 of at least the cell's size where the picture has it; null when nothing could be decoded.
    QImage image;
    // When asked for: the picture at a large cache entry's size (longest side 256).
    QImage large;
    QString error; // PlatformBitmap only: the reader's refusal, as its exception would say it
    int fileWidth = 0, fileHeight = 0;
    bool complete = false; // read to its end without a fault
    bool refused = false;  // the file was read and holds nothing the reader could show
};

// Reads `path` reduced for a cell of `cell` pixels, never holding the whole picture: a JPEG at the smallest
// DCT scale that gives reductionTarget() (or its EXIF thumbnail when that is as large and has the picture's
// aspect), a TIFF's own reduced-resolution copy when it has one as large, and every other picture averaged
// block by block as its rows (or an interlaced PNG's passes) are decoded. `stop`, when given and set,
// abandons the work early. Never throws.
ReducedPicture reducePicture(const QString& path, ThumbnailSource source, QSize cell,
                             const std::atomic<bool>* stop = nullptr, bool wantLarge = false);

struct Codec;
// reducePicture() over a file's bytes (`mapped` when they are the file's own pages, which are let go as the
// reader passes them): read by `codec`, or by the platform's bitmap reader when it is null. `progress`
// returning true abandons the work. Where the program's decoder workers call the readers.
ReducedPicture reduceBytes(std::span<const std::uint8_t> bytes, bool mapped, const Codec* codec,
                           const ProgressFn& progress, QSize cell, bool wantLarge);

// A picture scaled once, smoothly and without keeping the aspect, to the cell (RGB32).
QImage toCell(const QImage& image, QSize cell);

// reducePicture() scaled to the cell.
Thumbnail makeThumbnail(const QString& path, ThumbnailSource source, QSize cell,
                        const std::atomic<bool>* stop = nullptr);

// The whole picture of `path` as a load by name gives it (read by its extension's codec, then taken at
// colour class `bits`), without messages: null when the file cannot be read.
QImage readFullPicture(const QString& path, int bits, bool dither);

class ThumbnailCache;
// The desktop's shared thumbnail cache, where the environment puts it (thumbcache.h).
std::shared_ptr<const ThumbnailCache> desktopThumbnailCache();

// Identifies what a thumbnail was made from: a file changed on disk gets a new key.
struct ThumbnailKey {
    QString path;
    ThumbnailSource source = ThumbnailSource::ByName;
    qint64 size = -1;   // -1: not a regular file when looked at
    qint64 mtime = 0;   // modification time, milliseconds
    QString id() const; // one string for hashing
    static ThumbnailKey of(const QString& path, ThumbnailSource source); // stats the file now
};

// Decodes thumbnails on worker threads and keeps them in a cache bounded in bytes. Lives on the thread
// that made it (the window's); `ready` reaches that thread through the event loop. `disk`, the shared cache
// on disk, is read and written by the workers only; null for none.
class ThumbnailLoader : public QObject {
    Q_OBJECT
public:
    explicit ThumbnailLoader(QSize cell, qint64 cacheBytes = 64LL << 20, int threads = 0,
                             std::shared_ptr<const ThumbnailCache> disk = desktopThumbnailCache());
    ~ThumbnailLoader() override; // stops the workers and waits for them

    QSize cell() const { return cell_; }
    // The cached thumbnail of a key, or nullptr.
    const Thumbnail* cached(const ThumbnailKey& key) const { return cachedById(key.id()); }
    const Thumbnail* cachedById(const QString& id) const { return cache_.object(id); }
    // Replaces all work not yet started: `wanted` first, in order, then `prefetch`. Keys already cached
    // or being decoded are skipped; work for anything not listed again is dropped.
    void schedule(const std::vector<ThumbnailKey>& wanted, const std::vector<ThumbnailKey>& prefetch = {});
    // Drops work not yet started.
    void cancelPending() { schedule({}); }
    // Blocks until nothing is queued or running and every result has been delivered (tests, benchmarks).
    void waitIdle();

    qint64 cacheBytes() const { return cache_.totalCost(); }
    int cacheCount() const { return cache_.count(); }
    void clearCache() { cache_.clear(); }

signals:
    // A thumbnail has been decoded and is in the cache.
    void ready(const QString& keyId);

private:
    void work();
    void deliver(const ThumbnailKey& key, const Thumbnail& thumbnail);

    QSize cell_;
    std::shared_ptr<const ThumbnailCache> disk_;
    QCache<QString, Thumbnail> cache_;
    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<ThumbnailKey> queue_;
    std::set<QString> running_; // started and not yet delivered
    std::atomic<bool> stop_{false};
};

} // namespace ip
