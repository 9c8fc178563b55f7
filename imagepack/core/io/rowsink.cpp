/*
 * Gives every sink a default palette path. beginIndexed builds a 256-entry colour lookup and
 * starts an RGB picture, and indexRow expands each row of indices into the sink's rowBuffer before
 * handing it to row().
 */
#include "rowsink.h"

#include <algorithm>

namespace ip {

bool RowSink::beginIndexed(int width, int height, std::span<const QRgb> colors, int bits, QString& error) {
    // Filling all 256 entries with opaque black keeps any 8-bit index inside the table; indices
    // past the reader's colours read as black.
    lookup_.assign(256, 0xff000000u);
    std::copy_n(colors.begin(), std::min<std::size_t>(colors.size(), 256), lookup_.begin());
    // At least one byte is reserved, so the buffer exists even for a zero width.
    indices_.resize(std::size_t(std::max(width, 1)));
    indexWidth_ = width;
    indexBits_ = bits;
    // The background is index 0's colour, so rows never handed over look like index 0.
    return begin(width, height, lookup_[0], error);
}

std::uint8_t* RowSink::indexBuffer(int) {
    return indices_.data();
}

void RowSink::indexRow(int y, const std::uint8_t* indices) {
    QRgb* out = rowBuffer(y);
    if (indexBits_ == 1) {
        for (int x = 0; x < indexWidth_; ++x)
            out[x] = lookup_[(indices[x >> 3] >> (7 - (x & 7))) & 1];
    } else {
        for (int x = 0; x < indexWidth_; ++x)
            out[x] = lookup_[indices[x]];
    }
    row(y, out);
}

} // namespace ip
