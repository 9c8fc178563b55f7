// The colour classes and the quantizer behind them.
#include "colorclass.h"
#include "helpers.h"
#include "quantize.h"

#include <set>

namespace {

enum class Input { Photo, FewColors, ManyTableEntriesFewUsed, Mono };

QImage input(Input kind) {
    switch (kind) {
    case Input::Photo:
        return gtp::photo(120, 80);
    case Input::FewColors:
        return gtp::drawing(120, 80, 12);
    case Input::ManyTableEntriesFewUsed: {
        // 256 table entries, 10 of them used: still only 10 colours.
        QImage img(120, 80, QImage::Format_Indexed8);
        QList<QRgb> table;
        for (int i = 0; i < 256; ++i)
            table.push_back(qRgb(i, 255 - i, (i * 7) & 255));
        img.setColorTable(table);
        for (int y = 0; y < 80; ++y)
            for (int x = 0; x < 120; ++x)
                img.setPixel(x, y, uint((x / 12) * 25));
        return img;
    }
    case Input::Mono:
        return gtp::drawing(120, 80, 2).convertToFormat(QImage::Format_Mono);
    }
    return {};
}

int distinctColors(const QImage& img) {
    const QImage rgb = gtp::rgb32(img);
    std::set<QRgb> seen;
    for (int y = 0; y < rgb.height(); ++y)
        for (int x = 0; x < rgb.width(); ++x)
            seen.insert(rgb.pixel(x, y));
    return int(seen.size());
}

struct ClassCase {
    Input input;
    int bits;
    bool dither;
    bool exact; // the class can hold every colour of the input, so nothing may change
};

class ColorClassTest : public testing::TestWithParam<ClassCase> {};

TEST_P(ColorClassTest, GivesTheClassFormat) {
    const ClassCase& c = GetParam();
    const QImage in = input(c.input);
    const QImage out = ip::toColorClass(in, c.bits, c.dither);
    ASSERT_EQ(out.size(), in.size());
    if (c.bits == 24) {
        EXPECT_EQ(out.format(), QImage::Format_RGB32);
    } else {
        EXPECT_EQ(out.format(), QImage::Format_Indexed8);
        EXPECT_LE(out.colorCount(), c.bits == 8 ? 256 : 16);
        EXPECT_LE(ip::colorClassOf(out), c.bits);
    }
    if (c.exact)
        EXPECT_EQ(gtp::difference(out, in).max, 0)
            << "few colours must be mapped exactly, without dither noise";
    else
        // Measured on this 120 x 80 picture: 8 bits 6.0 dithered, 4 bits 22.9; Qt's own 256-colour
        // diffusion gives about 16.
        EXPECT_LT(gtp::difference(out, in).mean, c.bits == 8 ? 8.0 : 28.0);
}

const ClassCase kClassCases[] = {
    {Input::Photo, 24, true, true},
    {Input::Photo, 8, true, false},
    {Input::Photo, 8, false, false},
    {Input::Photo, 4, true, false},
    {Input::Photo, 4, false, false},
    {Input::FewColors, 8, true, true},
    {Input::FewColors, 4, true, true},
    {Input::ManyTableEntriesFewUsed, 4, true, true},
    {Input::ManyTableEntriesFewUsed, 24, true, true},
    {Input::Mono, 8, true, true},
    {Input::Mono, 4, false, true},
};
INSTANTIATE_TEST_SUITE_P(Table, ColorClassTest, testing::ValuesIn(kClassCases));

TEST(ColorClass, PictureAlreadyAtTheClassIsShared) {
    const QImage indexed = ip::toColorClass(gtp::photo(40, 30), 8, true);
    EXPECT_EQ(ip::toColorClass(indexed, 8, true).cacheKey(), indexed.cacheKey());
    const QImage rgb = gtp::photo(40, 30);
    EXPECT_EQ(ip::toColorClass(rgb, 24, true).cacheKey(), rgb.cacheKey());
}

TEST(ColorClass, ScreenDepths) {
    const std::pair<int, int> table[] = {{1, 4},  {4, 4},   {5, 8},   {8, 8},
                                         {15, 8}, {16, 24}, {24, 24}, {32, 24}};
    for (auto [screen, cls] : table)
        EXPECT_EQ(ip::colorClassForScreen(screen), cls) << screen << " bits";
}

// Sixteen well-separated colours with a little noise (so far more than 16 distinct values): a good
// 16-colour palette has one entry per cluster, and every pixel lands within the noise of its centre.
TEST(WuPalette, FindsSeparatedClusters) {
    QImage img(128, 128, QImage::Format_RGB32);
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> noise(-3, 3);
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x) {
            const int k = (x / 32) + 4 * (y / 32); // 16 blocks
            const int r = (k & 1) ? 220 : 30, g = (k & 2) ? 200 : 40, b = (k & 4) ? 210 : 20;
            const int extra = (k & 8) ? 0 : 60; // 8 more clusters, shifted
            img.setPixel(x, y,
                         qRgb(std::clamp(r - extra + noise(rng), 0, 255),
                              std::clamp(g + extra / 2 + noise(rng), 0, 255),
                              std::clamp(b + noise(rng), 0, 255)));
        }
    ASSERT_GT(distinctColors(img), 16);
    const QImage mapped = ip::mapToPalette(img, ip::wuPalette(img, 16), false);
    EXPECT_EQ(mapped.colorCount(), 16);
    // noise 3 + the 5-bit cell of the nearest-colour cache (4) + a rounding step
    EXPECT_LE(gtp::difference(mapped, img).max, 8);
}

