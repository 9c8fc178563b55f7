// Each filter against a reference computed here, independently of the library's kernels, or against an
// invariant that a wrong kernel breaks.
#include "fixtures.h"

#include <QSet>
#include <array>
#include <cctype>
#include <cmath>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <string>

using fx::maxDiff;
using fx::run;
using ip::filters::Params;

namespace {

// out(x, y) = f(in(x, y)) channel by channel, in doubles, rounded once.
QImage perChannel(const QImage& in, const std::function<double(double)>& f) {
    QImage out(in.size(), QImage::Format_RGB32);
    auto c = [&](int v) { return std::clamp(int(std::lround(f(v))), 0, 255); };
    for (int y = 0; y < in.height(); ++y)
        for (int x = 0; x < in.width(); ++x) {
            const QRgb p = in.pixel(x, y);
            out.setPixel(x, y, qRgb(c(qRed(p)), c(qGreen(p)), c(qBlue(p))));
        }
    return out;
}

QImage perPixel(const QImage& in, const std::function<QRgb(int r, int g, int b)>& f) {
    QImage out(in.size(), QImage::Format_RGB32);
    for (int y = 0; y < in.height(); ++y)
        for (int x = 0; x < in.width(); ++x) {
            const QRgb p = in.pixel(x, y);
            out.setPixel(x, y, f(qRed(p), qGreen(p), qBlue(p)));
        }
    return out;
}

QRgb clampedRgb(double r, double g, double b) {
    auto c = [](double v) { return std::clamp(int(std::lround(v)), 0, 255); };
    return qRgb(c(r), c(g), c(b));
}

QRgb at(const QImage& im, int x, int y) { // edge pixels repeat outside the picture
    return im.pixel(std::clamp(x, 0, im.width() - 1), std::clamp(y, 0, im.height() - 1));
}

double mean(const QImage& im) {
    double s = 0;
    for (int y = 0; y < im.height(); ++y)
        for (int x = 0; x < im.width(); ++x)
            s += qRed(im.pixel(x, y)) + qGreen(im.pixel(x, y)) + qBlue(im.pixel(x, y));
    return s / (3.0 * im.width() * im.height());
}

} // namespace

// --- Point operations ------------------------------------------------------------------------------------

struct PointCase {
    const char* id;
    Params params;
    std::function<QImage(const QImage&)> reference;
    int tolerance;
};

class PointOperation : public ::testing::TestWithParam<PointCase> {};

TEST_P(PointOperation, MatchesTheFormulaOnEveryPixel) {
    const PointCase& c = GetParam();
    const QImage in = fx::noise(37, 11, 3);
    EXPECT_LE(maxDiff(run(c.id, c.params, in), c.reference(in)), c.tolerance);
}

