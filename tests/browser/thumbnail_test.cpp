// Thumbnails decoded at reduced size: they must look like the whole picture scaled to the cell, take an
// EXIF thumbnail only when it can stand for the picture, follow a file's changes, and the loader must drop
// work it no longer needs and stop cleanly.
#include "codecs/bmp_reader.h"
#include "io/codec.h"
#include "thumbnail/loader.h"
#include "thumbnail/reduce.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QThread>
#include <array>
#include <gtest/gtest.h>

namespace {

// Size of one browser cell; every thumbnail in these tests is expected at exactly 76 by 71 pixels,
// and the sample points and byte bounds below are worked from it.
const QSize kCell(76, 71);

// Four quadrants of distinct colours: any scaling that mixes up rows or columns shows.
QImage quadrants(int width, int height) {
    // The split is at width / 2 and height / 2, so with an odd size such as 301 the right half
    // starts at column 150 and is one column wider than the left.
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const bool right = x >= width / 2, bottom = y >= height / 2;
            image.setPixel(x, y,
                           right ? (bottom ? qRgb(240, 240, 0) : qRgb(0, 0, 230))
                                 : (bottom ? qRgb(0, 200, 0) : qRgb(230, 0, 0)));
        }
    return image;
}

// Encodes through the image pack's own writer for `ext`, which includes its leading dot. An empty
// error string means success; any other result fails the calling test but the bytes are still
// returned.
QByteArray encode(const char* ext, const QImage& image, int bits = 24) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    ip::EncodeOptions options;
    options.bits = bits;
    options.jpegQuality = 90;
    EXPECT_EQ(ip::codecForExtension(QString::fromLatin1(ext))->encode(image, buffer, options), QString());
    return bytes;
}

// A JPEG carrying `embedded` as its EXIF thumbnail.
QByteArray withExifThumbnail(const QByteArray& jpeg, const QByteArray& embedded) {
    // Little-endian TIFF header whose first directory starts at offset 8, directly after the
    // header.
    QByteArray tiff("II*\0\x08\0\0\0", 8);
    auto le16 = [&](int v) { tiff.append(char(v & 0xff)).append(char(v >> 8 & 0xff)); };
    // Writes the low half and then the high half through le16, so each value lands least
    // significant byte first.
    auto le32 = [&](quint32 v) { le16(int(v & 0xffff)), le16(int(v >> 16)); };
    le16(0);  // IFD0: no entries
    // IFD0 takes 2 bytes of count plus 4 of next-offset, so it ends at 8 + 6 = 14, where IFD1
    // begins.
    le32(14); // next IFD: IFD1
    le16(2);
    // IFD1 is 2 + 2 × 12 + 4 = 30 bytes long and ends at 14 + 30 = 44, so the embedded JPEG
    // appended right after it starts at offset 44 of the TIFF data.
    le16(0x0201), le16(4), le32(1), le32(44); // JPEGInterchangeFormat
    le16(0x0202), le16(4), le32(1), le32(quint32(embedded.size()));
    // A next-IFD offset of 0 ends the directory chain after IFD1.
    le32(0);
    tiff.append(embedded);
    QByteArray app1 = QByteArray("Exif\0\0", 6) + tiff;
    // A JPEG segment length counts its own two length bytes but not the marker, hence the + 2.
    const int length = int(app1.size()) + 2;
    QByteArray segment("\xFF\xE1", 2);
    segment.append(char(length >> 8)).append(char(length & 0xff)).append(app1);
    // The APP1 segment goes directly after the two-byte start-of-image marker, ahead of the rest
    // of the picture.
    return jpeg.left(2) + segment + jpeg.mid(2);
}

