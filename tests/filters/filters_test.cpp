// The entry point's contract, checked for every filter of the catalogue: sizes and format, strength 0 and
// half strength, palette input, progress and cancel, pictures smaller than the filter's reach, and
// parameters out of range.
#include "fixtures.h"

#include <QSet>
#include <cmath>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace ip::filters;

namespace {

// Collects the id of every catalogue entry in catalogue order; the parameterised suite below is
// built from this list, so any filter added to the catalogue runs through every TEST_P without
// further edits.
std::vector<QString> allIds() {
    std::vector<QString> ids;
    for (const FilterInfo& info : catalogue())
        ids.push_back(info.id);
    return ids;
}

// The quarter turns are the only ids treated as swapping width and height, and several tests skip
// the comparisons that need input and output of the same shape for them.
bool turnsQuarter(const QString& id) {
    return id == u"rotate-90" || id == u"rotate-270";
}

// Example: a 41x23 input is expected back as 23x41 for rotate-90 or rotate-270, and as 41x23 for
// every other id.
QSize expectedSize(const QString& id, QSize in) {
    return turnsQuarter(id) ? in.transposed() : in;
}

// Puts each declared parameter at its declared default; the range test uses this map as the
// reference that NaN and missing settings must match.
Params defaults(const FilterInfo& info) {
    Params p;
    for (const ParamInfo& ps : info.params)
        p[ps.key] = ps.defaultValue;
    return p;
}

// Settings that make each filter do something visible on the scene fixture (defaults that leave it
// alone, such as brightness 0, are moved).
Params active(const FilterInfo& info) {
    Params p = defaults(info);
    // Any parameter whose default is 0 is moved to half its maximum, so a maximum of 100 becomes
    // 50; monochrome, invert and threshold keep their defaults.
    for (const ParamInfo& ps : info.params)
        if (ps.defaultValue == 0 && ps.key != u"monochrome" && ps.key != u"invert" && ps.key != u"threshold")
            p[ps.key] = ps.maximum / 2;
    // Gamma is forced to 2 whatever the loop above left it at.
    if (info.id == u"gamma") p["gamma"] = 2;
    return p;
}

} // namespace

TEST(FilterCatalogue, ListsTheFiltersOnceInTheFiveGroups) {
    const QSet<QString> groups = {"Adjustments", "Blur and Sharpen", "Artistic", "Distort", "Transform"};
    QSet<QString> ids, names;
    // Only a lower bound on the count; the membership list further down is the stricter check.
    ASSERT_GE(catalogue().size(), 24u);
    QString lastGroup;
    QSet<QString> closedGroups;
    for (const FilterInfo& info : catalogue()) {
        SCOPED_TRACE(info.id.toStdString());
        EXPECT_TRUE(groups.contains(info.group));
        // Grouped: once the list leaves a group it does not come back to it.
        if (info.group != lastGroup) {
            EXPECT_FALSE(closedGroups.contains(info.group));
            // The group being left is closed, so a later entry that names it again fails the check
            // above.
            closedGroups.insert(lastGroup);
            lastGroup = info.group;
        }
        EXPECT_FALSE(ids.contains(info.id));
        EXPECT_FALSE(names.contains(info.name));
        ids.insert(info.id);
        names.insert(info.name);
        // The lookup must return a pointer to this very catalogue entry, not to an equal copy, so
        // lookup by id and iteration agree.
        EXPECT_EQ(find(info.id), &info);
        QSet<QString> keys;
        for (const ParamInfo& p : info.params) {
            EXPECT_FALSE(keys.contains(p.key)) << p.key.toStdString();
            keys.insert(p.key);
            EXPECT_LE(p.minimum, p.defaultValue);
            EXPECT_LE(p.defaultValue, p.maximum);
            EXPECT_GT(p.step, 0);
            EXPECT_FALSE(p.label.isEmpty());
        }
    }
    for (const char* id : {"brightness-contrast",
                           "levels",
                           "auto-levels",
                           "gamma",
                           "hue-saturation",
                           "color-balance",
                           "grayscale",
                           "sepia",
                           "invert",
                           "posterize",
                           "threshold",
                           "gaussian-blur",
                           "motion-blur",
                           "unsharp-mask",
                           "sharpen",
                           "median",
                           "add-noise",
                           "emboss",
                           "edge-detect",
                           "oil-paint",
                           "pencil-sketch",
                           "pixelate",
                           "vignette",
                           "twirl",
                           "rotate-90",
                           "rotate-180",
                           "rotate-270",
                           "flip-horizontal",
                           "flip-vertical"})
        EXPECT_TRUE(ids.contains(QString::fromLatin1(id))) << id;
    EXPECT_EQ(find("no-such-filter"), nullptr);
}

