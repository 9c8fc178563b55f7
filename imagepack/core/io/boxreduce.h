// Pictures reduced while they are read: each pixel is added, by the share of its area that falls there, into
// the pixels of a small picture, so a thumbnail of a picture of any size costs memory of the thumbnail's
// size. The result is the area average a smooth scaling of the whole picture gives.
#pragma once

#include "rowsink.h"

#include <QImage>
#include <QSize>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

namespace ip {

// The longest side of an entry of the desktop's shared thumbnail cache ("large").
inline constexpr int kLargeThumbnailSide = 256;

// `picture` scaled, aspect kept, so that its longest side is `side`; unchanged when it is no longer.
QSize fitWithin(QSize picture, int side);

// The least size a picture is decoded at, where a reader can choose (a JPEG's DCT scale, a TIFF's reduced
// copy): twice the cell, so the final smooth scaling has pixels to average, and at least a large cache
// entry's size, so one decode serves both.
QSize reductionTarget(QSize picture, QSize cell);

// Averages a picture down to `size` (no side larger than the picture's) as its rows arrive, in any order,
// whole or as every n-th pixel of a row (an interlaced PNG's passes).
class AreaReducer {
public:
    // `fillMissing`: pixels never handed over count as the background (a row-by-row reader whose whole
    // picture would show them so); otherwise an output pixel is the average of what came, background when
    // nothing did.
    void begin(int width, int height, QSize size, QRgb background, bool fillMissing);
    // Row `y`, `bytesPerPixel` (3 or 4) bytes a pixel, R, G, B in that order, or B, G, R when `bgr`.
    void addRow(int y, const std::uint8_t* pixels, int bytesPerPixel, bool bgr);
    // `count` pixels of row `y` at columns x0, x0 + step, ...
    void addPixels(int y, int x0, int step, int count, const std::uint8_t* pixels, int bytesPerPixel,
                   bool bgr);
    QImage image(); // RGB32 of the size asked for; null before begin()

private:
    struct Span {
        int from, to;           // input pixels wholly inside the output pixel
        std::uint32_t left = 0; // share (of 256) of pixel from - 1, and of pixel `to`, inside it
        std::uint32_t right = 0;
    };
    // The output row holding the top of input row y, and the share (of 256) of the row that falls in it.
    void rowShares(int y, int& oy, std::uint32_t& first) const;
    void accumulate(int oy, std::uint32_t share, std::uint32_t rows = 1);
    // Adds the rows gathered down the columns into their output row.
    void flush();
    template <int Bpp, bool Bgr> void reduceLine(const std::uint8_t* pixels);
    std::uint64_t rowEdge(int oy) const; // top of output row oy, in 1/256 input rows

    int width_ = 0, height_ = 0, outW_ = 0, outH_ = 0;
    bool fillMissing_ = true, began_ = false;
    QRgb background_ = 0xffffffffu;
    std::vector<Span> spans_;
    std::vector<int> columnOf_;              // addPixels(): the output column of each input column
    std::vector<std::uint32_t> columnShare_; // and the share of it that falls there
    std::vector<std::uint64_t> line_;        // rows reduced across, R, G, B per output column, 1/256 units
    // Whole rows of 0xAARRGGBB pixels falling in one output row are first added down each column, two
    // channels a word (R and B, A and G) in 16-bit lanes, so the costlier sums across are made once per
    // output row rather than once per row.
    std::vector<std::uint32_t> downRb_, downAg_;
    int downRow_ = -1;
    std::uint32_t downCount_ = 0;
    std::vector<std::uint64_t> sums_;    // R, G, B per output pixel, 1/65536 units
    std::vector<std::uint64_t> weights_; // area received per output pixel, 1/65536 pixels
};

// The sink a thumbnail is read through: the cell's picture and, when asked, the large cache entry's, both
// from the same rows.
class ThumbnailSink final : public RowSink {
public:
    ThumbnailSink(QSize cell, bool large, bool fillMissing = true)
        : cell_(cell), wantLarge_(large), fillMissing_(fillMissing) {}
    bool begin(int width, int height, QRgb background, QString& error) override;
    QRgb* rowBuffer(int y, int count = 1) override;
    void row(int y, const QRgb* pixels) override {
        addRow(y, reinterpret_cast<const std::uint8_t*>(pixels), 4, true);
    }
    void pixels(int y, int x0, int step, int count, const std::uint8_t* data, int bytesPerPixel,
                bool bgr) override {
        if (x0 == 0 && step == 1)
            addRow(y, data, bytesPerPixel, bgr);
        else
            addPixels(y, x0, step, count, data, bytesPerPixel, bgr);
    }
    // A band of rows is held here before it is averaged: at most 16 MiB of it, however wide the picture.
    // Narrower bands cost a reader some decoding twice in a tall strip, but never memory.
    int bandRows(int width, int wanted) const override {
        return std::clamp((1 << 22) / std::max(width, 1), 1, std::max(wanted, 1));
    }
    void addRow(int y, const std::uint8_t* pixels, int bytesPerPixel, bool bgr);
    void addPixels(int y, int x0, int step, int count, const std::uint8_t* pixels, int bytesPerPixel,
                   bool bgr);

    // Called at begin() and after about every `pixels` pixels taken, with the share of the picture's pixels
    // taken so far (to map the file ahead of the reader and let go of what it has read).
    void everyPixels(std::int64_t pixels, std::function<void(double done)> fn) {
        releaseEvery_ = pixels;
        release_ = std::move(fn);
    }

    bool began() const { return began_; }
    // Whether any pixel came since begin().
    bool tookAny() const { return taken_ > 0; }
    QSize pictureSize() const { return picture_; }
    // The picture at the cell's size, or smaller on a side where the picture is (the caller scales it up).
    QImage cellImage() { return cell.image(); }
    QImage largeImage() { return wantLarge_ ? large.image() : QImage(); }

private:
    void taken(int pixels) {
        taken_ += pixels;
        if (!release_ || (sinceRelease_ += pixels) < releaseEvery_) return;
        sinceRelease_ = 0;
        release_(double(taken_) / (double(picture_.width()) * picture_.height()));
    }

    AreaReducer cell, large;
    QSize cell_, picture_;
    bool wantLarge_, fillMissing_, began_ = false;
    std::int64_t releaseEvery_ = 0, sinceRelease_ = 0, taken_ = 0;
    std::function<void(double)> release_;
    std::vector<QRgb> rowBuffer_;
};

} // namespace ip
