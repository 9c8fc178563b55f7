#include "bands.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace ip::filters {

namespace detail {

#if defined(__linux__)
namespace {

constexpr std::size_t kHugePage = std::size_t(2) << 20;

struct Mapping {
    void* start;
    std::size_t length;
    uchar* pixels; // on a huge-page boundary inside the mapping
    std::size_t capacity() const { return length - std::size_t(pixels - static_cast<uchar*>(start)); }
};

// Buffers of results that were let go, kept for the next result of a size that fits: the dialog's
// previews come one after another at one size, and a kept buffer costs neither page faults nor the
// kernel's zeroing. Bounded in count and bytes; releaseCachedMemory() empties it. Never destroyed, since
// pictures may outlive every static object.
struct Pool {
    static constexpr std::size_t kMaxBuffers = 2, kMaxBytes = std::size_t(256) << 20;
    std::mutex lock;
    std::vector<Mapping*> kept;

    static Pool& instance() {
        static Pool* pool = new Pool;
        return *pool;
    }
    Mapping* take(std::size_t bytes) {
        const std::lock_guard guard(lock);
        auto best = kept.end();
        for (auto it = kept.begin(); it != kept.end(); ++it)
            if ((*it)->capacity() >= bytes && (*it)->capacity() <= bytes + bytes / 4 + kHugePage &&
                (best == kept.end() || (*it)->capacity() < (*best)->capacity()))
                best = it;
        if (best == kept.end()) return nullptr;
        Mapping* m = *best;
        kept.erase(best);
        return m;
    }
    void give(Mapping* m) {
        std::vector<Mapping*> drop;
        {
            const std::lock_guard guard(lock);
            kept.push_back(m);
            std::size_t total = 0;
            for (const Mapping* k : kept)
                total += k->length;
            while (!kept.empty() && (kept.size() > kMaxBuffers || total > kMaxBytes)) {
                total -= kept.front()->length;
                drop.push_back(kept.front());
                kept.erase(kept.begin());
            }
        }
        for (Mapping* d : drop)
            unmap(d);
    }
    void clear() {
        std::vector<Mapping*> drop;
        {
            const std::lock_guard guard(lock);
            drop.swap(kept);
        }
        for (Mapping* d : drop)
            unmap(d);
    }
    static void unmap(Mapping* m) {
        munmap(m->start, m->length);
        delete m;
    }
};

void giveBack(void* info) {
    Pool::instance().give(static_cast<Mapping*>(info));
}

Mapping* map(std::size_t bytes) {
    const std::size_t length = bytes + kHugePage;
    void* start = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (start == MAP_FAILED) return nullptr;
    const auto at = (reinterpret_cast<std::uintptr_t>(start) + kHugePage - 1) & ~(kHugePage - 1);
    madvise(reinterpret_cast<void*>(at), bytes & ~(kHugePage - 1), MADV_HUGEPAGE);
    return new Mapping{start, length, reinterpret_cast<uchar*>(at)};
}

} // namespace
#endif

QImage newImage(int width, int height) {
#if defined(__linux__)
    // A fresh picture from malloc is touched one 4 KiB page at a time, and on some machines (virtual ones
    // above all) each first touch costs microseconds: a 24-megapixel result paid ten times the filter's
    // own work in page faults. Pictures of a few megabytes or more are therefore mapped on 2 MiB
    // boundaries and offered to the kernel for huge pages (where it declines, this is plain memory), and
    // their buffers go back to a small pool when the last copy of the picture is gone.
    const std::size_t bytes = std::size_t(width) * std::size_t(height) * 4;
    if (width > 0 && height > 0 && bytes >= 2 * kHugePage) {
        Mapping* m = Pool::instance().take(bytes);
        if (!m) m = map(bytes);
        if (m) {
            QImage image(m->pixels, width, height, qsizetype(width) * 4, QImage::Format_RGB32, giveBack, m);
            if (!image.isNull()) return image;
            Pool::unmap(m);
        }
    }
#endif
    return QImage(width, height, QImage::Format_RGB32);
}

Bands::Bands(const ProgressFn& progress)
    : progress_(progress), workers_(int(std::max(1u, std::thread::hardware_concurrency()))) {}

bool Bands::run(int rows, const std::function<void(int, int, int)>& work, int bandRows) {
    if (cancelled_) return false;
    const int total = planned_ + after_;
    const int from = std::min(100, pass_ * 100 / total), to = std::min(100, (pass_ + 1) * 100 / total);
    ++pass_;
    bandRows = std::max(1, bandRows);
    // A pass with nothing to do still reports, so that every pass can be stopped and the bar reaches 100.
    const int bands = rows > 0 ? (rows + bandRows - 1) / bandRows : 0;

    std::atomic<int> next{0}, done{0};
    std::atomic<bool> stop{false};
    RowProgress report(progress_, std::max(1, bands), from, to);
    auto loop = [&](int worker) {
        for (;;) {
            if (stop.load(std::memory_order_relaxed)) return;
            const int band = next.fetch_add(1);
            if (band >= bands) return;
            const int first = band * bandRows;
            work(first, std::min(rows, first + bandRows), worker);
            const int finished = done.fetch_add(1) + 1;
            if (worker == 0 && report.step(finished)) stop = true;
        }
    };
    {
        std::vector<std::jthread> helpers;
        for (int w = 1; w < std::min(workers_, bands); ++w)
            helpers.emplace_back(loop, w);
        loop(0);
    }
    if (!stop && report.step(std::max(1, bands))) stop = true;
    cancelled_ = stop;
    return !cancelled_;
}

} // namespace detail

void releaseCachedMemory() {
#if defined(__linux__)
    detail::Pool::instance().clear();
#endif
}

} // namespace ip::filters