class Files : public testing::Test {
protected:
    // Overwrites any file of the same name. The path is returned even when opening fails; only a
    // non-fatal expectation records that failure.
    QString write(const QString& name, const QByteArray& bytes) {
        const QString path = dir_.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    // Each test gets a fresh directory, which is removed with its files when the fixture is
    // destroyed.
    QTemporaryDir dir_;
};

// The colour at the centre of each quadrant of a thumbnail, compared with the source's.
void expectQuadrants(const QImage& thumbnail, int tolerance) {
    // ASSERT returns early on a wrong size or format, so pixel() below is never read outside the
    // image.
    ASSERT_EQ(thumbnail.size(), kCell);
    ASSERT_EQ(thumbnail.format(), QImage::Format_RGB32);
    const QImage expected = quadrants(kCell.width(), kCell.height());
    // Points near the middle of each quadrant of the 76 by 71 cell, clear of the boundaries at x =
    // 38 and y = 35 where scaling blends neighbouring colours.
    for (QPoint p : {QPoint(18, 17), QPoint(57, 17), QPoint(18, 53), QPoint(57, 53)}) {
        const QRgb got = thumbnail.pixel(p), want = expected.pixel(p);
        EXPECT_NEAR(qRed(got), qRed(want), tolerance) << p.x() << "," << p.y();
        EXPECT_NEAR(qGreen(got), qGreen(want), tolerance) << p.x() << "," << p.y();
        EXPECT_NEAR(qBlue(got), qBlue(want), tolerance) << p.x() << "," << p.y();
    }
}

} // namespace

struct FormatCase {
    const char* name;
    const char* ext;
    int width, height, bits;
    int tolerance;
};

// Files supplies the temporary directory and write(); the parameter supplies one row of the format
// table.
class Formats : public Files, public testing::WithParamInterface<FormatCase> {};

TEST_P(Formats, LooksLikeThePictureScaledToTheCell) {
    const FormatCase& c = GetParam();
    // Builds a name such as "pic.jpg" from the case's extension.
    const QString path = write(QStringLiteral("pic") + QString::fromLatin1(c.ext).toLower(),
                               encode(c.ext, quadrants(c.width, c.height), c.bits));
    // Besides the reduced image, the returned file size must still be the source picture's full
    // width and height.
    const ip::Thumbnail thumbnail = ip::makeThumbnail(path, ip::ThumbnailSource::ByName, kCell);
    expectQuadrants(thumbnail.image, c.tolerance);
    EXPECT_EQ(thumbnail.fileWidth, c.width);
    EXPECT_EQ(thumbnail.fileHeight, c.height);
}

