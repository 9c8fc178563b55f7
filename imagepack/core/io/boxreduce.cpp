/*
 * Shrinks a picture to thumbnail sizes while its rows are decoded, without holding the whole
 * picture. begin() cuts each output column into the input pixels it wholly covers plus shares of
 * its two edge pixels, all in 1/256 of a pixel. Rows then arrive through addRow() or addPixels()
 * and are weighted into per-output-pixel colour sums and area weights in 1/65536 units, which
 * image() divides. Whole 0xAARRGGBB rows lying inside one output row are first summed down each
 * column and folded across only in flush(), which image() also calls, so begin() must come first
 * and image() last. ThumbnailSink feeds the same rows to a cell-sized reducer and an optional
 * large one, and reports progress.
 */
#include "boxreduce.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ip {

// Scales by the longest side and rounds each side, never below 1: 1000x500 with side 256 gives
// scale 0.256 and 256x128.
QSize fitWithin(QSize picture, int side) {
    const int longest = std::max(picture.width(), picture.height());
    if (longest <= side) return picture;
    const double scale = double(side) / longest;
    return {std::max(1, int(std::lround(picture.width() * scale))),
            std::max(1, int(std::lround(picture.height() * scale)))};
}

// Each side takes the larger of twice the cell and the large fit: a 4000x3000 picture with a
// 100x100 cell has a large fit of 256x192, against 200x200, giving a target of 256x200.
QSize reductionTarget(QSize picture, QSize cell) {
    const QSize large = fitWithin(picture, kLargeThumbnailSide);
    return {std::max(2 * cell.width(), large.width()), std::max(2 * cell.height(), large.height())};
}

// Positions are kept in 1/256 of an input pixel: output pixel k of n across w input pixels starts at
// k * w * 256 / n, rounded down, the same way for every row and column.
void AreaReducer::begin(int width, int height, QSize size, QRgb background, bool fillMissing) {
    // The output is clamped to no larger than the input, so every output column spans at least 256
    // units and always has from <= to.
    width_ = std::max(1, width);
    height_ = std::max(1, height);
    outW_ = std::clamp(size.width(), 1, width_);
    outH_ = std::clamp(size.height(), 1, height_);
    background_ = background;
    fillMissing_ = fillMissing;
    spans_.resize(std::size_t(outW_));
    for (int ox = 0; ox < outW_; ++ox) {
        // Example, 3 input pixels into 2: column 0 covers 0..384, giving from 0, to 1, right 128;
        // column 1 covers 384..768, giving from 2, to 3, left 128. Where a pixel is shared, one
        // column's right and the next one's left add up to 256.
        const std::uint64_t lo = std::uint64_t(ox) * width_ * 256 / outW_;
        const std::uint64_t hi = std::uint64_t(ox + 1) * width_ * 256 / outW_;
        Span& s = spans_[std::size_t(ox)];
        s.from = int((lo + 255) / 256);
        s.to = int(hi / 256);
        s.left = lo % 256 ? std::uint32_t(256 - lo % 256) : 0;
        s.right = std::uint32_t(hi % 256);
    }
    // Everything built from the old picture is reset, so begin() can restart a reducer; the column
    // tables are rebuilt lazily by addPixels().
    columnOf_.clear();
    columnShare_.clear();
    line_.assign(std::size_t(outW_) * 3, 0u);
    downRb_.clear();
    downAg_.clear();
    downRow_ = -1;
    downCount_ = 0;
    sums_.assign(std::size_t(outW_) * outH_ * 3, 0u);
    weights_.assign(std::size_t(outW_) * outH_, 0u);
    began_ = true;
}

std::uint64_t AreaReducer::rowEdge(int oy) const {
    return std::uint64_t(oy) * height_ * 256 / outH_;
}

