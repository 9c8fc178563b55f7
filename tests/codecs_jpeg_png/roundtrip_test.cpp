// Round trips through the writers and readers: PNG must give back every pixel, JPEG stays within a
// measured error for its quality.
#include "helpers.h"

#include "core/colorclass.h"

#include <QBuffer>
#include <gtest/gtest.h>

using namespace testing_jp;

namespace {

QImage indexedPicture(int width, int height, int colors) {
    QImage image(width, height, QImage::Format_Indexed8);
    QList<QRgb> table;
    for (int i = 0; i < colors; ++i)
        table.append(qRgb((i * 37) & 0xff, (i * 91 + 13) & 0xff, (i * 151 + 7) & 0xff));
    image.setColorTable(table);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.scanLine(y)[x] = uchar((x * 7 + y * 13 + x * y) % colors);
    return image;
}

QImage monoPicture(int width, int height) {
    QImage image(width, height, QImage::Format_Mono);
    image.setColorTable({qRgb(10, 20, 30), qRgb(250, 240, 200)}); // not black/white: the table must be kept
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, ((x / 3 + y) % 5) < 2);
    return image;
}

// The IHDR fields a reader sees first.
struct Ihdr {
    int bitDepth, colorType, interlace;
};
Ihdr ihdrOf(const QByteArray& png) {
    return {uchar(png.at(24)), uchar(png.at(25)), uchar(png.at(28))};
}

struct PngCase {
    const char* name;
    QImage (*make)();
    int bits;
    bool interlaced;
    Ihdr expected;
};

// Odd widths make packed rows end mid-byte, where 4- and 1-bit writers go wrong.
const PngCase kPngCases[] = {
    {"rgb", [] { return noisePicture(61, 37, 1); }, 24, false, {8, 2, 0}},
    {"rgb_interlaced", [] { return noisePicture(61, 37, 2); }, 24, true, {8, 2, 1}},
    {"palette8", [] { return indexedPicture(61, 37, 256); }, 8, false, {8, 3, 0}},
    {"palette4_odd_width", [] { return indexedPicture(33, 17, 16); }, 4, false, {4, 3, 0}},
    {"palette4_interlaced", [] { return indexedPicture(33, 17, 16); }, 4, true, {4, 3, 1}},
    {"mono_odd_width", [] { return monoPicture(37, 11); }, 1, false, {1, 3, 0}},
    {"mono_interlaced", [] { return monoPicture(37, 11); }, 1, true, {1, 3, 1}},
};

class PngRoundTrip : public ::testing::TestWithParam<PngCase> {};

