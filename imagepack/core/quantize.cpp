#include "quantize.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ip {

namespace {

// Open-addressing colour -> index table. Sized for 256 colours at a low load factor, so a probe is one or
// two reads; a photograph leaves it after its 257th distinct colour.
class ColorTable {
public:
    static constexpr int kSlots = 1024;
    static constexpr std::uint32_t kEmpty = 0xffffffffu;

    ColorTable() { keys_.fill(kEmpty); }

    // Index of `rgb` (24-bit), inserting it as the next index when absent and fewer than `limit` are known.
    // Returns -1 when it is absent and the table is full.
    int findOrInsert(std::uint32_t rgb, int limit) {
        std::uint32_t slot = hash(rgb);
        for (;;) {
            if (keys_[slot] == rgb) return values_[slot];
            if (keys_[slot] == kEmpty) {
                if (count_ >= limit) return -1;
                keys_[slot] = rgb;
                values_[slot] = std::uint8_t(count_);
                colors_.push_back(0xff000000u | rgb);
                return count_++;
            }
            slot = (slot + 1) & (kSlots - 1);
        }
    }
    const QList<QRgb>& colors() const { return colors_; }

private:
    static std::uint32_t hash(std::uint32_t rgb) { return (rgb * 2654435761u) >> 22; } // top 10 bits
    std::array<std::uint32_t, kSlots> keys_;
    std::array<std::uint8_t, kSlots> values_{};
    QList<QRgb> colors_;
    int count_ = 0;
};

QImage asRgb32(const QImage& image) {
    return image.format() == QImage::Format_RGB32 ? image : image.convertToFormat(QImage::Format_RGB32);
}

// ---- Wu's quantizer (X. Wu, "Efficient Statistical Computations for Optimal Color Quantization",
// Graphics Gems II, 1991).
//
// Why Wu's: it cuts the colour cube along the plane that minimises the summed squared error of the two
// halves, using cumulative moment tables so that each candidate cut costs O(1). Its quality is close to
// k-means palettes and clearly better than median cut (which splits by count, not error) and octree
// (which merges by tree position, so equal-sized clusters of nearby shades crowd out rare colours); its
// cost after the histogram is fixed (a 33^3 table) whatever the picture size, which matters at 24 MP.
constexpr int kSide = 33; // 32 levels per channel plus the zero border the cumulative sums need
constexpr int kCells = kSide * kSide * kSide;
constexpr int at(int r, int g, int b) {
    return (r * kSide + g) * kSide + b;
}

struct Moments {
    std::vector<std::int64_t> w, r, g, b;
    std::vector<double> m2;
    Moments() : w(kCells), r(kCells), g(kCells), b(kCells), m2(kCells) {}
};

struct Box {
    int r0, r1, g0, g1, b0, b1; // exclusive lower, inclusive upper bounds
    int volume() const { return (r1 - r0) * (g1 - g0) * (b1 - b0); }
};

template <typename T> T vol(const Box& c, const std::vector<T>& m) {
    return m[at(c.r1, c.g1, c.b1)] - m[at(c.r1, c.g1, c.b0)] - m[at(c.r1, c.g0, c.b1)] +
           m[at(c.r1, c.g0, c.b0)] - m[at(c.r0, c.g1, c.b1)] + m[at(c.r0, c.g1, c.b0)] +
           m[at(c.r0, c.g0, c.b1)] - m[at(c.r0, c.g0, c.b0)];
}

enum Axis { Red, Green, Blue };

// The part of vol() that does not depend on the cut position along `axis`.
std::int64_t bottom(const Box& c, Axis axis, const std::vector<std::int64_t>& m) {
    switch (axis) {
    case Red:
        return -m[at(c.r0, c.g1, c.b1)] + m[at(c.r0, c.g1, c.b0)] + m[at(c.r0, c.g0, c.b1)] -
               m[at(c.r0, c.g0, c.b0)];
    case Green:
        return -m[at(c.r1, c.g0, c.b1)] + m[at(c.r1, c.g0, c.b0)] + m[at(c.r0, c.g0, c.b1)] -
               m[at(c.r0, c.g0, c.b0)];
    case Blue:
        return -m[at(c.r1, c.g1, c.b0)] + m[at(c.r1, c.g0, c.b0)] + m[at(c.r0, c.g1, c.b0)] -
               m[at(c.r0, c.g0, c.b0)];
    }
    return 0;
}

// The part of vol() for the sub-box whose upper bound along `axis` is `pos`.
std::int64_t top(const Box& c, Axis axis, int pos, const std::vector<std::int64_t>& m) {
    switch (axis) {
    case Red:
        return m[at(pos, c.g1, c.b1)] - m[at(pos, c.g1, c.b0)] - m[at(pos, c.g0, c.b1)] +
               m[at(pos, c.g0, c.b0)];
    case Green:
        return m[at(c.r1, pos, c.b1)] - m[at(c.r1, pos, c.b0)] - m[at(c.r0, pos, c.b1)] +
               m[at(c.r0, pos, c.b0)];
    case Blue:
        return m[at(c.r1, c.g1, pos)] - m[at(c.r1, c.g0, pos)] - m[at(c.r0, c.g1, pos)] +
               m[at(c.r0, c.g0, pos)];
    }
    return 0;
}

double variance(const Box& c, const Moments& m) {
    const double dr = double(vol(c, m.r)), dg = double(vol(c, m.g)), db = double(vol(c, m.b));
    const double w = double(vol(c, m.w));
    if (w <= 0) return 0;
    return vol(c, m.m2) - (dr * dr + dg * dg + db * db) / w;
}

struct Sums {
    std::int64_t w, r, g, b;
};

// Best cut of `c` along `axis`: maximises the between-halves term sum(|mean|^2 * weight), which is the
// same as minimising the halves' summed variance. Returns the score; `cut` is -1 when no cut leaves
// both halves non-empty.
double maximize(const Box& c, Axis axis, int first, int last, int& cut, const Sums& whole, const Moments& m) {
    const Sums base{bottom(c, axis, m.w), bottom(c, axis, m.r), bottom(c, axis, m.g), bottom(c, axis, m.b)};
    double best = 0;
    cut = -1;
    for (int i = first; i < last; ++i) {
        Sums half{base.w + top(c, axis, i, m.w), base.r + top(c, axis, i, m.r), base.g + top(c, axis, i, m.g),
                  base.b + top(c, axis, i, m.b)};
        if (half.w == 0) continue;
        double score =
            (double(half.r) * half.r + double(half.g) * half.g + double(half.b) * half.b) / double(half.w);
        half = {whole.w - half.w, whole.r - half.r, whole.g - half.g, whole.b - half.b};
        if (half.w == 0) continue;
        score +=
            (double(half.r) * half.r + double(half.g) * half.g + double(half.b) * half.b) / double(half.w);
        if (score > best) {
            best = score;
            cut = i;
        }
    }
    return best;
}

bool split(Box& a, Box& b, const Moments& m) {
    const Sums whole{vol(a, m.w), vol(a, m.r), vol(a, m.g), vol(a, m.b)};
    int cutR, cutG, cutB;
    const double maxR = maximize(a, Red, a.r0 + 1, a.r1, cutR, whole, m);
    const double maxG = maximize(a, Green, a.g0 + 1, a.g1, cutG, whole, m);
    const double maxB = maximize(a, Blue, a.b0 + 1, a.b1, cutB, whole, m);
    Axis axis;
    if (maxR >= maxG && maxR >= maxB) {
        axis = Red;
        if (cutR < 0) return false; // the box holds a single populated cell
    } else {
        axis = maxG >= maxB ? Green : Blue;
    }
    b = a;
    switch (axis) {
    case Red:
        a.r1 = b.r0 = cutR;
        break;
    case Green:
        a.g1 = b.g0 = cutG;
        break;
    case Blue:
        a.b1 = b.b0 = cutB;
        break;
    }
    return true;
}

// Histogram of 5-bit cells with first and second moments, then the running sums that make vol() O(1).
// Pictures above kSampleLimit pixels are sampled on a regular grid: the palette only needs the colour
// distribution, and reading every pixel of a 24 MP picture would cost as much as the mapping pass.
// A detail smaller than the grid step may go unsampled; the mapping still gives it its nearest colour.
constexpr std::int64_t kSampleLimit = std::int64_t(1) << 21;

Moments histogram(const QImage& rgb32) {
    Moments m;
    const int w = rgb32.width(), h = rgb32.height();
    const std::int64_t pixels = std::int64_t(w) * h;
    int step = 1;
    while (pixels / (std::int64_t(step) * step) > kSampleLimit)
        ++step;
    // Counts and sums go straight into the moment tables, which are then turned into running sums in
    // place (one set of tables, not two: this runs for every picture converted).
    for (int y = step / 2; y < h; y += step) {
        const auto* row = reinterpret_cast<const QRgb*>(rgb32.constScanLine(y));
        for (int x = step / 2; x < w; x += step) {
            const QRgb p = row[x];
            const int r = qRed(p), g = qGreen(p), b = qBlue(p);
            const int i = at((r >> 3) + 1, (g >> 3) + 1, (b >> 3) + 1);
            ++m.w[i];
            m.r[i] += r;
            m.g[i] += g;
            m.b[i] += b;
            m.m2[i] += double(r * r + g * g + b * b);
        }
    }
    for (int r = 1; r < kSide; ++r) {
        std::array<std::int64_t, kSide> aw{}, ar{}, ag{}, ab{};
        std::array<double, kSide> a2{};
        for (int g = 1; g < kSide; ++g) {
            std::int64_t lw = 0, lr = 0, lg = 0, lb = 0;
            double l2 = 0;
            for (int b = 1; b < kSide; ++b) {
                const int i = at(r, g, b);
                lw += m.w[i];
                lr += m.r[i];
                lg += m.g[i];
                lb += m.b[i];
                l2 += m.m2[i];
                aw[b] += lw;
                ar[b] += lr;
                ag[b] += lg;
                ab[b] += lb;
                a2[b] += l2;
                const int prev = at(r - 1, g, b);
                m.w[i] = m.w[prev] + aw[b];
                m.r[i] = m.r[prev] + ar[b];
                m.g[i] = m.g[prev] + ag[b];
                m.b[i] = m.b[prev] + ab[b];
                m.m2[i] = m.m2[prev] + a2[b];
            }
        }
    }
    return m;
}

// ---- nearest-colour lookup

// Nearest palette entry per 5-bit cell, filled on first use: a picture touches a few thousand of the
// 32768 cells, so filling lazily costs far less than an inverse colour map built up front. The cell
// centre stands for all 512 colours in it; the error that adds (at most 4 levels a channel) is what
// error diffusion carries to the neighbours anyway.
// The table holds bytes and a separate bit says whether a cell is filled, so the table stays at 32 KB
// (within the first-level cache) and the test, being well predicted, adds nothing to the dithering
// loop's chain of dependent loads.
class NearestCache {
public:
    explicit NearestCache(const QList<QRgb>& palette)
        : count_(int(std::min<qsizetype>(palette.size(), 256))) {
        for (int i = 0; i < count_; ++i)
            color_[i] = {std::int16_t(qBlue(palette[i])), std::int16_t(qGreen(palette[i])),
                         std::int16_t(qRed(palette[i])), 0};
        for (int i = 0; i < count_; ++i)
            byGreen_[i] = std::uint8_t(i);
        std::sort(byGreen_.begin(), byGreen_.begin() + count_,
                  [this](int a, int b) { return color_[a][1] < color_[b][1]; });
        filled_.fill(0);
    }
    static int cellOf(int r, int g, int b) { return ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3); }
    static int cellOf(QRgb p) { return ((p >> 9) & 0x7c00) | ((p >> 6) & 0x3e0) | ((p >> 3) & 0x1f); }
    [[gnu::always_inline]] int operator()(int cell) {
        if (!((filled_[cell >> 6] >> (cell & 63)) & 1)) [[unlikely]]
            fill(cell);
        return cells_[cell];
    }
    // Blue, green, red, 0: the lane order of an unpacked QRgb.
    const std::int16_t* color(int i) const { return color_[i].data(); }

private:
    // Entries are searched outwards from the cell's green level, each way stopping once the green
    // distance alone exceeds the best found: with a 256-colour palette that visits a small fraction.
    [[gnu::always_inline]] void fill(int cell) {
        const int r = ((cell >> 7) & 0xf8) | 4, g = ((cell >> 2) & 0xf8) | 4, b = ((cell << 3) & 0xf8) | 4;
        const auto start = int(std::lower_bound(byGreen_.begin(), byGreen_.begin() + count_, g,
                                                [this](int i, int level) { return color_[i][1] < level; }) -
                               byGreen_.begin());
        int best = 0, bestDist = 1 << 30;
        auto consider = [&](int k) {
            const auto& c = color_[byGreen_[k]];
            const int dg = c[1] - g;
            if (dg * dg > bestDist) return false;
            const int dr = c[2] - r, db = c[0] - b;
            const int d = dr * dr + dg * dg + db * db;
            // Ties go to the lower index whatever the search order, so the result is the plain scan's.
            if (d < bestDist || (d == bestDist && byGreen_[k] < best)) bestDist = d, best = byGreen_[k];
            return true;
        };
        for (int up = start, down = start - 1; up < count_ || down >= 0;) {
            if (up < count_ && !consider(up++)) up = count_;
            if (down >= 0 && !consider(down--)) down = -1;
        }
        cells_[cell] = std::uint8_t(best);
        filled_[cell >> 6] |= std::uint64_t(1) << (cell & 63);
    }
    int count_;
    std::array<std::uint8_t, 32768> cells_{};
    std::array<std::uint64_t, 512> filled_;
    alignas(16) std::array<std::array<std::int16_t, 4>, 256> color_{};
    std::array<std::uint8_t, 256> byGreen_{};
};

