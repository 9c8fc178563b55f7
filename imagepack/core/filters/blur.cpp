// Blurs and sharpening. The Gaussian of a small radius filters a few rows at a time along x and then down
// into the result; that of a larger one filters the rows into the result, then the result's columns in
// place.
#include "kernels.h"
#include "lanes.h"
#include "simd.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <vector>

namespace ip::filters::detail {

namespace {

// Up to this the Gaussian is a direct convolution with a kernel of at most 13 taps, in fixed point; above
// it, three box filters in a row, whose cost does not depend on the radius. A box of a few pixels is a
// poor Gaussian, so the direct kernel takes the radii where boxes would show.
constexpr double kBoxSigma = 2.0;
constexpr int kMaxTaps = 6; // on each side of the centre: 3 sigma at kBoxSigma

struct Plan {
    bool direct = true;
    int k = 0;                               // direct: taps on each side of the centre, 0 = none
    std::int16_t weights[kMaxTaps + 1] = {}; // direct: taps 0..k in 2^-15, the centre first
    int radii[3] = {};                       // boxes: half widths
    int pad = 0;                             // boxes: how far past each end of a row the filters read
};

Plan planGaussian(double sigma) {
    Plan p;
    if (sigma <= kBoxSigma) {
        const int k = std::clamp(int(std::ceil(3 * sigma)), 1, kMaxTaps);
        double g[kMaxTaps + 1], sum = 0;
        for (int i = 0; i <= k; ++i)
            sum += (i ? 2 : 1) * (g[i] = std::exp(-i * i / (2 * sigma * sigma)));
        // The side taps rounded to 2^-15; the centre takes what makes the total exactly 1, so that flat
        // areas stay exactly as they were.
        int side = 0;
        for (int i = 1; i <= k; ++i)
            side += 2 * (p.weights[i] = std::int16_t(std::lround(g[i] / sum * 32768)));
        p.weights[0] = std::int16_t(std::min(32767, 32768 - side));
        // Outer taps that round to nothing are dropped; where even the nearest does, the kernel is the
        // identity.
        p.k = k;
        while (p.k > 0 && p.weights[p.k] == 0)
            --p.k;
        return p;
    }
    // Box widths whose three-fold convolution has the Gaussian's variance: some boxes of the odd width
    // below the ideal one and the rest two wider (Kovesi's recipe).
    p.direct = false;
    const double ideal = std::sqrt(12 * sigma * sigma / 3 + 1);
    int lower = int(std::floor(ideal));
    if (lower % 2 == 0) --lower;
    const int narrow =
        int(std::lround((12 * sigma * sigma - 3.0 * lower * lower - 12.0 * lower - 9) / (-4.0 * lower - 4)));
    for (int i = 0; i < 3; ++i)
        p.radii[i] = ((i < narrow ? lower : lower + 2) - 1) / 2;
    p.pad = p.radii[0] + p.radii[1] + p.radii[2] + 1;
    return p;
}

// The three boxes as one pipeline of running sums kept in integers, with no division between the boxes:
// each step takes one new sample, and the first box's sums and the second's wait in small rings until the
// next box drops them. The rings are a few hundred samples long for the radii of the dialog, so a row, or
// a strip of columns, passes once through the cache. Where the next box's sums could overflow 32 bits
// (radii above about 125), a box's sums are scaled down by a few bits with rounding before the next box
// adds them up, which costs far less than a level.
struct Cascade {
    int r[3] = {};
    int shift[2] = {}; // of the first box's sums and of the second's
    float scale = 0;   // 2^(shift[0] + shift[1]) over the product of the widths

