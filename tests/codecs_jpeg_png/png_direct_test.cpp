// The direct PNG reader against the libpng reader: the same pixels, sizes and messages for every colour type,
// bit depth, filter, transparency and interlacing, for every PNG of the shared corpus, and for damaged files.
#include "core/codecs/png_read.h"
#include "helpers.h"

#include <QDirIterator>
#include <QFile>
#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <gtest/gtest.h>
#include <png.h>
#include <random>

using namespace testing_jp;

namespace {

struct Case {
    const char* name;
    int colorType;
    int bitDepth;
    int filters; // PNG_FILTER_* mask for libpng's writer
    bool interlaced = false;
    bool transparency = false; // tRNS: a colour key, or palette alpha
    int paletteSize = 256;
    bool direct = true; // the direct reader takes it
};

void appendBytes(png_structp png, png_bytep data, png_size_t length) {
    static_cast<QByteArray*>(png_get_io_ptr(png))
        ->append(reinterpret_cast<const char*>(data), qsizetype(length));
}

int channelsOf(int colorType) {
    switch (colorType) {
    case PNG_COLOR_TYPE_RGB:
        return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA:
        return 4;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        return 2;
    default:
        return 1;
    }
}

// A file written by libpng: random samples (every filter's arithmetic wraps somewhere), with runs of one
// value so that colour keys and repeated rows occur too.
QByteArray writeCase(const Case& c, int width, int height, unsigned seed) {
    std::mt19937 random(seed);
    const int channels = channelsOf(c.colorType);
    const int maxSample = c.colorType == PNG_COLOR_TYPE_PALETTE ? c.paletteSize - 1 : (1 << c.bitDepth) - 1;
    const std::size_t rowBytes = (std::size_t(width) * channels * c.bitDepth + 7) / 8;
    std::vector<std::vector<png_byte>> rows(std::size_t(height), std::vector<png_byte>(rowBytes, 0));
    for (int y = 0; y < height; ++y) {
        int sample = 0;
        for (int i = 0; i < width * channels; ++i) {
            if (random() % 4) sample = int(random() % unsigned(maxSample + 1));
            png_byte* row = rows[std::size_t(y)].data();
            if (c.bitDepth == 16) {
                row[2 * i] = png_byte(sample >> 8);
                row[2 * i + 1] = png_byte(sample);
            } else if (c.bitDepth == 8) {
                row[i] = png_byte(sample);
            } else {
                const int perByte = 8 / c.bitDepth;
                const int shift = 8 - c.bitDepth * (i % perByte + 1);
                row[i / perByte] |= png_byte(sample << shift);
            }
        }
    }

    QByteArray bytes;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &bytes, appendBytes, nullptr);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), c.bitDepth, c.colorType,
                 c.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, c.filters);
    // Small IDAT chunks, so that the stream has to be gathered from many.
    png_set_compression_buffer_size(png, 1000);
    png_color palette[256];
    png_byte alpha[256];
    for (int i = 0; i < 256; ++i) {
        palette[i] = {png_byte(random()), png_byte(random()), png_byte(random())};
        alpha[i] = png_byte(i % 3 == 0 ? 0 : i % 3 == 1 ? 255 : random());
    }
    if (c.colorType == PNG_COLOR_TYPE_PALETTE) png_set_PLTE(png, info, palette, c.paletteSize);
    if (c.transparency) {
        png_color_16 key{};
        key.gray = png_uint_16(maxSample / 2);
        key.red = png_uint_16(maxSample / 3);
        key.green = png_uint_16(maxSample / 4);
        key.blue = png_uint_16(maxSample / 5);
        if (c.colorType == PNG_COLOR_TYPE_PALETTE)
            png_set_tRNS(png, info, alpha, c.paletteSize / 2, nullptr);
        else
            png_set_tRNS(png, info, nullptr, 0, &key);
    }
    png_write_info(png, info);
    std::vector<png_bytep> pointers;
    for (auto& row : rows)
        pointers.push_back(row.data());
    png_write_image(png, pointers.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return bytes;
}

std::span<const std::uint8_t> span(const QByteArray& bytes) {
    return {reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size())};
}

