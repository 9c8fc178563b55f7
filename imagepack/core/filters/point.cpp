// Point operations: each output pixel depends on its input pixel alone. Per-channel curves go through
// lookup tables; operations that mix the channels (hue, saturation, grey, sepia) are one affine colour
// matrix computed four pixels at a time.
#include "kernels.h"
#include "simd.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

namespace ip::filters::detail {

namespace {

using Curve = std::array<std::uint8_t, 256>;

Curve curve(auto&& f) {
    Curve c;
    for (int v = 0; v < 256; ++v)
        c[v] = std::uint8_t(clampByte(int(std::lround(f(double(v))))));
    return c;
}

QImage applyCurves(const QImage& source, const Curve& red, const Curve& green, const Curve& blue,
                   Bands& bands) {
    // Tables of whole pixels, each channel already at its place, so a pixel costs three loads and two ORs.
    std::array<std::uint32_t, 256> r, g, b;
    for (int v = 0; v < 256; ++v) {
        r[v] = 0xff000000u | std::uint32_t(red[v]) << 16;
        g[v] = std::uint32_t(green[v]) << 8;
        b[v] = blue[v];
    }
    return mapRows(source, bands, [&](const std::uint32_t* in, std::uint32_t* out, int width, int) {
        for (int x = 0; x < width; ++x) {
            const std::uint32_t p = in[x];
            out[x] = r[(p >> 16) & 255] | g[(p >> 8) & 255] | b[p & 255];
        }
    });
}

QImage applyCurve(const QImage& source, const Curve& all, Bands& bands) {
    return applyCurves(source, all, all, all, bands);
}

// Rows: new red, green, blue; columns: old red, green, blue, constant.
using Matrix = std::array<std::array<float, 4>, 3>;

#if defined(__SSE2__)
// Four pixels through the matrix in 16-bit fixed point: pmaddwd gives each pixel's b*kb + g*kg and
// r*kr + a*ka in one step, the alpha byte (always 255 here) carrying the constant term, and the
// saturating packs clamp to 0..255 for nothing.
struct FixedMatrix {
    __m128i k[3]; // per output channel (blue, green, red): kb, kg, kr, ka for two pixels, 1/4096ths

    explicit FixedMatrix(const Matrix& m) {
        for (int out = 0; out < 3; ++out) {
            const auto& row = m[std::size_t(2 - out)]; // the matrix's rows are red, green, blue
            auto q = [](double v) { return short(std::clamp(std::lround(v * 4096), -32768L, 32767L)); };
            const short kb = q(row[2]), kg = q(row[1]), kr = q(row[0]);
            const short ka = q((row[3] + 0.5) / 255); // the rounding half rides on the constant
            k[out] = _mm_setr_epi16(kb, kg, kr, ka, kb, kg, kr, ka);
        }
    }
    __m128i four(__m128i pixels) const {
        const __m128i zero = _mm_setzero_si128();
        pixels = _mm_or_si128(pixels, _mm_set1_epi32(int(0xff000000u)));
        const __m128i lo = _mm_unpacklo_epi8(pixels, zero), hi = _mm_unpackhi_epi8(pixels, zero);
        __m128i c[3];
        for (int out = 0; out < 3; ++out) {
            const __m128 a = _mm_castsi128_ps(_mm_madd_epi16(lo, k[out]));
            const __m128 b = _mm_castsi128_ps(_mm_madd_epi16(hi, k[out]));
            const __m128i even = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
            const __m128i odd = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
            c[out] = _mm_srai_epi32(_mm_add_epi32(even, odd), 12);
        }
        // b0..b3 g0..g3 r0..r3 and four 255s as bytes, then interleaved back into pixels.
        const __m128i planes =
            _mm_packus_epi16(_mm_packs_epi32(c[0], c[1]), _mm_packs_epi32(c[2], _mm_set1_epi32(255)));
        const __m128i bg = _mm_unpacklo_epi8(planes, _mm_srli_si128(planes, 4));
        const __m128i ra = _mm_unpacklo_epi8(_mm_srli_si128(planes, 8), _mm_srli_si128(planes, 12));
        return _mm_unpacklo_epi16(bg, ra);
    }
};

QImage applyMatrix(const QImage& source, const Matrix& m, Bands& bands) {
    const FixedMatrix fixed(m);
    return mapRows(source, bands, [&](const std::uint32_t* in, std::uint32_t* out, int width, int) {
        int x = 0;
        for (; x + 4 <= width; x += 4)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x),
                             fixed.four(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x))));
        if (x < width) {
            std::uint32_t a[4] = {}, b[4];
            std::memcpy(a, in + x, std::size_t(width - x) * 4);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(b),
                             fixed.four(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a))));
            std::memcpy(out + x, b, std::size_t(width - x) * 4);
        }
    });
}
#else
QImage applyMatrix(const QImage& source, const Matrix& m, Bands& bands) {
    return mapRows(source, bands, [&](const std::uint32_t* in, std::uint32_t* out, int width, int) {
        for (int x = 0; x < width; ++x) {
            const std::uint32_t p = in[x];
            const float r = float((p >> 16) & 255), g = float((p >> 8) & 255), b = float(p & 255);
            auto channel = [&](const std::array<float, 4>& k) {
                return std::uint32_t(std::clamp(r * k[0] + g * k[1] + b * k[2] + k[3] + 0.5f, 0.f, 255.f));
            };
            out[x] = 0xff000000u | channel(m[0]) << 16 | channel(m[1]) << 8 | channel(m[2]);
        }
    });
}
#endif