TEST(FilterApply, UnknownIdAndNullPictureComeBackUnchanged) {
    // A palette picture is used so the unknown id is seen to return the input unchanged, not
    // converted to RGB32 as a real filter's result would be.
    const QImage indexed = fx::scene(9, 7).convertToFormat(QImage::Format_Indexed8);
    EXPECT_EQ(apply("no-such-filter", {}, 1, indexed), indexed);
    // A null picture stays null even for a real filter with default settings.
    EXPECT_TRUE(apply("gaussian-blur", {}, 1, QImage()).isNull());
}

class EveryFilter : public ::testing::TestWithParam<QString> {
protected:
    // GetParam always comes from allIds, so find returns a catalogue entry for it.
    const FilterInfo& info() const { return *find(GetParam()); }
};

TEST_P(EveryFilter, ReturnsOpaqueRgb32OfTheRightSizeAndChangesTheScene) {
    const QImage in = fx::scene(41, 23);
    const QImage out = apply(GetParam(), active(info()), 1, in);
    ASSERT_FALSE(out.isNull());
    EXPECT_EQ(out.format(), QImage::Format_RGB32);
    EXPECT_EQ(out.size(), expectedSize(GetParam(), in.size()));
    if (!turnsQuarter(GetParam())) {
        // Skipped for quarter turns, whose result does not have the input's shape.
        EXPECT_GT(fx::maxDiff(out, in), 0);
    }
    // Every output pixel must be fully opaque.
    for (int y = 0; y < out.height(); ++y)
        for (int x = 0; x < out.width(); ++x)
            ASSERT_EQ(qAlpha(out.pixel(x, y)), 255);
    // Same settings, same picture: no dependence on timing or on how rows were shared out.
    EXPECT_EQ(apply(GetParam(), active(info()), 1, in), out);
}

TEST_P(EveryFilter, StrengthZeroKeepsTheInputAndHalfStrengthMeetsHalfWay) {
    const QImage in = fx::scene(33, 21);
    // Strength 0 must give back the input exactly, pixel for pixel.
    EXPECT_EQ(fx::maxDiff(apply(GetParam(), active(info()), 0, in), in), 0);
    const QImage full = apply(GetParam(), active(info()), 1, in);
    const QImage half = apply(GetParam(), active(info()), 0.5, in);
    if (turnsQuarter(GetParam())) {
        EXPECT_EQ(half, full); // a turned rectangle has nothing to mix with
        return;
    }
    // Each channel of the half-strength result must lie within 1 of the mean of input and full
    // result; input red 100 and full red 201 give 150.5, so 150 or 151 pass. Blue uses ASSERT so
    // the first bad pixel stops the loops and prints its coordinates.
    for (int y = 0; y < in.height(); ++y)
        for (int x = 0; x < in.width(); ++x) {
            const QRgb a = in.pixel(x, y), b = full.pixel(x, y), m = half.pixel(x, y);
            EXPECT_NEAR(qRed(m), (qRed(a) + qRed(b)) / 2.0, 1.0);
            EXPECT_NEAR(qGreen(m), (qGreen(a) + qGreen(b)) / 2.0, 1.0);
            ASSERT_NEAR(qBlue(m), (qBlue(a) + qBlue(b)) / 2.0, 1.0) << x << "," << y;
        }
}

TEST_P(EveryFilter, PaletteAndAlphaPicturesAreFilteredInTrueColour) {
    const QImage indexed = fx::scene(30, 20).convertToFormat(QImage::Format_Indexed8);
    // Guards that the conversion really produced a palette picture, otherwise the test below would
    // prove nothing.
    ASSERT_EQ(indexed.format(), QImage::Format_Indexed8);
    const QImage viaPalette = apply(GetParam(), active(info()), 1, indexed);
    EXPECT_EQ(viaPalette.format(), QImage::Format_RGB32);
    // Filtering the palette picture must equal filtering its RGB32 conversion exactly.
    EXPECT_EQ(viaPalette,
              apply(GetParam(), active(info()), 1, indexed.convertToFormat(QImage::Format_RGB32)));
    // A one-bit picture is only checked for the size of its result.
    const QImage mono = fx::scene(30, 20).convertToFormat(QImage::Format_Mono);
    EXPECT_EQ(apply(GetParam(), active(info()), 1, mono).size(), expectedSize(GetParam(), mono.size()));
}

