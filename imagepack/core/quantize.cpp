#include "quantize.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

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
// 32768 cells, so filling lazily costs far less than an inverse colour map built up front, and each
// later lookup is one load. The cell centre stands for all 512 colours in it; the error that adds
// (at most 4 levels a channel) is what error diffusion carries to the neighbours anyway.
class NearestCache {
public:
    explicit NearestCache(const QList<QRgb>& palette) : cells_(32 * 32 * 32, -1) {
        for (QRgb c : palette)
            pal_.push_back({qRed(c), qGreen(c), qBlue(c)});
    }
    int operator()(int r, int g, int b) {
        const int cell = ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
        std::int16_t& slot = cells_[cell];
        if (slot < 0) slot = std::int16_t(search((r & ~7) | 4, (g & ~7) | 4, (b & ~7) | 4));
        return slot;
    }
    const std::array<int, 3>& color(int i) const { return pal_[i]; }

private:
    int search(int r, int g, int b) const {
        int best = 0, bestDist = 1 << 30;
        for (int i = 0; i < int(pal_.size()); ++i) {
            const int dr = pal_[i][0] - r, dg = pal_[i][1] - g, db = pal_[i][2] - b;
            const int d = dr * dr + dg * dg + db * db;
            if (d < bestDist) {
                bestDist = d;
                best = i;
            }
        }
        return best;
    }
    std::vector<std::int16_t> cells_;
    std::vector<std::array<int, 3>> pal_;
};

inline int clamp255(int v) {
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}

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
    NearestCache nearest(palette);
    RowProgress report(progress, h);

    if (!dither) {
        for (int y = 0; y < h; ++y) {
            const auto* src = reinterpret_cast<const QRgb*>(rgb32.constScanLine(y));
            std::uint8_t* dst = out.scanLine(y);
            for (int x = 0; x < w; ++x)
                dst[x] = std::uint8_t(nearest(qRed(src[x]), qGreen(src[x]), qBlue(src[x])));
            if (report.step(y + 1)) return {};
        }
        return out;
    }

    // Floyd-Steinberg in 1/16 units. Two error rows with a guard pixel at each end so the neighbours
    // of the first and last pixel need no test. Serpentine order keeps the error from drifting
    // to one side, which shows as diagonal streaks in flat areas otherwise.
    std::vector<int> errA(std::size_t(w + 2) * 3), errB(std::size_t(w + 2) * 3);
    int* cur = errA.data();
    int* nxt = errB.data();
    for (int y = 0; y < h; ++y) {
        const auto* src = reinterpret_cast<const QRgb*>(rgb32.constScanLine(y));
        std::uint8_t* dst = out.scanLine(y);
        std::memset(nxt, 0, sizeof(int) * std::size_t(w + 2) * 3);
        const bool ltr = (y & 1) == 0;
        const int dir = ltr ? 1 : -1;
        int x = ltr ? 0 : w - 1;
        for (int n = 0; n < w; ++n, x += dir) {
            const QRgb p = src[x];
            int* e = cur + (x + 1) * 3;
            // Rounded division by 16; >> on negative values is arithmetic in C++20.
            const int r = clamp255(qRed(p) + ((e[0] + 8) >> 4));
            const int g = clamp255(qGreen(p) + ((e[1] + 8) >> 4));
            const int b = clamp255(qBlue(p) + ((e[2] + 8) >> 4));
            const int i = nearest(r, g, b);
            dst[x] = std::uint8_t(i);
            const auto& c = nearest.color(i);
            const int er = r - c[0], eg = g - c[1], eb = b - c[2];
            int* ahead = cur + (x + 1 + dir) * 3;
            int* below = nxt + (x + 1) * 3;
            int* belowAhead = nxt + (x + 1 + dir) * 3;
            int* belowBehind = nxt + (x + 1 - dir) * 3;
            ahead[0] += er * 7, ahead[1] += eg * 7, ahead[2] += eb * 7;
            belowBehind[0] += er * 3, belowBehind[1] += eg * 3, belowBehind[2] += eb * 3;
            below[0] += er * 5, below[1] += eg * 5, below[2] += eb * 5;
            belowAhead[0] += er, belowAhead[1] += eg, belowAhead[2] += eb;
        }
        std::swap(cur, nxt);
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