// The last argument names each instance after the case's name field, so failures read as
// Table/Formats.Gif and so on.
INSTANTIATE_TEST_SUITE_P(Table, Formats,
                         testing::Values(FormatCase{"JpegScaledByDct", ".JPG", 1600, 1200, 24, 12},
                                         FormatCase{"JpegSmallerThanTwoCells", ".JPG", 90, 80, 24, 12},
                                         FormatCase{"PngReducedByRows", ".PNG", 1500, 1100, 24, 2},
                                         FormatCase{"PngPalette", ".PNG", 700, 500, 8, 2},
                                         FormatCase{"PngOddSize", ".PNG", 301, 157, 24, 2},
                                         FormatCase{"Gif", ".GIF", 400, 300, 8, 2},
                                         FormatCase{"Pcx", ".PCX", 400, 300, 24, 2},
                                         FormatCase{"Tiff", ".TIF", 400, 300, 24, 2},
                                         FormatCase{"Bmp", ".BMP", 400, 300, 24, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the streamed thumbnail against the whole picture scaled to the cell, as every format was made before

// Gradients, a soft pattern and a few hard edges, as in a photograph.
QImage scene(int width, int height) {
    // Red rises across x and green down y. Blue follows a soft diagonal pattern with values 90 to
    // 207 that repeats every 40 steps.
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            int r = 20 + 200 * x / width, g = 40 + 180 * y / height, b = 90 + ((x / 9 + y / 7) % 40) * 3;
            // Bands where this sum is a multiple of 3 flip red to 250 - r/2, giving hard edges
            // along the band borders.
            if ((x * 5 / width + y * 4 / height) % 3 == 0) r = 250 - r / 2;
            row[x] = qRgb(r, g, b);
        }
    }
    return image;
}

QByteArray viaQt(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // QImageWriter is used for formats and depths that the pack's own encoder is not asked to
    // produce here.
    EXPECT_TRUE(QImageWriter(&buffer, format).write(image)) << format;
    return bytes;
}

// 16 bits a sample, through Qt's writers (TIFF and PNG both keep 64-bit pixels as 16-bit samples).
QByteArray sixteenBit(const QImage& image, const char* format) {
    // RGBX64 gives the writers 16-bit samples with no alpha channel.
    return viaQt(image.convertToFormat(QImage::Format_RGBX64), format);
}

QByteArray interlacedPng(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    ip::EncodeOptions options;
    options.pngInterlaced = true;
    EXPECT_EQ(ip::codecForExtension(u".PNG")->encode(image, buffer, options), QString());
    return bytes;
}

// A GIF of a picture of at most 256 colours, rows interlaced or not. The LZW stream sends every pixel as a
// literal 9-bit code and clears the table before it would grow: valid, and short to write.
QByteArray gifOf(const QImage& picture, bool interlaced) {
    // Threshold dithering turns the picture into at most 256 palette entries, which become the
    // colour table written below.
    const QImage indexed = picture.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither);
    const int w = indexed.width(), h = indexed.height();
    QByteArray out("GIF89a");
    auto le16 = [&](int v) { out.append(char(v & 0xff)).append(char(v >> 8)); };
    le16(w), le16(h);
    // Flags byte for a 256-entry global colour table, written out by the following loop, then
    // background index and aspect bytes of 0.
    out.append(char(0xf7)).append('\0').append('\0');
    for (int i = 0; i < 256; ++i) {
        // Unused palette slots are written as black so the table always holds 256 entries.
        const QRgb c = i < indexed.colorCount() ? indexed.color(i) : 0;
        out.append(char(qRed(c))).append(char(qGreen(c))).append(char(qBlue(c)));
    }
    out.append(',');
    le16(0), le16(0), le16(w), le16(h);
    // 0x40 marks the rows as interlaced. The 8 is the minimum LZW code size, which makes 256 the
    // clear code and 257 the end code.
    out.append(char(interlaced ? 0x40 : 0)).append(char(8));
    QByteArray data;
    quint32 bits = 0;
    int count = 0, sinceClear = 0;
    // Packs each 9-bit code at bit position `count`, least significant bit first, and emits every
    // whole byte. Leftover bits carry over to the next code.
    auto code = [&](int c) {
        bits |= quint32(c) << count;
        for (count += 9; count >= 8; count -= 8, bits >>= 8)
            data.append(char(bits & 0xff));
    };
    std::vector<int> order;
    // Interlaced order is every 8th row from 0, every 8th from 4, every 4th from 2, then the odd
    // rows; for h = 5 that gives 0, 4, 2, 1, 3. Without interlacing only the first pass, stepping
    // by 1, pushes rows.
    for (auto [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}})
        for (int y = interlaced ? start : 0; y < h; y += interlaced ? step : 1)
            if (interlaced || start == 0) order.push_back(y);
    // The stream opens with a clear code so that decoding starts from an empty table.
    code(256);
    for (int y : order)
        for (int x = 0; x < w; ++x) {
            // Each literal after the first adds a table entry. Clearing every 253 pixels keeps the
            // table below 512 entries, the point at which codes would widen to 10 bits, so 9-bit
            // codes stay valid.
            if (++sinceClear == 254) code(256), sinceClear = 0;
            code(indexed.constScanLine(y)[x]);
        }
    code(257);
    // Flushes the final partial byte, whose upper bits are zero.
    if (count > 0) data.append(char(bits & 0xff));
    // Image data goes out as sub-blocks of at most 255 bytes, each preceded by its length.
    for (qsizetype i = 0; i < data.size(); i += 255) {
        const QByteArray block = data.mid(i, 255);
        out.append(char(block.size())).append(block);
    }
    // A zero-length block ends the image data, and ';' ends the file.
    out.append('\0').append(';');
    return out;
}

// An RLE8 bitmap: two runs a row, a delta that skips rows and an early end, which leave palette entry 0.
QByteArray rle8Bmp(int w, int h) {
    QByteArray pixels;
    for (int y = 0; y < h; ++y) {
        // The escape 0,2 with dx 0 and dy 5 moves five rows down. Adding 4 here plus the loop's
        // ++y skips the same five rows, so the writer stays in step with the decoder.
        if (y == h / 3) {
            pixels.append('\0').append('\2').append('\0').append('\5'); // five rows down
            y += 4;
            continue;
        }
        // The end-of-bitmap escape comes six rows early, so those rows, like the skipped ones,
        // keep palette entry 0.
        if (y == h - 6) break;
        for (int x = 0, colour = y % 7; x < w; colour = (colour + 3) % 16) {
            // Runs are 37 to 86 pixels long, and the last run in a row is cut to what is left of
            // the width. Colours step by 3 through the 16 palette entries.
            const int n = std::min(w - x, 37 + y % 50);
            pixels.append(char(n)).append(char(colour));
            x += n;
        }
        // End-of-line escape after each row.
        pixels.append('\0').append('\0');
    }
    pixels.append('\0').append('\1');
    QByteArray out("BM");
    auto le32 = [&](quint32 v) {
        for (int i = 0; i < 4; ++i)
            out.append(char(v >> (8 * i) & 0xff));
    };
    // File header (14) plus BITMAPINFOHEADER (40) plus 16 four-byte palette entries, so the pixels
    // start at offset 118.
    const int offset = 14 + 40 + 16 * 4;
    le32(quint32(offset + pixels.size())), le32(0), le32(offset);
    le32(40), le32(quint32(w)), le32(quint32(h));
    // One plane at 8 bits per pixel.
    out.append('\1').append('\0').append('\x08').append('\0');
    // Compression 1 is RLE8. Then come the compressed size, horizontal and vertical resolution, 16
    // colours used, and 0 important colours.
    le32(1), le32(quint32(pixels.size())), le32(2835), le32(2835), le32(16), le32(0);
    for (int i = 0; i < 16; ++i)
        le32(quint32(qRgb(i * 16, 255 - i * 12, (i * 40) % 256) & 0xffffff));
    return out + pixels;
}

