/*
 * Decodes thumbnails on a pool of worker threads into a memory cache bounded in bytes. schedule()
 * replaces the shared queue under the mutex. Each worker pops a key, marks its id running, decodes
 * it through the disk cache and posts deliver() back to the loader's own thread. deliver() caches
 * the result, clears the mark and emits ready, so a key that is running or cached is not scheduled
 * again.
 */
#include "loader.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <algorithm>
#include <climits>

namespace ip {

ThumbnailLoader::ThumbnailLoader(QSize cell, qint64 cacheBytes, int threads,
                                 std::shared_ptr<const ThumbnailCache> disk)
    : cell_(cell), disk_(std::move(disk)), cache_(cacheBytes > INT_MAX ? INT_MAX : qsizetype(cacheBytes)) {
    // Zero or negative means one worker per ideal thread count, and at least one.
    if (threads <= 0) threads = std::max(1, QThread::idealThreadCount());
    for (int i = 0; i < threads; ++i)
        workers_.emplace_back([this] { work(); });
}

ThumbnailLoader::~ThumbnailLoader() {
    {
        std::lock_guard lock(mutex_);
        queue_.clear();
        stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : workers_)
        t.join();
    // Results already posted to this object die with it, undelivered.
}

void ThumbnailLoader::schedule(const std::vector<ThumbnailKey>& wanted,
                               const std::vector<ThumbnailKey>& prefetch) {
    std::set<QString> queued;
    std::deque<ThumbnailKey> next;
    for (const auto* list : {&wanted, &prefetch})
        for (const ThumbnailKey& key : *list) {
            const QString id = key.id();
            // The first occurrence keeps its place, so wanted keys stay ahead of prefetch and each
            // duplicate is queued only once.
            if (cache_.contains(id) || queued.count(id)) continue;
            queued.insert(id);
            next.push_back(key);
        }
    {
        std::lock_guard lock(mutex_);
        // This filter runs under the lock, where the workers change running_, so a key that is
        // already being decoded is not queued again.
        std::erase_if(next, [this](const ThumbnailKey& k) { return running_.count(k.id()) > 0; });
        queue_ = std::move(next);
    }
    wake_.notify_all();
}

void ThumbnailLoader::work() {
    for (;;) {
        ThumbnailKey key;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
            if (stop_) return;
            key = std::move(queue_.front());
            queue_.pop_front();
            running_.insert(key.id());
        }
        Thumbnail thumbnail;
        // A ByName key of a non-regular file (size -1) delivers an empty thumbnail. PlatformBitmap
        // keys are still read, so that reader's refusal message reaches the cell.
        if (key.size >= 0 || key.source == ThumbnailSource::PlatformBitmap)
            thumbnail = makeCachedThumbnail(disk_.get(), key.path, key.source, cell_, &stop_);
        if (stop_) return;
        QMetaObject::invokeMethod(
            this, [this, key, thumbnail] { deliver(key, thumbnail); }, Qt::QueuedConnection);
    }
}

void ThumbnailLoader::deliver(const ThumbnailKey& key, const Thumbnail& thumbnail) {
    const QString id = key.id();
    // The floor of 256 makes empty thumbnails still count against the budget, and the id is
    // charged two bytes per character.
    const qsizetype cost = std::max<qsizetype>(256, thumbnail.image.sizeInBytes() + id.size() * 2);
    cache_.insert(id, new Thumbnail(thumbnail), cost);
    {
        std::lock_guard lock(mutex_);
        running_.erase(id);
    }
    emit ready(id);
}

void ThumbnailLoader::waitIdle() {
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty() && running_.empty()) return;
        }
        // Every job queued or running ends in a posted delivery, which wakes this wait.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

} // namespace ip
