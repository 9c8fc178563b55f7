// The PNG writer cuts a picture into bands deflated apart and joins them into one zlib stream. Pictures
// tall enough for several bands, at every depth it writes, must come back pixel for pixel from two readers
// (the pack's own and Qt's), with every chunk's CRC and the stream's Adler-32 right, and with the same bytes
// however many threads wrote them.
#include "core/io/codec.h"

#include <QBuffer>
#include <QImage>
#include <QThreadPool>
#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <vector>
#include <zlib.h>

namespace {

const ip::Codec& png() {
    return *ip::codecForExtension(u".PNG");
}

// Noise rows repeated with a period of five rows: deflate finds matches in every band, which must stay
// within their own band, and the rows at a band's top must be filtered against the row above, from the
// band before.
std::uint32_t noiseAt(int x, int y) {
    std::uint32_t state = 977u * std::uint32_t(y % 5) + 2654435761u * std::uint32_t(x) + 1;
    state = state * 1664525u + 1013904223u;
    return state * 1664525u + 1013904223u;
}

QImage repeatingNoise(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            row[x] = 0xff000000u | (noiseAt(x, y) >> 8);
    }
    return image;
}

QImage indexed(int width, int height, int colors) {
    QImage image(width, height, QImage::Format_Indexed8);
    image.setColorCount(colors);
    for (int i = 0; i < colors; ++i)
        image.setColor(i, 0xff000000u | noiseAt(i, 7) >> 8);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.scanLine(y)[x] = uchar((noiseAt(x, y) >> 24) % colors);
    return image;
}

QImage mono(int width, int height) {
    QImage image(width, height, QImage::Format_Mono);
    image.setColorTable({qRgb(10, 20, 30), qRgb(250, 240, 200)});
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, ((x / 3 + y % 7) % 5) < 2);
    return image;
}

QByteArray encode(const QImage& image, int bits, QString* error = nullptr, ip::ProgressFn progress = {}) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    ip::EncodeOptions options;
    options.bits = bits;
    options.progress = std::move(progress);
    const QString message = png().encode(image, buffer, options);
    if (error) *error = message;
    return bytes;
}

std::uint32_t bigEndian(const QByteArray& b, qsizetype at) {
    return std::uint32_t(uchar(b[at])) << 24 | std::uint32_t(uchar(b[at + 1])) << 16 |
           std::uint32_t(uchar(b[at + 2])) << 8 | uchar(b[at + 3]);
}

struct Parsed {
    QByteArray ihdr;
    int idatChunks = 0;
    QByteArray zlibStream; // every IDAT's data, joined
    bool crcsHold = true;
    bool endsWithIend = false;
};

Parsed parse(const QByteArray& file) {
    Parsed p;
    qsizetype at = 8;
    while (at + 12 <= file.size()) {
        const qsizetype length = bigEndian(file, at);
        const QByteArray type = file.mid(at + 4, 4);
        const QByteArray data = file.mid(at + 8, length);
        const uLong crc =
            crc32(0, reinterpret_cast<const Bytef*>(file.constData() + at + 4), uInt(length + 4));
        p.crcsHold = p.crcsHold && crc == bigEndian(file, at + 8 + length);
        if (type == "IHDR") p.ihdr = data;
        if (type == "IDAT") {
            ++p.idatChunks;
            p.zlibStream += data;
        }
        p.endsWithIend = type == "IEND" && at + 12 + length == file.size();
        at += 12 + length;
    }
    return p;
}

// zlib's own inflater: fails on a wrong Adler-32 or on bytes after the end of the stream.
bool inflatesTo(const QByteArray& stream, std::size_t expectedSize) {
    std::vector<Bytef> out(expectedSize + 1);
    uLongf outSize = uLongf(out.size());
    uLong inSize = uLong(stream.size());
    const int rc =
        uncompress2(out.data(), &outSize, reinterpret_cast<const Bytef*>(stream.constData()), &inSize);
    return rc == Z_OK && outSize == expectedSize && inSize == uLong(stream.size());
}

struct BandCase {
    const char* name;
    QImage (*make)();
    int bits;
    int colorType;
    std::size_t rowBytes; // without the filter byte
};