struct StreamCase {
    const char* name;
    const char* ext;
    int width, height;
    // Takes the scene picture and returns the file bytes; the bitmap RLE maker ignores the pixels
    // and uses only the size.
    QByteArray (*make)(const QImage&);
    // PlatformBitmap cases decode the reference through bmp::decodeNative, and the rest through
    // the codec chosen by file name.
    ip::ThumbnailSource source = ip::ThumbnailSource::ByName;
    // A JPEG is reduced by its DCT, not averaged from its pixels: near, not equal.
    int tolerance = 2;
};

class Streamed : public Files, public testing::WithParamInterface<StreamCase> {};

// Every pixel of the cell within two levels of the whole picture scaled to the cell, as thumbnails were made
// before they were reduced while read.
TEST_P(Streamed, MatchesTheWholePictureScaledToTheCell) {
    const StreamCase& c = GetParam();
    const QImage source = scene(c.width, c.height);
    const QByteArray bytes = c.make(source);
    ASSERT_FALSE(bytes.isEmpty());
    const QString path = write(QStringLiteral("pic") + QString::fromLatin1(c.ext), bytes);
    const auto span =
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size()));
    // The reference decodes the whole file in one go, then toCell scales it to the cell; the
    // streamed result must come out the same.
    const ip::Decoded whole = c.source == ip::ThumbnailSource::PlatformBitmap
                                  ? ip::bmp::decodeNative(span)
                                  : ip::codecForFileName(path)->decode(span, {});
    ASSERT_FALSE(whole.image.isNull()) << qPrintable(whole.error);
    const QImage expected = ip::toCell(whole.image, kCell);
    const ip::Thumbnail streamed = ip::makeThumbnail(path, c.source, kCell);
    ASSERT_EQ(streamed.image.size(), kCell);
    EXPECT_TRUE(streamed.error.isEmpty());
    EXPECT_EQ(streamed.fileWidth, whole.fileWidth);
    EXPECT_EQ(streamed.fileHeight, whole.fileHeight);
    int worst = 0;
    QPoint at;
    for (int y = 0; y < kCell.height(); ++y)
        for (int x = 0; x < kCell.width(); ++x) {
            const QRgb a = streamed.image.pixel(x, y), b = expected.pixel(x, y);
            // The difference at a pixel is the largest of its three channel differences. The first
            // pixel with the worst difference is kept for the failure message.
            const int d = std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                    std::abs(qBlue(a) - qBlue(b))});
            if (d > worst) worst = d, at = QPoint(x, y);
        }
    EXPECT_LE(worst, c.tolerance) << "at " << at.x() << "," << at.y();
}

QByteArray bmp8(const QImage& i) {
    return encode(".BMP", i, 8);
}
// The RLE maker only needs the size: 700 by 500 for the case that uses it.
QByteArray bmpRle(const QImage& i) {
    return rle8Bmp(i.width(), i.height());
}
QByteArray gif(const QImage& i) {
    return gifOf(i, false);
}
QByteArray gifInterlaced(const QImage& i) {
    return gifOf(i, true);
}
QByteArray pcx24(const QImage& i) {
    return encode(".PCX", i);
}
QByteArray pcx8(const QImage& i) {
    return encode(".PCX", i, 8);
}
QByteArray tiff24(const QImage& i) {
    return encode(".TIF", i);
}
QByteArray tiff8(const QImage& i) {
    return encode(".TIF", i, 8);
}
QByteArray tiff16(const QImage& i) {
    return sixteenBit(i, "tiff");
}
QByteArray png24(const QImage& i) {
    return encode(".PNG", i);
}
QByteArray png16(const QImage& i) {
    return sixteenBit(i, "png");
}
QByteArray png8(const QImage& i) {
    return encode(".PNG", i, 8);
}
QByteArray jpeg(const QImage& i) {
    return encode(".JPG", i);
}

