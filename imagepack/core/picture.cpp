#include "picture.h"

#include <cstdlib>
#include <sys/mman.h>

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

QImage allocateLarge(std::int64_t width, std::int64_t height, QImage::Format format) {
    const int depth = QImage::toPixelFormat(format).bitsPerPixel();
    const std::int64_t bytesPerLine = ((width * depth + 31) / 32) * 4; // QImage's own 32-bit row alignment
    const std::int64_t bytes = bytesPerLine * height;
    if (depth <= 0 || std::size_t(bytes) < kLargePicture) return {};
    const std::size_t rounded = (std::size_t(bytes) + kHugePage - 1) / kHugePage * kHugePage;
    void* memory = std::aligned_alloc(kHugePage, rounded);
    if (!memory) return {};
    madvise(memory, rounded, MADV_HUGEPAGE);
    return QImage(
        static_cast<uchar*>(memory), int(width), int(height), qsizetype(bytesPerLine), format,
        [](void* p) { std::free(p); }, memory);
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
