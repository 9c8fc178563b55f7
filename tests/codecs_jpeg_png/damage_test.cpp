// Damaged and hostile input, and cancellation: the readers keep what they decoded, say what went wrong,
// and never allocate for a header that lies.
#include "helpers.h"

#include <QtEndian>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/resource.h>

using namespace testing_jp;

namespace {

// Noise spreads the compressed bytes evenly over the rows, so a cut at a fraction of the file lands at
// about that fraction of the picture.
const QImage& damageSource() {
    static const QImage image = noisePicture(128, 128, 7);
    return image;
}

QByteArray intactJpeg() {
    ip::EncodeOptions options;
    options.jpegQuality = 75;
    return encodeToBytes(jpegCodec(), damageSource(), options);
}

QByteArray intactPng() {
    return encodeToBytes(pngCodec(), damageSource(), {});
}

// Offset of the first byte after the start-of-scan header.
qsizetype jpegScanData(const QByteArray& jpeg) {
    const qsizetype sos = jpeg.indexOf("\xff\xda");
    return sos + 2 + ((uchar(jpeg[sos + 2]) << 8) | uchar(jpeg[sos + 3]));
}

struct DamageCase {
    const char* name;
    const ip::Codec& (*codec)();
    QByteArray (*damage)();
    const char* message; // expected in Decoded::error
    double intactRows;   // fraction of rows at the top that must equal the undamaged decode
};

const DamageCase kDamageCases[] = {
    {"jpeg_truncated", jpegCodec, [] { return intactJpeg().left(intactJpeg().size() * 6 / 10); },
     "Premature end of JPEG file", 0.4},
    {"jpeg_garbage_mid_scan", jpegCodec,
     [] {
         QByteArray jpeg = intactJpeg();
         const qsizetype at = jpegScanData(jpeg) + (jpeg.size() - jpegScanData(jpeg)) / 2;
         jpeg.replace(at, 4, "\xff\xd3\xff\xd5"); // restart markers where none belong
         return jpeg;
     },
     // The fault at mid-file also changes the 16-row band above it: the chroma upsampler blends rows
     // of neighbouring bands.
     "Corrupt JPEG data", 0.3},
    // libpng reads IDAT in 8 KiB pieces and loses the piece it could not finish: fewer rows than bytes.
    {"png_truncated", pngCodec, [] { return intactPng().left(intactPng().size() * 6 / 10); }, "", 0.4},
    {"png_bad_crc_in_third_idat", pngCodec,
     [] {
         QByteArray png = intactPng();
         qsizetype idat = -1;
         for (int i = 0; i < 3; ++i)
             idat = png.indexOf("IDAT", idat + 1);
         const quint32 length = qFromBigEndian<quint32>(png.constData() + idat - 4);
         png[idat + 4 + length] = char(png[idat + 4 + length] ^ 0x5a);
         return png;
     },
     "CRC", 0.1},
};

class Damaged : public ::testing::TestWithParam<DamageCase> {};

TEST_P(Damaged, KeepsTheRowsBeforeTheFaultAndSaysWhy) {
    const DamageCase& c = GetParam();
    const ip::Decoded intact = decodeBytes(c.codec(), c.codec == pngCodec ? intactPng() : intactJpeg());
    ASSERT_TRUE(intact.error.isEmpty());
    const ip::Decoded damaged = decodeBytes(c.codec(), c.damage());
    EXPECT_FALSE(damaged.error.isEmpty());
    EXPECT_TRUE(damaged.error.contains(QLatin1String(c.message))) << damaged.error.toStdString();
    EXPECT_FALSE(damaged.cancelled);
    ASSERT_EQ(damaged.image.size(), intact.image.size());
    const int rows = int(c.intactRows * intact.image.height());
    EXPECT_EQ(meanAbsError(damaged.image, intact.image, 0, rows), 0.0);
    // The bottom is never garbage memory: JPEG fills grey or white, PNG white.
    const QRgb last = damaged.image.pixel(5, damaged.image.height() - 1);
    EXPECT_TRUE(last == 0xffffffffu || last == 0xff808080u) << std::hex << last;
}

INSTANTIATE_TEST_SUITE_P(Cases, Damaged, ::testing::ValuesIn(kDamageCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- cancellation
// -------------------------------------------------------------------------------------------

struct Watch {
    int calls = 0;
    int callsAfterStop = 0;
    int lastPercent = -1;
    bool stopped = false;
    ip::ProgressFn fn() {
        return [this](int percent) {
            ++calls;
            if (stopped) ++callsAfterStop;
            lastPercent = percent;
            stopped = stopped || percent >= 50;
            return stopped;
        };
    }
};

struct CancelCase {
    const char* name;
    const ip::Codec& (*codec)();
    QByteArray (*file)(); // for decoding
    bool interlaced;      // for encoding
    int rowsKept;         // top rows that must be decoded when the read stops at 50 %
    int whiteRow;         // a row not reached by then
    const QImage& (*source)();
};

const QImage& cancelSource() {
    static const QImage image = smoothPicture(320, 240);
    return image;
}

// Large enough for the large-picture allocation, faulted in on another thread as the rows are written.
const QImage& largeCancelSource() {
    static const QImage image = smoothPicture(2000, 1200);
    return image;
}

const CancelCase kCancelCases[] = {
    {"jpeg_sequential", jpegCodec, [] { return encodeToBytes(jpegCodec(), cancelSource(), {}); }, false, 100,
     239, cancelSource},
    {"jpeg_sequential_large", jpegCodec, [] { return encodeToBytes(jpegCodec(), largeCancelSource(), {}); },
     false, 590, 1199, largeCancelSource},
    // Half the progress of a progressive file is absorbing its scans: it stops about when output begins.
    {"jpeg_progressive", jpegCodec, [] { return progressiveJpeg(cancelSource(), 80); }, false, 0, 239,
     cancelSource},
    // A PNG read the direct way spends the first half of its progress inflating the whole stream: at 50 % the
    // rows are about to begin.
    {"png", pngCodec, [] { return encodeToBytes(pngCodec(), cancelSource(), {}); }, false, 0, 239,
     cancelSource},
    // Read the direct way too: its passes are about to begin. Odd rows come only with the last of the seven.
    {"png_interlaced", pngCodec,
     [] {
         ip::EncodeOptions options;
         options.pngInterlaced = true;
         return encodeToBytes(pngCodec(), cancelSource(), options);
     },
     true, 0, 1, cancelSource},
};

class Cancel : public ::testing::TestWithParam<CancelCase> {};

// Cancelling a read keeps the picture decoded so far, with the rows not reached in white.
TEST_P(Cancel, DecodeStopsAtOnceAndKeepsThePicture) {
    const CancelCase& c = GetParam();
    const QByteArray file = c.file();
    Watch watch;
    ip::DecodeOptions options;
    options.progress = watch.fn();
    const ip::Decoded decoded = decodeBytes(c.codec(), file, options);
    EXPECT_TRUE(decoded.cancelled);
    EXPECT_EQ(decoded.error, QStringLiteral("Operation cancelled"));
    EXPECT_EQ(watch.callsAfterStop, 0);
    EXPECT_LE(watch.lastPercent, 51);
    ASSERT_EQ(decoded.image.size(), c.source().size());
    EXPECT_TRUE(rowsAreWhite(decoded.image, c.whiteRow, c.whiteRow + 1));
    if (c.rowsKept > 0) {
        EXPECT_FALSE(rowsAreWhite(decoded.image, 0, decoded.image.height())) << "nothing was kept";
    }
    const ip::Decoded whole = decodeBytes(c.codec(), file);
    EXPECT_EQ(meanAbsError(decoded.image, whole.image, 0, c.rowsKept), 0.0);
}

TEST_P(Cancel, EncodeStopsAtOnceWithAMessage) {
    const CancelCase& c = GetParam();
    Watch watch;
    ip::EncodeOptions options;
    options.pngInterlaced = c.interlaced;
    options.progress = watch.fn();
    QString error;
    encodeToBytes(c.codec(), c.source(), options, &error);
    EXPECT_EQ(error, QStringLiteral("Operation cancelled"));
    EXPECT_EQ(watch.callsAfterStop, 0);
    EXPECT_EQ(watch.lastPercent, 50);
}

INSTANTIATE_TEST_SUITE_P(Cases, Cancel, ::testing::ValuesIn(kCancelCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Progress without cancelling reaches 100 and changes the result in nothing.
TEST(Progress, RunsToTheEndWithoutChangingThePixels) {
    for (const CancelCase& c : kCancelCases) {
        const QByteArray file = c.file();
        int last = -1;
        bool rising = true;
        ip::DecodeOptions options;
        options.progress = [&](int percent) {
            rising = rising && percent > last;
            last = percent;
            return false;
        };
        const ip::Decoded decoded = decodeBytes(c.codec(), file, options);
        EXPECT_TRUE(decoded.error.isEmpty()) << c.name;
        EXPECT_EQ(last, 100) << c.name;
        EXPECT_TRUE(rising) << c.name;
        EXPECT_EQ(meanAbsError(decoded.image, decodeBytes(c.codec(), file).image), 0.0) << c.name;
    }
}

// --- hostile headers
// ------------------------------------------------------------------------------------------

QByteArray pngWithHeader(quint32 width, quint32 height) {
    QByteArray ihdr(13, '\0');
    qToBigEndian(width, ihdr.data());
    qToBigEndian(height, ihdr.data() + 4);
    ihdr[8] = 8; // bit depth
    ihdr[9] = 2; // RGB
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", ihdr) +
           pngChunk("IDAT", QByteArray(16, 'x')) + pngChunk("IEND", {});
}

QByteArray jpegWithHeader(quint16 width, quint16 height) {
    QByteArray jpeg = encodeToBytes(jpegCodec(), smoothPicture(16, 16), {});
    const qsizetype sof = jpeg.indexOf("\xff\xc0");
    qToBigEndian(height, jpeg.data() + sof + 5);
    qToBigEndian(width, jpeg.data() + sof + 7);
    return jpeg;
}

struct HostileCase {
    const char* name;
    const ip::Codec& (*codec)();
    QByteArray (*file)();
    int reportedWidth; // what Decoded::fileWidth must say; 0 when the library refuses before we see it
};

const HostileCase kHostileCases[] = {
    {"png_100000_square", pngCodec, [] { return pngWithHeader(100000, 100000); }, 100000},
    {"png_side_beyond_limit", pngCodec, [] { return pngWithHeader(1u << 21, 4); }, 0},
    {"png_zero_height", pngCodec, [] { return pngWithHeader(64, 0); }, 0},
    {"jpeg_60000_square", jpegCodec, [] { return jpegWithHeader(60000, 60000); }, 60000},
    {"jpeg_zero_width", jpegCodec, [] { return jpegWithHeader(0, 16); }, 0},
};

class Hostile : public ::testing::TestWithParam<HostileCase> {};

TEST_P(Hostile, HeaderIsRefusedWithAMessage) {
    const HostileCase& c = GetParam();
    const ip::Decoded decoded = decodeBytes(c.codec(), c.file());
    EXPECT_TRUE(decoded.image.isNull());
    EXPECT_FALSE(decoded.error.isEmpty());
    EXPECT_EQ(decoded.fileWidth, c.reportedWidth) << decoded.error.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Cases, Hostile, ::testing::ValuesIn(kHostileCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

long peakRssKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// libpng 1.6.39 allocates (and zeroes) the declared size of an ancillary chunk before reading it, so a
// 57-byte file claiming a 1 GiB text chunk cost a gigabyte and seconds. The reader must skip such chunks.
TEST(HostileChunks, AChunkClaimingAGigabyteCostsNoGigabyte) {
    for (const char* type : {"tEXt", "iCCP", "zTXt", "juNk"}) {
        QByteArray ihdr(13, '\0');
        qToBigEndian<quint32>(1, ihdr.data());
        qToBigEndian<quint32>(1, ihdr.data() + 4);
        ihdr[8] = 8; // 8-bit grey
        QByteArray huge(8, '\0');
        qToBigEndian<quint32>(0x3fffffff, huge.data());
        std::memcpy(huge.data() + 4, type, 4);
        const QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", ihdr) + huge + "short";
        const long before = peakRssKiB();
        const ip::Decoded decoded = decodeBytes(pngCodec(), png);
        EXPECT_FALSE(decoded.error.isEmpty()) << type;
        EXPECT_LT(peakRssKiB() - before, 100 * 1024) << type << ": peak memory grew";
    }
}

} // namespace

namespace {

// Each scan of a progressive file is a pass over the whole coefficient store; a file repeating its last
// scan hundreds of times would keep the reader busy for minutes at full size. Such a file is refused.
TEST(HostileScans, AProgressiveFileWithThousandsOfScansIsRefused) {
    const QByteArray file = progressiveJpeg(smoothPicture(64, 48), 75);
    const qsizetype lastScan = file.lastIndexOf("\xff\xda");
    const qsizetype end = file.lastIndexOf("\xff\xd9");
    ASSERT_GT(lastScan, 0);
    const QByteArray scan = file.mid(lastScan, end - lastScan);
    const QByteArray hostile = file.left(end) + scan.repeated(1000) + file.mid(end);

    const ip::Decoded decoded = decodeBytes(jpegCodec(), hostile);
    EXPECT_TRUE(decoded.error.contains(QLatin1String("scans"))) << decoded.error.toStdString();
    // The same file with a few repeats is still read: the limit is on the count, not on repeating.
    const QByteArray mild = file.left(end) + scan.repeated(3) + file.mid(end);
    EXPECT_FALSE(decodeBytes(jpegCodec(), mild).image.isNull());
}

} // namespace
