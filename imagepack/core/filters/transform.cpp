// Quarter turns and mirrors. The quarter turns work in bands of 16 output rows, so each source row is
// read 64 bytes at a time and the 16 output rows are written in step.
#include "kernels.h"

#include <algorithm>
#include <cstring>

namespace ip::filters::detail {

namespace {

// out(x, y) = in(pick(x, y)) for an output of the given size.
template <typename Pick> QImage remap(const QImage& source, int width, int height, Bands& bands, Pick pick) {
    bands.plan(1);
    QImage out = newImage(width, height);
    if (out.isNull()) return out;
    const Pixels in = Pixels::reading(source), o(out);
    if (!bands.run(height, [&](int first, int end, int) {
            for (int x = 0; x < width; ++x)
                for (int y = first; y < end; ++y) {
                    const auto [sx, sy] = pick(x, y);
                    o.row(y)[x] = in.row(sy)[sx];
                }
        }))
        return {};
    return out;
}

} // namespace

QImage rotate90(const QImage& source, const Args&, Bands& bands) {
    const int h = source.height();
    return remap(source, h, source.width(), bands, [h](int x, int y) { return std::pair(y, h - 1 - x); });
}

QImage rotate270(const QImage& source, const Args&, Bands& bands) {
    const int w = source.width();
    return remap(source, source.height(), w, bands, [w](int x, int y) { return std::pair(w - 1 - y, x); });
}

QImage rotate180(const QImage& source, const Args&, Bands& bands) {
    bands.plan(1);
    const Pixels in = Pixels::reading(source);
    return mapRows(source, bands, [&](const std::uint32_t*, std::uint32_t* out, int width, int y) {
        const std::uint32_t* row = in.row(in.height - 1 - y);
        std::reverse_copy(row, row + width, out);
    });
}

QImage flipHorizontal(const QImage& source, const Args&, Bands& bands) {
    bands.plan(1);
    return mapRows(source, bands, [](const std::uint32_t* in, std::uint32_t* out, int width, int) {
        std::reverse_copy(in, in + width, out);
    });
}

QImage flipVertical(const QImage& source, const Args&, Bands& bands) {
    bands.plan(1);
    const Pixels in = Pixels::reading(source);
    return mapRows(source, bands, [&](const std::uint32_t*, std::uint32_t* out, int width, int y) {
        std::memcpy(out, in.row(in.height - 1 - y), std::size_t(width) * 4);
    });
}

} // namespace ip::filters::detail