void AreaReducer::rowShares(int y, int& oy, std::uint32_t& first) const {
    const std::uint64_t top = std::uint64_t(y) * 256;
    // The guess y * outH_ / height_ is never past the right row, so the loop only moves forward.
    // For height 3 into 2 rows the edges are 0, 384 and 768: input row 1 (top 256) gets oy 0 and
    // first 128, and the rest goes to row 1.
    oy = int(std::uint64_t(y) * outH_ / height_);
    while (oy + 1 < outH_ && rowEdge(oy + 1) <= top)
        ++oy;
    // On the last output row the edge is height_ * 256, so first is always 256 there.
    first = std::uint32_t(std::min<std::uint64_t>(256, rowEdge(oy + 1) - top));
}

void AreaReducer::accumulate(int oy, std::uint32_t share, std::uint32_t rows) {
    // line_ is in 1/256 units and share is in 1/256 of a row, so sums_ end in 1/65536. The weight
    // is the column width (hi - lo) times share, times `rows` when line_ already holds that many
    // rows added down, as in flush().
    std::uint64_t* s = &sums_[std::size_t(oy) * outW_ * 3];
    std::uint64_t* w = &weights_[std::size_t(oy) * outW_];
    for (int ox = 0; ox < outW_; ++ox, s += 3) {
        const Span& span = spans_[std::size_t(ox)];
        const std::uint64_t* l = &line_[std::size_t(ox) * 3];
        s[0] += l[0] * share;
        s[1] += l[1] * share;
        s[2] += l[2] * share;
        w[ox] += std::uint64_t((span.to - span.from) * 256 + span.left + span.right) * share * rows;
    }
}

namespace {

// One colour of pixel `p`: R, G or B by `c` (0, 1, 2).
template <int Bpp, bool Bgr> inline std::uint32_t channel(const std::uint8_t* p, int c) {
    return p[Bgr ? 2 - c : c];
}

// Sums R, G and B of pixels [from, to) of a row.
template <int Bpp, bool Bgr>
inline void sumPixels(const std::uint8_t* px, int from, int to, std::uint32_t sum[3]) {
    // Little-endian 0xAARRGGBB words hold B, G, R, A. Masking with 0x00ff00ff leaves R and B in
    // rb, and A and G in ag. Chunks of 256 pixels empty the lanes before they overflow.
    if constexpr (Bpp == 4 && Bgr) {
        // 0xAARRGGBB words, two channels a word in 16-bit lanes: the loop vectorizes, and 256 pixels of 255
        // still fit a lane.
        const auto* words = reinterpret_cast<const std::uint32_t*>(px);
        for (int x = from; x < to;) {
            const int end = std::min(to, x + 256);
            std::uint32_t rb = 0, ag = 0;
            for (; x < end; ++x) {
                std::uint32_t w;
                std::memcpy(&w, words + x, 4);
                rb += w & 0x00ff00ffu;
                ag += (w >> 8) & 0x00ff00ffu;
            }
            sum[0] += rb >> 16;
            sum[1] += ag & 0xffffu;
            sum[2] += rb & 0xffffu;
        }
    } else {
        // channel() maps R, G, B to bytes 2, 1, 0 when Bgr, and to 0, 1, 2 otherwise.
        std::uint32_t c0 = 0, c1 = 0, c2 = 0;
        for (const std::uint8_t* p = px + std::size_t(from) * Bpp; from < to; ++from, p += Bpp) {
            c0 += channel<Bpp, Bgr>(p, 0);
            c1 += channel<Bpp, Bgr>(p, 1);
            c2 += channel<Bpp, Bgr>(p, 2);
        }
        sum[0] += c0, sum[1] += c1, sum[2] += c2;
    }
}

} // namespace