// Each picture holds about three megabytes of rows or more: several bands.
const BandCase kCases[] = {
    {"rgb", [] { return repeatingNoise(701, 1500); }, 24, 2, 701 * 3},
    {"palette8", [] { return indexed(3003, 1000, 256); }, 8, 3, 3003},
    {"palette4_odd_width", [] { return indexed(6001, 1100, 16); }, 4, 3, 3001},
    {"mono_odd_width", [] { return mono(24003, 1100); }, 1, 3, 3001},
};

class PngBands : public testing::TestWithParam<BandCase> {};

TEST_P(PngBands, ComeBackPixelForPixelFromTwoReaders) {
    const BandCase& c = GetParam();
    const QImage source = c.make();
    QString error;
    const QByteArray file = encode(source, c.bits, &error);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();

    const Parsed p = parse(file);
    ASSERT_EQ(p.ihdr.size(), 13);
    EXPECT_EQ(uchar(p.ihdr[8]), c.bits == 24 ? 8 : c.bits);
    EXPECT_EQ(uchar(p.ihdr[9]), c.colorType);
    EXPECT_EQ(uchar(p.ihdr[12]), 0) << "interlaced";
    EXPECT_TRUE(p.crcsHold);
    EXPECT_TRUE(p.endsWithIend);
    EXPECT_GE(p.idatChunks, 3) << "the picture should span several bands";
    EXPECT_TRUE(inflatesTo(p.zlibStream, std::size_t(source.height()) * (c.rowBytes + 1)));

    const QImage expected = source.convertToFormat(QImage::Format_RGB32);
    const ip::Decoded ours =
        png().decode({reinterpret_cast<const std::uint8_t*>(file.constData()), std::size_t(file.size())}, {});
    EXPECT_TRUE(ours.error.isEmpty()) << ours.error.toStdString();
    EXPECT_TRUE(ours.image.convertToFormat(QImage::Format_RGB32) == expected);
    const QImage qt = QImage::fromData(file, "PNG");
    ASSERT_FALSE(qt.isNull());
    EXPECT_TRUE(qt.convertToFormat(QImage::Format_RGB32) == expected);
}

TEST_P(PngBands, BytesDoNotDependOnTheThreads) {
    const BandCase& c = GetParam();
    const QImage source = c.make();
    QThreadPool* pool = QThreadPool::globalInstance();
    const int threads = pool->maxThreadCount();
    pool->setMaxThreadCount(1); // the caller alone
    const QByteArray alone = encode(source, c.bits);
    pool->setMaxThreadCount(4);
    const QByteArray shared = encode(source, c.bits);
    pool->setMaxThreadCount(threads);
    ASSERT_FALSE(alone.isEmpty());
    EXPECT_TRUE(alone == shared);
}