// Degenerate shapes such as 1×3000, 3000×1 and 3×2 check that reduction while reading copes with a
// dimension smaller than the cell.
INSTANTIATE_TEST_SUITE_P(
    Table, Streamed,
    testing::Values(
        StreamCase{"Bmp24", ".bmp", 1203, 801, [](const QImage& i) { return encode(".BMP", i); }},
        StreamCase{"Bmp24Platform", ".bmp", 1203, 801, [](const QImage& i) { return encode(".BMP", i); },
                   ip::ThumbnailSource::PlatformBitmap},
        StreamCase{"Bmp8PalettePlatform", ".bmp", 900, 700, bmp8, ip::ThumbnailSource::PlatformBitmap},
        StreamCase{"BmpRle8Platform", ".bmp", 700, 500, bmpRle, ip::ThumbnailSource::PlatformBitmap},
        StreamCase{"BmpTall1xN", ".bmp", 1, 3000, [](const QImage& i) { return encode(".BMP", i); }},
        StreamCase{"Gif", ".gif", 900, 600, gif},
        StreamCase{"GifInterlaced", ".gif", 901, 603, gifInterlaced},
        StreamCase{"GifWideNx1", ".gif", 3000, 1, gif}, StreamCase{"Pcx24", ".pcx", 1001, 757, pcx24},
        StreamCase{"Pcx8Palette", ".pcx", 800, 600, pcx8}, StreamCase{"PcxTall1xN", ".pcx", 1, 2500, pcx24},
        StreamCase{"Tiff24", ".tif", 1200, 900, tiff24}, StreamCase{"Tiff8Palette", ".tif", 800, 600, tiff8},
        StreamCase{"Tiff16", ".tif", 1500, 1000, tiff16}, StreamCase{"TiffWideNx1", ".tif", 2800, 1, tiff24},
        StreamCase{"Png24", ".png", 1300, 900, png24}, StreamCase{"Png16", ".png", 1000, 700, png16},
        StreamCase{"Png8Palette", ".png", 800, 600, png8},
        StreamCase{"PngInterlaced", ".png", 1111, 777, interlacedPng},
        StreamCase{"PngInterlacedTall1xN", ".png", 1, 2000, interlacedPng},
        StreamCase{"PngInterlacedTiny", ".png", 3, 2, interlacedPng},
        StreamCase{"Jpeg", ".jpg", 1600, 1200, jpeg, ip::ThumbnailSource::ByName, 4}),
    [](const auto& info) { return std::string(info.param.name); });