// ---- Floyd-Steinberg, in 1/16 units
//
// Each row has a single error row of (w + 2) x 4 int16 (blue, green, red, unused), with one guard pixel
// at each end: on entry slot x + 1 holds what the row above sent to pixel x; each slot is overwritten with
// what this row sends to the row below once the pixel one step past it is done, i.e. after it was read.
// The shares in flight (7/16 ahead, and the partial sums for the two slots below) stay in registers.
// Serpentine order keeps the error from drifting to one side, which shows as diagonal streaks in flat
// areas otherwise.
//
// Each pixel waits for its predecessor's error, and that chain (add, clamp, two dependent table loads,
// subtract) is what bounds the loop, not arithmetic. So large pictures are cut into kStrips horizontal
// strips dithered side by side, one pixel of each in turn, which gives the processor independent chains
// to overlap. A strip's first row starts with no incoming error, as the picture's first row does; that
// only changes which of two close colours a pixel takes, never the local average.
constexpr int kStrips = 6;
constexpr int kMinStripRows = 128; // below kStrips * this, one strip: nothing to gain on a small picture

#if defined(__SSE2__)
// Where one strip's current row lives.
struct Strip {
    const QRgb* src;
    std::uint8_t* dst;
    std::int16_t* err;
};

// The diffusion state of a strip's row, in int16 lanes blue, green, red, alpha. The alpha lane carries
// its own harmless error (RGB32 keeps it at 255, palette entries at 0): no lane feeds another, the nearest
// colour ignores it, and like every lane it stays within +-16 * 255.
struct Carry {
    __m128i ahead = _mm_setzero_si128();  // 7/16 for the next pixel of this row
    __m128i behind = _mm_setzero_si128(); // row below, one step behind: 1/16 + 5/16 so far
    __m128i below = _mm_set1_epi16(8);    // row below, this pixel: 1/16 so far, plus the rounding
};

