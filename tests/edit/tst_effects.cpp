// The effects library and the plain stretch, on small pictures whose every pixel is known: what each effect
// does at the border, the centre and the wrap-around, at each colour class, on an empty picture, when
// stopped, and when the module is missing, lacks a function or fails inside.
#include "effects.h"
#include "picture.h"
#include "stretch.h"

#include <QtTest>
#include <cstdlib>

namespace {

// The target colour `fade` passes to the module (140, 140, 140), so every pixel the fade reaches
// completely must equal this.
const QRgb kGrey = qRgb(140, 140, 140);

// A picture of one colour. The default is 32-bit RGB, and callers that need a palette or 1-bit
// picture build it themselves.
QImage filled(int width, int height, QRgb colour, QImage::Format format = QImage::Format_RGB32) {
    QImage image(width, height, format);
    image.fill(colour);
    return image;
}

// Red rises to the right and green downwards: a picture with a hard seam where it would wrap around.
QImage ramps(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    // x * 255 / (width - 1) gives 0 in the first column and 255 in the last. For width 6 the reds
    // are 0, 51, 102, 153, 204, 255. std::max(1, …) stops a one-column or one-row picture from
    // dividing by zero, and that channel is then 0 throughout.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y,
                           qRgb(x * 255 / std::max(1, width - 1), y * 255 / std::max(1, height - 1), 77));
    return image;
}

