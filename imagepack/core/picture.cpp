#include "picture.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <sys/mman.h>
#include <thread>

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

namespace {
thread_local PictureAllocator tAllocator = nullptr;
thread_local void* tAllocatorContext = nullptr;
} // namespace

void setPictureAllocator(PictureAllocator allocator, void* context) {
    tAllocator = allocator;
    tAllocatorContext = context;
}

QImage allocatePicture(std::int64_t width, std::int64_t height, QImage::Format format, QString& error) {
    error = checkDimensions(width, height);
    if (!error.isEmpty()) return {};
    QImage image = tAllocator ? tAllocator(tAllocatorContext, width, height, format)
                              : allocateLarge(width, height, format);
    if (image.isNull()) image = QImage(int(width), int(height), format);
    if (image.isNull())
        error = QStringLiteral("Not enough memory for a %1 x %2 image").arg(width).arg(height);
    return image;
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