template <int Dir>
[[gnu::always_inline]] inline void ditherPixel(const Strip& s, Carry& c, int x, NearestCache& nearest) {
    const __m128i px = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(s.src[x])), _mm_setzero_si128());
    std::int16_t* e = s.err + (x + 1) * 4;
    // Rounded division by 16; the error row holds its slots with the +8 already added.
    const __m128i in =
        _mm_srai_epi16(_mm_add_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(e)), c.ahead), 4);
    const __m128i v =
        _mm_min_epi16(_mm_max_epi16(_mm_add_epi16(px, in), _mm_setzero_si128()), _mm_set1_epi16(255));
    // The 5-bit cell index b + 32 g + 1024 r: two partial sums from one multiply-add.
    const __m128i cell = _mm_madd_epi16(_mm_srli_epi16(v, 3), _mm_set_epi16(0, 0, 0, 0, 0, 1024, 32, 1));
    const int i = nearest(_mm_cvtsi128_si32(cell) + _mm_extract_epi16(cell, 2));
    s.dst[x] = std::uint8_t(i);
    const __m128i q = _mm_sub_epi16(v, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(nearest.color(i))));
    // The slot one step back is complete with this 3/16.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(e - 4 * Dir),
                     _mm_add_epi16(c.behind, _mm_add_epi16(q, _mm_add_epi16(q, q))));
    c.behind = _mm_add_epi16(c.below, _mm_add_epi16(_mm_slli_epi16(q, 2), q));
    c.below = _mm_add_epi16(q, _mm_set1_epi16(8));
    c.ahead = _mm_sub_epi16(_mm_slli_epi16(q, 3), q);
}