// Error diffusion keeps the average colour of a region: on a smooth ramp reduced to 4 bits, the
// means of 8 x 8 blocks must be much closer to the original's than nearest-colour mapping manages.
// The tall ramp is dithered in strips side by side (rows not divisible among them, so some strips
// have an extra row): averages must hold across the strip boundaries and in every row.
TEST(Dithering, KeepsLocalAverages) {
    for (const int height : {64, 1016}) {
        SCOPED_TRACE(height);
        QImage ramp(256, height, QImage::Format_RGB32);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < 256; ++x)
                ramp.setPixel(x, y, qRgb(x, (x + y * 128 / height) / 2, 255 - x));
        const QList<QRgb> palette = ip::wuPalette(ramp, 16);
        auto blockError = [&](const QImage& mapped) {
            const QImage m = gtp::rgb32(mapped);
            double total = 0;
            int blocks = 0;
            for (int by = 0; by < height; by += 8)
                for (int bx = 0; bx < 256; bx += 8, ++blocks) {
                    double d[3] = {0, 0, 0};
                    for (int y = by; y < by + 8; ++y)
                        for (int x = bx; x < bx + 8; ++x) {
                            const QRgb a = m.pixel(x, y), b = ramp.pixel(x, y);
                            d[0] += qRed(a) - qRed(b), d[1] += qGreen(a) - qGreen(b),
                                d[2] += qBlue(a) - qBlue(b);
                        }
                    total += (std::abs(d[0]) + std::abs(d[1]) + std::abs(d[2])) / (3 * 64.0);
                }
            return total / blocks;
        };
        const QImage dithered = ip::mapToPalette(ramp, palette, true);
        const double error = blockError(dithered);
        // Measured 2.9 against 7.6 (64 rows).
        EXPECT_LT(error, 3.5);
        EXPECT_LT(error * 2, blockError(ip::mapToPalette(ramp, palette, false)));
        // A row left unwritten or a strip fed another's error stands out as one row far off.
        double worstRow = 0;
        for (int y = 0; y < height; ++y)
            worstRow = std::max(worstRow,
                                gtp::difference(dithered.copy(0, y, 256, 1), ramp.copy(0, y, 256, 1)).mean);
        EXPECT_LT(worstRow, 20.0);
    }
}

TEST(Quantize, StopsWhenAsked) {
    int calls = 0;
    const QImage out = ip::quantize(gtp::photo(64, 200), 256, true, [&](int percent) {
        ++calls;
        return percent >= 50;
    });
    EXPECT_TRUE(out.isNull());
    EXPECT_LE(calls, 52);
}

} // namespace