Matrix multiply(const Matrix& a, const Matrix& b) { // a after b
    Matrix out{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j) {
            float v = j == 3 ? a[i][3] : 0.f;
            for (int k = 0; k < 3; ++k)
                v += a[i][k] * b[k][j];
            out[i][j] = v;
        }
    return out;
}

// Luma weights of the sRGB primaries, so that a saturation change keeps the brightness.
constexpr float kLr = 0.213f, kLg = 0.715f, kLb = 0.072f;

} // namespace

QImage mapRows(const QImage& source, Bands& bands,
               const std::function<void(const std::uint32_t*, std::uint32_t*, int, int)>& f) {
    QImage out = newImage(source.width(), source.height());
    if (out.isNull()) return out;
    const Pixels in = Pixels::reading(source), o(out);
    if (!bands.run(in.height, [&](int first, int end, int) {
            for (int y = first; y < end; ++y)
                f(in.row(y), o.row(y), in.width, y);
        }))
        return {};
    return out;
}

QImage brightnessContrast(const QImage& source, const Args& args, Bands& bands) {
    bands.plan(1);
    const double shift = args("brightness") / 100 * 255;
    // Contrast turns the curve about mid-grey from flat (-100) to a step (+100, kept just short of it).
    const double c = std::min(args("contrast"), 99.5);
    const double factor = std::tan((c / 100 + 1) * std::numbers::pi / 4);
    return applyCurve(source, curve([&](double v) { return (v - 127.5) * factor + 127.5 + shift; }), bands);
}

QImage levels(const QImage& source, const Args& args, Bands& bands) {
    bands.plan(1);
    const double inBlack = args("input-black"), inWhite = args("input-white"), gamma = args("gamma");
    const double outBlack = args("output-black"), outWhite = args("output-white");
    const double span = std::max(1.0, inWhite - inBlack); // a white point at or below the black one is a step
    return applyCurve(source, curve([&](double v) {
                          const double t = std::clamp((v - inBlack) / span, 0.0, 1.0);
                          return outBlack + std::pow(t, 1 / gamma) * (outWhite - outBlack);
                      }),
                      bands);
}

// The darkest and brightest value of each channel (B, G, R), over every pixel: a pass that only reads,
// 16 bytes at a time.
static bool channelRanges(const Pixels& in, Bands& bands, std::array<int, 3>& low, std::array<int, 3>& high) {
    typedef std::uint8_t v16qu __attribute__((vector_size(16)));
    struct Range {
        v16qu lo = v16qu{} + 255, hi = v16qu{};
    };
    std::vector<Range> perWorker(std::size_t(bands.workers()));
    if (!bands.run(in.height, [&](int first, int end, int worker) {
            Range& r = perWorker[std::size_t(worker)];
            for (int y = first; y < end; ++y) {
                const std::uint32_t* row = in.row(y);
                int x = 0;
                for (; x + 4 <= in.width; x += 4) {
                    v16qu v;
                    std::memcpy(&v, row + x, 16);
                    r.lo = v < r.lo ? v : r.lo;
                    r.hi = v > r.hi ? v : r.hi;
                }
                for (; x < in.width; ++x) // the last pixels go into the first lanes
                    for (int c = 0; c < 3; ++c) {
                        const std::uint8_t v = std::uint8_t(row[x] >> (8 * c));
                        r.lo[c] = std::min(r.lo[c], v);
                        r.hi[c] = std::max(r.hi[c], v);
                    }
            }
        }))
        return false;
    low = {255, 255, 255};
    high = {0, 0, 0};
    for (const Range& r : perWorker)
        for (int i = 0; i < 16; ++i)
            if (i % 4 < 3) {
                low[std::size_t(i % 4)] = std::min<int>(low[std::size_t(i % 4)], r.lo[i]);
                high[std::size_t(i % 4)] = std::max<int>(high[std::size_t(i % 4)], r.hi[i]);
            }
    return true;
}