template <int K, int Dir> void ditherRows(const std::array<Strip, K>& strips, int w, NearestCache& nearest) {
    // The carries are locals, not members of Strip, so that they can live in registers.
    std::array<Carry, K> carry;
    int x = Dir > 0 ? 0 : w - 1;
    // Spelled out per strip (not a loop over s) so that each carry's index is a constant.
    auto step = [&]<std::size_t... S>(std::index_sequence<S...>) {
        (ditherPixel<Dir>(strips[S], carry[S], x, nearest), ...);
    };
    for (int n = 0; n < w; ++n, x += Dir)
        step(std::make_index_sequence<K>{});
    // The last pixel's slot below; its 1/16 ahead falls on the guard.
    for (int s = 0; s < K; ++s)
        _mm_storel_epi64(reinterpret_cast<__m128i*>(strips[s].err + (x - Dir + 1) * 4), carry[s].behind);
}

// Returns false when `progress` asked to stop.
bool dither(const QImage& rgb32, QImage& out, NearestCache& nearest, RowProgress& report) {
    const int w = rgb32.width(), h = rgb32.height();
    const int k = h >= kStrips * kMinStripRows ? kStrips : 1;
    const std::size_t errSize = std::size_t(w + 2) * 4;
    std::vector<std::int16_t> err(errSize * std::size_t(k), 8); // nothing, plus the rounding
    auto strip = [&](int s, int row) {
        const int y = s * h / k + row;
        return Strip{reinterpret_cast<const QRgb*>(rgb32.constScanLine(y)), out.scanLine(y),
                     err.data() + errSize * std::size_t(s)};
    };
    // Strips differ in height by at most one row; the common rows go side by side.
    const int common = h / k;
    for (int row = 0; row < common; ++row) {
        if (k == kStrips) {
            std::array<Strip, kStrips> strips;
            for (int s = 0; s < kStrips; ++s)
                strips[std::size_t(s)] = strip(s, row);
            (row & 1) ? ditherRows<kStrips, -1>(strips, w, nearest)
                      : ditherRows<kStrips, 1>(strips, w, nearest);
        } else {
            std::array<Strip, 1> one{strip(0, row)};
            (row & 1) ? ditherRows<1, -1>(one, w, nearest) : ditherRows<1, 1>(one, w, nearest);
        }
        if (report.step(std::int64_t(row + 1) * k)) return false;
    }
    for (int s = 0; s < k; ++s)
        if ((s + 1) * h / k - s * h / k > common) {
            std::array<Strip, 1> one{strip(s, common)};
            (common & 1) ? ditherRows<1, -1>(one, w, nearest) : ditherRows<1, 1>(one, w, nearest);
        }
    return !report.step(h);
}
#else
// Without SSE2: the same diffusion, one strip, one channel at a time.
bool dither(const QImage& rgb32, QImage& out, NearestCache& nearest, RowProgress& report) {
    const int w = rgb32.width(), h = rgb32.height();
    std::vector<int> err(std::size_t(w + 2) * 4, 0);
    for (int y = 0; y < h; ++y) {
        const auto* src = reinterpret_cast<const QRgb*>(rgb32.constScanLine(y));
        std::uint8_t* dst = out.scanLine(y);
        const int dir = (y & 1) ? -1 : 1;
        int ahead[3] = {}, behind[3] = {}, below[3] = {};
        int x = dir > 0 ? 0 : w - 1;
        for (int n = 0; n < w; ++n, x += dir) {
            const QRgb p = src[x];
            const int px[3] = {qBlue(p), qGreen(p), qRed(p)};
            int* e = err.data() + (x + 1) * 4;
            int v[3];
            for (int c = 0; c < 3; ++c)
                v[c] = std::clamp(px[c] + ((e[c] + ahead[c] + 8) >> 4), 0, 255);
            const int i = nearest(NearestCache::cellOf(v[2], v[1], v[0]));
            dst[x] = std::uint8_t(i);
            for (int c = 0; c < 3; ++c) {
                const int q = v[c] - nearest.color(i)[c];
                e[c - 4 * dir] = behind[c] + 3 * q;
                behind[c] = below[c] + 5 * q;
                below[c] = q;
                ahead[c] = 7 * q;
            }
        }
        std::copy(behind, behind + 3, err.data() + (x - dir + 1) * 4);
        if (report.step(y + 1)) return false;
    }
    return true;
}
#endif

} // namespace

