#include "bmp_fixtures.h"

#include "core/codecs/bmp_reader.h"

#include <QDir>
#include <QFile>
#include <QImageReader>
#include <cctype>
#include <gtest/gtest.h>

using namespace fixtures;

namespace {

QString corpus(const char* relative) {
    return QStringLiteral(VIMAR_CORPUS_DIR "/bmp/") + relative;
}

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Largest difference of any channel between two pictures of equal size, compared as RGB32.
int maxChannelDiff(const QImage& a, const QImage& b) {
    const QImage x = a.convertToFormat(QImage::Format_RGB32), y = b.convertToFormat(QImage::Format_RGB32);
    int diff = 0;
    for (int r = 0; r < x.height(); ++r)
        for (int c = 0; c < x.width(); ++c) {
            const QRgb p = x.pixel(c, r), q = y.pixel(c, r);
            diff = std::max({diff, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                             std::abs(qBlue(p) - qBlue(q))});
        }
    return diff;
}

// ---- BMP Suite "good" files and other valid files: our pixels equal Qt's reader's.

struct GoodFile {
    const char* path;
    // Qt widens an n-bit channel by shifting (31 -> 248); we scale so that full scale is 255 (31 -> 255).
    // Files with channels narrower than 8 bits therefore differ by at most 255 / 2^n rounding.
    int tolerance;
};

class GoodFiles : public testing::TestWithParam<GoodFile> {};

TEST_P(GoodFiles, MatchQtReader) {
    const QString path = corpus(GetParam().path);
    if (!QFile::exists(path)) GTEST_SKIP() << "corpus file missing: " << qPrintable(path);
    const ip::Decoded ours = decodeBmp(readAll(path));
    ASSERT_TRUE(ours.error.isEmpty()) << qPrintable(ours.error);
    ASSERT_EQ(ours.image.format(), QImage::Format_RGB32);
    QImageReader reader(path);
    const QImage qt = reader.read();
    ASSERT_FALSE(qt.isNull()) << qPrintable(reader.errorString());
    ASSERT_EQ(ours.image.size(), qt.size());
    EXPECT_EQ(ours.fileWidth, qt.width());
    EXPECT_EQ(ours.fileHeight, qt.height());
    EXPECT_LE(maxChannelDiff(ours.image, qt), GetParam().tolerance);
}

INSTANTIATE_TEST_SUITE_P(
    Corpus, GoodFiles,
    testing::Values(GoodFile{"bmpsuite/g/pal1.bmp", 0}, GoodFile{"bmpsuite/g/pal1bg.bmp", 0},
                    GoodFile{"bmpsuite/g/pal1wb.bmp", 0}, GoodFile{"bmpsuite/g/pal4.bmp", 0},
                    GoodFile{"bmpsuite/g/pal4gs.bmp", 0}, GoodFile{"bmpsuite/g/pal4rle.bmp", 0},
                    GoodFile{"bmpsuite/g/pal8-0.bmp", 0}, GoodFile{"bmpsuite/g/pal8.bmp", 0},
                    GoodFile{"bmpsuite/g/pal8gs.bmp", 0}, GoodFile{"bmpsuite/g/pal8nonsquare.bmp", 0},
                    GoodFile{"bmpsuite/g/pal8os2.bmp", 0}, GoodFile{"bmpsuite/g/pal8rle.bmp", 0},
                    GoodFile{"bmpsuite/g/pal8topdown.bmp", 0}, GoodFile{"bmpsuite/g/pal8v4.bmp", 0},
                    GoodFile{"bmpsuite/g/pal8v5.bmp", 0}, GoodFile{"bmpsuite/g/pal8w124.bmp", 0},
                    GoodFile{"bmpsuite/g/pal8w125.bmp", 0}, GoodFile{"bmpsuite/g/pal8w126.bmp", 0},
                    GoodFile{"bmpsuite/g/rgb16-565.bmp", 7}, GoodFile{"bmpsuite/g/rgb16-565pal.bmp", 7},
                    GoodFile{"bmpsuite/g/rgb16.bmp", 7}, GoodFile{"bmpsuite/g/rgb16bfdef.bmp", 7},
                    GoodFile{"bmpsuite/g/rgb24.bmp", 0}, GoodFile{"bmpsuite/g/rgb24pal.bmp", 0},
                    GoodFile{"bmpsuite/g/rgb32.bmp", 0}, GoodFile{"bmpsuite/g/rgb32bf.bmp", 0},
                    GoodFile{"bmpsuite/g/rgb32bfdef.bmp", 0}, GoodFile{"image-rs/Core_1_Bit.bmp", 0},
                    GoodFile{"image-rs/Info_4_Bit_Top_Down.bmp", 0}, GoodFile{"image-rs/V4_R5_G6_B5.bmp", 7},
                    GoodFile{"image-rs/V5_A8_R8_G8_B8_Rgb.bmp", 0},
                    GoodFile{"libjpeg-turbo/shira_bird8.bmp", 0},
                    GoodFile{"libjpeg-turbo/vgl_6434_0018a.bmp", 0}),
    [](const auto& info) {
        std::string name = info.param.path;
        name = name.substr(name.rfind('/') + 1);
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

// ---- Broken and questionable files: a message or a picture, never a crash or a huge allocation.

enum class Outcome { Picture, ErrorNoPicture, ErrorWithPicture, Either };

struct BadFile {
    const char* path;
    Outcome outcome;
    const char* messagePart; // expected in the error, or nullptr
};

class BadFiles : public testing::TestWithParam<BadFile> {};

TEST_P(BadFiles, RefusedOrReadWithoutFault) {
    const QString path = corpus(GetParam().path);
    if (!QFile::exists(path)) GTEST_SKIP() << "corpus file missing: " << qPrintable(path);
    const QByteArray file = readAll(path);
    const ip::Decoded d = decodeBmp(file);
    switch (GetParam().outcome) {
    case Outcome::Picture:
        EXPECT_TRUE(d.error.isEmpty()) << qPrintable(d.error);
        EXPECT_FALSE(d.image.isNull());
        break;
    case Outcome::ErrorNoPicture:
        EXPECT_FALSE(d.error.isEmpty());
        EXPECT_TRUE(d.image.isNull());
        break;
    case Outcome::ErrorWithPicture:
        EXPECT_FALSE(d.error.isEmpty());
        EXPECT_FALSE(d.image.isNull());
        break;
    case Outcome::Either:
        EXPECT_TRUE(!d.error.isEmpty() || !d.image.isNull());
        break;
    }
    if (GetParam().messagePart) {
        EXPECT_TRUE(d.error.contains(QLatin1String(GetParam().messagePart), Qt::CaseInsensitive))
            << qPrintable(d.error);
    }
    // The platform's reader shares the parser: same verdict on validity, and it must not fault either.
    const ip::Decoded native = ip::bmp::decodeNative(bytes(file));
    EXPECT_EQ(native.error.isEmpty(), d.error.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    BmpSuiteBad, BadFiles,
    testing::Values(
        BadFile{"bmpsuite/b/badbitcount.bmp", Outcome::ErrorNoPicture, "bits per pixel"},
        BadFile{"bmpsuite/b/badbitssize.bmp", Outcome::Picture, nullptr},
        BadFile{"bmpsuite/b/baddens1.bmp", Outcome::Picture, nullptr},
        BadFile{"bmpsuite/b/baddens2.bmp", Outcome::Picture, nullptr},
        BadFile{"bmpsuite/b/badfilesize.bmp", Outcome::Picture, nullptr},
        BadFile{"bmpsuite/b/badheadersize.bmp", Outcome::ErrorNoPicture, "header size"},
        BadFile{"bmpsuite/b/badpalettesize.bmp", Outcome::ErrorNoPicture, "palette"},
        BadFile{"bmpsuite/b/badplanes.bmp", Outcome::ErrorNoPicture, "planes"},
        BadFile{"bmpsuite/b/badrle.bmp", Outcome::Either, nullptr},
        BadFile{"bmpsuite/b/badrle4.bmp", Outcome::Either, nullptr},
        BadFile{"bmpsuite/b/badrle4bis.bmp", Outcome::Either, nullptr},
        BadFile{"bmpsuite/b/badrle4ter.bmp", Outcome::Either, nullptr},
        BadFile{"bmpsuite/b/badrlebis.bmp", Outcome::Either, nullptr},
        BadFile{"bmpsuite/b/badrleter.bmp", Outcome::Either, nullptr},
        BadFile{"bmpsuite/b/badwidth.bmp", Outcome::ErrorNoPicture, "size"},
        BadFile{"bmpsuite/b/pal8badindex.bmp", Outcome::Picture, nullptr},
        // 3000000 x 2000000: refused from the header, before any pixel buffer exists.
        BadFile{"bmpsuite/b/reallybig.bmp", Outcome::ErrorNoPicture, "too large"},
        BadFile{"bmpsuite/b/rgb16-880.bmp", Outcome::Either, nullptr},
        BadFile{"bmpsuite/b/rletopdown.bmp", Outcome::ErrorNoPicture, "top-down"},
        BadFile{"bmpsuite/b/shortfile.bmp", Outcome::ErrorWithPicture, "truncated"},
        BadFile{"image-rs/Bad_clrsUsed.bmp", Outcome::ErrorNoPicture, "palette"},
        BadFile{"image-rs/Bad_height.bmp", Outcome::ErrorNoPicture, "too large"},
        BadFile{"image-rs/Bad_width.bmp", Outcome::ErrorNoPicture, "too large"},
        BadFile{"image-rs/Bad_unusual_extend_buffer_usage.bmp", Outcome::ErrorWithPicture, "truncated"},
        BadFile{"image-rs/rle_overflow.bmp", Outcome::Either, nullptr},
        BadFile{"image-rs/imagemagick_invalid_run_length_issue_2321.bmp", Outcome::Either, nullptr}),
    [](const auto& info) {
        std::string name = info.param.path;
        name = name.substr(name.rfind('/') + 1);
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

// Every "questionable" BMP Suite file: whatever we make of it, a message or a picture and no fault.
TEST(BmpQuestionable, EveryFileEndsInMessageOrPicture) {
    const QDir dir(corpus("bmpsuite/q"));
    const QStringList files = dir.entryList({QStringLiteral("*.bmp")}, QDir::Files);
    if (files.isEmpty()) GTEST_SKIP() << "corpus folder missing: " << qPrintable(dir.path());
    for (const QString& name : files) {
        const QByteArray file = readAll(dir.filePath(name));
        const ip::Decoded d = decodeBmp(file);
        EXPECT_TRUE(!d.error.isEmpty() || !d.image.isNull()) << qPrintable(name);
        const ip::Decoded native = ip::bmp::decodeNative(bytes(file));
        EXPECT_TRUE(!native.error.isEmpty() || !native.image.isNull()) << qPrintable(name);
        // Cut short too, so truncation is met in the headers, the palette and the pixels.
        for (qsizetype cut : {qsizetype(1), file.size() / 2, file.size() - 60})
            if (cut > 0 && cut < file.size()) (void)decodeBmp(file.left(file.size() - cut));
    }
}

// ---- Hostile headers, made here: each must be refused with a message and nothing allocated.

struct Hostile {
    const char* name;
    BmpSpec spec;
    const char* messagePart;
};

class HostileHeaders : public testing::TestWithParam<Hostile> {};

TEST_P(HostileHeaders, RefusedWithMessage) {
    const ip::Decoded d = decodeBmp(makeBmp(GetParam().spec));
    EXPECT_TRUE(d.image.isNull());
    EXPECT_TRUE(d.error.contains(QLatin1String(GetParam().messagePart), Qt::CaseInsensitive))
        << qPrintable(d.error);
}

BmpSpec spec(std::int32_t w, std::int32_t h, std::uint16_t bits) {
    BmpSpec s;
    s.width = w;
    s.height = h;
    s.bits = bits;
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Synthetic, HostileHeaders,
    testing::Values(Hostile{"HeightMinInt", spec(4, INT32_MIN, 24), "too large"},
                    Hostile{"WidthNegative", spec(-4, 4, 24), "size"},
                    Hostile{"ZeroHeight", spec(4, 0, 24), "size"},
                    Hostile{"PixelCountOverCap", spec(1 << 15, 1 << 15, 24), "too large"},
                    Hostile{"ClrUsedAbsurd",
                            [] {
                                BmpSpec s = spec(2, 2, 8);
                                s.clrUsed = 0xffffffffu;
                                return s;
                            }(),
                            "palette"},
                    Hostile{"PaletteBeyondFile", spec(2, 2, 8) /* no palette bytes at all */, "palette"},
                    Hostile{"HeaderSizeHuge",
                            [] {
                                BmpSpec s = spec(2, 2, 24);
                                s.headerSize = 0xfffffff0u;
                                return s;
                            }(),
                            "header size"},
                    Hostile{"Rle8WithWrongDepth",
                            [] {
                                BmpSpec s = spec(2, 2, 4);
                                s.compression = 1;
                                s.palette = {qRgb(0, 0, 0), qRgb(1, 1, 1)};
                                return s;
                            }(),
                            "rle"},
                    Hostile{"EmbeddedJpeg",
                            [] {
                                BmpSpec s = spec(2, 2, 24);
                                s.compression = 4;
                                return s;
                            }(),
                            "not supported"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Decoding details, each on a fixture that shows the fault it guards against.

const QRgb kRed = qRgb(255, 0, 0), kGreen = qRgb(0, 255, 0), kBlue = qRgb(0, 0, 255), kBlack = qRgb(0, 0, 0);

TEST(BmpDecode, Rle8DeltaEndOfLineAndClippedRuns) {
    BmpSpec s = spec(4, 3, 8);
    s.compression = 1;
    s.palette = {kBlack, kRed, kGreen, kBlue};
    s.pixels = {
        2, 1,             // bottom row: two red
        0, 3, 2, 3, 2, 0, // absolute run (padded): green blue green -- the last one falls off the row
        0, 0,             // end of line
        9, 2,             // a run of 9 green on a 4-pixel row: clipped, not spilled into the next row
        0, 0,             //
        0, 2, 1, 5,       // delta: right 1, up 5 -- past the top; decoding stops
        3, 3,             // never reached
    };
    const ip::Decoded d = decodeBmp(makeBmp(s));
    ASSERT_TRUE(d.error.isEmpty()) << qPrintable(d.error);
    const QImage& im = d.image;
    const QRgb expected[3][4] = {
        {kBlack, kBlack, kBlack, kBlack}, // top row: untouched, palette entry 0
        {kGreen, kGreen, kGreen, kGreen},
        {kRed, kRed, kGreen, kBlue},
    };
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(im.pixel(x, y), expected[y][x]) << x << "," << y;
}

TEST(BmpDecode, Rle4NibblesAndTruncatedData) {
    BmpSpec s = spec(5, 2, 4);
    s.compression = 2;
    s.palette = {kBlack, kRed, kGreen, kBlue};
    s.pixels = {
        3, 0x12,             // red green red
        0, 3,    0x31, 0x20, // absolute: blue red (clipped after 2 of 3), padded
        0, 0,    2,    0x33, // second row: blue blue, then the data ends without end-of-bitmap
    };
    const ip::Decoded d = decodeBmp(makeBmp(s));
    EXPECT_TRUE(d.error.contains(QLatin1String("truncated"))) << qPrintable(d.error);
    ASSERT_FALSE(d.image.isNull());
    const QRgb bottom[5] = {kRed, kGreen, kRed, kBlue, kRed};
    for (int x = 0; x < 5; ++x)
        EXPECT_EQ(d.image.pixel(x, 1), bottom[x]) << x;
    EXPECT_EQ(d.image.pixel(0, 0), kBlue);
    EXPECT_EQ(d.image.pixel(1, 0), kBlue);
    EXPECT_EQ(d.image.pixel(2, 0), kBlack);
}

TEST(BmpDecode, IndexBeyondPaletteIsBlackInBothLayouts) {
    BmpSpec s = spec(3, 1, 8);
    s.clrUsed = 2;
    s.palette = {kRed, kGreen};
    s.pixels = {1, 200, 0, 0};
    const QByteArray file = makeBmp(s);
    const ip::Decoded d = decodeBmp(file);
    ASSERT_TRUE(d.error.isEmpty());
    EXPECT_EQ(d.image.pixel(0, 0), kGreen);
    EXPECT_EQ(d.image.pixel(1, 0), kBlack);
    EXPECT_EQ(d.image.pixel(2, 0), kRed);
    // The platform layout keeps the index; its colour table must cover it, or QImage reads past it.
    const ip::Decoded n = ip::bmp::decodeNative(bytes(file));
    ASSERT_EQ(n.image.format(), QImage::Format_Indexed8);
    EXPECT_GE(n.image.colorCount(), 201);
    EXPECT_EQ(n.image.pixel(1, 0), kBlack);
}

TEST(BmpDecode, WideBitfieldsScaleDownAndNarrowScaleToFull) {
    // 32-bit 10-10-10 (wide) and 16-bit 4-4-4 (narrow): full scale must read 255 in both.
    BmpSpec wide = spec(2, 1, 32);
    wide.compression = 3;
    wide.masks = {0x3ff00000, 0x000ffc00, 0x000003ff};
    const std::uint32_t full = 0x3fffffff, half = 512u << 20 | 256u << 10 | 0;
    wide.pixels = {std::uint8_t(full),       std::uint8_t(full >> 8), std::uint8_t(full >> 16),
                   std::uint8_t(full >> 24), std::uint8_t(half),      std::uint8_t(half >> 8),
                   std::uint8_t(half >> 16), std::uint8_t(half >> 24)};
    const ip::Decoded w = decodeBmp(makeBmp(wide));
    ASSERT_TRUE(w.error.isEmpty()) << qPrintable(w.error);
    EXPECT_EQ(w.image.pixel(0, 0), qRgb(255, 255, 255));
    EXPECT_EQ(w.image.pixel(1, 0), qRgb(128, 64, 0));

    BmpSpec narrow = spec(1, 1, 16);
    narrow.headerSize = 56; // masks inside the header
    narrow.compression = 3;
    narrow.masks = {0x0f00, 0x00f0, 0x000f, 0};
    narrow.pixels = {0x8f, 0x0f, 0, 0}; // r=15 g=8 b=15
    const ip::Decoded n = decodeBmp(makeBmp(narrow));
    ASSERT_TRUE(n.error.isEmpty()) << qPrintable(n.error);
    EXPECT_EQ(n.image.pixel(0, 0), qRgb(255, 136, 255));
}

TEST(BmpDecode, PixelOffsetAnywhereIsBoundsChecked) {
    BmpSpec s = spec(2, 2, 24);
    s.pixels.assign(16, 0x40);
    s.offBits = 0xfffffff0; // far past the end: no rows, a message, no read outside the file
    ip::Decoded d = decodeBmp(makeBmp(s));
    EXPECT_TRUE(d.error.contains(QLatin1String("truncated")));
    s.offBits = 3; // inside the file header: a writer's bug, pixels taken from after the headers
    d = decodeBmp(makeBmp(s));
    EXPECT_TRUE(d.error.isEmpty()) << qPrintable(d.error);
    EXPECT_EQ(d.image.pixel(0, 0), qRgb(0x40, 0x40, 0x40));
}

TEST(BmpDecode, TruncatedFileKeepsRowsReadAndBlackensTheRest) {
    const QImage source = gradient(13, 7);
    QByteArray file;
    ASSERT_TRUE(encodeBmp(source, 24, file).isEmpty());
    const qsizetype stride = (13 * 3 + 3) / 4 * 4;
    const ip::Decoded d = decodeBmp(file.left(file.size() - 4 * stride - 5)); // 2 rows and a bit remain
    EXPECT_TRUE(d.error.contains(QLatin1String("2 of 7"))) << qPrintable(d.error);
    ASSERT_EQ(d.image.size(), source.size());
    for (int x = 0; x < 13; ++x) {
        EXPECT_EQ(d.image.pixel(x, 6), source.pixel(x, 6)); // bottom rows come first in the file
        EXPECT_EQ(d.image.pixel(x, 5), source.pixel(x, 5));
        EXPECT_EQ(d.image.pixel(x, 0), kBlack);
    }
}

TEST(BmpDecode, ProgressRisesToHundredAndCancelKeepsRowsDone) {
    const QImage source = gradient(8, 200);
    QByteArray file;
    ASSERT_TRUE(encodeBmp(source, 24, file).isEmpty());
    std::vector<int> seen;
    ip::Decoded d = decodeBmp(file, [&](int p) {
        seen.push_back(p);
        return false;
    });
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(seen.back(), 100);
    EXPECT_FALSE(d.cancelled);

    d = decodeBmp(file, [](int p) { return p >= 50; });
    EXPECT_TRUE(d.cancelled);
    EXPECT_TRUE(d.error.isEmpty()) << qPrintable(d.error);
    ASSERT_FALSE(d.image.isNull());
    EXPECT_EQ(d.image.pixel(3, 199), source.pixel(3, 199)); // bottom half decoded
    EXPECT_EQ(d.image.pixel(3, 0), kBlack);                 // top half never reached
}

// ---- The platform's layout: the file's own pixel format and colour table.

struct NativeCase {
    const char* name;
    int bits;
    QImage source;
    QImage::Format format;
    int colorCount;
};

class NativeLayout : public testing::TestWithParam<NativeCase> {};

TEST_P(NativeLayout, KeepsFileFormatAndPalette) {
    const NativeCase& c = GetParam();
    QByteArray file;
    ASSERT_TRUE(encodeBmp(c.source, c.bits, file).isEmpty());
    const ip::Decoded n = ip::bmp::decodeNative(bytes(file));
    ASSERT_TRUE(n.error.isEmpty()) << qPrintable(n.error);
    EXPECT_EQ(n.image.format(), c.format);
    EXPECT_EQ(n.image.colorCount(), c.colorCount);
    EXPECT_EQ(n.image.convertToFormat(QImage::Format_RGB32), c.source.convertToFormat(QImage::Format_RGB32));
}

INSTANTIATE_TEST_SUITE_P(
    Depths, NativeLayout,
    testing::Values(NativeCase{"Mono", 1,
                               indexed(2).convertToFormat(QImage::Format_Mono, Qt::ThresholdDither),
                               QImage::Format_Mono, 2},
                    NativeCase{"Palette4", 4, indexed(16), QImage::Format_Indexed8, 16},
                    NativeCase{"Palette4Short", 4, indexed(5), QImage::Format_Indexed8, 5},
                    NativeCase{"Palette8", 8, indexed(200, 20, 12), QImage::Format_Indexed8, 200},
                    NativeCase{"TrueColour", 24, gradient(), QImage::Format_RGB32, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Writer: exact round trips at every depth, readable by Qt too.

struct RoundTrip {
    const char* name;
    int bits;
    QImage source;
    int fileBits; // the bit count the file must declare
};

class RoundTrips : public testing::TestWithParam<RoundTrip> {};

TEST_P(RoundTrips, ExactAndReadableByQt) {
    const RoundTrip& c = GetParam();
    QByteArray file;
    ASSERT_TRUE(encodeBmp(c.source, c.bits, file).isEmpty());
    ASSERT_GE(file.size(), 30);
    EXPECT_EQ(std::uint8_t(file[28]), c.fileBits);
    const QImage expected = c.source.convertToFormat(QImage::Format_RGB32);
    const ip::Decoded d = decodeBmp(file);
    ASSERT_TRUE(d.error.isEmpty()) << qPrintable(d.error);
    EXPECT_EQ(d.image, expected);
    QImage qt;
    ASSERT_TRUE(qt.loadFromData(file, "BMP"));
    EXPECT_EQ(qt.convertToFormat(QImage::Format_RGB32), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Depths, RoundTrips,
    testing::Values(RoundTrip{"TrueColour", 24, gradient(), 24},
                    RoundTrip{"Palette8", 8, indexed(200, 21, 11), 8},
                    RoundTrip{"Palette4", 4, indexed(16), 4},
                    RoundTrip{"MonoAt1", 1, indexed(2).convertToFormat(QImage::Format_Mono), 1},
                    // A monochrome picture stays 1-bit whatever depth below 24 is asked for.
                    RoundTrip{"MonoAt8", 8, indexed(2).convertToFormat(QImage::Format_Mono), 1},
                    RoundTrip{"PaletteAt24", 24, indexed(200, 21, 11), 24},
                    // Rows go to the device in chunks of about 256 KB: several here, the last one short.
                    RoundTrip{"Palette8ManyChunks", 8, indexed(200, 2001, 150), 8}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Writer, 24 bits: the vector path packs 16 pixels a round and leaves the rest to the scalar path, so
// every tail length, every padding and the chunk boundaries must come out the same from both.

struct RowShape {
    int width, height;
};

class TrueColourRows : public testing::TestWithParam<RowShape> {};

TEST_P(TrueColourRows, VectorAndScalarPathsWriteTheSameFile) {
    const QImage source = gradient(GetParam().width, GetParam().height);
    QByteArray vector, scalar;
    ASSERT_TRUE(encodeBmp(source, 24, vector).isEmpty());
    qputenv("VIMAR_NO_SIMD", "1");
    const QString error = encodeBmp(source, 24, scalar);
    qunsetenv("VIMAR_NO_SIMD");
    ASSERT_TRUE(error.isEmpty()) << qPrintable(error);
    EXPECT_EQ(vector, scalar);

    QImage qt;
    ASSERT_TRUE(qt.loadFromData(vector, "BMP"));
    EXPECT_EQ(qt.convertToFormat(QImage::Format_RGB32), source);
    // Readers skip the padding, so only the bytes show whether it stays zero.
    const int w = source.width(), stride = (3 * w + 3) / 4 * 4;
    const qsizetype offset = std::uint8_t(vector[10]) | std::uint8_t(vector[11]) << 8;
    ASSERT_EQ(vector.size(), offset + qsizetype(stride) * source.height());
    int nonZeroPadding = 0;
    for (int y = 0; y < source.height(); ++y)
        for (int b = 3 * w; b < stride; ++b)
            nonZeroPadding += vector[offset + qsizetype(y) * stride + b] != 0;
    EXPECT_EQ(nonZeroPadding, 0);
}

INSTANTIATE_TEST_SUITE_P(Widths, TrueColourRows,
                         testing::Values(RowShape{1, 1}, RowShape{3, 2}, RowShape{15, 3}, RowShape{16, 3},
                                         RowShape{17, 3}, RowShape{31, 2}, RowShape{33, 5},
                                         // 6012-byte rows: three chunks, the last one short.
                                         RowShape{2003, 100}),
                         [](const auto& info) {
                             return std::to_string(info.param.width) + "x" +
                                    std::to_string(info.param.height);
                         });

TEST(BmpEncode, EmptyPictureAndCancelAreErrors) {
    QByteArray file;
    EXPECT_FALSE(encodeBmp(QImage(), 24, file).isEmpty());
    EXPECT_TRUE(file.isEmpty());
    int calls = 0;
    const QString error = encodeBmp(gradient(10, 100), 24, file, [&](int p) {
        ++calls;
        return p >= 30;
    });
    EXPECT_FALSE(error.isEmpty());
    EXPECT_GT(calls, 1);
}

} // namespace