QImage autoLevels(const QImage& source, const Args& args, Bands& bands) {
    bands.plan(2);
    const Pixels in = Pixels::reading(source);
    const double clipPercent = args("clip");
    // Each channel stretched on its own, so a colour cast goes too; `clip` percent of the pixels at each
    // end may saturate, so that a few stray pixels do not hold the range.
    std::array<int, 3> low{}, high{};
    if (clipPercent <= 0) {
        // No clipping: the exact extremes, which a pass of minimum and maximum finds faster than a count.
        if (!channelRanges(in, bands, low, high)) return {};
    } else {
        // The clipped ends from a histogram. Per channel, one table for even and one for odd pixels:
        // neighbours in a photograph often share a value, and counting both into one slot would make each
        // increment wait for the one before. A large picture is counted on every `step`-th row, some two
        // million pixels, which places the ends within a small fraction of a percent and halves the filter's
        // time.
        const int step = int(std::max<long long>(1, (long long)in.width * in.height / (2 << 20)));
        const int rows = (in.height + step - 1) / step;
        using Histogram = std::array<std::array<long long, 256>, 6>;
        std::vector<Histogram> perWorker(std::size_t(bands.workers()), Histogram{});
        if (!bands.run(rows, [&](int first, int end, int worker) {
                Histogram& h = perWorker[std::size_t(worker)];
                for (int i = first; i < end; ++i) {
                    const std::uint32_t* row = in.row(i * step);
                    int x = 0;
                    for (; x + 2 <= in.width; x += 2) {
                        const std::uint32_t p = row[x], q = row[x + 1];
                        ++h[0][p & 255];
                        ++h[3][q & 255];
                        ++h[1][(p >> 8) & 255];
                        ++h[4][(q >> 8) & 255];
                        ++h[2][(p >> 16) & 255];
                        ++h[5][(q >> 16) & 255];
                    }
                    if (x < in.width) {
                        ++h[0][row[x] & 255];
                        ++h[1][(row[x] >> 8) & 255];
                        ++h[2][(row[x] >> 16) & 255];
                    }
                }
            }))
            return {};
        const long long total = (long long)in.width * rows;
        const long long clip = (long long)(total * clipPercent / 100);
        for (int c = 0; c < 3; ++c) {
            std::array<long long, 256> h{};
            for (const Histogram& w : perWorker)
                for (int v = 0; v < 256; ++v)
                    h[v] += w[std::size_t(c)][std::size_t(v)] + w[std::size_t(c) + 3][std::size_t(v)];
            int& lo = low[std::size_t(c)];
            int& hi = high[std::size_t(c)];
            lo = 0, hi = 255;
            for (long long sum = 0; lo < 255 && (sum += h[lo]) <= clip;)
                ++lo;
            for (long long sum = 0; hi > 0 && (sum += h[hi]) <= clip;)
                --hi;
        }
    }
    Curve curves[3]; // B, G, R
    for (int c = 0; c < 3; ++c) {
        const int lo = low[std::size_t(c)], hi = high[std::size_t(c)];
        if (hi <= lo) // one tone only: nothing to stretch
            curves[c] = curve([](double v) { return v; });
        else
            curves[c] = curve([&](double v) { return (v - lo) * 255.0 / (hi - lo); });
    }
    return applyCurves(source, curves[2], curves[1], curves[0], bands);
}

QImage gamma(const QImage& source, const Args& args, Bands& bands) {
    bands.plan(1);
    const double g = args("gamma");
    return applyCurve(source, curve([&](double v) { return 255 * std::pow(v / 255, 1 / g); }), bands);
}

