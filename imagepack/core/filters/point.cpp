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

QImage applyMatrix(const QImage& source, const Matrix& m, Bands& bands) {
    return mapRows(source, bands, [&](const std::uint32_t* in, std::uint32_t* out, int width, int) {
        const v4su mask = v4su{} + 255u;
        const v4sf lo = v4sf{}, hi = v4sf{} + 255.f;
        auto channel = [&](const std::array<float, 4>& k, v4sf r, v4sf g, v4sf b) {
            v4sf v = r * k[0] + g * k[1] + b * k[2] + (k[3] + 0.5f);
            v = v < lo ? lo : v;
            v = v > hi ? hi : v;
            return __builtin_convertvector(v, v4su);
        };
        auto four = [&](const std::uint32_t* src, std::uint32_t* dst) {
            v4su p;
            std::memcpy(&p, src, 16);
            const v4sf r = __builtin_convertvector((p >> 16) & mask, v4sf);
            const v4sf g = __builtin_convertvector((p >> 8) & mask, v4sf);
            const v4sf b = __builtin_convertvector(p & mask, v4sf);
            const v4su o = 0xff000000u | channel(m[0], r, g, b) << 16 | channel(m[1], r, g, b) << 8 |
                           channel(m[2], r, g, b);
            std::memcpy(dst, &o, 16);
        };
        int x = 0;
        for (; x + 4 <= width; x += 4)
            four(in + x, out + x);
        if (x < width) {
            std::uint32_t a[4] = {}, b[4];
            std::memcpy(a, in + x, std::size_t(width - x) * 4);
            four(a, b);
            std::memcpy(out + x, b, std::size_t(width - x) * 4);
        }
    });
}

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

QImage autoLevels(const QImage& source, const Args& args, Bands& bands) {
    bands.plan(2);
    using Histogram = std::array<std::array<long long, 256>, 3>;
    std::vector<Histogram> perWorker(std::size_t(bands.workers()), Histogram{});
    const Pixels in = Pixels::reading(source);
    if (!bands.run(in.height, [&](int first, int end, int worker) {
            Histogram& h = perWorker[std::size_t(worker)];
            for (int y = first; y < end; ++y) {
                const std::uint32_t* row = in.row(y);
                for (int x = 0; x < in.width; ++x) {
                    ++h[0][(row[x] >> 16) & 255];
                    ++h[1][(row[x] >> 8) & 255];
                    ++h[2][row[x] & 255];
                }
            }
        }))
        return {};
    // Each channel stretched on its own, so a colour cast goes too; `clip` percent of the pixels at each
    // end may saturate, so that a few stray pixels do not hold the range.
    const long long total = (long long)in.width * in.height;
    const long long clip = (long long)(total * args("clip") / 100);
    Curve curves[3];
    for (int c = 0; c < 3; ++c) {
        std::array<long long, 256> h{};
        for (const Histogram& w : perWorker)
            for (int v = 0; v < 256; ++v)
                h[v] += w[c][v];
        int low = 0, high = 255;
        for (long long sum = 0; low < 255 && (sum += h[low]) <= clip;)
            ++low;
        for (long long sum = 0; high > 0 && (sum += h[high]) <= clip;)
            --high;
        if (high <= low) { // one tone only: nothing to stretch
            curves[c] = curve([](double v) { return v; });
            continue;
        }
        curves[c] = curve([&](double v) { return (v - low) * 255.0 / (high - low); });
    }
    return applyCurves(source, curves[0], curves[1], curves[2], bands);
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
    const int level = args.integer("level") * 1000;
    return mapRows(source, bands, [&](const std::uint32_t* in, std::uint32_t* out, int width, int) {
        for (int x = 0; x < width; ++x) {
            const std::uint32_t p = in[x];
            // Rec. 601 luma in thousandths, exact, so that the cut falls where the level says.
            const int luma = int((p >> 16) & 255) * 299 + int((p >> 8) & 255) * 587 + int(p & 255) * 114;
            out[x] = luma >= level ? 0xffffffffu : 0xff000000u;
        }
    });
}

} // namespace ip::filters::detail
