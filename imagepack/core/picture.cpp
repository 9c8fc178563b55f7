#include "picture.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23 // Linux 5.14; older kernels refuse it and the picture is faulted in as written
#endif

namespace ip {

QString checkDimensions(std::int64_t width, std::int64_t height) {
    if (width <= 0 || height <= 0) return QStringLiteral("Invalid image size %1 x %2").arg(width).arg(height);
    if (width > kMaxSide || height > kMaxSide || width * height > kMaxPixels)
        return QStringLiteral("Image too large (%1 x %2 pixels); the limit is %3 megapixels")
            .arg(width)
            .arg(height)
            .arg(kMaxPixels >> 20);
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
    if (width * height > kFuzzMaxPixels) return QStringLiteral("Image too large for a fuzzing build");
#endif
    return {};
}

namespace {
// Decoders fill a fresh picture once, row by row; for a large one the page faults of 4 KiB pages cost as much
// as the decoding itself (seen on a 24-megapixel JPEG: 96 MB, a quarter of a million faults). Memory
// aligned to 2 MiB and marked for transparent huge pages takes 512 times fewer. Where the kernel has them
// off, the advice is ignored and nothing is lost but the alignment slack.
constexpr std::size_t kHugePage = std::size_t(2) << 20;
constexpr std::size_t kLargePicture = std::size_t(8) << 20;

void* allocateHuge(std::size_t bytes) {
    const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void* memory = std::aligned_alloc(kHugePage, rounded);
    if (memory) madvise(memory, rounded, MADV_HUGEPAGE);
    return memory;
}

// Even in huge pages, the kernel zeroes every fresh page before the decoder writes it, and on a virtual
// machine whose host has not yet backed that memory this costs more than the decoding (a 96 MB picture:
// 20 ms when the memory was recently used, 250 ms and more when it is new to the guest). A helper thread
// faults the picture in from the top while the decoder fills it from the top, so the zeroing runs on
// another core; the decoder overtakes it only where it is the faster. The pixels are never touched by the
// helper: MADV_POPULATE_WRITE maps pages without changing what they hold.
struct LargePicture {
    void* memory;
    std::size_t bytes;
    std::atomic<bool> stop{false};
    std::thread faulter;

    void faultIn() {
        auto* p = static_cast<char*>(memory);
        for (std::size_t at = 0; at < bytes && !stop.load(std::memory_order_relaxed); at += kHugePage)
            if (madvise(p + at, std::min(kHugePage, bytes - at), MADV_POPULATE_WRITE) != 0) break;
    }
    static void release(void* info) {
        auto* picture = static_cast<LargePicture*>(info);
        picture->stop = true;
        if (picture->faulter.joinable()) picture->faulter.join();
        std::free(picture->memory);
        delete picture;
    }
};

QImage allocateLarge(std::int64_t width, std::int64_t height, QImage::Format format) {
    const int depth = QImage::toPixelFormat(format).bitsPerPixel();
    const std::int64_t bytesPerLine = ((width * depth + 31) / 32) * 4; // QImage's own 32-bit row alignment
    const std::int64_t bytes = bytesPerLine * height;
    if (depth <= 0 || std::size_t(bytes) < kLargePicture) return {};
    void* memory = allocateHuge(std::size_t(bytes));
    if (!memory) return {};
    auto* picture = new LargePicture{memory, (std::size_t(bytes) + kHugePage - 1) / kHugePage * kHugePage};
    try {
        picture->faulter = std::thread([picture] { picture->faultIn(); });
    } catch (...) {
        // No thread to spare: the decoder faults the pages in itself.
    }
    return QImage(static_cast<uchar*>(memory), int(width), int(height), qsizetype(bytesPerLine), format,
                  LargePicture::release, picture);
}
} // namespace

QImage allocatePicture(std::int64_t width, std::int64_t height, QImage::Format format, QString& error) {
    error = checkDimensions(width, height);
    if (!error.isEmpty()) return {};
    QImage image = allocateLarge(width, height, format);
    if (image.isNull()) image = QImage(int(width), int(height), format);
    if (image.isNull())
        error = QStringLiteral("Not enough memory for a %1 x %2 image").arg(width).arg(height);
    return image;
}

namespace {
// Big enough that the copy into the kernel costs little per call, small enough to stay in the cache
// between the reader filling it and the kernel copying it out.
constexpr std::size_t kStageBytes = std::size_t(256) << 10;
// The reader fills one buffer while the helper copies out another; a third lets it run on when a copy
// is slow to be scheduled.
constexpr int kStages = 3;

struct MappedPicture {
    void* memory;
    std::size_t bytes;
    static void release(void* info) {
        auto* picture = static_cast<MappedPicture*>(info);
        munmap(picture->memory, picture->bytes);
        delete picture;
    }
};

bool writeAll(int fd, const std::uint8_t* from, std::size_t bytes, off_t at) {
    while (bytes > 0) {
        const ssize_t written = ::pwrite(fd, from, bytes, at);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        from += written;
        at += written;
        bytes -= std::size_t(written);
    }
    return true;
}
} // namespace

struct PictureRows::Kept {
    int fd = -1;
    std::int64_t width = 0, height = 0;
    QImage::Format format = QImage::Format_Invalid;
    std::size_t stageBytes = 0;
    LargeBuffer stages;
    int next = 0; // the stage rows() hands out

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::pair<int, off_t>> queue; // stages committed, not yet copied: (stage, file offset)
    std::size_t queuedBytes[kStages] = {};
    bool busy[kStages] = {};
    bool closing = false;
    bool failed = false; // the kernel refused a copy: no memory left
    std::thread helper;