    explicit Cascade(const Plan& p) {
        std::int64_t w[3];
        for (int i = 0; i < 3; ++i)
            r[i] = p.radii[i], w[i] = 2 * r[i] + 1;
        constexpr std::int64_t limit = std::int64_t(1) << 30; // room for the rounding additions
        std::int64_t top = 255 * w[0];                        // the largest sum of the box in hand
        for (int i = 0; i < 2; ++i) {
            while (((top >> shift[i]) + 1) * w[i + 1] >= limit)
                ++shift[i];
            top = ((top >> shift[i]) + 1) * w[i + 1];
        }
        scale = float(std::ldexp(1.0, shift[0] + shift[1]) / (double(w[0]) * double(w[1]) * double(w[2])));
    }
    static int ringSize(int r) { return int(std::bit_ceil(unsigned(2 * r + 2))); }
};

namespace generic {
using Vec = v4si;
using VecF = v4sf;
constexpr int kPix = 1;
inline Vec pixels(const std::uint32_t* a, const std::uint32_t*) {
    return widen(*a);
}
inline Vec run(const std::uint32_t* p) {
    return widen(*p);
}
inline void store(Vec v, std::uint32_t* a, std::uint32_t*) {
    *a = narrow(v);
}
#include "cascade.h"
} // namespace generic

#if VIMAR_HAS_AVX2
#pragma GCC push_options
#pragma GCC target("avx2")
namespace avx2 {
// Aligned like the 16-byte vectors that the rings are made of.
typedef std::int32_t Vec __attribute__((vector_size(32), aligned(16)));
typedef float VecF __attribute__((vector_size(32), aligned(16)));
constexpr int kPix = 2;
inline Vec pixels(const std::uint32_t* a, const std::uint32_t* b) {
    return Vec(_mm256_cvtepu8_epi32(_mm_insert_epi32(_mm_cvtsi32_si128(int(*a)), int(*b), 1)));
}
inline Vec run(const std::uint32_t* p) {
    return Vec(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
}
inline void store(Vec v, std::uint32_t* a, std::uint32_t* b) {
    const __m256i words = _mm256_packs_epi32(__m256i(v), __m256i(v)); // within each 128-bit half
    const __m256i bytes = _mm256_packus_epi16(words, words);
    *a = std::uint32_t(_mm_cvtsi128_si32(_mm256_castsi256_si128(bytes))) | 0xff000000u;
    *b = std::uint32_t(_mm_cvtsi128_si32(_mm256_extracti128_si256(bytes, 1))) | 0xff000000u;
}
#include "cascade.h"
} // namespace avx2
#pragma GCC pop_options
constexpr int kAvx2Group = avx2::kGroup;
#else
constexpr int kAvx2Group = 1;
#endif

namespace directBase {
using namespace lanes::base;
#include "direct.h"
} // namespace directBase
#if VIMAR_HAS_AVX2
#pragma GCC push_options
#pragma GCC target("avx2")
namespace directAvx2 {
using namespace lanes::avx2;
#include "direct.h"
} // namespace directAvx2
#pragma GCC pop_options
#endif

template <template <int> class Rows, int K>
bool directRows(const QImage& source, QImage& out, const Plan& p, Bands& bands) {
    const Pixels in = Pixels::reading(source), o(out);
    // Each band starts its ring afresh, filtering 2K rows more than it writes: bands of some height keep
    // that small.
    return bands.runWithScratch(
        in.height, std::max(16, 16 * K), [&] { return std::make_unique<Rows<K>>(in.width, p.weights); },
        [&](Rows<K>& rows, int first, int end) { rows.run(in, o, first, end); });
}

template <template <int> class Rows>
bool directKernel(const QImage& source, QImage& out, const Plan& p, Bands& bands) {
    switch (p.k) {
    case 1:
        return directRows<Rows, 1>(source, out, p, bands);
    case 2:
        return directRows<Rows, 2>(source, out, p, bands);
    case 3:
        return directRows<Rows, 3>(source, out, p, bands);
    case 4:
        return directRows<Rows, 4>(source, out, p, bands);
    case 5:
        return directRows<Rows, 5>(source, out, p, bands);
    default:
        return directRows<Rows, kMaxTaps>(source, out, p, bands);
    }
}

// Runs two passes of `bands`, as the boxes do: the second has nothing left to do.
QImage directGaussian(const QImage& source, const Plan& p, Bands& bands) {
    if (p.k == 0) {
        bands.run(0, [](int, int, int) {});
        bands.run(0, [](int, int, int) {});
        return bands.cancelled() ? QImage() : source;
    }
    QImage out = newImage(source.width(), source.height());
    if (out.isNull()) return {};
#if VIMAR_HAS_AVX2
    const bool done = hasAvx2() ? directKernel<directAvx2::DirectRows>(source, out, p, bands)
                                : directKernel<directBase::DirectRows>(source, out, p, bands);
#else
    const bool done = directKernel<directBase::DirectRows>(source, out, p, bands);
#endif
    if (!done || !bands.run(0, [](int, int, int) {})) return {};
    return out;
}

QImage boxGaussian(const QImage& source, const Plan& p, Bands& bands) {
    QImage out = newImage(source.width(), source.height());
    if (out.isNull()) return {};
    const Pixels in = Pixels::reading(source), o(out);
    const Cascade c(p);
    const bool fast = hasAvx2();
    if (!bands.run(in.height, [&](int first, int end, int) {
#if VIMAR_HAS_AVX2
            if (fast) return avx2::boxRows(c, in, o, first, end);
#endif
            generic::boxRows(c, in, o, first, end);
        }))
        return {};
    // Down the columns, in place, in strips a few pixels wide.
    const int group = fast ? kAvx2Group : generic::kGroup;
    if (!bands.run((in.width + group - 1) / group,
                   [&](int first, int end, int) {
#if VIMAR_HAS_AVX2
                       if (fast) return avx2::boxColumns(c, o, first, end);
#endif
                       generic::boxColumns(c, o, first, end);
                   },
                   4))
        return {};
    return out;
}

} // namespace

QImage gaussian(const QImage& source, double sigma, Bands& bands) {
    if (!(sigma > 0)) {
        bands.run(0, [](int, int, int) {});
        bands.run(0, [](int, int, int) {});
        return source;
    }
    const Plan p = planGaussian(sigma);
    return p.direct ? directGaussian(source, p, bands) : boxGaussian(source, p, bands);
}

QImage gaussianBlur(const QImage& source, const Args& args, Bands& bands) {
    bands.plan(2);
    return gaussian(source, args("radius"), bands);
}

QImage unsharpMask(const QImage& source, const Args& args, Bands& bands) {
    bands.plan(3);
    QImage blurred = gaussian(source, args("radius"), bands);
    if (blurred.isNull()) return {};
    const int amount = int(std::lround(args("amount") / 100 * 256));
    const int limit = args.integer("threshold");
    const Pixels b = Pixels::reading(blurred);
    return mapRows(source, bands, [&](const std::uint32_t* in, std::uint32_t* out, int width, int y) {
        const std::uint32_t* soft = b.row(y);
        for (int x = 0; x < width; ++x) {
            std::uint32_t o = 0xff000000u;
            for (int shift = 0; shift < 24; shift += 8) {
                const int s = int((in[x] >> shift) & 255), d = s - int((soft[x] >> shift) & 255);
                const int v = std::abs(d) > limit ? clampByte(s + ((d * amount + 128) >> 8)) : s;
                o |= std::uint32_t(v) << shift;
            }
            out[x] = o;
        }
    });
}

QImage sharpen(const QImage& source, const Args& args, Bands& bands) {
    bands.plan(1);
    // The picture plus `k` times its Laplacian on the four nearest neighbours.
    const int k = int(std::lround(args("amount") / 100 * 256));
    const Pixels in = Pixels::reading(source);
    return mapRows(source, bands, [&](const std::uint32_t* row, std::uint32_t* out, int width, int y) {
        const std::uint32_t* up = in.row(std::max(0, y - 1));
        const std::uint32_t* down = in.row(std::min(in.height - 1, y + 1));
        const v4si gain = v4si{} + k, zero = v4si{}, full = v4si{} + 255;
        for (int x = 0; x < width; ++x) {
            const v4si c = widen(row[x]);
            const v4si around = widen(up[x]) + widen(down[x]) + widen(row[std::max(0, x - 1)]) +
                                widen(row[std::min(width - 1, x + 1)]);
            v4si v = c + ((((c << 2) - around) * gain + 128) >> 8);
            v = v < zero ? zero : v;
            v = v > full ? full : v;
            out[x] = narrow(v);
        }
    });
}

QImage motionBlur(const QImage& source, const Args& args, Bands& bands) {
    bands.plan(1);
    const int half = int(std::lround((args("distance") - 1) / 2)); // the streak is 2 * half + 1 long
    if (half < 1) {
        bands.run(0, [](int, int, int) {});
        return source;
    }
    // The streak is a box along a digital line. Lines of the same slope, one row apart, cover every pixel
    // exactly once, so a running sum along each gives every pixel its box at a constant cost per pixel.
    // The lines run along x when the streak is nearer horizontal, along y otherwise.
    const double a = args("angle") * std::numbers::pi / 180;
    const double dx = std::cos(a), dy = -std::sin(a);
    const bool alongX = std::abs(dx) >= std::abs(dy);
    const double slope = alongX ? dy / dx : dx / dy;
    const Pixels in = Pixels::reading(source);
    const int major = alongX ? in.width : in.height, minor = alongX ? in.height : in.width;

    // offset[m] is the line's displacement across at step m along it, for m in [-half - 1, major + half].
    std::vector<int> offsetStore(std::size_t(major + 2 * half + 2));
    int* offset = offsetStore.data() + half + 1;
    for (int m = -half - 1; m <= major + half; ++m)
        offset[m] = int(std::lround(m * slope));
    const int lowest = std::min(0, offset[major - 1]), highest = std::max(0, offset[major - 1]);
    const int firstLine = -highest, lines = minor + highest - lowest;

    QImage out = newImage(in.width, in.height);
    if (out.isNull()) return out;
    const Pixels o(out);
    auto at = [&](const Pixels& p, int m, int n) -> std::uint32_t& {
        return alongX ? p.row(n)[m] : p.row(m)[n];
    };
    auto sample = [&](int m, int line) {
        const int n = std::clamp(line + offset[m], 0, minor - 1);
        return widen(at(in, std::clamp(m, 0, major - 1), n));
    };
    const v4sf scale = v4sf{} + 1.f / float(2 * half + 1);
    if (!bands.run(lines, [&](int first, int end, int) {
            for (int line = firstLine + first; line < firstLine + end; ++line) {
                // The steps where this line is inside the picture (offsets are monotonic in m).
                int m0 = 0, m1 = major - 1;
                while (m0 <= m1 && (line + offset[m0] < 0 || line + offset[m0] >= minor))
                    ++m0;
                while (m1 >= m0 && (line + offset[m1] < 0 || line + offset[m1] >= minor))
                    --m1;
                if (m0 > m1) continue;
                v4si sum = {};
                for (int k = -half; k <= half; ++k)
                    sum += sample(m0 + k, line);
                for (int m = m0;; ++m) {
                    at(o, m, line + offset[m]) = narrow(
                        __builtin_convertvector(__builtin_convertvector(sum, v4sf) * scale + 0.5f, v4si));
                    if (m == m1) break;
                    sum += sample(m + half + 1, line) - sample(m - half, line);
                }
            }
        }))
        return {};
    return out;
}

QImage addNoise(const QImage& source, const Args& args, Bands& bands) {
    bands.plan(1);
    // Noise drawn from a hash of the seed and the pixel's place, not from a generator's sequence: the same
    // settings give the same picture whatever the split of the rows between threads.
    auto mix = [](std::uint32_t x) {
        x ^= x >> 16;
        x *= 0x7feb352du;
        x ^= x >> 15;
        x *= 0x846ca68bu;
        x ^= x >> 16;
        return x;
    };
    const std::uint32_t seed = mix(std::uint32_t(args.integer("seed")) * 0x9e3779b9u + 0x632be5abu);
    const bool mono = args.integer("monochrome") != 0;
    // The sum of four bytes less 510 is nearly Gaussian with a deviation of 147.8; at 100 the noise's
    // deviation is 64 levels.
    const int gain = int(std::lround(args("amount") / 100 * 64 / 147.8 * 256));
    return mapRows(source, bands, [&](const std::uint32_t* in, std::uint32_t* out, int width, int y) {
        const std::uint32_t rowKey = mix(seed ^ std::uint32_t(y) * 0x85ebca6bu);
        auto noise = [&](std::uint32_t key) {
            const std::uint32_t h = mix(key);
            const int sum = int(h & 255) + int((h >> 8) & 255) + int((h >> 16) & 255) + int(h >> 24) - 510;
            return (sum * gain) >> 8;
        };
        for (int x = 0; x < width; ++x) {
            const std::uint32_t key = rowKey + std::uint32_t(x) * 0xc2b2ae35u;
            std::uint32_t o = 0xff000000u;
            const int shared = mono ? noise(key) : 0;
            for (int c = 0; c < 3; ++c) {
                const int n = mono ? shared : noise(key ^ std::uint32_t(c + 1) * 0x27d4eb2fu);
                o |= std::uint32_t(clampByte(int((in[x] >> (8 * c)) & 255) + n)) << (8 * c);
            }
            out[x] = o;
        }
    });
}

} // namespace ip::filters::detail
