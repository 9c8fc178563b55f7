// Artistic effects and the twirl: kernels over a small neighbourhood or a remapping of the picture.
#include "kernels.h"
#include "simd.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

namespace ip::filters::detail {

namespace {

// The weights add up to 256, so the shift divides by their total: white gives 255 * 256 >> 8 =
// 255, and no result leaves a byte.
inline int luma(std::uint32_t p) {
    return (int((p >> 16) & 255) * 77 + int((p >> 8) & 255) * 150 + int(p & 255) * 29) >> 8;
}

// The picture's luma, one byte a pixel.
bool lumaPlane(const Pixels& in, std::vector<std::uint8_t>& plane, Bands& bands) {
    // Rows are packed with no padding, so row y starts at y * width.
    plane.resize(std::size_t(in.width) * std::size_t(in.height));
    // This is one pass of the filter's plan, and each band writes only its own rows. False means
    // the caller stopped.
    return bands.run(in.height, [&](int first, int end, int) {
        for (int y = first; y < end; ++y) {
            const std::uint32_t* row = in.row(y);
            std::uint8_t* l = plane.data() + std::size_t(y) * std::size_t(in.width);
            for (int x = 0; x < in.width; ++x)
                l[x] = std::uint8_t(luma(row[x]));
        }
    });
}

// Bilinear sample at (x, y), held inside the picture.
inline std::uint32_t sampleAt(const Pixels& in, float x, float y) {
    // Clamping first keeps the indices inside the picture and lets int() act as a floor. At the
    // last column x0 and x1 are both width - 1 and fx is 0.
    x = std::clamp(x, 0.f, float(in.width - 1));
    y = std::clamp(y, 0.f, float(in.height - 1));
    const int x0 = int(x), y0 = int(y);
    const int x1 = std::min(x0 + 1, in.width - 1), y1 = std::min(y0 + 1, in.height - 1);
    const float fx = x - float(x0), fy = y - float(y0);
    const std::uint32_t *top = in.row(y0), *bottom = in.row(y1);
    // Blends along x on the top and bottom rows, then along y, in four float lanes. The 0.5
    // rounds, since the conversion back truncates.
    const v4sf t = __builtin_convertvector(widen(top[x0]), v4sf) * (1 - fx) +
                   __builtin_convertvector(widen(top[x1]), v4sf) * fx;
    const v4sf b = __builtin_convertvector(widen(bottom[x0]), v4sf) * (1 - fx) +
                   __builtin_convertvector(widen(bottom[x1]), v4sf) * fx;
    return narrow(__builtin_convertvector(t * (1 - fy) + b * fy + 0.5f, v4si));
}

} // namespace

QImage emboss(const QImage& source, const Args& args, Bands& bands) {
    // Two passes: the luma plane, then the relief rows.
    bands.plan(2);
    const Pixels in = Pixels::reading(source);
    std::vector<std::uint8_t> plane;
    if (!lumaPlane(in, plane, bands)) return {};
    // Grey relief: the luma a step towards the light minus the luma a step away from it. The step is the
    // same for every pixel, so the bilinear weights are worked out once.
    const double a = args("angle") * std::numbers::pi / 180, d = args("distance");
    // y is negated because rows grow downwards: at 90 degrees the lit sample lies d rows above the
    // pixel.
    const double vx = std::cos(a) * d, vy = -std::sin(a) * d;
    struct Tap {
        int dx, dy;
        int weight; // of 256 * 256
    };
    // Splits an offset into its floor and fraction and gives the four bilinear weights. For (1.5,
    // 0) the taps at dx 1 and 2 get 32768 each and the lower two get 0.
    auto taps = [](double ox, double oy) {
        const int fx = int(std::floor(ox)), fy = int(std::floor(oy));
        const double tx = ox - fx, ty = oy - fy;
        return std::array<Tap, 4>{Tap{fx, fy, int(std::lround((1 - tx) * (1 - ty) * 65536))},
                                  Tap{fx + 1, fy, int(std::lround(tx * (1 - ty) * 65536))},
                                  Tap{fx, fy + 1, int(std::lround((1 - tx) * ty * 65536))},
                                  Tap{fx + 1, fy + 1, int(std::lround(tx * ty * 65536))}};
    };
    // The shaded sample mirrors the lit one through the pixel.
    const auto lit = taps(vx, vy), shade = taps(-vx, -vy);
    const double gain = args("amount") / 100;
    const int w = in.width, h = in.height;
    return mapRows(source, bands, [&](const std::uint32_t*, std::uint32_t* out, int width, int y) {
        auto at = [&](const std::array<Tap, 4>& t, int x) {
            long long v = 0;
            for (const Tap& k : t)
                v +=
                    (long long)k.weight * plane[std::size_t(std::clamp(y + k.dy, 0, h - 1)) * std::size_t(w) +
                                                std::size_t(std::clamp(x + k.dx, 0, w - 1))];
            return double(v) / 65536;
        };
        for (int x = 0; x < width; ++x) {
            // Flat areas, where both samples match, give mid-grey 128. With lit 200, shade 100 and
            // amount 100 the pixel is 228.
            const int g = clampByte(int(std::lround(128 + gain * (at(lit, x) - at(shade, x)))));
            // Multiplying by 0x010101 copies the grey into all three colour bytes.
            out[x] = 0xff000000u | std::uint32_t(g) * 0x010101u;
        }
    });
}

QImage edgeDetect(const QImage& source, const Args& args, Bands& bands) {
    bands.plan(1);
    // Sobel per channel: a sharp black-to-white edge reaches 255 at 100 %.
    const float gain = float(args("amount") / 100 / 4);
    const bool dark = args.integer("invert") != 0;
    const Pixels in = Pixels::reading(source);
    return mapRows(source, bands, [&](const std::uint32_t* row, std::uint32_t* out, int width, int y) {
        // The rows above and below are clamped, so the border rows repeat themselves.
        const std::uint32_t* up = in.row(std::max(0, y - 1));
        const std::uint32_t* down = in.row(std::min(in.height - 1, y + 1));
        for (int x = 0; x < width; ++x) {
            const int l = std::max(0, x - 1), r = std::min(width - 1, x + 1);
            const v4si tl = widen(up[l]), t = widen(up[x]), tr = widen(up[r]);
            const v4si ml = widen(row[l]), mr = widen(row[r]);
            const v4si bl = widen(down[l]), b = widen(down[x]), br = widen(down[r]);
            // Across a sharp black-to-white step gx is 255 + 510 + 255 = 1020 and gy is 0, which
            // the quarter gain brings to 255.
            const v4si gx = (tr + (mr << 1) + br) - (tl + (ml << 1) + bl);
            const v4si gy = (bl + (b << 1) + br) - (tl + (t << 1) + tr);
            std::uint32_t o = 0xff000000u;
            // Lane c is written to byte 8 * c for the three colour lanes only; the fourth lane is
            // ignored and the pixel is made opaque.
            for (int c = 0; c < 3; ++c) {
                const float m = std::sqrt(float(gx[c] * gx[c] + gy[c] * gy[c])) * gain;
                const int v = std::min(255, int(m + 0.5f));
                o |= std::uint32_t(dark ? 255 - v : v) << (8 * c);
            }
            out[x] = o;
        }
    });
}

QImage pencilSketch(const QImage& source, const Args& args, Bands& bands) {
    // Four passes: the negative, the two of gaussian(), and the dodge.
    bands.plan(4);
    // The colour-dodge sketch: grey divided by the blurred negative of itself, so flat areas go white
    // and only the edges, where the blur differs from the picture, leave strokes.
    QImage negative = mapRows(source, bands, [](const std::uint32_t* in, std::uint32_t* out, int width, int) {
        for (int x = 0; x < width; ++x)
            out[x] = 0xff000000u | std::uint32_t(255 - luma(in[x])) * 0x010101u;
    });
    // A null result from either step means the caller stopped or memory ran out.
    if (negative.isNull()) return {};
    const QImage blurred = gaussian(negative, args("radius") / 2, bands);
    if (blurred.isNull()) return {};
    // Darkness 0 gives exponent 1 and an identity table. Darkness 25 gives 2, squaring each level
    // so mid greys fall, with 128 becoming 64.
    const double exponent = 1 + args("darkness") / 25;
    std::array<std::uint8_t, 256> darken;
    for (int v = 0; v < 256; ++v)
        darken[std::size_t(v)] = std::uint8_t(std::lround(255 * std::pow(v / 255.0, exponent)));
    const Pixels soft = Pixels::reading(blurred);
    return mapRows(source, bands, [&](const std::uint32_t* in, std::uint32_t* out, int width, int y) {
        const std::uint32_t* b = soft.row(y);
        for (int x = 0; x < width; ++x) {
            // The blurred picture is grey, so its blue byte is its level.
            const int grey = luma(in[x]), back = int(b[x] & 255);
            // A flat area blurs to its own negative: grey 100 over back 155 gives 100 * 255 / 100
            // = 255, which is white. Back 255 is taken as white before it could divide by zero.
            const int v = back >= 255 ? 255 : std::min(255, grey * 255 / (255 - back));
            out[x] = 0xff000000u | std::uint32_t(darken[std::size_t(v)]) * 0x010101u;
        }
    });
}

QImage pixelate(const QImage& source, const Args& args, Bands& bands) {
    bands.plan(1);
    const int cell = std::max(1, args.integer("size"));
    const Pixels in = Pixels::reading(source);
    QImage out = newImage(in.width, in.height);
    if (out.isNull()) return out;
    const Pixels o(out);
    // Rounds up so a partial last row of cells exists: height 10 with cell 4 gives 3, the last one
    // 2 pixels high.
    const int cellRows = (in.height + cell - 1) / cell;
    // Bands are counted in cell rows, so one worker owns each cell. 16 / cell keeps a band near 16
    // pixel rows, which is 4 cell rows at cell 4.
    if (!bands.run(
            cellRows,
            [&](int first, int end, int) {
                for (int cy = first; cy < end; ++cy) {
                    const int y0 = cy * cell, y1 = std::min(in.height, y0 + cell);
                    for (int x0 = 0; x0 < in.width; x0 += cell) {
                        // Cells at the right and bottom edges are clipped to the picture.
                        const int x1 = std::min(in.width, x0 + cell);
                        v4si sum = {};
                        for (int y = y0; y < y1; ++y)
                            for (int x = x0; x < x1; ++x)
                                sum += widen(in.row(y)[x]);
                        const int n = (x1 - x0) * (y1 - y0);
                        // Adding n / 2 before the division rounds the mean to nearest.
                        const std::uint32_t mean = narrow((sum + n / 2) / n);
                        for (int y = y0; y < y1; ++y)
                            std::fill(o.row(y) + x0, o.row(y) + x1, mean);
                    }
                }
            },
            std::max(1, 16 / cell)))
        return {};
    return out;
}

QImage vignette(const QImage& source, const Args& args, Bands& bands) {
    bands.plan(1);
    // Darkening starts at `radius` percent of the way from the centre to a corner and is complete
    // `softness` percent further out, along a smooth step.
    const float amount = float(args("amount") / 100);
    const float inner = float(args("radius") / 100), outer = inner + float(args("softness") / 100);
    const float cx = float(source.width()) / 2, cy = float(source.height()) / 2;
    // Distances are measured in units of the centre-to-corner length, so 1 is a corner and radius
    // 100 starts darkening there.
    const float reach = std::sqrt(cx * cx + cy * cy);
    return mapRows(source, bands, [&](const std::uint32_t* in, std::uint32_t* out, int width, int y) {
        const float dy = (float(y) + 0.5f - cy) / reach;
        for (int x = 0; x < width; ++x) {
            const float dx = (float(x) + 0.5f - cx) / reach;
            // t is 0 inside inner and reaches 1 at outer before clamping.
            float t = (std::sqrt(dx * dx + dy * dy) - inner) / (outer - inner);
            t = std::clamp(t, 0.f, 1.f);
            // This is the smooth step t²(3 - 2t) scaled to 256ths. Amount 100 at t = 0.5 keeps
            // 128, halving the pixel; at t = 1 it keeps 0.
            const int keep = int((1 - amount * t * t * (3 - 2 * t)) * 256 + 0.5f);
            out[x] = narrow((widen(in[x]) * keep + 128) >> 8);
        }
    });
}

QImage twirl(const QImage& source, const Args& args, Bands& bands) {
    bands.plan(1);
    // The centre is in pixel indices, so it lands between pixels on even sizes.
    const float cx = float(source.width() - 1) / 2, cy = float(source.height() - 1) / 2;
    // The radius is a percentage of half the shorter side, and never under one pixel.
    const float radius =
        std::max(1.f, float(args("radius") / 100) * float(std::min(source.width(), source.height())) / 2);
    const double angle = args("angle") * std::numbers::pi / 180;
    // The turn falls from `angle` at the centre to none at the radius. Its sine and cosine are tabled at
    // quarter-pixel steps of the distance and interpolated: sincos per pixel would cost more than the rest.
    const int steps = int(std::ceil(radius * 4)) + 2;
    std::vector<float> cosTable(std::size_t(steps) + 1), sinTable(std::size_t(steps) + 1);
    for (int i = 0; i <= steps; ++i) {
        // t stops at 1, so entries past the radius hold no turn.
        const double t = std::min(1.0, i / 4.0 / radius);
        // The turn falls with the square of 1 - t, so half-way out it is a quarter of angle.
        const double turn = angle * (1 - t) * (1 - t);
        cosTable[std::size_t(i)] = float(std::cos(turn));
        sinTable[std::size_t(i)] = float(std::sin(turn));
    }
    const Pixels in = Pixels::reading(source);
    return mapRows(source, bands, [&](const std::uint32_t* row, std::uint32_t* out, int width, int y) {
        const float dy = float(y) - cy;
        for (int x = 0; x < width; ++x) {
            const float dx = float(x) - cx;
            const float d = std::sqrt(dx * dx + dy * dy);
            // Pixels at or beyond the radius are copied unchanged.
            if (d >= radius) {
                out[x] = row[x];
                continue;
            }
            const float at = d * 4;
            const int i = int(at);
            const float f = at - float(i);
            const float c =
                cosTable[std::size_t(i)] + (cosTable[std::size_t(i) + 1] - cosTable[std::size_t(i)]) * f;
            const float s =
                sinTable[std::size_t(i)] + (sinTable[std::size_t(i) + 1] - sinTable[std::size_t(i)]) * f;
            // Rotates the offset by the turn and samples the source there, so each output pixel
            // pulls a value instead of source pixels being pushed.
            out[x] = sampleAt(in, cx + dx * c - dy * s, cy + dx * s + dy * c);
        }
    });
}

} // namespace ip::filters::detail