    ~Kept() {
        finish();
        if (fd >= 0) ::close(fd);
    }
    std::uint8_t* stage(int index) { return stages.get() + std::size_t(index) * stageBytes; }

    void copyOut() {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [this] { return closing || !queue.empty(); });
            if (queue.empty()) return;
            const auto [index, at] = queue.front();
            const std::size_t bytes = queuedBytes[index];
            lock.unlock();
            const bool ok = failed || writeAll(fd, stage(index), bytes, at);
            lock.lock();
            failed = failed || !ok;
            queue.pop_front();
            busy[index] = false;
            changed.notify_all();
        }
    }
    void finish() {
        if (!helper.joinable()) return;
        {
            std::lock_guard lock(mutex);
            closing = true;
        }
        changed.notify_all();
        helper.join();
    }
};

PictureRows::PictureRows() = default;
PictureRows::~PictureRows() = default;

bool PictureRows::allocate(std::int64_t width, std::int64_t height, QImage::Format format, QString& error) {
    error = checkDimensions(width, height);
    if (!error.isEmpty()) return false;
    const int depth = QImage::toPixelFormat(format).bitsPerPixel();
    const std::int64_t bytesPerLine = ((width * depth + 31) / 32) * 4; // QImage's own 32-bit row alignment
    if (depth > 0 && std::size_t(bytesPerLine * height) >= kLargePicture) {
        // Anything missing here (an old kernel, a sandbox refusing the call, no thread to spare) leaves
        // the picture written in place.
        try {
            auto kept = std::make_unique<Kept>();
            kept->fd = memfd_create("vimar-picture", MFD_CLOEXEC);
            const int batch =
                int(std::clamp<std::int64_t>(std::int64_t(kStageBytes) / bytesPerLine, 1, height));
            kept->stageBytes = std::size_t(batch * bytesPerLine);
            kept->stages.reset(static_cast<std::uint8_t*>(std::malloc(kept->stageBytes * kStages)));
            if (kept->fd >= 0 && kept->stages && ftruncate(kept->fd, off_t(bytesPerLine * height)) == 0) {
                kept->width = width;
                kept->height = height;
                kept->format = format;
                Kept* k = kept.get();
                kept->helper = std::thread([k] { k->copyOut(); });
                kept_ = std::move(kept);
                bytesPerLine_ = qsizetype(bytesPerLine);
                batch_ = batch;
                return true;
            }
        } catch (...) {
        }
    }
    image_ = allocatePicture(width, height, format, error);
    if (image_.isNull()) return false;
    first_ = image_.bits();
    bytesPerLine_ = image_.bytesPerLine();
    batch_ = int(height);
    return true;
}

std::uint8_t* PictureRows::rows(int y, int) {
    if (!kept_) return first_ + qsizetype(y) * bytesPerLine_;
    std::unique_lock lock(kept_->mutex);
    const int index = kept_->next;
    kept_->changed.wait(lock, [&] { return !kept_->busy[index]; });
    return kept_->stage(index);
}

bool PictureRows::commit(int y, int count) {
    if (!kept_) return true;
    std::lock_guard lock(kept_->mutex);
    const int index = kept_->next;
    kept_->next = (index + 1) % kStages;
    if (count > 0) {
        kept_->busy[index] = true;
        kept_->queuedBytes[index] = std::size_t(count) * std::size_t(bytesPerLine_);
        kept_->queue.emplace_back(index, off_t(y) * off_t(bytesPerLine_));
        kept_->changed.notify_all();
    }
    return !kept_->failed;
}

bool PictureRows::put(int y, int count, const std::uint8_t* rows) {
    if (!kept_) return false;
    const bool ok = writeAll(kept_->fd, rows, std::size_t(count) * std::size_t(bytesPerLine_),
                             off_t(y) * off_t(bytesPerLine_));
    if (!ok) {
        std::lock_guard lock(kept_->mutex);
        kept_->failed = true;
    }
    return ok;
}

QImage PictureRows::take() {
    if (!kept_) {
        first_ = nullptr;
        return std::move(image_);
    }
    const std::unique_ptr<Kept> kept = std::move(kept_);
    kept->finish();
    if (kept->failed) return {};
    const std::size_t bytes = std::size_t(bytesPerLine_) * std::size_t(kept->height);
    void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, kept->fd, 0);
    if (memory == MAP_FAILED) return {};
    return QImage(static_cast<uchar*>(memory), int(kept->width), int(kept->height), bytesPerLine_,
                  kept->format, MappedPicture::release, new MappedPicture{memory, bytes});
}

LargeBuffer allocateLargeBuffer(std::size_t bytes) {
    void* memory = bytes < kLargePicture ? std::malloc(bytes ? bytes : 1) : allocateHuge(bytes);
    return LargeBuffer(static_cast<std::uint8_t*>(memory));
}

int colorClassOf(const QImage& image) {
    switch (image.format()) {
    case QImage::Format_Invalid:
        return 0;
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB:
        return 1;
    case QImage::Format_Indexed8:
        return image.colorCount() <= 16 ? 4 : 8;
    default:
        return 24;
    }
}

} // namespace ip