// Everything a reader hands on must agree: pixels, the header's size, the message, the cancel flag.
void expectSameAsLibpng(const QByteArray& bytes, const QString& label) {
    const ip::Decoded ours = pngCodec().decode(span(bytes), {});
    const ip::Decoded reference = ip::png::decodeWithLibpng(span(bytes), {});
    EXPECT_EQ(ours.fileWidth, reference.fileWidth) << qPrintable(label);
    EXPECT_EQ(ours.fileHeight, reference.fileHeight) << qPrintable(label);
    EXPECT_EQ(ours.error, reference.error) << qPrintable(label);
    EXPECT_EQ(ours.cancelled, reference.cancelled) << qPrintable(label);
    ASSERT_EQ(ours.image.isNull(), reference.image.isNull()) << qPrintable(label);
    if (reference.image.isNull()) return;
    EXPECT_EQ(ours.image.format(), reference.image.format()) << qPrintable(label);
    EXPECT_TRUE(ours.image == reference.image) << qPrintable(label);
}

constexpr int kAll = PNG_ALL_FILTERS;

const Case kCases[] = {
    {"rgb8 none", PNG_COLOR_TYPE_RGB, 8, PNG_FILTER_NONE},
    {"rgb8 sub", PNG_COLOR_TYPE_RGB, 8, PNG_FILTER_SUB},
    {"rgb8 up", PNG_COLOR_TYPE_RGB, 8, PNG_FILTER_UP},
    {"rgb8 average", PNG_COLOR_TYPE_RGB, 8, PNG_FILTER_AVG},
    {"rgb8 paeth", PNG_COLOR_TYPE_RGB, 8, PNG_FILTER_PAETH},
    {"rgb8 adaptive", PNG_COLOR_TYPE_RGB, 8, kAll},
    {"rgb8 colour key", PNG_COLOR_TYPE_RGB, 8, kAll, false, true},
    {"rgba8 sub", PNG_COLOR_TYPE_RGB_ALPHA, 8, PNG_FILTER_SUB},
    {"rgba8 average", PNG_COLOR_TYPE_RGB_ALPHA, 8, PNG_FILTER_AVG},
    {"rgba8 paeth", PNG_COLOR_TYPE_RGB_ALPHA, 8, PNG_FILTER_PAETH},
    {"rgba8 adaptive", PNG_COLOR_TYPE_RGB_ALPHA, 8, kAll},
    {"grey8 paeth", PNG_COLOR_TYPE_GRAY, 8, PNG_FILTER_PAETH},
    {"grey8 adaptive", PNG_COLOR_TYPE_GRAY, 8, kAll},
    {"grey8 colour key", PNG_COLOR_TYPE_GRAY, 8, kAll, false, true},
    {"palette8 adaptive", PNG_COLOR_TYPE_PALETTE, 8, kAll},
    {"palette8 alpha", PNG_COLOR_TYPE_PALETTE, 8, kAll, false, true},
    {"palette8 of 7 colours", PNG_COLOR_TYPE_PALETTE, 8, PNG_FILTER_AVG, false, true, 7},
    // The libpng reader's layouts: the codec must hand them over and come back with libpng's pixels.
    {"rgb16", PNG_COLOR_TYPE_RGB, 16, kAll, false, false, 256, false},
    {"rgb16 colour key", PNG_COLOR_TYPE_RGB, 16, kAll, false, true, 256, false},
    {"rgba16", PNG_COLOR_TYPE_RGB_ALPHA, 16, kAll, false, false, 256, false},
    {"grey16", PNG_COLOR_TYPE_GRAY, 16, kAll, false, false, 256, false},
    {"grey1", PNG_COLOR_TYPE_GRAY, 1, kAll, false, false, 256, false},
    {"grey2 colour key", PNG_COLOR_TYPE_GRAY, 2, kAll, false, true, 256, false},
    {"grey4", PNG_COLOR_TYPE_GRAY, 4, kAll, false, false, 256, false},
    {"grey-alpha8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, kAll, false, false, 256, false},
    {"palette1", PNG_COLOR_TYPE_PALETTE, 1, kAll, false, false, 2, false},
    {"palette4 alpha", PNG_COLOR_TYPE_PALETTE, 4, kAll, false, true, 16, false},
    {"grey-alpha8 interlaced", PNG_COLOR_TYPE_GRAY_ALPHA, 8, kAll, true, false, 256, false},
    {"rgb16 interlaced", PNG_COLOR_TYPE_RGB, 16, kAll, true, false, 256, false},
    // Interlaced files the direct reader takes, as passes of scattered pixels.
    {"rgb8 interlaced", PNG_COLOR_TYPE_RGB, 8, kAll, true},
    {"rgba8 interlaced", PNG_COLOR_TYPE_RGB_ALPHA, 8, kAll, true},
    {"palette8 alpha interlaced", PNG_COLOR_TYPE_PALETTE, 8, kAll, true, true},
    {"grey8 colour key interlaced", PNG_COLOR_TYPE_GRAY, 8, kAll, true, true},
};

// Puts every pixel a reader hands over where it belongs in a picture of the background's colour: what the
// browser's reduction is made of, at full size.
class PictureSink final : public ip::RowSink {
public:
    QImage picture;
    int begins = 0;
    bool outside = false; // a pixel handed over outside the picture
    bool begin(int width, int height, QRgb background, QString&) override {
        picture = QImage(width, height, QImage::Format_RGB32);
        picture.fill(background);
        ++begins;
        return true;
    }
    QRgb* rowBuffer(int, int count) override {
        buffer.resize(std::size_t(picture.width()) * std::size_t(count));
        return buffer.data();
    }
    void row(int y, const QRgb* pixels) override {
        pixelsAt(y, 0, 1, picture.width(), reinterpret_cast<const std::uint8_t*>(pixels), 4, true);
    }
    void pixels(int y, int x0, int step, int count, const std::uint8_t* data, int bpp, bool bgr) override {
        pixelsAt(y, x0, step, count, data, bpp, bgr);
    }

private:
    std::vector<QRgb> buffer;
    void pixelsAt(int y, int x0, int step, int count, const std::uint8_t* data, int bpp, bool bgr) {
        if (y < 0 || y >= picture.height() || x0 < 0 || count < 1 ||
            x0 + (count - 1) * step >= picture.width()) {
            outside = true;
            return;
        }
        auto* out = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int i = 0; i < count; ++i, data += bpp)
            out[x0 + i * step] = bgr ? qRgb(data[2], data[1], data[0]) : qRgb(data[0], data[1], data[2]);
    }
};