TEST_P(PngRoundTrip, GivesBackEveryPixelAtTheRequestedDepth) {
    const PngCase& c = GetParam();
    const QImage source = c.make();
    ip::EncodeOptions options;
    options.bits = c.bits;
    options.pngInterlaced = c.interlaced;
    QString error;
    const QByteArray png = encodeToBytes(pngCodec(), source, options, &error);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    const Ihdr ihdr = ihdrOf(png);
    EXPECT_EQ(ihdr.bitDepth, c.expected.bitDepth);
    EXPECT_EQ(ihdr.colorType, c.expected.colorType);
    EXPECT_EQ(ihdr.interlace, c.expected.interlace);

    const ip::Decoded decoded = decodeBytes(pngCodec(), png);
    ASSERT_TRUE(decoded.error.isEmpty()) << decoded.error.toStdString();
    ASSERT_EQ(decoded.image.format(), QImage::Format_RGB32);
    ASSERT_EQ(decoded.image.size(), source.size());
    EXPECT_EQ(maxChannelDiff(decoded.image, source.convertToFormat(QImage::Format_RGB32)), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, PngRoundTrip, ::testing::ValuesIn(kPngCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A true-colour picture saved with fewer bits goes through the colour-class conversion; what is written
// must be exactly that conversion's pixels, whatever its quality.
TEST(PngWriter, ReducesTrueColourThroughTheColourClass) {
    const QImage source = smoothPicture(48, 40);
    for (int bits : {8, 4}) {
        ip::EncodeOptions options;
        options.bits = bits;
        options.dither = false;
        const QByteArray png = encodeToBytes(pngCodec(), source, options);
        ASSERT_FALSE(png.isEmpty());
        EXPECT_EQ(ihdrOf(png).colorType, 3) << bits;
        EXPECT_EQ(ihdrOf(png).bitDepth, bits);
        const QImage expected = ip::toColorClass(source, bits, false).convertToFormat(QImage::Format_RGB32);
        EXPECT_EQ(maxChannelDiff(decodeBytes(pngCodec(), png).image, expected), 0) << bits;
    }
}

struct JpegCase {
    int quality;
    double maxMeanError; // per channel, 0..255
};

class JpegRoundTrip : public ::testing::TestWithParam<JpegCase> {};

// Bounds: measured on this picture with libjpeg-turbo 2.1 (q25: 4.06, q75: 1.86, q95: 1.22 -- at q95 the
// 4:2:0 chroma subsampling at the hard edges is most of the error), plus ~25 % headroom so an IDCT change
// passes while a real fault (quality ignored, channels swapped, a row shifted) does not.
const JpegCase kJpegCases[] = {{25, 5.0}, {75, 2.3}, {95, 1.5}};

TEST_P(JpegRoundTrip, StaysWithinTheErrorOfItsQuality) {
    const QImage source = smoothPicture(256, 192);
    ip::EncodeOptions options;
    options.jpegQuality = GetParam().quality;
    QString error;
    const QByteArray jpeg = encodeToBytes(jpegCodec(), source, options, &error);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    const ip::Decoded decoded = decodeBytes(jpegCodec(), jpeg);
    ASSERT_TRUE(decoded.error.isEmpty()) << decoded.error.toStdString();
    ASSERT_EQ(decoded.image.size(), source.size());
    EXPECT_EQ(decoded.fileWidth, 256);
    EXPECT_EQ(decoded.fileHeight, 192);
    const double mae = meanAbsError(decoded.image, source);
    RecordProperty("mean_abs_error", std::to_string(mae));
    EXPECT_LT(mae, GetParam().maxMeanError);
    for (int y = 0; y < decoded.image.height(); ++y)
        for (int x = 0; x < decoded.image.width(); ++x)
            ASSERT_EQ(qAlpha(decoded.image.pixel(x, y)), 255);
}

INSTANTIATE_TEST_SUITE_P(Qualities, JpegRoundTrip, ::testing::ValuesIn(kJpegCases),
                         [](const auto& info) { return "q" + std::to_string(info.param.quality); });

// Large pictures take their own allocation, faulted in on another thread while the rows are written; whatever
// the sampling, the pixels are exactly libjpeg's own.
TEST(JpegReader, LargePicturesHaveLibjpegsPixels) {
    const QImage source = smoothPicture(2003, 1501); // odd sizes: partial MCUs at the right and bottom
    const struct {
        const char* name;
        QByteArray file;
    } files[] = {
        {"the program's writer", encodeToBytes(jpegCodec(), source, {})},
        {"4:4:4", sampledJpeg(source, 90, 1, 1)},
        {"4:2:2", sampledJpeg(source, 90, 2, 1)},
        {"4:4:0", sampledJpeg(source, 90, 1, 2)},
        {"4:2:0", sampledJpeg(source, 90, 2, 2)},
        {"grey", sampledJpeg(source, 90, 1, 1, true)},
        {"progressive", progressiveJpeg(source, 85)},
    };
    for (const auto& f : files) {
        const ip::Decoded decoded = decodeBytes(jpegCodec(), f.file);
        ASSERT_TRUE(decoded.error.isEmpty()) << f.name << ": " << decoded.error.toStdString();
        ASSERT_EQ(decoded.image.size(), source.size()) << f.name;
        EXPECT_EQ(maxChannelDiff(decoded.image, libjpegPicture(f.file)), 0) << f.name;
    }
    // Still an ordinary picture: it can be drawn on and copied.
    const ip::Decoded decoded = decodeBytes(jpegCodec(), files[0].file);
    QImage edited = decoded.image;
    edited.setPixel(2002, 1500, qRgb(9, 8, 7));
    EXPECT_EQ(edited.pixel(2002, 1500), qRgb(9, 8, 7));
    EXPECT_NE(decoded.image.pixel(2002, 1500), qRgb(9, 8, 7));
}

// A damaged large file, wherever the fault falls, reads as libjpeg reads it: its pixels, grey where the data
// ran out, and the warning as the message.
TEST(JpegReader, LargeDamagedFilesReadAsLibjpegReadsThem) {
    const QByteArray whole = sampledJpeg(smoothPicture(2000, 1500), 90, 2, 2);
    const struct {
        const char* name;
        QByteArray file;
    } files[] = {
        {"cut at 30 %", whole.left(whole.size() * 3 / 10)},
        {"cut at 85 %", whole.left(whole.size() * 85 / 100)},
        {"garbage at 40 %", QByteArray(whole).replace(whole.size() * 4 / 10, 64, QByteArray(64, '\x5a'))},
        {"garbage at 90 %", QByteArray(whole).replace(whole.size() * 9 / 10, 64, QByteArray(64, '\x5a'))},
    };
    for (const auto& f : files) {
        const ip::Decoded decoded = decodeBytes(jpegCodec(), f.file);
        EXPECT_FALSE(decoded.error.isEmpty()) << f.name;
        ASSERT_EQ(decoded.image.size(), QSize(2000, 1500)) << f.name;
        EXPECT_EQ(maxChannelDiff(decoded.image, libjpegPicture(f.file)), 0) << f.name;
    }
}

// The number of components in a JPEG's frame header.
int jpegComponents(const QByteArray& jpeg) {
    for (qsizetype i = 2; i + 9 < jpeg.size(); ++i)
        if (uchar(jpeg[i]) == 0xff && (uchar(jpeg[i + 1]) & 0xf0) == 0xc0 && uchar(jpeg[i + 1]) != 0xc4)
            return uchar(jpeg[i + 9]);
    return -1;
}

TEST(JpegWriter, WritesColourEvenForPalettePictures) {
    for (const QImage& source : {indexedPicture(40, 30, 256), monoPicture(40, 30)}) {
        const QByteArray jpeg = encodeToBytes(jpegCodec(), source, {});
        EXPECT_EQ(jpegComponents(jpeg), 3);
        const ip::Decoded decoded = decodeBytes(jpegCodec(), jpeg);
        EXPECT_TRUE(decoded.error.isEmpty());
        EXPECT_EQ(decoded.image.size(), source.size());
    }
}

TEST(Writers, RefuseANullPictureWithAMessage) {
    for (const ip::Codec* codec : {&jpegCodec(), &pngCodec()}) {
        QString error;
        const QByteArray bytes = encodeToBytes(*codec, QImage(), {}, &error);
        EXPECT_EQ(error, QStringLiteral("No image to save")) << codec->name;
        EXPECT_TRUE(bytes.isEmpty()) << codec->name;
    }
}

// A device that refuses writes must give a message, not a silent short file.
TEST(Writers, ReportADeviceThatCannotWrite) {
    for (const ip::Codec* codec : {&jpegCodec(), &pngCodec()}) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        const QString error = codec->encode(smoothPicture(64, 64), buffer, {});
        EXPECT_FALSE(error.isEmpty()) << codec->name;
    }
}

} // namespace