// An uncompressed 8-bit RGB TIFF of `pages` directories, one strip each; every page after the first is
// marked as a reduced-resolution copy (NewSubfileType 1).
QByteArray tiffWithPreviews(const std::vector<QImage>& pages) {
    // The four zero bytes after the header are the first directory's offset, patched once that
    // directory's position is known.
    QByteArray out("II*\0\0\0\0\0", 8);
    auto le16 = [](QByteArray& b, int v) { b.append(char(v & 0xff)).append(char(v >> 8 & 0xff)); };
    auto le32 = [&](QByteArray& b, quint32 v) { le16(b, int(v & 0xffff)), le16(b, int(v >> 16)); };
    auto patch32 = [](QByteArray& b, qsizetype at, quint32 v) {
        for (int i = 0; i < 4; ++i)
            b[at + i] = char(v >> (8 * i) & 0xff);
    };
    // Each pass patches the 4 bytes at `link` with the offset of the directory it is about to
    // write, which chains the pages in order.
    qsizetype link = 4; // where the offset of the next directory goes
    for (std::size_t n = 0; n < pages.size(); ++n) {
        const QImage& page = pages[n];
        // The strip starts where the output currently ends. For a 1200 by 900 page that is offset
        // 8, and the strip runs 3,240,000 bytes.
        const quint32 pixels = quint32(out.size());
        for (int y = 0; y < page.height(); ++y)
            for (int x = 0; x < page.width(); ++x) {
                const QRgb c = page.pixel(x, y);
                out.append(char(qRed(c))).append(char(qGreen(c))).append(char(qBlue(c)));
            }
        // Keeps the BitsPerSample array and the directory at even offsets, which TIFF requires for
        // offsets.
        if (out.size() % 2) out.append('\0');
        // BitsPerSample has three values, too many for the 4-byte value field, so it is stored
        // here and tag 258 points to it.
        const quint32 bps = quint32(out.size());
        le16(out, 8), le16(out, 8), le16(out, 8);
        patch32(out, link, quint32(out.size()));
        // The tags, in the ascending order TIFF directories require, are NewSubfileType (1 for
        // every page after the first), width, length, BitsPerSample, compression 1 (none),
        // photometric 2 (RGB), strip offset, 3 samples per pixel, one strip covering all rows, and
        // the strip byte count.
        const std::vector<std::array<quint32, 3>> tags = {{254, 4, n ? 1u : 0u},
                                                          {256, 4, quint32(page.width())},
                                                          {257, 4, quint32(page.height())},
                                                          {258, 3, 0},
                                                          {259, 3, 1},
                                                          {262, 3, 2},
                                                          {273, 4, pixels},
                                                          {277, 3, 3},
                                                          {278, 4, quint32(page.height())},
                                                          {279, 4, quint32(page.width() * page.height() * 3)},
                                                          {284, 3, 1}};
        le16(out, int(tags.size()));
        for (const auto& [tag, type, value] : tags) {
            le16(out, int(tag)), le16(out, int(type));
            // A count of 3 for BitsPerSample and 1 for every other tag.
            le32(out, tag == 258 ? 3 : 1);
            if (tag == 258)
                le32(out, bps);
            else if (type == 3)
                le16(out, int(value)), le16(out, 0);
            else
                le32(out, value);
        }
        // Remembers where this directory's next-offset lives. It stays 0, ending the chain, unless
        // another page follows and patches it.
        link = out.size();
        le32(out, 0);
    }
    return out;
}

struct PreviewCase {
    const char* name;
    int width, height; // of the reduced copy
    bool used;
};
class TiffPreview : public Files, public testing::WithParamInterface<PreviewCase> {};

// A TIFF's own reduced copy stands for the picture when it is large enough and shows the same frame; the
// cell still gives the picture's size.
TEST_P(TiffPreview, ReducedCopyServesOnlyWhenLargeEnoughAndSameAspect) {
    const PreviewCase& c = GetParam();
    // The full page is red and the reduced copy blue, so the colour at the cell's centre shows
    // which one the thumbnail was made from.
    QImage red(1200, 900, QImage::Format_RGB32), blue(c.width, c.height, QImage::Format_RGB32);
    red.fill(qRgb(230, 0, 0));
    blue.fill(qRgb(0, 0, 230));
    const QString path = write(QStringLiteral("pages.tif"), tiffWithPreviews({red, blue}));
    const ip::Thumbnail t = ip::makeThumbnail(path, ip::ThumbnailSource::ByName, kCell);
    ASSERT_EQ(t.image.size(), kCell);
    EXPECT_EQ(qBlue(t.image.pixel(38, 35)) > 200, c.used);
    EXPECT_EQ(qRed(t.image.pixel(38, 35)) > 200, !c.used);
    // Even when the blue copy is used, the size reported is the full page's 1200 by 900.
    EXPECT_EQ(t.fileWidth, 1200);
    EXPECT_EQ(t.fileHeight, 900);
}