// A reduction's rows hold the pixels libpng gives the whole picture, whichever way the codec read them.
void expectRowsAsLibpng(const QByteArray& bytes, const QString& label) {
    PictureSink sink;
    ip::DecodeOptions options;
    options.rows = &sink;
    options.reduceFor = QSize(76, 71);
    const ip::Decoded ours = pngCodec().decode(span(bytes), options);
    const ip::Decoded reference = ip::png::decodeWithLibpng(span(bytes), {});
    EXPECT_TRUE(ours.image.isNull()) << qPrintable(label);
    EXPECT_FALSE(sink.outside) << qPrintable(label);
    EXPECT_EQ(ours.fileWidth, reference.fileWidth) << qPrintable(label);
    EXPECT_EQ(ours.fileHeight, reference.fileHeight) << qPrintable(label);
    EXPECT_EQ(ours.error.isEmpty(), reference.error.isEmpty())
        << qPrintable(label) << ": " << qPrintable(ours.error);
    if (reference.image.isNull()) return;
    EXPECT_TRUE(sink.picture == reference.image) << qPrintable(label);
}

TEST(PngDirect, EveryLayoutGivesLibpngsPixels) {
    // Odd sizes: rows whose byte counts are not multiples of any vector width; one wide enough for long rows.
    const QSize sizes[] = {{1, 1}, {37, 23}, {301, 9}};
    unsigned seed = 1;
    for (const Case& c : kCases) {
        for (const QSize size : sizes) {
            const QByteArray bytes = writeCase(c, size.width(), size.height(), seed++);
            const QString label =
                QStringLiteral("%1 at %2x%3").arg(QLatin1String(c.name)).arg(size.width()).arg(size.height());
            ASSERT_FALSE(bytes.isEmpty()) << qPrintable(label);
            ip::Decoded direct;
            EXPECT_EQ(ip::png::decodeDirect(span(bytes), {}, direct), c.direct) << qPrintable(label);
            expectSameAsLibpng(bytes, label);
            PictureSink sink;
            ip::DecodeOptions rows;
            rows.rows = &sink;
            EXPECT_EQ(ip::png::decodeDirect(span(bytes), rows, direct), c.direct) << qPrintable(label);
            expectRowsAsLibpng(bytes, label);
        }
    }
}

