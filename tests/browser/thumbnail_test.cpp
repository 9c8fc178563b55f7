// Thumbnails decoded at reduced size: they must look like the whole picture scaled to the cell, take an
// EXIF thumbnail only when it can stand for the picture, follow a file's changes, and the loader must drop
// work it no longer needs and stop cleanly.
#include "codec.h"
#include "thumbnail.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

namespace {

const QSize kCell(76, 71);

// Four quadrants of distinct colours: any scaling that mixes up rows or columns shows.
QImage quadrants(int width, int height) {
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
    QByteArray tiff("II*\0\x08\0\0\0", 8);
    auto le16 = [&](int v) { tiff.append(char(v & 0xff)).append(char(v >> 8 & 0xff)); };
    auto le32 = [&](quint32 v) { le16(int(v & 0xffff)), le16(int(v >> 16)); };
    le16(0);  // IFD0: no entries
    le32(14); // next IFD: IFD1
    le16(2);
    le16(0x0201), le16(4), le32(1), le32(44); // JPEGInterchangeFormat
    le16(0x0202), le16(4), le32(1), le32(quint32(embedded.size()));
    le32(0);
    tiff.append(embedded);
    QByteArray app1 = QByteArray("Exif\0\0", 6) + tiff;
    const int length = int(app1.size()) + 2;
    QByteArray segment("\xFF\xE1", 2);
    segment.append(char(length >> 8)).append(char(length & 0xff)).append(app1);
    return jpeg.left(2) + segment + jpeg.mid(2);
}

class Files : public testing::Test {
protected:
    QString write(const QString& name, const QByteArray& bytes) {
        const QString path = dir_.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    QTemporaryDir dir_;
};

// The colour at the centre of each quadrant of a thumbnail, compared with the source's.
void expectQuadrants(const QImage& thumbnail, int tolerance) {
    ASSERT_EQ(thumbnail.size(), kCell);
    ASSERT_EQ(thumbnail.format(), QImage::Format_RGB32);
    const QImage expected = quadrants(kCell.width(), kCell.height());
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

class Formats : public Files, public testing::WithParamInterface<FormatCase> {};

TEST_P(Formats, LooksLikeThePictureScaledToTheCell) {
    const FormatCase& c = GetParam();
    const QString path = write(QStringLiteral("pic") + QString::fromLatin1(c.ext).toLower(),
                               encode(c.ext, quadrants(c.width, c.height), c.bits));
    const ip::Thumbnail thumbnail = ip::makeThumbnail(path, ip::ThumbnailSource::ByName, kCell);
    expectQuadrants(thumbnail.image, c.tolerance);
    EXPECT_EQ(thumbnail.fileWidth, c.width);
    EXPECT_EQ(thumbnail.fileHeight, c.height);
}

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

TEST_F(Files, PngWithAlphaIsCompositedOntoWhite) {
    QImage image(400, 300, QImage::Format_ARGB32);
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
    QByteArray bytes = withExifThumbnail(encode(".JPG", red), QByteArray(3000, '\xAB'));
    const QImage thumbnail =
        ip::makeThumbnail(write(QStringLiteral("bad.jpg"), bytes), ip::ThumbnailSource::ByName, kCell).image;
    ASSERT_EQ(thumbnail.size(), kCell);
    EXPECT_GT(qRed(thumbnail.pixel(38, 35)), 200);
}

TEST_F(Files, PlatformBitmapRefusalsCarryTheReadersMessage) {
    const QString bad = write(QStringLiteral("bad.bmp"), "BM not a bitmap");
    EXPECT_EQ(ip::makeThumbnail(bad, ip::ThumbnailSource::PlatformBitmap, kCell).error,
              QStringLiteral("Bitmap image is not valid"));
    const QString missing = dir_.filePath(QStringLiteral("missing.bmp"));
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
    QThread::msleep(20);
    write(QStringLiteral("a.png"), encode(".PNG", quadrants(60, 50)));
    const ip::ThumbnailKey after = ip::ThumbnailKey::of(path, ip::ThumbnailSource::ByName);
    EXPECT_NE(before.id(), after.id());
    EXPECT_NE(before.id(), ip::ThumbnailKey::of(path, ip::ThumbnailSource::PlatformBitmap).id());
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
    std::vector<ip::ThumbnailKey> keys_;
};

TEST_F(Loader, DeliversThroughTheEventLoopAndCaches) {
    ip::ThumbnailLoader loader(kCell);
    QStringList delivered;
    QObject::connect(&loader, &ip::ThumbnailLoader::ready, [&](const QString& id) { delivered << id; });
    loader.schedule({keys_.begin(), keys_.begin() + 5});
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
    ip::ThumbnailLoader loader(kCell, 64 << 20, 2);
    loader.schedule(keys_);
    loader.schedule({keys_.back()});
    loader.waitIdle();
    // What the two workers had started before the second call, plus the one asked for now: a handful at
    // most (this thread may be held up between the calls on a busy machine), never the forty first asked.
    EXPECT_LE(loader.cacheCount(), 10);
    EXPECT_NE(loader.cached(keys_.back()), nullptr);
}

TEST_F(Loader, CacheStaysWithinItsBytes) {
    const qint64 bound = 10 * (76 * 71 * 4 + 512);
    ip::ThumbnailLoader loader(kCell, bound);
    loader.schedule(keys_);
    loader.waitIdle();
    EXPECT_LE(loader.cacheBytes(), bound);
    EXPECT_GE(loader.cacheCount(), 5);
}

TEST_F(Loader, DestroyedWhileBusyStopsPromptly) {
    for (int round = 0; round < 5; ++round) {
        auto loader = std::make_unique<ip::ThumbnailLoader>(kCell);
        loader->schedule(keys_);
        QThread::msleep(round * 3);
        loader.reset(); // joins the workers; undelivered results die with it
    }
    QCoreApplication::processEvents(); // nothing posted to a dead loader may run
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
