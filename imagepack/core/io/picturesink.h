// The sink that makes the whole picture: what Open, the full-screen view and the converter read into.
#pragma once

#include "codec.h"
#include "rowsink.h"

#include <QImage>
#include <utility>
#include <vector>

namespace ip {

// RGB32, or for a palette reader's beginIndexed() Indexed8 (8-bit indices) or Mono (1-bit) with the
// reader's colours as its colour table. The reader writes straight into the picture's rows.
class PictureSink final : public RowSink {
public:
    bool begin(int width, int height, QRgb background, QString& error) override;
    QRgb* rowBuffer(int y, int count = 1) override {
        (void)count;
        return reinterpret_cast<QRgb*>(bits_ + std::ptrdiff_t(y) * stride_);
    }
    QRgb* pictureRows() override {
        return indexed_ || stride_ != std::ptrdiff_t(picture_.width()) * 4 ? nullptr
                                                                           : reinterpret_cast<QRgb*>(bits_);
    }
    void row(int y, const QRgb* pixels) override;
    void pixels(int y, int x0, int step, int count, const std::uint8_t* data, int bytesPerPixel,
                bool bgr) override;

    bool beginIndexed(int width, int height, std::span<const QRgb> colors, int bits, QString& error) override;
    std::uint8_t* indexBuffer(int y) override { return bits_ + std::ptrdiff_t(y) * stride_; }
    void indexRow(int y, const std::uint8_t* indices) override;

    // The picture, with the rows never handed over filled with the background; null when none was begun
    // (or it could not be made). The sink is empty afterwards.
    QImage take();

private:
    bool make(int width, int height, QImage::Format format, QString& error);
    bool inside(int y) const { return y >= 0 && std::size_t(y) < handed_.size(); }

    QImage picture_;
    std::uint8_t* bits_ = nullptr;
    std::ptrdiff_t stride_ = 0;
    QRgb background_ = 0;
    std::vector<std::uint8_t> handed_; // per row: whether it was handed over
    std::vector<QRgb> colors_;         // beginIndexed()'s colours
    bool indexed_ = false;
};

// A reader's result through `rows`, or when that is null through a picture sink whose picture becomes
// the result's image. `read` takes the sink and returns the result without its image.
template <class Read> Decoded readThrough(RowSink* rows, Read&& read) {
    if (rows) return std::forward<Read>(read)(*rows);
    PictureSink picture;
    Decoded result = std::forward<Read>(read)(static_cast<RowSink&>(picture));
    result.image = picture.take();
    return result;
}

} // namespace ip