// The libpng reader has no second reader to be held against: its pictures are checked against the same
// samples written without interlacing, and, for the opaque layouts, against Qt's own PNG reader (whose
// 16-bit rounding png_set_scale_16 matches). The interlaced files the direct reader takes are held to their
// plain twins too, which catches a pass put in the wrong place by both readers alike.
TEST(PngDirect, PicturesAsTheirPlainTwinAndQtReadThem) {
    const QSize sizes[] = {{1, 1}, {37, 23}, {301, 9}};
    unsigned seed = 700;
    for (const Case& c : kCases) {
        for (const QSize size : sizes) {
            const QString label =
                QStringLiteral("%1 at %2x%3").arg(QLatin1String(c.name)).arg(size.width()).arg(size.height());
            const QByteArray bytes = writeCase(c, size.width(), size.height(), seed);
            const ip::Decoded ours = pngCodec().decode(span(bytes), {});
            EXPECT_TRUE(ours.error.isEmpty()) << qPrintable(label) << ": " << qPrintable(ours.error);
            ASSERT_FALSE(ours.image.isNull()) << qPrintable(label);
            if (c.interlaced) {
                Case plain = c;
                plain.interlaced = false;
                const ip::Decoded twin =
                    pngCodec().decode(span(writeCase(plain, size.width(), size.height(), seed)), {});
                EXPECT_TRUE(ours.image == twin.image) << qPrintable(label);
            }
            const bool opaque = !c.transparency && !(c.colorType & PNG_COLOR_MASK_ALPHA);
            if (!c.direct && opaque) {
                const QImage qt = QImage::fromData(bytes, "PNG").convertToFormat(QImage::Format_RGB32);
                ASSERT_FALSE(qt.isNull()) << qPrintable(label);
                EXPECT_TRUE(ours.image == qt) << qPrintable(label);
            }
            ++seed;
        }
    }
}

// Pictures over 8 MiB take the large-picture allocation, faulted in on another thread as rows are written:
// the layouts that read the row above back from the picture, and the others.
TEST(PngDirect, LargePicturesGiveLibpngsPixels) {
    const char* names[] = {"rgb8 adaptive", "rgb8 colour key", "rgba8 paeth", "grey8 adaptive",
                           "palette8 alpha"};
    unsigned seed = 500;
    for (const Case& c : kCases) {
        if (std::none_of(std::begin(names), std::end(names),
                         [&](const char* n) { return std::strcmp(n, c.name) == 0; }))
            continue;
        const QByteArray bytes = writeCase(c, 1601, 1403, seed++);
        const QString label = QStringLiteral("%1 at 1601x1403").arg(QLatin1String(c.name));
        ip::Decoded direct;
        EXPECT_TRUE(ip::png::decodeDirect(span(bytes), {}, direct)) << qPrintable(label);
        expectSameAsLibpng(bytes, label);
    }
}