const PointCase kPointCases[] = {
    {"invert", {}, [](const QImage& in) { return perChannel(in, [](double v) { return 255 - v; }); }, 0},
    {"brightness-contrast",
     {{"brightness", 20}},
     [](const QImage& in) { return perChannel(in, [](double v) { return v + 51; }); },
     1},
    {"brightness-contrast",
     {{"contrast", -100}},
     [](const QImage& in) { return perChannel(in, [](double) { return 127.5; }); },
     1},
    {"brightness-contrast",
     {{"contrast", 50}},
     [](const QImage& in) {
         const double k = std::tan(1.5 * M_PI / 4);
         return perChannel(in, [k](double v) { return (v - 127.5) * k + 127.5; });
     },
     1},
    {"gamma",
     {{"gamma", 2.2}},
     [](const QImage& in) {
         return perChannel(in, [](double v) { return 255 * std::pow(v / 255, 1 / 2.2); });
     },
     1},
    {"levels",
     {{"input-black", 50}, {"input-white", 200}, {"output-black", 10}, {"output-white", 240}},
     [](const QImage& in) {
         return perChannel(in, [](double v) { return 10 + std::clamp((v - 50) / 150, 0.0, 1.0) * 230; });
     },
     1},
    {"posterize",
     {{"levels", 3}},
     [](const QImage& in) {
         return perChannel(in, [](double v) { return v < 63.75 ? 0 : v < 191.25 ? 127.5 : 255; });
     },
     1},
    {"grayscale",
     {},
     [](const QImage& in) {
         return perPixel(in, [](int r, int g, int b) {
             const double l = 0.299 * r + 0.587 * g + 0.114 * b;
             return clampedRgb(l, l, l);
         });
     },
     1},
    {"sepia",
     {},
     [](const QImage& in) {
         return perPixel(in, [](int r, int g, int b) {
             return clampedRgb(0.393 * r + 0.769 * g + 0.189 * b, 0.349 * r + 0.686 * g + 0.168 * b,
                               0.272 * r + 0.534 * g + 0.131 * b);
         });
     },
     1},
    {"hue-saturation", {}, [](const QImage& in) { return in; }, 1},
    {"hue-saturation",
     {{"saturation", -100}},
     [](const QImage& in) {
         return perPixel(in, [](int r, int g, int b) {
             const double l = 0.213 * r + 0.715 * g + 0.072 * b; // no colour left: only the luma counts
             return clampedRgb(l, l, l);
         });
     },
     1},
    {"hue-saturation", // a third of a turn takes each primary to the next: red to green, green to blue
     {{"hue", 120}},
     [](const QImage& in) { return perPixel(in, [](int r, int g, int b) { return qRgb(b, r, g); }); },
     1},
    {"hue-saturation",
     {{"lightness", 100}},
     [](const QImage& in) { return perChannel(in, [](double) { return 255; }); },
     0},
    {"hue-saturation",
     {{"lightness", -40}},
     [](const QImage& in) { return perChannel(in, [](double v) { return v * 0.6; }); },
     1},
    {"color-balance",
     {{"cyan-red", 100}, {"yellow-blue", -100}},
     [](const QImage& in) {
         return perPixel(in, [](int r, int g, int b) {
             return clampedRgb(255 * std::pow(r / 255.0, 0.5), g, 255 * std::pow(b / 255.0, 2));
         });
     },
     1},
    {"threshold",
     {{"level", 100}},
     [](const QImage& in) {
         return perPixel(in, [](int r, int g, int b) {
             return 299 * r + 587 * g + 114 * b >= 100000 ? qRgb(255, 255, 255) : qRgb(0, 0, 0);
         });
     },
     0},
};

INSTANTIATE_TEST_SUITE_P(Filters, PointOperation, ::testing::ValuesIn(kPointCases));

TEST(PointOperations, ThresholdLeavesTwoColoursAndPosterizeItsLevels) {
    const QImage in = fx::scene(64, 48);
    QSet<QRgb> colours;
    const QImage t = run("threshold", {}, in);
    for (int y = 0; y < t.height(); ++y)
        for (int x = 0; x < t.width(); ++x)
            colours.insert(t.pixel(x, y));
    EXPECT_EQ(colours, (QSet<QRgb>{qRgb(0, 0, 0), qRgb(255, 255, 255)}));

    const QImage p = run("posterize", {{"levels", 5}}, in);
    QSet<int> values;
    for (int y = 0; y < p.height(); ++y)
        for (int x = 0; x < p.width(); ++x)
            values << qRed(p.pixel(x, y)) << qGreen(p.pixel(x, y)) << qBlue(p.pixel(x, y));
    EXPECT_EQ(values, (QSet<int>{0, 64, 128, 191, 255}));
}

TEST(PointOperations, AutoLevelsStretchesEachChannelToTheFullRange) {
    // Red from 60 to 120, green from 100 to 200, blue flat: red and green reach 0 and 255, blue is left.
    QImage in(49, 10, QImage::Format_RGB32); // odd: the last pixel of a row is counted too
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 49; ++x)
            in.setPixel(x, y, qRgb(60 + x * 60 / 48, 100 + x * 100 / 48, 77));
    const QImage out = run("auto-levels", {{"clip", 0}}, in);
    EXPECT_EQ(maxDiff(out, perPixel(in,
                                    [](int r, int g, int b) {
                                        return clampedRgb((r - 60) * 255.0 / 60, (g - 100) * 255.0 / 100, b);
                                    })),
              0);
    // Clipping lets the outliers saturate instead of holding the range.
    QImage speck = in;
    speck.setPixel(0, 0, qRgb(0, 0, 77));
    EXPECT_EQ(qRed(run("auto-levels", {{"clip", 1}}, speck).pixel(48, 5)), 255);
    EXPECT_LT(qRed(run("auto-levels", {{"clip", 1}}, speck).pixel(1, 5)), 10);
}