// Whole pixels count 256 times and the two edge pixels count by their shares, so line_ holds
// colour times width in 1/256 pixels. Pixel from - 1 is inside the row whenever left is nonzero,
// and pixel `to` whenever right is.
template <int Bpp, bool Bgr> void AreaReducer::reduceLine(const std::uint8_t* px) {
    std::uint64_t* l = line_.data();
    for (const Span& span : spans_) {
        std::uint32_t sum[3] = {0, 0, 0};
        sumPixels<Bpp, Bgr>(px, span.from, span.to, sum);
        std::uint64_t c[3];
        for (int k = 0; k < 3; ++k) {
            c[k] = std::uint64_t(sum[k]) * 256;
            if (span.left) c[k] += channel<Bpp, Bgr>(px + std::size_t(span.from - 1) * Bpp, k) * span.left;
            if (span.right) c[k] += channel<Bpp, Bgr>(px + std::size_t(span.to) * Bpp, k) * span.right;
        }
        l[0] = c[0], l[1] = c[1], l[2] = c[2];
        l += 3;
    }
}

// Folds the down sums across the way reduceLine() does, unpacking the 16-bit lanes. line_ then
// holds downCount_ rows, so the weight is multiplied by that count.
void AreaReducer::flush() {
    if (downCount_ == 0) return;
    std::uint64_t* l = line_.data();
    const std::uint32_t* rb = downRb_.data();
    const std::uint32_t* ag = downAg_.data();
    for (const Span& span : spans_) {
        std::uint64_t r = 0, g = 0, b = 0;
        for (int x = span.from; x < span.to; ++x) {
            r += rb[x] >> 16;
            g += ag[x] & 0xffffu;
            b += rb[x] & 0xffffu;
        }
        r *= 256, g *= 256, b *= 256;
        if (span.left) {
            const int x = span.from - 1;
            r += std::uint64_t(rb[x] >> 16) * span.left, g += std::uint64_t(ag[x] & 0xffffu) * span.left;
            b += std::uint64_t(rb[x] & 0xffffu) * span.left;
        }
        if (span.right) {
            const int x = span.to;
            r += std::uint64_t(rb[x] >> 16) * span.right, g += std::uint64_t(ag[x] & 0xffffu) * span.right;
            b += std::uint64_t(rb[x] & 0xffffu) * span.right;
        }
        l[0] = r, l[1] = g, l[2] = b;
        l += 3;
    }
    accumulate(downRow_, 256, downCount_);
    // The buffers are zeroed rather than freed, ready for the next output row.
    std::fill(downRb_.begin(), downRb_.end(), 0u);
    std::fill(downAg_.begin(), downAg_.end(), 0u);
    downCount_ = 0;
}

void AreaReducer::addRow(int y, const std::uint8_t* px, int bpp, bool bgr) {
    if (!began_ || y < 0 || y >= height_) return;
    int oy;
    std::uint32_t first;
    rowShares(y, oy, first);
    // Only rows whose whole height lies in one output row (first == 256) take the down-sum path; a
    // split row is reduced across at once.
    if (bpp == 4 && bgr && first == 256) {
        // 256 rows of 255 still fit a lane.
        if (oy != downRow_ || downCount_ == 256) flush();
        // Allocated on first use, one word per input column for each channel pair.
        if (downRb_.empty()) {
            downRb_.assign(std::size_t(width_), 0u);
            downAg_.assign(std::size_t(width_), 0u);
        }
        downRow_ = oy;
        ++downCount_;
        std::uint32_t* rb = downRb_.data();
        std::uint32_t* ag = downAg_.data();
        int x = 0;
#if defined(__SSE2__)
        // Four pixels an instruction: this loop runs over every pixel of every picture.
        const __m128i mask = _mm_set1_epi32(0x00ff00ff);
        for (; x + 4 <= width_; x += 4) {
            const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px + std::size_t(x) * 4));
            auto* r = reinterpret_cast<__m128i*>(rb + x);
            auto* g = reinterpret_cast<__m128i*>(ag + x);
            _mm_storeu_si128(r, _mm_add_epi32(_mm_loadu_si128(r), _mm_and_si128(p, mask)));
            _mm_storeu_si128(g, _mm_add_epi32(_mm_loadu_si128(g), _mm_and_si128(_mm_srli_epi32(p, 8), mask)));
        }