INSTANTIATE_TEST_SUITE_P(Depths, PngBands, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// libpng's rule for a row, written out on its own: the filter among None, Sub, Up, Average and
// Paeth whose residuals, read as signed bytes, have the smallest sum of magnitudes; the first on a tie. The
// row as the file stores it: that filter's number, then its residuals.
std::vector<std::uint8_t> libpngsRow(const std::vector<std::uint8_t>& row,
                                     const std::vector<std::uint8_t>& above) {
    const std::size_t n = row.size();
    std::vector<std::uint8_t> residuals[5];
    long long sums[5] = {};
    for (std::size_t i = 0; i < n; ++i) {
        const int x = row[i], a = i >= 3 ? row[i - 3] : 0, b = above[i], c = i >= 3 ? above[i - 3] : 0;
        const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
        const int paeth = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
        const int values[5] = {x, x - a, x - b, x - (a + b) / 2, x - paeth};
        for (int f = 0; f < 5; ++f) {
            residuals[f].push_back(std::uint8_t(values[f]));
            sums[f] += std::abs(int(std::int8_t(values[f])));
        }
    }
    const int best = int(std::min_element(sums, sums + 5) - sums);
    std::vector<std::uint8_t> stored{std::uint8_t(best)};
    stored.insert(stored.end(), residuals[best].begin(), residuals[best].end());
    return stored;
}

// Each row is filtered as libpng filters it, so that the file is no larger for the choice: rows of noise, of
// flat colour (ties between filters), of steep ramps (residuals past 127, read as negative), of a slope
// that Average predicts best from an odd sum of neighbours (where its rounding down shows), across the
// picture and down it, at a width whose rows end in part of a 16-byte block.
TEST(PngFilters, EachRowIsFilteredAsLibpngFiltersIt) {
    const int width = 701, height = 70;
    QImage source(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(source.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const std::uint32_t noise = noiseAt(x, y) >> 8;
            // Up and down, without wrapping: where it rises, Average predicts it exactly from an odd sum.
            const int slope = 20 + (x % 400 < 200 ? x % 400 : 400 - x % 400);
            switch (y % 7) {
            case 0:
                row[x] = 0xff000000u | noise;
                break;
            case 1:
                row[x] = qRgb(200, 200, 200);
                break;
            case 2:
                row[x] = qRgb(x * 131 % 256, x % 2 ? 255 : 0, (x * 7 + y) % 256);
                break;
            case 3:
                row[x] = qRgb(y * 40 % 256, 255 - y * 40 % 256, x / 3 % 256);
                break;
            case 4:
                row[x] = x % 50 < 25 ? 0xff000000u | noise : qRgb(0, 128, 255);
                break;
            case 5:
                row[x] = qRgb((x + y) % 256, (x * 3 + y * 5) % 256, noise & 0xff);
                break;
            default:
                row[x] = qRgb(slope, slope + 10, slope + 20);
                break;
            }
        }
    }
    // Above each slope row, the same slope 2 higher.
    for (int y = 6; y < height; y += 7) {
        const auto* slope = reinterpret_cast<const QRgb*>(source.constScanLine(y));
        auto* above = reinterpret_cast<QRgb*>(source.scanLine(y - 1));
        for (int x = 0; x < width; ++x)
            above[x] = qRgb(qRed(slope[x]) + 2, qGreen(slope[x]) + 2, qBlue(slope[x]) + 2);
    }
    const QByteArray file = encode(source, 24);
    const Parsed p = parse(file);
    const std::size_t stride = std::size_t(width) * 3 + 1;
    std::vector<Bytef> filtered(stride * height);
    uLongf size = uLongf(filtered.size());
    ASSERT_EQ(uncompress(filtered.data(), &size, reinterpret_cast<const Bytef*>(p.zlibStream.constData()),
                         uLong(p.zlibStream.size())),
              Z_OK);
    std::vector<std::uint8_t> above(stride - 1, 0), row(stride - 1);
    int averaged = 0;
    for (int y = 0; y < height; ++y) {
        const auto* pixels = reinterpret_cast<const QRgb*>(source.constScanLine(y));
        for (int x = 0; x < width; ++x) {
            row[3 * x] = std::uint8_t(qRed(pixels[x]));
            row[3 * x + 1] = std::uint8_t(qGreen(pixels[x]));
            row[3 * x + 2] = std::uint8_t(qBlue(pixels[x]));
        }
        const std::vector<std::uint8_t> expected = libpngsRow(row, above);
        averaged += expected[0] == 3;
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), filtered.begin() + y * stride))
            << "row " << y << ": filter " << int(filtered[y * stride]) << ", libpng's " << int(expected[0]);
        above = row;
    }
    EXPECT_GT(averaged, 0) << "no row where Average wins";
}

// Pictures on which libdeflate's lazy search in bands alone comes out larger than libpng: faint noise
// repeating every five rows (each band's first rows cannot reach back into the band before) and a random
// walk (chance short matches that cost more than their literals).
QImage faintNoise(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::uint32_t n = noiseAt(x, y * 7 + 3);
            image.setPixel(x, y, qRgb(120 + int(n & 7), 120 + int(n >> 8 & 7), 120 + int(n >> 16 & 7)));
        }
    return image;
}