INSTANTIATE_TEST_SUITE_P(Table, TiffPreview,
                         testing::Values(PreviewCase{"LargeSameAspect", 400, 300, true},
                                         PreviewCase{"SmallerThanTheCacheEntry", 200, 150, false},
                                         PreviewCase{"OtherAspect", 400, 200, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Files, PngWithAlphaIsCompositedOntoWhite) {
    QImage image(400, 300, QImage::Format_ARGB32);
    // Every pixel is fully transparent, so the thumbnail shows only the colour it is composited
    // onto.
    image.fill(qRgba(0, 0, 0, 0));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(image.save(&buffer, "PNG"));
    const ip::Thumbnail thumbnail =
        ip::makeThumbnail(write(QStringLiteral("clear.png"), bytes), ip::ThumbnailSource::ByName, kCell);
    ASSERT_FALSE(thumbnail.image.isNull());
    EXPECT_EQ(thumbnail.image.pixel(30, 30), qRgb(255, 255, 255));
}

struct ExifCase {
    const char* name;
    int width, height; // of the embedded thumbnail
    bool used;
};
class Exif : public Files, public testing::WithParamInterface<ExifCase> {};

TEST_P(Exif, EmbeddedThumbnailServesOnlyWhenLargeEnoughAndSameAspect) {
    const ExifCase& c = GetParam();
    // Red main picture and blue embedded thumbnail, as in the TIFF preview test: the centre pixel
    // tells which one was used.
    QImage red(1600, 1200, QImage::Format_RGB32), blue(c.width, c.height, QImage::Format_RGB32);
    red.fill(qRgb(230, 0, 0));
    blue.fill(qRgb(0, 0, 230));
    const QString path =
        write(QStringLiteral("exif.jpg"), withExifThumbnail(encode(".JPG", red), encode(".JPG", blue)));
    const QImage thumbnail = ip::makeThumbnail(path, ip::ThumbnailSource::ByName, kCell).image;
    ASSERT_EQ(thumbnail.size(), kCell);
    EXPECT_EQ(qBlue(thumbnail.pixel(38, 35)) > 200, c.used);
    EXPECT_EQ(qRed(thumbnail.pixel(38, 35)) > 200, !c.used);
}

INSTANTIATE_TEST_SUITE_P(Table, Exif,
                         testing::Values(ExifCase{"LargeSameAspect", 320, 240, true},
                                         ExifCase{"TooSmall", 160, 120, false},
                                         ExifCase{"OtherAspect", 320, 180, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Files, BrokenExifPointersFallBackToThePicture) {
    QImage red(400, 300, QImage::Format_RGB32);
    red.fill(qRgb(230, 0, 0));
    // IFD1 claims a 3000-byte JPEG at offset 44, but those bytes are all 0xAB and not a picture,
    // so the thumbnail must come from the red main image.
    QByteArray bytes = withExifThumbnail(encode(".JPG", red), QByteArray(3000, '\xAB'));
    const QImage thumbnail =
        ip::makeThumbnail(write(QStringLiteral("bad.jpg"), bytes), ip::ThumbnailSource::ByName, kCell).image;
    ASSERT_EQ(thumbnail.size(), kCell);
    EXPECT_GT(qRed(thumbnail.pixel(38, 35)), 200);
}

TEST_F(Files, PlatformBitmapRefusalsCarryTheReadersMessage) {
    // Starts with "BM" but is far too short to be a bitmap. The reader's own message must reach
    // the caller unchanged.
    const QString bad = write(QStringLiteral("bad.bmp"), "BM not a bitmap");
    EXPECT_EQ(ip::makeThumbnail(bad, ip::ThumbnailSource::PlatformBitmap, kCell).error,
              QStringLiteral("Bitmap image is not valid"));
    const QString missing = dir_.filePath(QStringLiteral("missing.bmp"));
    // For a file that does not exist, the message names the path.
    EXPECT_EQ(ip::makeThumbnail(missing, ip::ThumbnailSource::PlatformBitmap, kCell).error,
              QStringLiteral("Cannot open file %1").arg(missing));
    const ip::Thumbnail good =
        ip::makeThumbnail(write(QStringLiteral("good.bmp"), encode(".BMP", quadrants(200, 100))),
                          ip::ThumbnailSource::PlatformBitmap, kCell);
    EXPECT_TRUE(good.error.isEmpty());
    expectQuadrants(good.image, 2);
}

TEST_F(Files, AChangedFileGetsANewKey) {
    const QString path = write(QStringLiteral("a.png"), encode(".PNG", quadrants(50, 50)));
    const ip::ThumbnailKey before = ip::ThumbnailKey::of(path, ip::ThumbnailSource::ByName);
    // A short pause so the second write can carry a different modification time; the size differs
    // as well, 60 by 50 against 50 by 50.
    QThread::msleep(20);
    write(QStringLiteral("a.png"), encode(".PNG", quadrants(60, 50)));
    const ip::ThumbnailKey after = ip::ThumbnailKey::of(path, ip::ThumbnailSource::ByName);
    EXPECT_NE(before.id(), after.id());
    // The same file read through another source must not share a key.
    EXPECT_NE(before.id(), ip::ThumbnailKey::of(path, ip::ThumbnailSource::PlatformBitmap).id());
    // A folder gets -1 as its size in the key.
    EXPECT_EQ(ip::ThumbnailKey::of(dir_.path(), ip::ThumbnailSource::ByName).size, -1); // a folder
}

class Loader : public Files {
protected:
    void SetUp() override {
        // Large enough that a worker needs a few milliseconds per file.
        const QByteArray png = encode(".PNG", quadrants(2000, 1500));
        for (int i = 0; i < 40; ++i)
            keys_.push_back(ip::ThumbnailKey::of(write(QStringLiteral("f%1.png").arg(i), png),
                                                 ip::ThumbnailSource::ByName));
    }
    // Keys for f0.png to f39.png, in order.
    std::vector<ip::ThumbnailKey> keys_;
};

TEST_F(Loader, DeliversThroughTheEventLoopAndCaches) {
    // Only the cell size is given here; the cache bound and the worker count are left at the
    // loader's own defaults.
    ip::ThumbnailLoader loader(kCell);
    QStringList delivered;
    // ready arrives through the event loop, carrying the id of the thumbnail now cached.
    QObject::connect(&loader, &ip::ThumbnailLoader::ready, [&](const QString& id) { delivered << id; });
    loader.schedule({keys_.begin(), keys_.begin() + 5});
    // waitIdle returns only once every scheduled thumbnail has been delivered, so the count can be
    // checked straight after.
    loader.waitIdle();
    EXPECT_EQ(delivered.size(), 5);
    for (int i = 0; i < 5; ++i) {
        ASSERT_NE(loader.cached(keys_[i]), nullptr);
        expectQuadrants(loader.cached(keys_[i])->image, 2);
    }
    // Already cached: nothing is decoded or delivered again.
    loader.schedule({keys_.begin(), keys_.begin() + 5});
    loader.waitIdle();
    EXPECT_EQ(delivered.size(), 5);
}

TEST_F(Loader, RescheduleDropsWorkNotStarted) {
    // Cache bound of 64 << 20 = 67,108,864 bytes and two workers.
    ip::ThumbnailLoader loader(kCell, 64 << 20, 2);
    loader.schedule(keys_);
    // Scheduling again replaces the waiting list, so the first call's files that no worker has
    // started are dropped.
    loader.schedule({keys_.back()});
    loader.waitIdle();
    // What the two workers had started before the second call, plus the one asked for now: a handful at
    // most (this thread may be held up between the calls on a busy machine), never the forty first asked.
    EXPECT_LE(loader.cacheCount(), 10);
    EXPECT_NE(loader.cached(keys_.back()), nullptr);
}

TEST_F(Loader, CacheStaysWithinItsBytes) {
    // Ten entries' worth: 76 × 71 × 4 = 21,584 pixel bytes plus 512 more each, so 220,960 bytes.
    // The forty thumbnails cannot all fit.
    const qint64 bound = 10 * (76 * 71 * 4 + 512);
    ip::ThumbnailLoader loader(kCell, bound);
    loader.schedule(keys_);
    loader.waitIdle();
    EXPECT_LE(loader.cacheBytes(), bound);
    // Eviction must still keep a useful number of entries under the bound, not empty the cache.
    EXPECT_GE(loader.cacheCount(), 5);
}

TEST_F(Loader, DestroyedWhileBusyStopsPromptly) {
    for (int round = 0; round < 5; ++round) {
        auto loader = std::make_unique<ip::ThumbnailLoader>(kCell);
        loader->schedule(keys_);
        // Waits 0, 3, 6, 9 and 12 ms over the rounds, so the loader is destroyed at different
        // stages of its work.
        QThread::msleep(round * 3);
        loader.reset(); // joins the workers; undelivered results die with it
    }
    // Runs any events posted by workers before the loader was destroyed. The loader is gone by
    // now, so none of them may reach it.
    QCoreApplication::processEvents(); // nothing posted to a dead loader may run
}

int main(int argc, char** argv) {
    // The loader delivers through the event loop, which needs an application object.
    QCoreApplication app(argc, argv);
    // The loaders here keep thumbnails for the desktop: in a folder of this run's own, never the user's.
    QTemporaryDir cache;
    // Set before any test runs, and the temporary folder lives until main returns, so every
    // loader's thumbnail cache goes under it.
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cache.path()));
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