TEST_P(EveryFilter, ReportsRisingProgressOnTheCallersThreadAndStopsWhenAsked) {
    const QImage in = fx::scene(200, 150);
    std::vector<int> seen;
    bool foreignThread = false;
    const auto caller = std::this_thread::get_id();
    // The callback returns false to let the work go on; it records every percentage and whether
    // any call arrived on another thread.
    const QImage done = apply(GetParam(), active(info()), 0.7, in, 1, [&](int percent) {
        seen.push_back(percent);
        foreignThread |= std::this_thread::get_id() != caller;
        return false;
    });
    ASSERT_FALSE(done.isNull());
    ASSERT_FALSE(seen.empty());
    EXPECT_FALSE(foreignThread);
    // Reported percentages must never go down and the last one must be exactly 100.
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(seen.back(), 100);

    // With 0 the first report cancels; with 100 only the final report does, and even then the
    // result must be a null picture.
    for (int stopAt : {0, 50, 100}) {
        int calls = 0;
        const QImage cancelled = apply(GetParam(), active(info()), 0.7, in, 1, [&](int percent) {
            ++calls;
            return percent >= stopAt;
        });
        EXPECT_TRUE(cancelled.isNull()) << "stop at " << stopAt;
        // At least one report must arrive before a cancel can take effect.
        EXPECT_GE(calls, 1);
    }
}

TEST_P(EveryFilter, SurvivesPicturesSmallerThanItsReachAndExtremeSettings) {
    // One-pixel rows and columns and a 3x2 picture fall below the reach of most neighbourhood
    // filters.
    for (QSize size : {QSize(1, 1), QSize(1, 9), QSize(9, 1), QSize(3, 2)}) {
        const QImage in = fx::noise(size.width(), size.height(), 7);
        for (int corner = 0; corner < 3; ++corner) {
            Params p = defaults(info());
            for (const ParamInfo& ps : info().params)
                p[ps.key] = corner == 0 ? ps.minimum : corner == 1 ? ps.maximum : ps.maximum * 1000;
            // The fifth argument is 50 only for the extreme corner and 1 otherwise.
            const QImage out = apply(GetParam(), p, 1, in, corner == 2 ? 50 : 1);
            EXPECT_EQ(out.size(), expectedSize(GetParam(), size)) << size.width() << "x" << size.height();
        }
    }
}

TEST_P(EveryFilter, OutOfRangeAndMissingSettingsActAsTheNearestValidOnes) {
    const QImage in = fx::scene(25, 19);
    Params high, highest, missing, nan;
    for (const ParamInfo& ps : info().params) {
        high[ps.key] = ps.maximum;
        // A maximum of 100 becomes 2000; the result must equal the one at the maximum itself.
        highest[ps.key] = ps.maximum * 10 + 1000;
        // NaN must act like the default, not like the minimum or maximum.
        nan[ps.key] = std::nan("");
    }
    EXPECT_EQ(apply(GetParam(), highest, 1, in), apply(GetParam(), high, 1, in));
    EXPECT_EQ(apply(GetParam(), nan, 1, in), apply(GetParam(), defaults(info()), 1, in));
    // An empty map leaves every key missing, which must also act like the defaults.
    EXPECT_EQ(apply(GetParam(), missing, 1, in), apply(GetParam(), defaults(info()), 1, in));
}

INSTANTIATE_TEST_SUITE_P(Catalogue, EveryFilter, ::testing::ValuesIn(allIds()),
                         [](const ::testing::TestParamInfo<QString>& info) {
                             // Hyphens are not allowed in googletest names, so they become
                             // underscores: rotate-90 is reported as rotate_90.
                             QString name = info.param;
                             return name.replace('-', '_').toStdString();
                         });

TEST(FilterApply, LargeResultsNeverShareABufferWhileAlive) {
    // Results of a few megabytes come from a pool of buffers: one still held must never be handed out
    // again, and one written through a copy must not change the other.
    const QImage a = fx::noise(1100, 1000, 1), b = fx::noise(1100, 1000, 2);
    // Empty params leave invert at its defaults; a 1100x1000 picture makes the result large.
    QImage first = apply("invert", {}, 1, a);
    // A deep copy kept as the reference for first's pixels.
    const QImage firstCopy = first.copy();
    for (int round = 0; round < 3; ++round) {
        QImage second = apply("invert", {}, 1, b);
        // Producing second while first is still held must not have written into first's pixels.
        EXPECT_EQ(first, firstCopy);
        // Inverting twice must give back b exactly.
        EXPECT_EQ(apply("invert", {}, 1, second), b);
        QImage shared = second;
        shared.setPixel(0, 0, qRgb(1, 2, 3)); // detaches: `second` keeps its pixel
        // second must still hold a fresh inversion of b at this pixel, so the write through shared
        // did not reach it.
        EXPECT_EQ(second.pixel(0, 0), apply("invert", {}, 1, b).pixel(0, 0));
    }
    // Dropping first lets its buffer go before the cached memory is released; the exact round trip
    // afterwards shows results are still correct after the release.
    first = QImage();
    releaseCachedMemory();
    EXPECT_EQ(apply("invert", {}, 1, apply("invert", {}, 1, a)), a);
}