TEST(PointOperations, AutoLevelsOfALargePictureMatchesItsRowWhenEveryRowIsTheSame) {
    // A large picture's histogram is taken on some of its rows only; with identical rows that must give
    // the ends that the row alone gives, at every clip.
    QImage row(2100, 1, QImage::Format_RGB32);
    for (int x = 0; x < row.width(); ++x)
        row.setPixel(x, 0, qRgb(x * 256 / 2100, 40 + x % 50, 255 - x * 200 / 2100));
    QImage big(row.width(), 2100, QImage::Format_RGB32); // over four million pixels
    for (int y = 0; y < big.height(); ++y)
        std::memcpy(big.scanLine(y), row.constScanLine(0), size_t(row.bytesPerLine()));
    for (double clip : {0.0, 0.5, 3.0}) {
        const QImage expected = run("auto-levels", {{"clip", clip}}, row);
        const QImage out = run("auto-levels", {{"clip", clip}}, big);
        for (int y : {0, 1, 1049, 2099})
            EXPECT_EQ(out.copy(0, y, out.width(), 1), expected) << "clip " << clip << ", row " << y;
    }
}

TEST(PointOperations, InvertTwiceAndFullHueTurnGiveTheInputBack) {
    const QImage in = fx::noise(31, 17, 5);
    EXPECT_EQ(maxDiff(run("invert", {}, run("invert", {}, in)), in), 0);
    // Turns that add up to a whole one, on colours that stay inside the cube as they turn.
    const QImage soft = perChannel(in, [](double v) { return 96 + v / 4; });
    EXPECT_LE(
        maxDiff(run("hue-saturation", {{"hue", -100}}, run("hue-saturation", {{"hue", 100}}, soft)), soft),
        1);
    QImage turned = soft;
    for (int i = 0; i < 4; ++i)
        turned = run("hue-saturation", {{"hue", 90}}, turned);
    EXPECT_LE(maxDiff(turned, soft), 2);
    const QImage grey = fx::uniform(5, 5, qRgb(90, 90, 90));
    EXPECT_EQ(maxDiff(run("hue-saturation", {{"hue", 77}}, grey), grey), 0); // greys have no hue
}

// --- Blurs
// --------------------------------------------------------------------------------------------------