QImage randomWalk(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    int r = 128, g = 128, b = 128;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::uint32_t n = noiseAt(x, y * 7 + 3);
            r = std::clamp(r + int(n % 9) - 4, 0, 255);
            g = std::clamp(g + int(n >> 8 & 7) - 3, 0, 255);
            b = std::clamp(b + int(n >> 16 & 15) - 7, 0, 255);
            image.setPixel(x, y, qRgb(r, g, b));
        }
    return image;
}

// The file's rows deflated again as libpng deflates them at its defaults (zlib level 6, Z_FILTERED, 32 KB
// window): the writer filters by libpng's rule, so this is the size libpng's file would have.
std::size_t libpngsStreamSize(const QByteArray& zlibStream, std::size_t rowsSize) {
    std::vector<Bytef> rows(rowsSize);
    uLongf size = uLongf(rows.size());
    if (uncompress(rows.data(), &size, reinterpret_cast<const Bytef*>(zlibStream.constData()),
                   uLong(zlibStream.size())) != Z_OK)
        return 0;
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, MAX_WBITS, 8, Z_FILTERED);
    std::vector<Bytef> out(deflateBound(&z, size));
    z.next_in = rows.data();
    z.avail_in = uInt(size);
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    const bool ok = deflate(&z, Z_FINISH) == Z_STREAM_END;
    deflateEnd(&z);
    return ok ? z.total_out : 0;
}

// Never larger than libpng's file, on the pictures where libdeflate's lazy search alone loses to libpng's
// zlib (by 6 % and 48 % before the writer chose per picture) as on one where it wins.
TEST(PngSize, NoLargerThanLibpngsDeflateOfTheSameRows) {
    const struct {
        const char* name;
        QImage picture;
    } cases[] = {
        {"faint noise", faintNoise(1000, 1200)},
        {"random walk", randomWalk(1000, 1200)},
        {"repeating noise", repeatingNoise(1000, 1200)},
    };
    for (const auto& c : cases) {
        const Parsed p = parse(encode(c.picture, 24));
        const std::size_t libpngs = libpngsStreamSize(p.zlibStream, 1200 * (1000 * 3 + 1));
        ASSERT_GT(libpngs, 0u) << c.name;
        EXPECT_LE(std::size_t(p.zlibStream.size()), libpngs) << c.name;
    }
}

// Progress across bands written by several threads: rising, ending at 100, and without effect on the file.
TEST(PngBandProgress, RisesToHundredAndChangesNothing) {
    const QImage source = repeatingNoise(1200, 2000);
    std::vector<int> reports;
    const QByteArray watched = encode(source, 24, nullptr, [&reports](int percent) {
        reports.push_back(percent);
        return false;
    });
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), 100);
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()) &&
                std::adjacent_find(reports.begin(), reports.end()) == reports.end());
    EXPECT_TRUE(watched == encode(source, 24));
}

TEST(PngBandProgress, CancelStopsAtOnceWithAMessage) {
    const QImage source = repeatingNoise(1200, 2000);
    int calls = 0, callsAfterStop = 0;
    bool stopped = false;
    QString error;
    const QByteArray bytes = encode(source, 24, &error, [&](int percent) {
        ++calls;
        if (stopped) ++callsAfterStop;
        stopped = stopped || percent >= 50;
        return stopped;
    });
    EXPECT_EQ(error, QStringLiteral("Operation cancelled"));
    EXPECT_TRUE(stopped);
    EXPECT_EQ(callsAfterStop, 0);
}

// A device that takes the first bytes and then refuses: a disk filling up in the middle of the file.
class FillingDevice : public QIODevice {
public:
    explicit FillingDevice(qint64 room) : room_(room) { open(QIODevice::WriteOnly); }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char*, qint64 size) override {
        if (size > room_) return -1;
        room_ -= size;
        return size;
    }

private:
    qint64 room_;
};

TEST(PngBandDevice, AFullDiskMidFileIsAnErrorNotACancel) {
    const QImage source = repeatingNoise(1200, 2000);
    FillingDevice device(encode(source, 24).size() / 2);
    const QString error = png().encode(source, device, {});
    EXPECT_FALSE(error.isEmpty());
    EXPECT_NE(error, QStringLiteral("Operation cancelled"));
}

} // namespace