std::optional<QList<QRgb>> distinctColors(const QImage& image, int limit) {
    const QImage rgb32 = asRgb32(image);
    ColorTable table;
    std::uint32_t last = ColorTable::kEmpty;
    for (int y = 0; y < rgb32.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(rgb32.constScanLine(y));
        for (int x = 0; x < rgb32.width(); ++x) {
            const std::uint32_t rgb = row[x] & 0xffffffu;
            if (rgb == last) // runs of one colour are the common case in drawings
                continue;
            last = rgb;
            if (table.findOrInsert(rgb, limit) < 0) return std::nullopt;
        }
    }
    return table.colors();
}

QList<QRgb> wuPalette(const QImage& image, int maxColors) {
    maxColors = std::clamp(maxColors, 1, 256);
    const QImage rgb32 = asRgb32(image);
    const Moments m = histogram(rgb32);
    std::vector<Box> boxes(maxColors);
    std::vector<double> score(maxColors, 0.0);
    boxes[0] = {0, 32, 0, 32, 0, 32};
    int count = 1;
    int next = 0;
    while (count < maxColors) {
        if (split(boxes[next], boxes[count], m)) {
            score[next] = boxes[next].volume() > 1 ? variance(boxes[next], m) : 0.0;
            score[count] = boxes[count].volume() > 1 ? variance(boxes[count], m) : 0.0;
            ++count;
        } else {
            score[next] = 0.0; // cannot be split: never pick it again
        }
        next = int(std::max_element(score.begin(), score.begin() + count) - score.begin());
        if (score[next] <= 0.0) break;
    }
    QList<QRgb> palette;
    for (int i = 0; i < count; ++i) {
        const std::int64_t w = vol(boxes[i], m.w);
        if (w <= 0) continue;
        palette.push_back(qRgb(int((vol(boxes[i], m.r) + w / 2) / w), int((vol(boxes[i], m.g) + w / 2) / w),
                               int((vol(boxes[i], m.b) + w / 2) / w)));
    }
    if (palette.isEmpty()) palette.push_back(qRgb(0, 0, 0));
    return palette;
}