#endif
        // Tail columns, and every column when SSE2 is absent.
        for (; x < width_; ++x) {
            std::uint32_t w;
            std::memcpy(&w, px + std::size_t(x) * 4, 4);
            rb[x] += w & 0x00ff00ffu;
            ag[x] += (w >> 8) & 0x00ff00ffu;
        }
        return;
    }
    // Rows still pending in the down sums stay there: sums are additive, and image() flushes them.
    if (bpp == 4 && bgr)
        reduceLine<4, true>(px);
    else if (bpp == 4)
        reduceLine<4, false>(px);
    else if (bgr)
        reduceLine<3, true>(px);
    else
        reduceLine<3, false>(px);
    accumulate(oy, first);
    // The part of a split row below the edge goes to the next output row; on the last row first is
    // 256, so no share is dropped.
    if (first < 256 && oy + 1 < outH_) accumulate(oy + 1, 256 - first);
}

void AreaReducer::addPixels(int y, int x0, int step, int count, const std::uint8_t* px, int bpp, bool bgr) {
    if (!began_ || y < 0 || y >= height_) return;
    if (columnOf_.empty()) {
        // Made on first use: only sparse rows need to know where a single column goes.
        columnOf_.resize(std::size_t(width_));
        columnShare_.resize(std::size_t(width_));
        // Columns wholly inside span ox go there with share 256. The shared pixel from - 1 goes to
        // ox - 1 with 256 - left, which equals that column's right, and its remainder reaches ox
        // through the ox + 1 below.
        for (int ox = 0; ox < outW_; ++ox) {
            const Span& s = spans_[std::size_t(ox)];
            for (int x = s.from; x < s.to; ++x)
                columnOf_[std::size_t(x)] = ox, columnShare_[std::size_t(x)] = 256;
            if (s.left)
                columnOf_[std::size_t(s.from - 1)] = ox - 1,
                                               columnShare_[std::size_t(s.from - 1)] = 256 - s.left;
        }
    }
    int oy;
    std::uint32_t first;
    rowShares(y, oy, first);
    const int r = bgr ? 2 : 0, b = bgr ? 0 : 2;
    // Adds one pixel with a weight in 1/65536 pixels. Targets past the right or bottom edge are
    // skipped, as are zero shares, which occur for unsplit sides.
    const auto put = [&](int ox, int row, std::uint64_t share, const std::uint8_t* p) {
        if (ox < 0 || ox >= outW_ || row >= outH_ || share == 0) return;
        const std::size_t k = std::size_t(row) * outW_ + ox;
        sums_[k * 3] += p[r] * share;
        sums_[k * 3 + 1] += p[1] * share;
        sums_[k * 3 + 2] += p[b] * share;
        weights_[k] += share;
    };
    std::uint64_t* const rowSums = &sums_[std::size_t(oy) * outW_ * 3];
    std::uint64_t* const rowWeights = &weights_[std::size_t(oy) * outW_];
    // Pixels are packed one after another in `px` while x strides by `step`; reaching the width
    // ends the loop.
    for (int i = 0, x = x0; i < count && x < width_; ++i, x += step, px += bpp) {
        const int ox = columnOf_[std::size_t(x)];
        const std::uint32_t share = columnShare_[std::size_t(x)];
        // share * first is 65536 here, the same units put() uses.
        if (share == 256 && first == 256) {
            // Most pixels lie wholly inside one output pixel.
            std::uint64_t* s = rowSums + std::size_t(ox) * 3;
            s[0] += std::uint64_t(px[r]) << 16;
            s[1] += std::uint64_t(px[1]) << 16;
            s[2] += std::uint64_t(px[b]) << 16;
            rowWeights[ox] += 1 << 16;
            continue;
        }
        // A pixel split across columns, rows or both is spread over up to four output pixels by
        // products of its shares. With share 128 and first 192, (ox, oy) and (ox + 1, oy) each get
        // 128 * 192, and the two pixels below each get 128 * 64.
        put(ox, oy, std::uint64_t(share) * first, px);
        put(ox + 1, oy, std::uint64_t(256 - share) * first, px);
        put(ox, oy + 1, std::uint64_t(share) * (256 - first), px);
        put(ox + 1, oy + 1, std::uint64_t(256 - share) * (256 - first), px);
    }
}