QImage hueSaturation(const QImage& source, const Args& args, Bands& bands) {
    bands.plan(1);
    // A true rotation about the grey axis, so that turns add up (three of 120 degrees are none).
    const float a = float(args("hue") * std::numbers::pi / 180), cs = std::cos(a);
    const float third = (1 - cs) / 3, sn = std::sin(a) / std::numbers::sqrt3_v<float>;
    const Matrix hue = {{{cs + third, third - sn, third + sn, 0},
                         {third + sn, cs + third, third - sn, 0},
                         {third - sn, third + sn, cs + third, 0}}};
    const float s = float(1 + args("saturation") / 100);
    const Matrix saturation = {{{kLr + (1 - kLr) * s, kLg - kLg * s, kLb - kLb * s, 0},
                                {kLr - kLr * s, kLg + (1 - kLg) * s, kLb - kLb * s, 0},
                                {kLr - kLr * s, kLg - kLg * s, kLb + (1 - kLb) * s, 0}}};
    // Lightness moves every channel towards white (positive) or black (negative).
    const float l = float(args("lightness") / 100);
    const float keep = 1 - std::abs(l), add = l > 0 ? 255 * l : 0;
    const Matrix light = {{{keep, 0, 0, add}, {0, keep, 0, add}, {0, 0, keep, add}}};
    return applyMatrix(source, multiply(light, multiply(saturation, hue)), bands);
}

QImage colorBalance(const QImage& source, const Args& args, Bands& bands) {
    bands.plan(1);
    // A gamma per channel: black and white stay, the mid-tones lean towards the chosen colour.
    auto towards = [](double shift) {
        const double exponent = std::exp2(-shift / 100);
        return curve([=](double v) { return 255 * std::pow(v / 255, exponent); });
    };
    return applyCurves(source, towards(args("cyan-red")), towards(args("magenta-green")),
                       towards(args("yellow-blue")), bands);
}

QImage grayscale(const QImage& source, const Args&, Bands& bands) {
    bands.plan(1);
    const std::array<float, 4> luma = {0.299f, 0.587f, 0.114f, 0};
    return applyMatrix(source, Matrix{luma, luma, luma}, bands);
}

QImage sepia(const QImage& source, const Args&, Bands& bands) {
    bands.plan(1);
    const Matrix m = {
        {{0.393f, 0.769f, 0.189f, 0}, {0.349f, 0.686f, 0.168f, 0}, {0.272f, 0.534f, 0.131f, 0}}};
    return applyMatrix(source, m, bands);
}

QImage invert(const QImage& source, const Args&, Bands& bands) {
    bands.plan(1);
    return mapRows(source, bands, [](const std::uint32_t* in, std::uint32_t* out, int width, int) {
        int x = 0;
        for (; x + 4 <= width; x += 4) {
            v4su p;
            std::memcpy(&p, in + x, 16);
            p = ~p | 0xff000000u;
            std::memcpy(out + x, &p, 16);
        }
        for (; x < width; ++x)
            out[x] = ~in[x] | 0xff000000u;
    });
}

QImage posterize(const QImage& source, const Args& args, Bands& bands) {
    bands.plan(1);
    const int n = args.integer("levels") - 1;
    return applyCurve(source, curve([&](double v) { return std::round(v * n / 255) * 255 / n; }), bands);
}

QImage threshold(const QImage& source, const Args& args, Bands& bands) {
    bands.plan(1);
    // Rec. 601 luma in thousandths, exact, so that the cut falls where the level says.
    const int level = args.integer("level") * 1000;
    auto luma = [](std::uint32_t p) {
        return int((p >> 16) & 255) * 299 + int((p >> 8) & 255) * 587 + int(p & 255) * 114;
    };
    return mapRows(source, bands, [&](const std::uint32_t* in, std::uint32_t* out, int width, int) {
        int x = 0;
#if defined(__SSE2__)
        const __m128i weights = _mm_setr_epi16(114, 587, 299, 0, 114, 587, 299, 0);
        const __m128i below = _mm_set1_epi32(level - 1), zero = _mm_setzero_si128();
        const __m128i black = _mm_set1_epi32(int(0xff000000u));
        for (; x + 4 <= width; x += 4) {
            const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x));
            const __m128 a = _mm_castsi128_ps(_mm_madd_epi16(_mm_unpacklo_epi8(p, zero), weights));
            const __m128 b = _mm_castsi128_ps(_mm_madd_epi16(_mm_unpackhi_epi8(p, zero), weights));
            const __m128i sum =
                _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))),
                              _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x),
                             _mm_or_si128(black, _mm_cmpgt_epi32(sum, below)));
        }
#endif
        for (; x < width; ++x)
            out[x] = luma(in[x]) >= level ? 0xffffffffu : 0xff000000u;
    });
}

} // namespace ip::filters::detail
