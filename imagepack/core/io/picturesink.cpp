#include "picturesink.h"

#include "../picture.h"

#include <algorithm>
#include <cstring>

namespace ip {

bool PictureSink::make(int width, int height, QImage::Format format, QString& error) {
    picture_ = allocatePicture(width, height, format, error);
    bits_ = nullptr;
    handed_.clear();
    if (picture_.isNull()) return false;
    // Taken once: bits() and scanLine() check for sharing on every call.
    bits_ = picture_.bits();
    stride_ = picture_.bytesPerLine();
    handed_.assign(std::size_t(height), 0);
    return true;
}

bool PictureSink::begin(int width, int height, QRgb background, QString& error) {
    indexed_ = false;
    background_ = background;
    return make(width, height, QImage::Format_RGB32, error);
}

bool PictureSink::beginIndexed(int width, int height, std::span<const QRgb> colors, int bits,
                               QString& error) {
    indexed_ = true;
    colors_.assign(colors.begin(), colors.end());
    return make(width, height, bits == 1 ? QImage::Format_Mono : QImage::Format_Indexed8, error);
}

void PictureSink::row(int y, const QRgb* pixels) {
    if (!inside(y)) return;
    QRgb* out = rowBuffer(y);
    if (pixels != out) std::memcpy(out, pixels, std::size_t(picture_.width()) * sizeof(QRgb));
    handed_[std::size_t(y)] = 1;
}

void PictureSink::indexRow(int y, const std::uint8_t* indices) {
    if (!inside(y)) return;
    std::uint8_t* out = indexBuffer(y);
    if (indices != out)
        std::memcpy(out, indices,
                    std::size_t(picture_.format() == QImage::Format_Mono ? (picture_.width() + 7) / 8
                                                                         : picture_.width()));
    handed_[std::size_t(y)] = 1;
}

namespace {
// The pixels of one pass as 0xffRRGGBB, the layout chosen once a call rather than once a pixel: the libpng
// reader hands every row of its pictures this way.
template <int Bpp, bool Bgr> void putPixels(QRgb* out, int step, int count, const std::uint8_t* data) {
    for (int i = 0; i < count; ++i, out += step, data += Bpp)
        *out = Bgr ? qRgb(data[2], data[1], data[0]) : qRgb(data[0], data[1], data[2]);
}
} // namespace

void PictureSink::pixels(int y, int x0, int step, int count, const std::uint8_t* data, int bytesPerPixel,
                         bool bgr) {
    if (!inside(y) || indexed_ || x0 < 0 || step < 1 || x0 >= picture_.width()) return;
    QRgb* out = rowBuffer(y);
    count = std::min(count, (picture_.width() - x0 + step - 1) / step);
    // A pass fills part of a row: the rest is the background until a later pass comes.
    if (!handed_[std::size_t(y)] && (x0 != 0 || step != 1 || count < picture_.width()))
        std::fill_n(out, picture_.width(), background_);
    handed_[std::size_t(y)] = 1;
    out += x0;
    if (bytesPerPixel == 4)
        bgr ? putPixels<4, true>(out, step, count, data) : putPixels<4, false>(out, step, count, data);
    else
        bgr ? putPixels<3, true>(out, step, count, data) : putPixels<3, false>(out, step, count, data);
}

QImage PictureSink::take() {
    if (picture_.isNull()) return {};
    for (std::size_t y = 0; y < handed_.size(); ++y) {
        if (handed_[y]) continue;
        if (indexed_)
            std::memset(indexBuffer(int(y)), 0, std::size_t(stride_));
        else
            std::fill_n(rowBuffer(int(y)), picture_.width(), background_);
    }
    if (indexed_) {
        // Indices past the reader's colours would make QImage read outside its colour table: the table
        // grows with black entries just far enough to cover them.
        qsizetype count = qsizetype(colors_.size());
        if (picture_.format() == QImage::Format_Mono) {
            count = std::max<qsizetype>(count, 2);
        } else {
            int maxIndex = 0;
            for (int y = 0; y < picture_.height() && maxIndex < 255; ++y) {
                const std::uint8_t* row = picture_.constScanLine(y);
                maxIndex = std::max<int>(maxIndex, *std::max_element(row, row + picture_.width()));
            }
            count = std::max<qsizetype>(count, maxIndex + 1);
        }
        QList<QRgb> table(colors_.begin(), colors_.end());
        table.resize(std::min<qsizetype>(count, 256), 0xff000000u);
        picture_.setColorTable(table);
    }
    bits_ = nullptr;
    handed_.clear();
    return std::exchange(picture_, QImage());
}

} // namespace ip