// The largest absolute difference of any one colour channel, with alpha ignored. For example, (10,
// 100, 200) against (0, 50, 150) gives 50.
int channelDistance(QRgb a, QRgb b) {
    return std::max(
        {std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

// The largest step between horizontal neighbours, the pair across the wrap-around included or not.
int largestStepAcross(const QImage& image, bool wrap) {
    int largest = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x + 1 < image.width() + (wrap ? 1 : 0); ++x)
            largest = std::max(largest,
                               channelDistance(image.pixel(x, y), image.pixel((x + 1) % image.width(), y)));
    return largest;
}
int largestStepDown(const QImage& image, bool wrap) {
    // After a 90-degree turn the original columns lie along rows, so horizontal neighbours here
    // are vertical neighbours of the input, and the wrap pair is the top row against the bottom
    // row.
    return largestStepAcross(image.transformed(QTransform().rotate(90)), wrap);
}

// Loads the effects module named by the current setting and looks up an exported function by name.
// It gives null when the module cannot be loaded or lacks the name, and that null is what
// moduleLookups checks for.
void* function(const char* name) {
    ip::EffectsLibrary* library = ip::EffectsLibrary::load();
    return library ? library->function(name) : nullptr;
}

ip::EffectResult fade(QImage& image, int left = 0, int top = 0, int right = 0, int bottom = 0,
                      const ip::ProgressFn& progress = {}) {
    // Edge width 10 and target colour 140, 140, 140 are fixed, matching kGrey. The area is passed
    // through as given, and the tests that give no area expect the whole picture to be faded.
    return ip::runFade(function("FadeBMP"), image, left, top, right, bottom, 10, 140, 140, 140, progress);
}

} // namespace

// Qt Test runs each private slot as a test function. init runs before every one, and
// cleanupTestCase runs once after the last.
class EffectsTest : public QObject {
    Q_OBJECT

private slots:
    // Several tests switch the module (moduleLookups, failureInsideLeavesThePicture,
    // everyPathAgrees). Resetting it before each test keeps one test's module from leaking into
    // the next.
    void init() { ip::setEffectsModule(QStringLiteral(VIMAR_EFFECTS_PATH)); }
    // An empty name restores the default module name, as moduleLookups checks.
    void cleanupTestCase() { ip::setEffectsModule({}); }

    void fadeReachesTheColourAtTheBorderAndLeavesTheCentre() {
        // 30 x 26: the centre (15, 13) is 12 pixels from the nearest side, past the edge of 10.
        QImage image = filled(30, 26, qRgb(200, 50, 10));
        // Return codes are checked before pixels, so a run that fails without touching the picture
        // is reported as such rather than as a colour mismatch.
        QCOMPARE(fade(image), ip::EffectResult::Done);
        // The outermost row and column on every side are at distance 0 from the border, so they
        // must be exactly the target grey.
        for (int x = 0; x < 30; ++x) {
            QCOMPARE(image.pixel(x, 0), kGrey);
            QCOMPARE(image.pixel(x, 25), kGrey);
        }
        for (int y = 0; y < 26; ++y) {
            QCOMPARE(image.pixel(0, y), kGrey);
            QCOMPARE(image.pixel(29, y), kGrey);
        }
        // Columns 10 to 19 and rows 10 to 15 are each at least 10 pixels from every side (for
        // example 29 - 19 = 10 and 25 - 15 = 10), so the fade must leave them at their original
        // colour.
        for (int y = 10; y < 16; ++y)
            for (int x = 10; x < 20; ++x)
                QCOMPARE(image.pixel(x, y), qRgb(200, 50, 10));
        // Halfway through the edge, halfway to the grey; and the fade moves steadily inwards.
        QCOMPARE(image.pixel(5, 13), qRgb(170, 95, 75));
        // Red goes from 140 at x = 0 up to the original 200 at x = 10. Each step inwards may
        // therefore keep or raise red, never lower it.
        for (int x = 1; x <= 10; ++x)
            QVERIFY(qRed(image.pixel(x, 13)) >= qRed(image.pixel(x - 1, 13)));
    }

    void fadeKeepsToItsArea() {
        QImage image = filled(40, 40, qRgb(0, 0, 255));
        // The area is given as left 5, top 6, right 35 and bottom 30. The checks below put right
        // and bottom outside the area.
        QCOMPARE(fade(image, 5, 6, 35, 30), ip::EffectResult::Done);
        QCOMPARE(image.pixel(4, 20), qRgb(0, 0, 255));  // left of the area
        QCOMPARE(image.pixel(20, 5), qRgb(0, 0, 255));  // above it
        QCOMPARE(image.pixel(35, 20), qRgb(0, 0, 255)); // right is exclusive
        QCOMPARE(image.pixel(20, 30), qRgb(0, 0, 255)); // so is bottom
        // Column 5 and pixel (34, 29) lie on the area's own first and last column and row. They
        // reach full grey, so the border is measured from the area and not from the picture's
        // edges.
        QCOMPARE(image.pixel(5, 20), kGrey);
        QCOMPARE(image.pixel(34, 29), kGrey);
    }

    // The sizes cover even and odd dimensions, a strip only two rows high, and a single row, where
    // the vertical checks are skipped.
    void tileMeetsItselfAtOppositeEdges_data() {
        QTest::addColumn<QSize>("size");
        QTest::newRow("even") << QSize(64, 48);
        QTest::newRow("odd") << QSize(33, 17);
        QTest::newRow("wide strip") << QSize(100, 2);
        QTest::newRow("one row") << QSize(50, 1);
    }
    void tileMeetsItselfAtOppositeEdges() {
        QFETCH(QSize, size);
        const QImage original = ramps(size.width(), size.height());
        QImage image = original;
        // An empty progress function is passed, so the tile runs without reports.
        QCOMPARE(ip::runTile(function("TileBMP"), image, {}), ip::EffectResult::Done);
        QCOMPARE(image.size(), size);
        // The ramps jump by 255 where they wrap; after the tile maker the step across each wrap-around is
        // no larger than a step of the ramp itself.
        QCOMPARE(largestStepAcross(original, true), 255);
        // Integer division makes the red ramp's steps uneven, so one is added. At width 33, 255 /
        // 32 is 7 and the steps are 7 or 8, giving rampStep = 8. The wrap pair may then differ by
        // at most 9 and inner neighbours by at most 17.
        const int rampStep = 255 / std::max(1, size.width() - 1) + 1;
        QVERIFY2(largestStepAcross(image, true) <= rampStep + 1,
                 qPrintable(QString::number(largestStepAcross(image, true))));
        QVERIFY(largestStepAcross(image, false) <= 2 * rampStep + 1); // and no new seam inside
        // A single row has a constant green of 0 and no vertical ramp to compare against, so only
        // the horizontal checks apply.
        if (size.height() > 1) {
            const int downStep = 255 / std::max(1, size.height() - 1) + 1;
            QVERIFY(largestStepDown(image, true) <= downStep + 1);
            QVERIFY(largestStepDown(image, false) <= 2 * downStep + 1);
        }
        // Each edge pixel is the pixel half the picture away; an odd picture keeps its centre pixel.
        const int kx = size.width() / 2;
        const int ky = size.height() / 2;
        QCOMPARE(image.pixel(0, 0), original.pixel(kx, ky));
        if (size.width() % 2 && size.height() % 2) QCOMPARE(image.pixel(kx, ky), original.pixel(kx, ky));
    }

    // The amount is added to every channel and the result is held within 0..255. In the first row,
    // 10 + 190 = 200 while 100 and 200 both exceed 255 after adding and stop at 255.
    void brighten_data() {
        QTest::addColumn<int>("amount");
        QTest::addColumn<QRgb>("before");
        QTest::addColumn<QRgb>("after");
        QTest::newRow("190, clamped per channel") << 190 << qRgb(10, 100, 200) << qRgb(200, 255, 255);
        QTest::newRow("negative") << -50 << qRgb(10, 100, 200) << qRgb(0, 50, 150);
        QTest::newRow("300 held at 255") << 300 << qRgb(1, 0, 0) << qRgb(255, 255, 255);
        QTest::newRow("-300 held at -255") << -300 << qRgb(255, 254, 200) << qRgb(0, 0, 0);
        QTest::newRow("0") << 0 << qRgb(1, 2, 3) << qRgb(1, 2, 3);
    }
    void brighten() {
        QFETCH(int, amount);
        QFETCH(QRgb, before);
        QFETCH(QRgb, after);
        // 7 wide: the vector path and the tail both run.
        QImage image = filled(7, 3, before);
        // Every one of the 7 x 3 pixels must come out identical, because each started with the
        // same colour.
        QCOMPARE(ip::runBrightness(function("ILBrightnessBMP"), image, amount), ip::EffectResult::Done);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 7; ++x)
                QCOMPARE(image.pixel(x, y), after);
    }

    // A palette picture: brighten changes the palette only; the blends give a 24-bit picture.
    void colourClasses() {
        // Nine by nine pixels with a three-entry table, with index (x + y) % 3, so each index
        // appears on every row.
        QImage indexed(9, 9, QImage::Format_Indexed8);
        indexed.setColorTable({qRgb(0, 0, 0), qRgb(100, 100, 100), qRgb(250, 10, 10)});
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 9; ++x)
                indexed.setPixel(x, y, (x + y) % 3);
        QImage brightened = indexed;
        // Brightening by 20 moves each table entry: 0 becomes 20, 100 becomes 120, and 250 + 20
        // stops at 255 while its 10s become 30.
        QCOMPARE(ip::runBrightness(function("ILBrightnessBMP"), brightened, 20), ip::EffectResult::Done);
        QCOMPARE(brightened.format(), QImage::Format_Indexed8);
        QCOMPARE(brightened.colorTable(),
                 (QList<QRgb>{qRgb(20, 20, 20), qRgb(120, 120, 120), qRgb(255, 30, 30)}));
        // Indexed8 stores one byte per pixel, so the first 9 bytes of each line are the whole row
        // of indices. Comparing them shows that no index moved.
        for (int y = 0; y < 9; ++y)
            QCOMPARE(QByteArray(reinterpret_cast<const char*>(brightened.constScanLine(y)), 9),
                     QByteArray(reinterpret_cast<const char*>(indexed.constScanLine(y)), 9));
        // brightened began as an implicitly shared copy of indexed, so this checks that the change
        // landed on the copy alone.
        QCOMPARE(indexed.colorTable().at(1), qRgb(100, 100, 100)); // the original is not touched

        // Every pixel is index 0, which is black. Brightening by 190 must turn the table's black
        // into (190, 190, 190) while the picture stays 1-bit.
        QImage mono(16, 2, QImage::Format_Mono);
        mono.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
        mono.fill(0);
        QCOMPARE(ip::runBrightness(function("ILBrightnessBMP"), mono, 190), ip::EffectResult::Done);
        QCOMPARE(mono.format(), QImage::Format_Mono);
        QCOMPARE(mono.pixel(3, 1), qRgb(190, 190, 190));

        // Fading a palette picture yields 32-bit output equal to fading the same picture converted
        // to RGB32 first.
        QImage faded = indexed;
        QCOMPARE(fade(faded), ip::EffectResult::Done);
        QCOMPARE(faded.format(), QImage::Format_RGB32);
        QCOMPARE(faded.pixel(0, 4), kGrey);
        QImage fadedTrueColour = indexed.convertToFormat(QImage::Format_RGB32);
        QCOMPARE(fade(fadedTrueColour), ip::EffectResult::Done);
        QCOMPARE(faded, fadedTrueColour);
        // The tile result is likewise 32-bit even though the input is a palette picture.
        QImage tiled = indexed;
        QCOMPARE(ip::runTile(function("TileBMP"), tiled, {}), ip::EffectResult::Done);
        QCOMPARE(tiled.format(), QImage::Format_RGB32);
    }

    // A null picture passes through all three effects as Done and stays null; nothing is allocated
    // for it.
    void emptyPictureStaysEmpty() {
        QImage image;
        QCOMPARE(fade(image), ip::EffectResult::Done);
        QVERIFY(image.isNull());
        QCOMPARE(ip::runTile(function("TileBMP"), image, {}), ip::EffectResult::Done);
        QVERIFY(image.isNull());
        QCOMPARE(ip::runBrightness(function("ILBrightnessBMP"), image, 190), ip::EffectResult::Done);
        QVERIFY(image.isNull());
    }

    // Progress rises to 100 under a steady cadence; stopping leaves the picture as it was.
    void progressAndStopping() {
        QList<int> seen;
        QImage image = ramps(50, 300);
        // Returning false from the progress function lets the run go on; returning true, as
        // stopAtHalf does, asks it to stop.
        QCOMPARE(fade(image, 0, 0, 0, 0,
                      [&](int p) {
                          seen << p;
                          return false;
                      }),
                 ip::EffectResult::Done);
        // Reports start at 0, end at 100 and never go back. At most 101 reports allows one for
        // each whole percent.
        QCOMPARE(seen.first(), 0);
        QCOMPARE(seen.last(), 100);
        QVERIFY(std::is_sorted(seen.begin(), seen.end()));
        QVERIFY(seen.size() <= 101);

        // The same stop is tried on both fade and tile, each on a fresh copy of the ramps.
        for (const bool tile : {false, true}) {
            const QImage original = ramps(50, 300);
            QImage stopped = original;
            int reports = 0;
            // Keeps going below 50 and asks to stop from the first report at or above 50.
            const ip::ProgressFn stopAtHalf = [&](int p) {
                ++reports;
                return p >= 50;
            };
            const ip::EffectResult result = tile ? ip::runTile(function("TileBMP"), stopped, stopAtHalf)
                                                 : fade(stopped, 0, 0, 0, 0, stopAtHalf);
            // A stopped run reports Cancelled and must hand back the picture exactly as it was.
            QCOMPARE(result, ip::EffectResult::Cancelled);
            QCOMPARE(stopped, original);
            // More than one report shows the run did not stop at its first report. Counting 0
            // through 50 gives 51 reports, and the bound allows one more.
            QVERIFY(reports > 1 && reports <= 52);
        }
    }

    // A progress handler's exception comes back out of the module as itself, not as the module's failure.
    void progressHandlerExceptionPassesThrough() {
        QImage image = ramps(20, 20);
        // The handler throws on its first report. The same std::runtime_error type must reach the
        // caller, rather than a return code.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, fade(image, 0, 0, 0, 0, [](int) -> bool {
                                     throw std::runtime_error("handler");
                                 }));
        // A freshly built ramps(20, 20) is the reference, so the picture must be unchanged after
        // the exception.
        QCOMPARE(image, ramps(20, 20));
    }

    void moduleLookups() {
        // A bare name is looked for beside the executable first.
        ip::setEffectsModule(QStringLiteral(WITHOUT_FADE_NAME));
        QVERIFY(ip::EffectsLibrary::load());
        QVERIFY(!function("FadeBMP"));
        QVERIFY(function("TileBMP"));
        // A full path that does not exist, and a bare name found nowhere, both make load() return
        // null.
        ip::setEffectsModule(QStringLiteral("/nonexistent/vimar-effects.so"));
        QVERIFY(!ip::EffectsLibrary::load());
        ip::setEffectsModule(QStringLiteral("no-such-effects-module.so"));
        QVERIFY(!ip::EffectsLibrary::load());
        // Clearing the setting brings back the default module name.
        ip::setEffectsModule({});
        QCOMPARE(ip::effectsModuleName(), QStringLiteral("vimar-effects.so"));
    }

    void failureInsideLeavesThePicture() {
        // THROWING_PATH names a module whose effects fail inside. Every run must report Exception
        // and leave the picture as it was.
        ip::setEffectsModule(QStringLiteral(THROWING_PATH));
        const QImage original = ramps(12, 12);
        QImage image = original;
        QCOMPARE(fade(image), ip::EffectResult::Exception);
        QCOMPARE(ip::runTile(function("TileBMP"), image, {}), ip::EffectResult::Exception);
        QCOMPARE(ip::runBrightness(function("ILBrightnessBMP"), image, 190), ip::EffectResult::Exception);
        QCOMPARE(image, original);
        // A palette picture is tried too, because brightening a palette picture changes its table
        // rather than its pixels.
        QImage indexed = original.convertToFormat(QImage::Format_Indexed8);
        const QImage indexedBefore = indexed;
        QCOMPARE(ip::runBrightness(function("ILBrightnessBMP"), indexed, 190), ip::EffectResult::Exception);
        QCOMPARE(indexed, indexedBefore);
    }

    // The AVX2, SSE2 and plain paths of each effect give the same bytes, at widths that leave every kind of
    // remainder after the vector steps.
    void everyPathAgrees_data() {
        QTest::addColumn<QSize>("size");
        // Widths from 1 to 101 leave different remainders after the vector steps, and heights vary
        // as well.
        for (const QSize size : {QSize(1, 1), QSize(3, 2), QSize(7, 5), QSize(8, 8), QSize(9, 3),
                                 QSize(16, 17), QSize(33, 12), QSize(101, 9), QSize(64, 48)})
            QTest::newRow(qPrintable(QStringLiteral("%1x%2").arg(size.width()).arg(size.height()))) << size;
    }
    void everyPathAgrees() {
        QFETCH(QSize, size);
        QImage noise(size, QImage::Format_RGB32);
        // The seed depends on the size, so each data row gets different noise that is still the
        // same on every run.
        std::uint32_t state = 7u * size.width() + size.height();
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x) {
                // A linear congruential step; uint32 arithmetic wraps modulo 2^32.
                state = state * 1664525u + 1013904223u;
                // The top 24 bits of the state become the red, green and blue bytes, and alpha is
                // forced opaque.
                noise.setPixel(x, y, 0xff000000u | (state >> 8));
            }
        // Switches to the given module, then runs fade, tile and two brightness amounts (+190 and
        // -77) on four separate copies of the same noise.
        const auto apply = [&](const QString& module) {
            ip::setEffectsModule(module);
            QList<QImage> results(4, noise);
            fade(results[0]);
            ip::runTile(function("TileBMP"), results[1], {});
            ip::runBrightness(function("ILBrightnessBMP"), results[2], 190);
            ip::runBrightness(function("ILBrightnessBMP"), results[3], -77);
            return results;
        };
        // The default module's results are the reference. The module without AVX2 and the scalar
        // module must give identical pictures.
        const QList<QImage> best = apply(QStringLiteral(VIMAR_EFFECTS_PATH));
        QCOMPARE(apply(QStringLiteral(NO_AVX2_PATH)), best);
        QCOMPARE(apply(QStringLiteral(SCALAR_PATH)), best);
        // Without this check, a tile that did nothing would make the three modules agree
        // trivially. A single pixel is the only size where tiling leaves the noise unchanged.
        if (size.width() > 1) QVERIFY(best[1] != noise); // a single pixel tiles as it is
    }

    // One row for each pixel layout the stretch must keep: 32-bit, 8-bit palette, 1-bit and packed
    // 24-bit.
    void stretch_data() {
        QTest::addColumn<QImage::Format>("format");
        QTest::newRow("32-bit") << QImage::Format_RGB32;
        QTest::newRow("8-bit palette") << QImage::Format_Indexed8;
        QTest::newRow("1-bit") << QImage::Format_Mono;
        QTest::newRow("24-bit packed") << QImage::Format_RGB888;
    }
    void stretch() {
        QFETCH(QImage::Format, format);
        QImage source = ramps(6, 5);
        // ThresholdDither maps each pixel to black or white on its own, so the 1-bit source has no
        // dither pattern spread across neighbours.
        source = format == QImage::Format_Mono ? source.convertToFormat(format, Qt::ThresholdDither)
                                               : source.convertToFormat(format);
        QString error;
        // Doubling to 12 x 10 must repeat each source pixel in a 2 x 2 block. Pixel (x, y)
        // therefore comes from (x / 2, y / 2), and the format and colour table stay as they were.
        const QImage twice = ip::stretchNearest(source, 12, 10, error);
        QVERIFY(error.isEmpty());
        QCOMPARE(twice.format(), source.format());
        QCOMPARE(twice.colorTable(), source.colorTable());
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 12; ++x)
                QCOMPARE(twice.pixel(x, y), source.pixel(x / 2, y / 2));
        const QImage half = ip::stretchNearest(twice, 6, 5, error);
        QCOMPARE(half, source); // dropping every second row and column gives the original back
        const QImage same = ip::stretchNearest(source, 6, 5, error);
        QCOMPARE(same, source);
        // Shrinking to 4 x 3 takes source column x * 6 / 4, that is 0, 1, 3, 4, and source row y *
        // 5 / 3, that is 0, 1, 3.
        const QImage odd = ip::stretchNearest(source, 4, 3, error);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x)
                QCOMPARE(odd.pixel(x, y), source.pixel(x * 6 / 4, y * 5 / 3));
    }

    // A zero side gives a null picture with no error. Negative or oversized sides give a null
    // picture together with an error message.
    void stretchSizes_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("refused");
        QTest::addColumn<bool>("empty");
        QTest::newRow("0 wide: empty") << 0 << 10 << false << true;
        QTest::newRow("0 high: empty") << 10 << 0 << false << true;
        QTest::newRow("negative width") << -1 << 10 << true << true;
        QTest::newRow("negative height") << 10 << -5 << true << true;
        // 100000 x 100000 is 10^10 pixels. 2000000 x 1 is only two million pixels, but a single
        // side that long is still refused.
        QTest::newRow("100000 x 100000") << 100000 << 100000 << true << true;
        QTest::newRow("too wide for a side") << 2000000 << 1 << true << true;
        QTest::newRow("1 x 1") << 1 << 1 << false << false;
    }
    void stretchSizes() {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(bool, refused);
        QFETCH(bool, empty);
        QString error;
        const QImage result = ip::stretchNearest(ramps(4, 4), width, height, error);
        QCOMPARE(!error.isEmpty(), refused);
        QCOMPARE(result.isNull(), empty);
        // The message must contain the requested width, even in the negative-height row, where the
        // width is 10.
        if (refused) QVERIFY(error.contains(QString::number(width)));
    }

    // A null source still yields a picture of the requested size, filled with white.
    void stretchOfNothingIsWhite() {
        QString error;
        const QImage result = ip::stretchNearest(QImage(), 3, 2, error);
        QCOMPARE(result.size(), QSize(3, 2));
        QCOMPARE(result.pixel(2, 1), qRgb(255, 255, 255));
    }
};

// Runs the tests under a console application with no GUI.
QTEST_GUILESS_MAIN(EffectsTest)
#include "tst_effects.moc"