TEST(PngDirect, EveryCorpusFileAsLibpngReadsIt) {
    const QString root = QStringLiteral(VIMAR_CORPUS_DIR "/png");
    if (!QFileInfo(root).isDir()) GTEST_SKIP() << "no corpus at " << qPrintable(root);
    int files = 0, direct = 0;
    QDirIterator it(root, {QStringLiteral("*.png"), QStringLiteral("*.PNG")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << qPrintable(path);
        const QByteArray bytes = file.readAll();
        ++files;
        ip::Decoded unused;
        direct += ip::png::decodeDirect(span(bytes), {}, unused);
        expectSameAsLibpng(bytes, path);
        expectRowsAsLibpng(bytes, path);
    }
    EXPECT_GT(files, 100);
    EXPECT_GT(direct, 20); // the direct reader is really the one being compared for many of them
    std::printf("%d corpus PNGs, %d read the direct way\n", files, direct);
}

// A 32 x 16 RGB file written by libpng, for the damage cases below.
QByteArray plainFile() {
    return writeCase({"rgb8", PNG_COLOR_TYPE_RGB, 8, kAll}, 32, 16, 99);
}

// Offset of the first chunk of a type.
qsizetype chunkAt(const QByteArray& bytes, const char* type) {
    return bytes.indexOf(QByteArray(type, 4)) - 4;
}

TEST(PngDirect, DamagedFilesGetLibpngsAnswer) {
    const QByteArray good = plainFile();
    const qsizetype idat = chunkAt(good, "IDAT");
    ASSERT_GT(idat, 0);

    struct Damage {
        const char* name;
        QByteArray bytes;
    };
    QByteArray badCrc = good;
    badCrc[idat + 9] = char(badCrc[idat + 9] ^ 0x40); // a data byte: the CRC no longer matches
    QByteArray truncated = good.left(idat + 8 + 40);
    QByteArray hugeClaim = good;
    hugeClaim[idat] = char(0x7f); // the IDAT claims nearly two gigabytes
    QByteArray noEnd = good.left(good.size() - 12);
    const Damage damages[] = {
        {"bad IDAT CRC", badCrc},
        {"stream cut short", truncated},
        {"huge IDAT length", hugeClaim},
        {"no IEND", noEnd},
    };
    for (const Damage& d : damages) {
        ip::Decoded direct;
        EXPECT_FALSE(ip::png::decodeDirect(span(d.bytes), {}, direct)) << d.name;
        expectSameAsLibpng(d.bytes, QLatin1String(d.name));
        expectRowsAsLibpng(d.bytes, QLatin1String(d.name));
    }
    // The top rows of a cut file survive, as libpng gives them.
    const ip::Decoded cut = pngCodec().decode(span(truncated), {});
    EXPECT_FALSE(cut.error.isEmpty());
    EXPECT_FALSE(cut.image.isNull());
}

// Indices past the palette are found only as the rows are read, after the sink has had some: the libpng
// reader starts the sink again and its pixels are the ones kept, in a picture interlaced or not.
TEST(PngDirect, IndexPastThePaletteReadAgainForASink) {
    for (const bool interlaced : {false, true}) {
        const QByteArray good =
            writeCase({"palette8", PNG_COLOR_TYPE_PALETTE, 8, kAll, interlaced, false, 7}, 40, 30, 11);
        // The same file with a palette of 4 colours: indices 4 to 6 lie past it.
        const qsizetype plte = chunkAt(good, "PLTE");
        ASSERT_GT(plte, 0);
        const QByteArray bytes =
            good.left(plte) + pngChunk("PLTE", good.mid(plte + 8, 12)) + good.mid(plte + 12 + 21);
        PictureSink sink;
        ip::DecodeOptions options;
        options.rows = &sink;
        const ip::Decoded decoded = pngCodec().decode(span(bytes), options);
        EXPECT_TRUE(decoded.error.isEmpty()) << qPrintable(decoded.error);
        EXPECT_EQ(sink.begins, 2) << interlaced; // the direct reader found the index part-way
        expectRowsAsLibpng(bytes, QStringLiteral("palette of 4, interlaced %1").arg(interlaced));
    }
}

TEST(PngDirect, HugeHeaderRefusedBeforeAnyPicture) {
    // 100000 x 100000 pixels declared by an otherwise sound file.
    QByteArray header("\x89PNG\r\n\x1a\n", 8);
    QByteArray ihdr;
    for (quint32 v : {100000u, 100000u}) {
        for (int shift = 24; shift >= 0; shift -= 8)
            ihdr.append(char(v >> shift));
    }
    ihdr.append("\x08\x02\x00\x00\x00", 5);
    const QByteArray bytes = header + pngChunk("IHDR", ihdr) +
                             pngChunk("IDAT", QByteArray("\x78\x9c\x03\x00\x00\x00\x00\x01", 8)) +
                             pngChunk("IEND", {});
    ip::Decoded direct;
    EXPECT_FALSE(ip::png::decodeDirect(span(bytes), {}, direct));
    const ip::Decoded decoded = pngCodec().decode(span(bytes), {});
    EXPECT_TRUE(decoded.image.isNull());
    EXPECT_TRUE(decoded.error.contains(QLatin1String("too large"))) << qPrintable(decoded.error);
}

TEST(PngDirect, CancelKeepsDecodedRowsAndWhitensTheRest) {
    // A small picture and one large enough to be faulted in on another thread.
    for (const QSize size : {QSize(64, 200), QSize(1600, 1400)}) {
        const int width = size.width(), height = size.height();
        const QByteArray bytes = writeCase({"rgb8", PNG_COLOR_TYPE_RGB, 8, kAll}, width, height, 3);
        const ip::Decoded whole = pngCodec().decode(span(bytes), {});
        ip::DecodeOptions options;
        int last = 0;
        options.progress = [&last](int percent) {
            EXPECT_GT(percent, last); // rising, never repeated
            last = percent;
            return percent >= 75; // stop half-way through the rows
        };
        ip::Decoded direct;
        ASSERT_TRUE(ip::png::decodeDirect(span(bytes), options, direct));
        EXPECT_TRUE(direct.cancelled);
        EXPECT_EQ(last, 75);
        ASSERT_EQ(direct.image.size(), size);
        const int kept = height / 2; // rows done when the report of 75 % came
        int wrong = 0;
        for (int y = 0; y < height; ++y) {
            const bool same = std::memcmp(direct.image.constScanLine(y), whole.image.constScanLine(y),
                                          std::size_t(width) * 4) == 0;
            wrong += y < kept ? !same : !rowsAreWhite(direct.image, y, y + 1);
        }
        EXPECT_EQ(wrong, 0) << width << "x" << height;
    }
}

} // namespace
