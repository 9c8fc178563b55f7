// Pictures reduced while they are read: each pixel is added into the block of the small picture it falls
// in, so a thumbnail of a picture of any size costs memory of the thumbnail's size.
#pragma once

#include "rowsink.h"

#include <QImage>
#include <QSize>
#include <cstdint>
#include <vector>

namespace ip {

// The longest side of an entry of the desktop's shared thumbnail cache ("large").
inline constexpr int kLargeThumbnailSide = 256;

// `picture` scaled, aspect kept, so that its longest side is `side`; unchanged when it is no longer.
QSize fitWithin(QSize picture, int side);

// The least size a picture is reduced to before it is scaled to a cell: twice the cell, so the final
// smooth scaling has pixels to average, and at least a large cache entry's size, so one decode serves both.
QSize reductionTarget(QSize picture, QSize cell);

// Averages the picture's pixels over blocks of whole pixels, at least reductionTarget() in all. Rows may come
// in any order, whole (row) or as every n-th pixel of a row (an interlaced PNG's passes).
class BoxReducer final : public RowSink {
public:
    // `fillMissing`: pixels never handed over count as the background (a row-by-row reader whose whole
    // picture would show them so); otherwise a block is the average of what came, background when nothing.
    explicit BoxReducer(QSize cell, bool fillMissing = true) : cell_(cell), fillMissing_(fillMissing) {}

    void begin(int width, int height, QRgb background) override;
    void row(int y, const QRgb* pixels) override {
        addRow(y, reinterpret_cast<const std::uint8_t*>(pixels), 4, true);
    }

    // Row `y`, `bytesPerPixel` (3 or 4) bytes a pixel, R, G, B in that order, or B, G, R when `bgr`.
    void addRow(int y, const std::uint8_t* pixels, int bytesPerPixel, bool bgr);
    // `count` pixels of row `y` at columns x0, x0 + step, ...
    void addPixels(int y, int x0, int step, int count, const std::uint8_t* pixels, int bytesPerPixel,
                   bool bgr);

    bool began() const { return began_; }
    QSize pictureSize() const { return {width_, height_}; }
    // The reduced picture (RGB32); null before begin().
    QImage image() const;

private:
    void add(std::uint32_t* sum, const std::uint8_t* p, bool bgr) {
        sum[0] += p[bgr ? 2 : 0];
        sum[1] += p[1];
        sum[2] += p[bgr ? 0 : 2];
    }

    QSize cell_;
    bool fillMissing_;
    bool began_ = false;
    int width_ = 0, height_ = 0;
    int blockW_ = 1, blockH_ = 1, outW_ = 0, outH_ = 0;
    QRgb background_ = 0xffffffffu;
    std::vector<std::uint32_t> sums_;   // R, G, B per block
    std::vector<std::uint32_t> counts_; // pixels added per block
};

} // namespace ip
