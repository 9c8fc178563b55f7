// A loader that decodes thumbnails on worker threads into a cache bounded in bytes. No widgets: a window asks
// for keys and listens for `ready`.
#pragma once

#include "diskcache.h"
#include "key.h"
#include "reduce.h"

#include <QCache>
#include <QObject>
#include <QSize>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace ip {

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