QImage AreaReducer::image() {
    if (!began_) return QImage();
    // Pending down sums must reach sums_ before dividing.
    flush();
    QImage out(outW_, outH_, QImage::Format_RGB32);
    if (out.isNull()) return out;
    const std::uint64_t bg[3] = {std::uint64_t(qRed(background_)), std::uint64_t(qGreen(background_)),
                                 std::uint64_t(qBlue(background_))};
    for (int oy = 0; oy < outH_; ++oy) {
        auto* row = reinterpret_cast<QRgb*>(out.scanLine(oy));
        // An output pixel's full area is its column width times its row height, each in 1/256,
        // which matches weights_ in 1/65536 pixels.
        const std::uint64_t rows = rowEdge(oy + 1) - rowEdge(oy);
        for (int ox = 0; ox < outW_; ++ox) {
            const Span& span = spans_[std::size_t(ox)];
            const std::uint64_t area =
                std::uint64_t((span.to - span.from) * 256 + span.left + span.right) * rows;
            const std::size_t k = std::size_t(oy) * outW_ + ox;
            const std::uint64_t got = weights_[k];
            // With fillMissing, area not received counts as the background. Example: a 2x2 block
            // (262144) gets half its area at red 200 on white; (200 * 131072 + 255 * 131072 +
            // 131072) / 262144 = 228, the rounded average.
            const std::uint64_t missing = fillMissing_ && area > got ? area - got : 0;
            const std::uint64_t n = got + missing;
            // Nothing can have come only without fillMissing. The background is then written as
            // given, alpha included, while other pixels get alpha 255 from qRgb.
            if (n == 0) {
                row[ox] = background_;
                continue;
            }
            int c[3];
            for (int i = 0; i < 3; ++i)
                c[i] = int(std::min<std::uint64_t>(255, (sums_[k * 3 + i] + missing * bg[i] + n / 2) / n));
            row[ox] = qRgb(c[0], c[1], c[2]);
        }
    }
    return out;
}

// Both reducers restart and the counters reset, then release_ hears 0.0 before any row. The cell
// reducer clamps its size to the picture, and no error is ever reported.
bool ThumbnailSink::begin(int width, int height, QRgb background, QString&) {
    picture_ = QSize(std::max(1, width), std::max(1, height));
    cell.begin(picture_.width(), picture_.height(), cell_, background, fillMissing_);
    if (wantLarge_)
        large.begin(picture_.width(), picture_.height(), fitWithin(picture_, kLargeThumbnailSide), background,
                    fillMissing_);
    began_ = true;
    taken_ = sinceRelease_ = 0;
    if (release_) release_(0.0);
    return true;
}

QRgb* ThumbnailSink::rowBuffer(int, int count) {
    // The buffer holds `count` rows of the picture's width (at least one) and ignores y. It only
    // grows, so the pointer stays valid until a later call grows it.
    const std::size_t size = std::size_t(picture_.width()) * std::size_t(std::max(count, 1));
    if (rowBuffer_.size() < size) rowBuffer_.resize(size);
    return rowBuffer_.data();
}

void ThumbnailSink::addRow(int y, const std::uint8_t* pixels, int bytesPerPixel, bool bgr) {
    cell.addRow(y, pixels, bytesPerPixel, bgr);
    if (wantLarge_) large.addRow(y, pixels, bytesPerPixel, bgr);
    // Progress counts one whole row of pixels for each row passed in.
    taken(picture_.width());
}

void ThumbnailSink::addPixels(int y, int x0, int step, int count, const std::uint8_t* pixels,
                              int bytesPerPixel, bool bgr) {
    cell.addPixels(y, x0, step, count, pixels, bytesPerPixel, bgr);
    if (wantLarge_) large.addPixels(y, x0, step, count, pixels, bytesPerPixel, bgr);
    // Counts all `count` pixels, including any the reducers drop past the width.
    taken(count);
}

} // namespace ip
