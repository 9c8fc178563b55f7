/*
 * Nearest-neighbour scaling. stretchNearest rejects negative or zero sizes, allocates the target
 * in the source's format and copies over its palette and resolution, then leaves the pixels to
 * stretchNearestInto. That routine maps every target column and row to one source index, then
 * fills each row with the copier for the pixel depth: 32-bit exact halving by a shuffle, 32 and 8
 * bits by typed gathering, 1 bit bit by bit, and other widths byte by byte. A target row drawn
 * from the same source row as the row above is copied from it instead.
 */
#include "stretch.h"

#include "picture.h"

#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ip {

namespace {

// One source index per target index along a side, by stepping instead of dividing per pixel.
std::vector<int> nearestIndices(int target, int source) {
    std::vector<int> index(static_cast<std::size_t>(target));
    const int whole = source / target;
    const int part = source % target;
    int at = 0;
    int acc = 0;
    // `acc` carries the remainder of i * source modulo target, so no division is needed per index;
    // for target 3 and source 8, whole is 2 and part is 2, giving indices 0, 2 and 5.
    for (int i = 0; i < target; ++i) {
        index[i] = at; // floor(i * source / target)
        at += whole;
        acc += part;
        if (acc >= target) {
            acc -= target;
            ++at;
        }
    }
    return index;
}

template <class Pixel> void gatherRow(uchar* out, const uchar* in, const std::vector<int>& columns) {
    auto* dst = reinterpret_cast<Pixel*>(out);
    const auto* src = reinterpret_cast<const Pixel*>(in);
    const std::size_t n = columns.size();
    const int* col = columns.data();
    for (std::size_t x = 0; x < n; ++x)
        dst[x] = src[col[x]];
}

// Halving 32-bit pixels, the common "50 %": the even pixels of each group of eight, four at a time.
void halveRow(uchar* out, const uchar* in, int n) {
    auto* dst = reinterpret_cast<std::uint32_t*>(out);
    const auto* src = reinterpret_cast<const std::uint32_t*>(in);
    int x = 0;
#if defined(__SSE2__)
    for (; x + 4 <= n; x += 4) {
        const __m128 a = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * x)));
        const __m128 b = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * x + 4)));
        // The shuffle keeps lanes 0 and 2 of each load, which are source pixels 2x, 2x+2, 2x+4 and
        // 2x+6.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x),
                         _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))));
    }
#endif
    for (; x < n; ++x)
        dst[x] = src[2 * x];
}

// Pixels of any byte width the fast paths do not cover (16, 24, 48, 64 bits).
void gatherBytes(uchar* out, const uchar* in, const std::vector<int>& columns, int bytes) {
    for (std::size_t x = 0; x < columns.size(); ++x)
        std::memcpy(out + x * bytes, in + std::size_t(columns[x]) * bytes, bytes);
}

// 1-bit pictures: bit by bit, most or least significant first as the format says.
void gatherBits(uchar* out, const uchar* in, const std::vector<int>& columns, bool lsbFirst) {
    // Only set bits are ORed in below, so the output bytes must start at zero.
    std::memset(out, 0, (columns.size() + 7) / 8);
    for (std::size_t x = 0; x < columns.size(); ++x) {
        const int s = columns[x];
        // With most significant bit first, pixel s sits at bit 7 - (s & 7) of byte s >> 3; s = 10
        // reads bit 5 of byte 1.
        const int bit = lsbFirst ? (in[s >> 3] >> (s & 7)) & 1 : (in[s >> 3] >> (7 - (s & 7))) & 1;
        if (bit) out[x >> 3] |= lsbFirst ? uchar(1u << (x & 7)) : uchar(0x80u >> (x & 7));
    }
}

} // namespace

QImage stretchNearest(const QImage& source, int width, int height, QString& error) {
    error.clear();
    if (width < 0 || height < 0) {
        error = QStringLiteral("The width and height cannot be negative (%1 x %2).").arg(width).arg(height);
        return {};
    }
    if (width == 0 || height == 0) return {};
    // A null source has no format of its own, so RGB32 gives the white fill something to be
    // allocated in.
    QImage::Format format = source.isNull() ? QImage::Format_RGB32 : source.format();
    QImage target = allocatePicture(width, height, format, error);
    if (target.isNull()) return {}; // the pack's own wording names the size and the limit
    if (source.isNull()) {
        target.fill(Qt::white);
        return target;
    }
    // This carries the palette of indexed formats; the pixel copy moves only indices, so without
    // it those indices would have no colours.
    target.setColorTable(source.colorTable());
    target.setDotsPerMeterX(source.dotsPerMeterX());
    target.setDotsPerMeterY(source.dotsPerMeterY());

    stretchNearestInto(source, target);
    return target;
}

void stretchNearestInto(const QImage& source, QImage& target) {
    // Formats must match because rows are copied as raw pixels of the source's depth.
    if (source.isNull() || target.isNull() || target.format() != source.format()) return;
    const std::vector<int> columns = nearestIndices(target.width(), source.width());
    const std::vector<int> rows = nearestIndices(target.height(), source.height());
    const int depth = source.depth();
    // Halving applies only at exactly double width, where the columns are 0, 2, 4 and so on.
    const bool halving = depth == 32 && source.width() == 2 * target.width();
    const std::size_t rowBytes = std::size_t(target.bytesPerLine());
    const uchar* in = source.constBits();
    const qsizetype inStride = source.bytesPerLine();
    uchar* out = target.bits();
    const qsizetype outStride = target.bytesPerLine();
    for (int y = 0; y < target.height(); ++y) {
        uchar* line = out + outStride * y;
        // When enlarging, indices repeat; a height of 2 stretched to 4 gives rows 0, 0, 1, 1.
        if (y > 0 && rows[y] == rows[y - 1]) {
            // Enlarging: a repeated row is the row above, copied whole.
            std::memcpy(line, line - outStride, rowBytes);
            continue;
        }
        const uchar* from = in + inStride * rows[y];
        switch (depth) {
        case 32:
            if (halving)
                halveRow(line, from, target.width());
            else
                gatherRow<std::uint32_t>(line, from, columns);
            break;
        case 8:
            gatherRow<std::uint8_t>(line, from, columns);
            break;
        case 1:
            gatherBits(line, from, columns, source.format() == QImage::Format_MonoLSB);
            break;
        default:
            // For example, 24 bits copy three bytes per pixel.
            gatherBytes(line, from, columns, depth / 8);
            break;
        }
    }
}

} // namespace ip
