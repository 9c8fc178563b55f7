/*
 * Sizes the reduced picture and implements BoxReducer, which averages a picture into blocks while
 * it is read. begin() must come first: it fixes the block and output sizes and zeroes one RGB sum
 * and one pixel count per block. Before it, addRow() and addPixels() ignore their input and
 * image() returns a null image. The two add methods sum each pixel's channels into its block, and
 * image() divides each sum by its count, rounding to nearest.
 */
#include "boxreduce.h"

#include <algorithm>
#include <cmath>

namespace ip {

// Example: 1000x500 with side 256 gives a scale of 0.256 and a result of 256x128; the max with 1
// keeps a very thin picture such as 10000x10 from reaching a zero height.
QSize fitWithin(QSize picture, int side) {
    const int longest = std::max(picture.width(), picture.height());
    if (longest <= side) return picture;
    const double scale = double(side) / longest;
    return {std::max(1, int(std::lround(picture.width() * scale))),
            std::max(1, int(std::lround(picture.height() * scale)))};
}

// Example: a 1000x500 picture in a 76x71 cell has a large size of 256x128, so the target is
// 256x142.
QSize reductionTarget(QSize picture, QSize cell) {
    const QSize large = fitWithin(picture, kLargeThumbnailSide);
    return {std::max(2 * cell.width(), large.width()), std::max(2 * cell.height(), large.height())};
}

void BoxReducer::begin(int width, int height, QRgb background) {
    width_ = std::max(1, width);
    height_ = std::max(1, height);
    background_ = background;
    // Blocks are as large as they can be with the result still at least the target on each side; a side
    // shorter than its target is kept whole.
    const QSize target = reductionTarget(QSize(width_, height_), cell_);
    // Integer division keeps the output at or above the target. For 1000x500 with a 256x142
    // target, the blocks are 3x3 and the output is 334x167.
    blockW_ = std::max(1, width_ / std::max(1, target.width()));
    blockH_ = std::max(1, height_ / std::max(1, target.height()));
    outW_ = (width_ + blockW_ - 1) / blockW_;
    outH_ = (height_ + blockH_ - 1) / blockH_;
    sums_.assign(std::size_t(outW_) * outH_ * 3, 0u);
    counts_.assign(std::size_t(outW_) * outH_, 0u);
    began_ = true;
}

void BoxReducer::addRow(int y, const std::uint8_t* px, int bytesPerPixel, bool bgr) {
    if (!began_ || y < 0 || y >= height_) return;
    const std::size_t base = std::size_t(y / blockH_) * outW_;
    std::uint32_t* s = &sums_[base * 3];
    std::uint32_t* n = &counts_[base];
    int x = 0;
    for (int ox = 0; ox < outW_; ++ox, s += 3) {
        // The last block of a row can be narrower than blockW_, because end is clamped to the
        // picture's width.
        const int end = std::min(width_, x + blockW_);
        n[ox] += std::uint32_t(end - x);
        std::uint32_t c[3] = {0, 0, 0};
        for (const std::uint8_t* p = px + std::size_t(x) * bytesPerPixel; x < end; ++x, p += bytesPerPixel)
            add(c, p, bgr);
        s[0] += c[0];
        s[1] += c[1];
        s[2] += c[2];
    }
}

void BoxReducer::addPixels(int y, int x0, int step, int count, const std::uint8_t* px, int bytesPerPixel,
                           bool bgr) {
    if (!began_ || y < 0 || y >= height_) return;
    const std::size_t base = std::size_t(y / blockH_) * outW_;
    for (int i = 0, x = x0; i < count && x < width_; ++i, x += step, px += bytesPerPixel) {
        const std::size_t b = base + std::size_t(x / blockW_);
        add(&sums_[b * 3], px, bgr);
        ++counts_[b];
    }
}

QImage BoxReducer::image() const {
    if (!began_) return QImage();
    QImage out(outW_, outH_, QImage::Format_RGB32);
    if (out.isNull()) return out;
    const std::uint32_t bg[3] = {std::uint32_t(qRed(background_)), std::uint32_t(qGreen(background_)),
                                 std::uint32_t(qBlue(background_))};
    for (int oy = 0; oy < outH_; ++oy) {
        auto* row = reinterpret_cast<QRgb*>(out.scanLine(oy));
        // Edge blocks cover only real pixels. For a width of 1000 with 3-wide blocks, block 333
        // has one column, so its area is rows times 1.
        const int rows = std::min(blockH_, height_ - oy * blockH_);
        for (int ox = 0; ox < outW_; ++ox) {
            const std::size_t b = std::size_t(oy) * outW_ + ox;
            const std::uint32_t got = counts_[b];
            const std::uint32_t area = std::uint32_t(rows * std::min(blockW_, width_ - ox * blockW_));
            // Pixels that never came count as the background only when fillMissing_ is set. Adding
            // n / 2 before the division rounds to nearest.
            const std::uint32_t missing = fillMissing_ && area > got ? area - got : 0;
            const std::uint32_t n = got + missing;
            // The area is at least one, so n is zero only when fillMissing_ is off and no pixel
            // reached this block.
            if (n == 0) {
                row[ox] = background_;
                continue;
            }
            std::uint32_t c[3];
            for (int k = 0; k < 3; ++k)
                c[k] = (sums_[b * 3 + k] + missing * bg[k] + n / 2) / n;
            row[ox] = qRgb(int(c[0]), int(c[1]), int(c[2]));
        }
    }
    return out;
}

} // namespace ip
