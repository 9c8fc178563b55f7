// Write then read at each colour class. Lossless wherever the file can hold the picture; where the
// writer must quantize, the file holds exactly the picture the colour class conversion makes, and GIF's
// loss on a photograph stays within a stated bound.
#include "colorclass.h"
#include "helpers.h"

namespace {

enum class Kind { Drawing, Photo, BlackWhite };

struct RoundTrip {
    const char* ext;
    int bits;
    Kind kind;
};

std::string caseName(const testing::TestParamInfo<RoundTrip>& info) {
    static const char* kinds[] = {"drawing", "photo", "bw"};
    return std::string(info.param.ext + 1) + "_" + std::to_string(info.param.bits) + "_" +
           kinds[int(info.param.kind)];
}

// 61 x 37: odd widths exercise row padding (PCX even lines, TIFF 4-bit and 1-bit packing).
QImage source(Kind kind) {
    switch (kind) {
    case Kind::Drawing:
        return gtp::drawing(61, 37, 12);
    case Kind::Photo:
        return gtp::photo(61, 37);
    case Kind::BlackWhite:
        return gtp::drawing(61, 37, 2).convertToFormat(QImage::Format_Mono, Qt::ThresholdDither);
    }
    return {};
}

class RoundTripTest : public testing::TestWithParam<RoundTrip> {};

TEST_P(RoundTripTest, ReadsBackWhatTheClassAllows) {
    const RoundTrip& c = GetParam();
    const ip::Codec& codec = gtp::codec(c.ext);
    const QImage image = source(c.kind);
    ip::EncodeOptions options;
    options.bits = c.bits;
    options.dither = true;
    const ip::Decoded back = gtp::decode(codec, gtp::encode(codec, image, options));
    ASSERT_TRUE(back.error.isEmpty()) << back.error.toStdString();
    ASSERT_EQ(back.image.size(), image.size());
    EXPECT_EQ(back.fileWidth, image.width());
    EXPECT_EQ(back.fileHeight, image.height());

    // GIF holds at most 8 bits, whatever was asked.
    const int fileBits = std::string(c.ext) == ".GIF" ? std::min(c.bits, 8) : c.bits;
    if (c.kind != Kind::Photo || fileBits == 24) {
        const gtp::Difference d = gtp::difference(back.image, image);
        EXPECT_EQ(d.max, 0) << "a picture the file can hold must come back unchanged";
        return;
    }
    // Quantized: the file must hold exactly what the colour class conversion gives (the writer adds no
    // loss of its own), and that must stay close to the photograph: mean absolute error measured at
    // 4.4 / 17.9 for 8 / 4 bits (Qt's own 256-colour diffusion: 15.9), bounds with headroom.
    const QImage expected = ip::toColorClass(image, fileBits, true);
    EXPECT_EQ(gtp::difference(back.image, expected).max, 0);
    EXPECT_LT(gtp::difference(back.image, image).mean, fileBits == 8 ? 6.0 : 22.0);
}

const RoundTrip kCases[] = {
    {".GIF", 24, Kind::Drawing},   {".GIF", 8, Kind::Drawing},    {".GIF", 4, Kind::Drawing},
    {".GIF", 24, Kind::Photo},     {".GIF", 8, Kind::Photo},      {".GIF", 4, Kind::Photo},
    {".GIF", 1, Kind::BlackWhite}, {".TIF", 24, Kind::Drawing},   {".TIF", 8, Kind::Drawing},
    {".TIF", 4, Kind::Drawing},    {".TIF", 24, Kind::Photo},     {".TIF", 8, Kind::Photo},
    {".TIF", 4, Kind::Photo},      {".TIF", 1, Kind::BlackWhite}, {".PCX", 24, Kind::Drawing},
    {".PCX", 8, Kind::Drawing},    {".PCX", 4, Kind::Drawing},    {".PCX", 24, Kind::Photo},
    {".PCX", 8, Kind::Photo},      {".PCX", 4, Kind::Photo},      {".PCX", 1, Kind::BlackWhite},
};
INSTANTIATE_TEST_SUITE_P(Classes, RoundTripTest, testing::ValuesIn(kCases), caseName);

// TIFF's optional compressions: lossless ones exact, JPEG within the loss of a q75 encoder.
class TiffCompressionTest : public testing::TestWithParam<ip::TiffCompression> {};

TEST_P(TiffCompressionTest, RoundTrip) {
    const ip::Codec& tif = gtp::codec(".TIF");
    const QImage image = gtp::photo(203, 61);
    ip::EncodeOptions options;
    options.tiffCompression = GetParam();
    options.jpegQuality = 75;
    const QByteArray bytes = gtp::encode(tif, image, options);
    const ip::Decoded back = gtp::decode(tif, bytes);
    ASSERT_TRUE(back.error.isEmpty()) << back.error.toStdString();
    const gtp::Difference d = gtp::difference(back.image, image);
    if (GetParam() == ip::TiffCompression::JPEG)
        EXPECT_LT(d.mean, 6.0);
    else
        EXPECT_EQ(d.max, 0);
}

INSTANTIATE_TEST_SUITE_P(Compressions, TiffCompressionTest,
                         testing::Values(ip::TiffCompression::None, ip::TiffCompression::LZW,
                                         ip::TiffCompression::PackBits, ip::TiffCompression::Deflate,
                                         ip::TiffCompression::JPEG));

TEST(Writers, RefuseAnEmptyPicture) {
    for (const char* ext : {".GIF", ".TIF", ".PCX"}) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        EXPECT_FALSE(gtp::codec(ext).encode(QImage(), buffer, {}).isEmpty()) << ext;
    }
}

} // namespace
