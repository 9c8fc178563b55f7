// Filters over a square window that keep a histogram of it: moving one pixel along a row takes one column
// out and puts one in, so a pixel costs a number of updates linear in the radius (Huang's median). The
// median of the smallest windows goes to sorting networks instead (median.cpp).
#include "kernels.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace ip::filters::detail {

namespace {

// Column x of the window, clamped to the picture, for x in [-r - 1, width + r].
struct Columns {
    std::vector<int> store;
    int* at;
    Columns(int width, int r) : store(std::size_t(width + 2 * r + 2)), at(store.data() + r + 1) {
        for (int x = -r - 1; x <= width + r; ++x)
            at[x] = std::clamp(x, 0, width - 1);
    }
};

} // namespace

QImage median(const QImage& source, const Args& args, Bands& bands) {
    bands.plan(1);
    // A window wider than the picture still counts its repeated edge pixels once per place it covers, so
    // its radius is not cut to the picture's size; the cap only bounds the work (the dialog's radius stops
    // at 50) and keeps the window's counts within an int.
    const int r = std::min(args.integer("radius"), 1000);
    if (r < 1) {
        bands.run(0, [](int, int, int) {});
        return source;
    }
    QImage out = newImage(source.width(), source.height());
    if (out.isNull()) return out;
    // Small windows cost a sorting network less than the histogram's updates.
    if (r <= 2) return networkMedian(source, out, r, bands) ? out : QImage();
    const Pixels in = Pixels::reading(source), o(out);
    const Columns cols(in.width, r);
    const int side = 2 * r + 1, half = (side * side + 1) / 2;
    if (!bands.run(in.height, [&](int first, int end, int) {
            std::vector<const std::uint8_t*> rows(static_cast<std::size_t>(side));
            for (int y = first; y < end; ++y) {
                for (int i = 0; i < side; ++i)
                    rows[std::size_t(i)] = reinterpret_cast<const std::uint8_t*>(
                        in.row(std::clamp(y - r + i, 0, in.height - 1)));
                // Per channel (bytes B, G, R): the histogram, the current median and how many values lie
                // below it; the median moves a little at each step, so it is walked, not searched.
                int hist[3][256] = {};
                int med[3] = {0, 0, 0}, below[3] = {0, 0, 0};
                auto add = [&](int x, int delta) {
                    const std::size_t at = std::size_t(cols.at[x]) * 4;
                    for (const std::uint8_t* row : rows)
                        for (int c = 0; c < 3; ++c) {
                            const int v = row[at + std::size_t(c)];
                            hist[c][v] += delta;
                            below[c] += v < med[c] ? delta : 0;
                        }
                };
                for (int x = -r; x <= r; ++x)
                    add(x, 1);
                std::uint32_t* dst = o.row(y);
                for (int x = 0;; ++x) {
                    std::uint32_t pixel = 0xff000000u;
                    for (int c = 0; c < 3; ++c) {
                        int m = med[c], b = below[c];
                        while (b + hist[c][m] < half)
                            b += hist[c][m++];
                        while (b >= half)
                            b -= hist[c][--m];
                        med[c] = m;
                        below[c] = b;
                        pixel |= std::uint32_t(m) << (8 * c);
                    }
                    dst[x] = pixel;
                    if (x == in.width - 1) break;
                    add(x - r, -1);
                    add(x + r + 1, 1);
                }
            }
        }))
        return {};
    return out;
}

QImage oilPaint(const QImage& source, const Args& args, Bands& bands) {
    bands.plan(2);
    // Capped at the picture's size, where a wider window only repeats edge pixels, which also keeps the
    // window's colour sums within an int.
    const int r =
        std::clamp(args.integer("radius"), 1, std::clamp(std::max(source.width(), source.height()), 1, 1000));
    const int levels = args.integer("levels");
    const Pixels in = Pixels::reading(source);
    // Each pixel's intensity level, worked out once instead of at each of the window's visits.
    std::vector<std::uint8_t> level(std::size_t(in.width) * std::size_t(in.height));
    if (!bands.run(in.height, [&](int first, int end, int) {
            for (int y = first; y < end; ++y) {
                const std::uint32_t* row = in.row(y);
                std::uint8_t* l = level.data() + std::size_t(y) * std::size_t(in.width);
                for (int x = 0; x < in.width; ++x) {
                    const std::uint32_t p = row[x];
                    const int luma =
                        (int((p >> 16) & 255) * 77 + int((p >> 8) & 255) * 150 + int(p & 255) * 29) >> 8;
                    l[x] = std::uint8_t(luma * levels >> 8);
                }
            }
        }))
        return {};
    QImage out = newImage(in.width, in.height);
    if (out.isNull()) return out;
    const Pixels o(out);
    const Columns cols(in.width, r);
    const int side = 2 * r + 1;
    // Each pixel takes the mean colour of the most frequent intensity level in its window.
    if (!bands.run(in.height, [&](int first, int end, int) {
            std::vector<int> rowIndex(static_cast<std::size_t>(side));
            for (int y = first; y < end; ++y) {
                for (int i = 0; i < side; ++i)
                    rowIndex[std::size_t(i)] = std::clamp(y - r + i, 0, in.height - 1);
                std::array<int, 64> count{};
                std::array<std::array<int, 3>, 64> sum{};
                auto add = [&](int x, int delta) {
                    const int cx = cols.at[x];
                    for (int ry : rowIndex) {
                        const int l = level[std::size_t(ry) * std::size_t(in.width) + std::size_t(cx)];
                        const std::uint32_t p = in.row(ry)[cx];
                        count[std::size_t(l)] += delta;
                        sum[std::size_t(l)][0] += delta * int(p & 255);
                        sum[std::size_t(l)][1] += delta * int((p >> 8) & 255);
                        sum[std::size_t(l)][2] += delta * int((p >> 16) & 255);
                    }
                };
                for (int x = -r; x <= r; ++x)
                    add(x, 1);
                std::uint32_t* dst = o.row(y);
                for (int x = 0;; ++x) {
                    int best = 0;
                    for (int l = 1; l < levels; ++l)
                        if (count[std::size_t(l)] > count[std::size_t(best)]) best = l;
                    const int n = count[std::size_t(best)];
                    const auto& s = sum[std::size_t(best)];
                    dst[x] = 0xff000000u | std::uint32_t((s[2] + n / 2) / n) << 16 |
                             std::uint32_t((s[1] + n / 2) / n) << 8 | std::uint32_t((s[0] + n / 2) / n);
                    if (x == in.width - 1) break;
                    add(x - r, -1);
                    add(x + r + 1, 1);
                }
            }
        }))
        return {};
    return out;
}

} // namespace ip::filters::detail