// Gaussian with the edge pixels repeated, in doubles: rows, then columns, with nothing rounded between,
// which is the two-dimensional kernel exactly and keeps radii in the hundreds quick.
QImage naiveGaussian(const QImage& in, double sigma) {
    const int k = int(std::ceil(4 * sigma));
    std::vector<double> w(size_t(2 * k + 1));
    double total = 0;
    for (int i = -k; i <= k; ++i)
        total += w[size_t(i + k)] = std::exp(-i * i / (2 * sigma * sigma));
    const int width = in.width(), height = in.height();
    using Rgb = std::array<double, 3>;
    std::vector<Rgb> rows(size_t(width * height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            Rgb& sum = rows[size_t(y * width + x)];
            sum = {};
            for (int i = -k; i <= k; ++i) {
                const QRgb p = at(in, x + i, y);
                const double weight = w[size_t(i + k)] / total;
                sum[0] += weight * qRed(p), sum[1] += weight * qGreen(p), sum[2] += weight * qBlue(p);
            }
        }
    QImage out(in.size(), QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            Rgb sum = {};
            for (int j = -k; j <= k; ++j) {
                const Rgb& p = rows[size_t(std::clamp(y + j, 0, height - 1) * width + x)];
                const double weight = w[size_t(j + k)] / total;
                for (int c = 0; c < 3; ++c)
                    sum[c] += weight * p[c];
            }
            out.setPixel(x, y, clampedRgb(sum[0], sum[1], sum[2]));
        }
    return out;
}

class GaussianRadius : public ::testing::TestWithParam<double> {};

TEST_P(GaussianRadius, MatchesDirectConvolutionAndKeepsTheMean) {
    const double sigma = GetParam();
    // Two full 16-pixel column strips and a partial one; rows that end in a partial group of eight.
    const QImage in = fx::scene(45, 43);
    const QImage out = run("gaussian-blur", {{"radius", sigma}}, in);
    const QImage ref = naiveGaussian(in, sigma);
    // Up to 2 pixels the kernel is exact; above, three boxes stand in for it and differ by a few levels at
    // most on hard edges.
    EXPECT_LE(maxDiff(out, ref), sigma <= 2 ? 1 : 4);
    double sum = 0;
    for (int y = 0; y < in.height(); ++y)
        for (int x = 0; x < in.width(); ++x)
            sum += std::abs(qGreen(out.pixel(x, y)) - qGreen(ref.pixel(x, y)));
    EXPECT_LT(sum / (in.width() * in.height()), 1.0);

    // On a picture whose flat border is wide against the kernel, blurring moves no brightness in or out.
    // (A kernel far wider than the border reaches into the repeated edge, which is all border.)
    if (sigma > 10) return;
    QImage framed = fx::uniform(60, 60, qRgb(100, 100, 100));
    for (int y = 25; y < 35; ++y)
        for (int x = 20; x < 40; ++x)
            framed.setPixel(x, y, (x + y) % 3 ? qRgb(250, 10, 60) : qRgb(0, 200, 255));
    EXPECT_NEAR(mean(run("gaussian-blur", {{"radius", sigma}}, framed)), mean(framed), 0.1);
}

// 150: the boxes' sums would overflow 32 bits and the second box's are scaled down.
INSTANTIATE_TEST_SUITE_P(Filters, GaussianRadius,
                         ::testing::Values(0.6, 1.0, 1.5, 2.0, 2.5, 4.0, 7.5, 150.0));

// The median of each channel over the (2r + 1)^2 window, edge pixels repeated, by sorting.
QImage naiveMedian(const QImage& in, int r) {
    QImage ref(in.size(), QImage::Format_RGB32);
    for (int y = 0; y < in.height(); ++y)
        for (int x = 0; x < in.width(); ++x) {
            std::vector<int> c[3];
            for (int j = -r; j <= r; ++j)
                for (int i = -r; i <= r; ++i) {
                    const QRgb p = at(in, x + i, y + j);
                    c[0].push_back(qRed(p)), c[1].push_back(qGreen(p)), c[2].push_back(qBlue(p));
                }
            int m[3];
            for (int k = 0; k < 3; ++k) {
                std::sort(c[k].begin(), c[k].end());
                m[k] = c[k][c[k].size() / 2];
            }
            ref.setPixel(x, y, qRgb(m[0], m[1], m[2]));
        }
    return ref;
}

// Random pictures of the sizes where the vector kernels' edges and tails lie: a single pixel, a single row
// or column, pictures narrower and shorter than the window, rows that end in part of a register (4 and 8
// pixels to an SSE2 and an AVX2 register), and one wide and tall enough for several bands of rows. "levels"
// limits the values to a few, which makes ties common, as in flat areas.
struct WindowCase {
    const char* id;
    double radius;
    int width, height, levels;
};

void PrintTo(const WindowCase& c, std::ostream* os) {
    *os << c.id << " radius " << c.radius << " on " << c.width << " x " << c.height << ", " << c.levels
        << " levels";
}

class SmallWindow : public ::testing::TestWithParam<WindowCase> {};

TEST_P(SmallWindow, MatchesThePlainFilterEdgesIncluded) {
    const WindowCase& c = GetParam();
    QImage in = fx::noise(c.width, c.height, unsigned(c.width * 31 + c.height));
    if (c.levels < 256)
        for (int y = 0; y < in.height(); ++y)
            for (int x = 0; x < in.width(); ++x) {
                const QRgb p = in.pixel(x, y);
                auto q = [&](int v) { return v % c.levels * (255 / (c.levels - 1)); };
                in.setPixel(x, y, qRgb(q(qRed(p)), q(qGreen(p)), q(qBlue(p))));
            }
    const QImage out = run(c.id, {{"radius", c.radius}}, in);
    ASSERT_EQ(out.size(), in.size());
    if (std::string(c.id) == "median") {
        EXPECT_EQ(maxDiff(out, naiveMedian(in, int(c.radius))), 0);
    } else {
        EXPECT_LE(maxDiff(out, naiveGaussian(in, c.radius)), 1);
    }
    for (int y = 0; y < out.height(); ++y)
        for (int x = 0; x < out.width(); ++x)
            ASSERT_EQ(qAlpha(out.pixel(x, y)), 255) << x << "," << y;
}

std::vector<WindowCase> windowCases() {
    const std::pair<int, int> sizes[] = {{1, 1}, {1, 9}, {11, 1}, {2, 3}, {4, 4}, {9, 7}, {13, 9}, {37, 70}};
    std::vector<WindowCase> cases;
    for (const auto& [w, h] : sizes) {
        for (int r : {1, 2, 3, 6}) // 1 and 2 by sorting networks, the others by histograms
            cases.push_back({"median", double(r), w, h, 256});
        for (double sigma : {0.3, 1.0, 1.7, 2.0})
            cases.push_back({"gaussian-blur", sigma, w, h, 256});
    }
    for (int r : {1, 2}) {
        cases.push_back({"median", double(r), 29, 17, 2});
        cases.push_back({"median", double(r), 29, 17, 3});
    }
    cases.push_back({"gaussian-blur", 1.0, 29, 17, 2}); // hard black and white edges everywhere
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Filters, SmallWindow, ::testing::ValuesIn(windowCases()),
                         [](const ::testing::TestParamInfo<WindowCase>& info) {
                             const WindowCase& c = info.param;
                             std::string name = std::string(c.id) + "_r" +
                                                std::to_string(int(c.radius * 10)) + "_" +
                                                std::to_string(c.width) + "x" + std::to_string(c.height);
                             if (c.levels < 256) name += "_levels" + std::to_string(c.levels);
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

TEST(Blurs, LengthsFollowThePreviewScale) {
    const QImage in = fx::scene(40, 30);
    EXPECT_EQ(run("gaussian-blur", {{"radius", 6}}, in, 1, 0.5), run("gaussian-blur", {{"radius", 3}}, in));
    EXPECT_EQ(run("median", {{"radius", 4}}, in, 1, 0.25), run("median", {{"radius", 1}}, in));
    EXPECT_EQ(run("pixelate", {{"size", 20}}, in, 1, 0.5), run("pixelate", {{"size", 10}}, in));
    EXPECT_NE(run("pixelate", {{"size", 20}}, in, 1, 0.5), run("pixelate", {{"size", 20}}, in));
}

TEST(Blurs, UniformPictureSurvivesEveryNeighbourhoodFilter) {
    const QImage flat = fx::uniform(23, 17, qRgb(70, 140, 210));
    const std::pair<const char*, Params> cases[] = {
        {"gaussian-blur", {{"radius", 1}}},  {"gaussian-blur", {{"radius", 30}}},
        {"motion-blur", {{"angle", 30}}},    {"motion-blur", {{"angle", -100}, {"distance", 9}}},
        {"median", {{"radius", 3}}},         {"oil-paint", {}},
        {"unsharp-mask", {{"amount", 400}}}, {"sharpen", {{"amount", 100}}},
        {"pixelate", {{"size", 5}}},         {"twirl", {{"angle", 300}}},
    };
    for (const auto& [id, params] : cases)
        EXPECT_EQ(maxDiff(run(id, params, flat), flat), 0) << id;
    // Radii in the thousands, where the Gaussian's running sums must be scaled to stay within 32 bits.
    EXPECT_EQ(maxDiff(run("gaussian-blur", {{"radius", 250}}, flat, 1, 40), flat), 0);
}

TEST(Blurs, MotionBlurAveragesAlongTheStreakOnly) {
    // Horizontal: each pixel is the mean of 2h + 1 neighbours on its row, edges repeated.
    const QImage in = fx::noise(30, 6, 9);
    QImage ref(in.size(), QImage::Format_RGB32);
    for (int y = 0; y < in.height(); ++y)
        for (int x = 0; x < in.width(); ++x) {
            double r = 0, g = 0, b = 0;
            for (int i = -3; i <= 3; ++i)
                r += qRed(at(in, x + i, y)), g += qGreen(at(in, x + i, y)), b += qBlue(at(in, x + i, y));
            ref.setPixel(x, y, clampedRgb(r / 7, g / 7, b / 7));
        }
    EXPECT_LE(maxDiff(run("motion-blur", {{"angle", 0}, {"distance", 7}}, in), ref), 1);
    EXPECT_EQ(run("motion-blur", {{"angle", 180}, {"distance", 7}}, in),
              run("motion-blur", {{"angle", 0}, {"distance", 7}}, in));

    // A dot spreads along the chosen direction and nowhere else.
    for (double angle : {0.0, 90.0, 45.0, -30.0, 120.0}) {
        QImage dot = fx::uniform(41, 41, qRgb(0, 0, 0));
        dot.setPixel(20, 20, qRgb(255, 255, 255));
        const QImage out = run("motion-blur", {{"angle", angle}, {"distance", 11}}, dot);
        const double a = angle * M_PI / 180;
        int lit = 0;
        for (int y = 0; y < 41; ++y)
            for (int x = 0; x < 41; ++x) {
                if (qRed(out.pixel(x, y)) == 0) continue;
                ++lit;
                const double dx = x - 20, dy = -(y - 20);
                const double across = std::abs(dx * std::sin(a) - dy * std::cos(a));
                EXPECT_LE(across, 1.0) << angle << " at " << x << "," << y;
                EXPECT_LE(std::hypot(dx, dy), 8.0) << angle;
            }
        EXPECT_GE(lit, 9) << angle;
    }
}

TEST(Blurs, MedianRemovesSaltAndPepper) {
    // Salt and pepper on a flat picture goes entirely.
    QImage speckled = fx::uniform(20, 20, qRgb(120, 120, 120));
    for (int i = 0; i < 20; i += 3)
        speckled.setPixel(i, (i * 7) % 20, i % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
    EXPECT_EQ(maxDiff(run("median", {{"radius", 1}}, speckled), fx::uniform(20, 20, qRgb(120, 120, 120))), 0);
}

TEST(Blurs, SharpeningAddsTheDifferenceFromTheBlur) {
    const QImage in = fx::noise(21, 15, 13);
    // Unsharp mask against its definition, with the blur taken from the library's own Gaussian (checked
    // above) so that only the combination is tested here.
    const QImage soft = run("gaussian-blur", {{"radius", 1.5}}, in);
    QImage ref(in.size(), QImage::Format_RGB32);
    for (int y = 0; y < in.height(); ++y)
        for (int x = 0; x < in.width(); ++x) {
            const QRgb p = in.pixel(x, y), s = soft.pixel(x, y);
            auto f = [](int v, int b) { return std::abs(v - b) > 10 ? v + 1.5 * (v - b) : v; };
            ref.setPixel(x, y,
                         clampedRgb(f(qRed(p), qRed(s)), f(qGreen(p), qGreen(s)), f(qBlue(p), qBlue(s))));
        }
    EXPECT_LE(maxDiff(run("unsharp-mask", {{"amount", 150}, {"radius", 1.5}, {"threshold", 10}}, in), ref),
              1);
    EXPECT_EQ(maxDiff(run("unsharp-mask", {{"threshold", 255}}, in), in), 0);

    // Sharpen: the picture plus amount times its four-neighbour Laplacian.
    QImage lap(in.size(), QImage::Format_RGB32);
    for (int y = 0; y < in.height(); ++y)
        for (int x = 0; x < in.width(); ++x) {
            double v[3];
            for (int c = 0; c < 3; ++c) {
                auto ch = [c](QRgb p) { return c == 0 ? qRed(p) : c == 1 ? qGreen(p) : qBlue(p); };
                const int centre = ch(in.pixel(x, y));
                v[c] = centre + 0.5 * (4 * centre - ch(at(in, x - 1, y)) - ch(at(in, x + 1, y)) -
                                       ch(at(in, x, y - 1)) - ch(at(in, x, y + 1)));
            }
            lap.setPixel(x, y, clampedRgb(v[0], v[1], v[2]));
        }
    EXPECT_LE(maxDiff(run("sharpen", {{"amount", 50}}, in), lap), 1);
}

TEST(Blurs, NoiseIsReproducibleCentredAndOfTheChosenStrength) {
    const QImage grey = fx::uniform(200, 100, qRgb(128, 128, 128));
    const Params p = {{"amount", 50}, {"seed", 42}};
    const QImage a = run("add-noise", p, grey);
    EXPECT_EQ(a, run("add-noise", p, grey));
    EXPECT_NE(a, run("add-noise", {{"amount", 50}, {"seed", 43}}, grey));
    EXPECT_EQ(run("add-noise", {{"amount", 0}}, grey), grey);
    double sum = 0, squares = 0;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x) {
            const int d = qGreen(a.pixel(x, y)) - 128;
            sum += d, squares += d * d;
        }
    const double n = 200.0 * 100, m = sum / n;
    EXPECT_NEAR(m, 0, 1.0);
    EXPECT_NEAR(std::sqrt(squares / n - m * m), 32, 3); // half of 64 levels
    const QImage mono = run("add-noise", {{"amount", 50}, {"monochrome", 1}}, grey);
    bool coloured = false;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x) {
            const QRgb q = mono.pixel(x, y), c = a.pixel(x, y);
            ASSERT_TRUE(qRed(q) == qGreen(q) && qGreen(q) == qBlue(q));
            coloured |= qRed(c) != qGreen(c);
        }
    EXPECT_TRUE(coloured);
}

// --- Artistic
// -----------------------------------------------------------------------------------------------

TEST(Artistic, OilPaintMatchesABruteForceOfItsRule) {
    // Each pixel: the mean colour of the pixels in its window whose intensity level is the most frequent
    // (the lowest level on a tie).
    const QImage in = fx::noise(11, 8, 17);
    const int r = 2, levels = 5;
    QImage ref(in.size(), QImage::Format_RGB32);
    for (int y = 0; y < in.height(); ++y)
        for (int x = 0; x < in.width(); ++x) {
            std::map<int, std::vector<QRgb>> byLevel;
            for (int j = -r; j <= r; ++j)
                for (int i = -r; i <= r; ++i) {
                    const QRgb p = at(in, x + i, y + j);
                    const int luma = (qRed(p) * 77 + qGreen(p) * 150 + qBlue(p) * 29) >> 8;
                    byLevel[luma * levels / 256].push_back(p);
                }
            const std::vector<QRgb>* best = nullptr;
            for (const auto& [level, pixels] : byLevel)
                if (!best || pixels.size() > best->size()) best = &pixels;
            double cr = 0, cg = 0, cb = 0;
            for (QRgb p : *best)
                cr += qRed(p), cg += qGreen(p), cb += qBlue(p);
            const double k = double(best->size());
            ref.setPixel(x, y, clampedRgb(cr / k, cg / k, cb / k));
        }
    EXPECT_LE(maxDiff(run("oil-paint", {{"radius", r}, {"levels", levels}}, in), ref), 1);
}

TEST(Artistic, PixelateFillsEachCellWithItsMean) {
    const QImage in = fx::noise(23, 14, 19);
    const QImage out = run("pixelate", {{"size", 5}}, in);
    for (int cy = 0; cy < 14; cy += 5)
        for (int cx = 0; cx < 23; cx += 5) {
            double r = 0;
            int n = 0;
            for (int y = cy; y < std::min(14, cy + 5); ++y)
                for (int x = cx; x < std::min(23, cx + 5); ++x)
                    r += qRed(in.pixel(x, y)), ++n;
            for (int y = cy; y < std::min(14, cy + 5); ++y)
                for (int x = cx; x < std::min(23, cx + 5); ++x) {
                    ASSERT_EQ(out.pixel(x, y), out.pixel(cx, cy));
                    ASSERT_NEAR(qRed(out.pixel(x, y)), r / n, 0.5);
                }
        }
}

TEST(Artistic, EdgesReliefAndSketchOfFlatAndSteppedPictures) {
    const QImage flat = fx::uniform(15, 15, qRgb(90, 160, 30));
    EXPECT_EQ(run("edge-detect", {}, flat), fx::uniform(15, 15, qRgb(0, 0, 0)));
    EXPECT_EQ(run("edge-detect", {{"invert", 1}}, flat), fx::uniform(15, 15, qRgb(255, 255, 255)));
    EXPECT_EQ(run("emboss", {{"angle", 33}, {"distance", 2.5}}, flat),
              fx::uniform(15, 15, qRgb(128, 128, 128)));
    EXPECT_EQ(run("pencil-sketch", {}, flat), fx::uniform(15, 15, qRgb(255, 255, 255)));

    // A vertical step from black to white: Sobel lights the two columns at the step, full white at 100 %.
    QImage step = fx::uniform(16, 8, qRgb(0, 0, 0));
    for (int y = 0; y < 8; ++y)
        for (int x = 8; x < 16; ++x)
            step.setPixel(x, y, qRgb(255, 255, 255));
    const QImage edges = run("edge-detect", {}, step);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x)
            EXPECT_EQ(qGreen(edges.pixel(x, y)), x == 7 || x == 8 ? 255 : 0) << x << "," << y;
    // Light from the left (angle 180): the step's black side is shaded below mid-grey on one side and the
    // white side lit on the other, far from the step it is flat grey.
    const QImage relief = run("emboss", {{"angle", 0}, {"distance", 1}}, step);
    EXPECT_EQ(qGreen(relief.pixel(2, 4)), 128);
    EXPECT_EQ(qGreen(relief.pixel(13, 4)), 128);
    EXPECT_GT(qGreen(relief.pixel(7, 4)), 200);
    const QImage sketch = run("pencil-sketch", {{"radius", 4}}, step);
    EXPECT_LT(qGreen(sketch.pixel(7, 4)), 60); // a dark stroke along the step
    EXPECT_EQ(qGreen(sketch.pixel(14, 4)), 255);
}

TEST(Artistic, VignetteDarkensTheCornersOnly) {
    const QImage flat = fx::uniform(101, 61, qRgb(200, 200, 200));
    const QImage out = run("vignette", {{"amount", 100}, {"radius", 0}, {"softness", 100}}, flat);
    EXPECT_EQ(out.pixel(50, 30), qRgb(200, 200, 200));
    EXPECT_LT(qRed(out.pixel(0, 0)), 5);
    EXPECT_LT(qRed(out.pixel(25, 15)), qRed(out.pixel(40, 25)));
    const QImage mild = run("vignette", {{"amount", 50}, {"radius", 60}, {"softness", 20}}, flat);
    EXPECT_EQ(mild.pixel(50, 30), qRgb(200, 200, 200));
    EXPECT_EQ(mild.pixel(30, 30), qRgb(200, 200, 200));
    EXPECT_NEAR(qRed(mild.pixel(0, 0)), 100, 2);
}

// --- Distortions and transforms ----------------------------------------------------------------------------

TEST(Distort, TwirlTurnsTheInsideAndLeavesTheOutside) {
    const QImage in = fx::scene(61, 61);
    EXPECT_EQ(run("twirl", {{"angle", 0}}, in), in);
    const QImage out = run("twirl", {{"angle", 90}, {"radius", 50}}, in);
    EXPECT_EQ(out.pixel(30, 30), in.pixel(30, 30)); // the centre stays
    for (QPoint p : {QPoint(0, 0), QPoint(60, 0), QPoint(2, 58), QPoint(30, 0)})
        EXPECT_EQ(out.pixel(p), in.pixel(p)) << p.x() << "," << p.y();
    // Close to the centre the turn is nearly the full angle: a quarter turn about the centre.
    QImage cross = fx::uniform(61, 61, qRgb(0, 0, 0));
    for (int x = 31; x < 34; ++x)
        cross.setPixel(x, 30, qRgb(255, 255, 255));
    const QImage turned = run("twirl", {{"angle", 90}, {"radius", 100}}, cross);
    int lit = 0;
    for (int y = 27; y < 30; ++y)
        lit += qRed(turned.pixel(30, y)) > 100;
    for (int y = 31; y < 34; ++y)
        lit += qRed(turned.pixel(30, y)) > 100;
    EXPECT_GE(lit, 2);
    EXPECT_LT(qRed(turned.pixel(32, 30)), 100);
}

TEST(Transform, QuarterTurnsAndMirrorsMovePixelsWhereExpected) {
    QImage in(3, 2, QImage::Format_RGB32); // a b c / d e f
    const QRgb a = qRgb(1, 0, 0), b = qRgb(2, 0, 0), c = qRgb(3, 0, 0), d = qRgb(4, 0, 0), e = qRgb(5, 0, 0),
               f = qRgb(6, 0, 0);
    in.setPixel(0, 0, a), in.setPixel(1, 0, b), in.setPixel(2, 0, c);
    in.setPixel(0, 1, d), in.setPixel(1, 1, e), in.setPixel(2, 1, f);
    auto rows = [](const QImage& im) {
        std::vector<std::vector<QRgb>> out(size_t(im.height()));
        for (int y = 0; y < im.height(); ++y)
            for (int x = 0; x < im.width(); ++x)
                out[size_t(y)].push_back(im.pixel(x, y));
        return out;
    };
    using Rows = std::vector<std::vector<QRgb>>;
    EXPECT_EQ(rows(run("rotate-90", {}, in)), (Rows{{d, a}, {e, b}, {f, c}}));
    EXPECT_EQ(rows(run("rotate-270", {}, in)), (Rows{{c, f}, {b, e}, {a, d}}));
    EXPECT_EQ(rows(run("rotate-180", {}, in)), (Rows{{f, e, d}, {c, b, a}}));
    EXPECT_EQ(rows(run("flip-horizontal", {}, in)), (Rows{{c, b, a}, {f, e, d}}));
    EXPECT_EQ(rows(run("flip-vertical", {}, in)), (Rows{{d, e, f}, {a, b, c}}));

    // On something large enough for several bands: four quarter turns and two mirrors are the identity.
    const QImage big = fx::noise(70, 45, 23);
    QImage turned = big;
    for (int i = 0; i < 4; ++i)
        turned = run("rotate-90", {}, turned);
    EXPECT_EQ(turned, big);
    EXPECT_EQ(run("rotate-270", {}, run("rotate-90", {}, big)), big);
    EXPECT_EQ(run("flip-horizontal", {}, run("flip-horizontal", {}, big)), big);
    EXPECT_EQ(run("flip-vertical", {}, run("flip-vertical", {}, big)), big);
    EXPECT_EQ(run("flip-vertical", {}, run("flip-horizontal", {}, big)), run("rotate-180", {}, big));
    EXPECT_EQ(run("rotate-90", {}, run("rotate-90", {}, big)), run("rotate-180", {}, big));
}