QImage mapToPalette(const QImage& image, const QList<QRgb>& palette, bool dither,
                    const ProgressFn& progress) {
    const QImage rgb32 = asRgb32(image);
    const int w = rgb32.width(), h = rgb32.height();
    QImage out(w, h, QImage::Format_Indexed8);
    if (out.isNull() || palette.isEmpty()) return {};
    out.setColorTable(palette);
    // About 36 KB: on the heap rather than the stack of whoever calls this.
    auto nearest = std::make_unique<NearestCache>(palette);
    RowProgress report(progress, h);
    if (dither) return ip::dither(rgb32, out, *nearest, report) ? out : QImage();
    for (int y = 0; y < h; ++y) {
        const auto* src = reinterpret_cast<const QRgb*>(rgb32.constScanLine(y));
        std::uint8_t* dst = out.scanLine(y);
        for (int x = 0; x < w; ++x)
            dst[x] = std::uint8_t((*nearest)(NearestCache::cellOf(src[x])));
        if (report.step(y + 1)) return {};
    }
    return out;
}

QImage quantize(const QImage& image, int maxColors, bool dither, const ProgressFn& progress) {
    if (image.isNull()) return {};
    maxColors = std::clamp(maxColors, 1, 256);
    const QImage rgb32 = asRgb32(image);
    if (const auto exact = distinctColors(rgb32, maxColors)) {
        const int w = rgb32.width(), h = rgb32.height();
        QImage out(w, h, QImage::Format_Indexed8);
        if (out.isNull()) return {};
        out.setColorTable(*exact);
        ColorTable table; // rebuilt in the same order, so indices match the colour table
        RowProgress report(progress, h);
        for (int y = 0; y < h; ++y) {
            const auto* src = reinterpret_cast<const QRgb*>(rgb32.constScanLine(y));
            std::uint8_t* dst = out.scanLine(y);
            for (int x = 0; x < w; ++x)
                dst[x] = std::uint8_t(table.findOrInsert(src[x] & 0xffffffu, maxColors));
            if (report.step(y + 1)) return {};
        }
        return out;
    }
    return mapToPalette(rgb32, wuPalette(rgb32, maxColors), dither, progress);
}

} // namespace ip
