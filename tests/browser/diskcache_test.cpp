// The desktop's shared thumbnail cache: entries are found by the MD5 of the file's URI and trusted only while
// they match the file; a miss writes an entry as the standard lays it out; a cache that is corrupt, in the
// way or unwritable costs a decode and nothing more. Every test has a cache folder of its own.
#include "io/codec.h"
#include "thumbnail/diskcache.h"
#include "thumbnail/loader.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QSize kCell(76, 71);
const QRgb kBlue = qRgb(20, 40, 220), kRed = qRgb(230, 10, 10);

QByteArray encode(const char* ext, const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_EQ(ip::codecForExtension(QString::fromLatin1(ext))->encode(image, buffer, {}), QString());
    return bytes;
}

QImage solid(int w, int h, QRgb colour) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

bool near(QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) <= 3 && std::abs(qGreen(a) - qGreen(b)) <= 3 &&
           std::abs(qBlue(a) - qBlue(b)) <= 3;
}

int modeOf(const QString& path) {
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

qint64 mtimeOf(const QString& path) {
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? qint64(st.st_mtime) : -1;
}

class Cache : public testing::Test {
protected:
    void SetUp() override { cache_ = std::make_unique<ip::ThumbnailCache>(cacheDir_.filePath("thumbnails")); }

    QString write(const QString& name, const QByteArray& bytes) {
        const QString path = files_.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        return path;
    }
    // A blue picture of 1000 x 600.
    QString picture(const QString& name = QStringLiteral("blue.png")) {
        return write(name, encode(".PNG", solid(1000, 600, kBlue)));
    }
    QString entryPath(const QString& folder, const QString& file) const {
        return cache_->root() + '/' + folder + '/' + ip::ThumbnailCache::entryName(file);
    }
    // An entry as another program would write it for `file`, in `folder` (large, normal or a fail folder).
    void putEntry(const QString& folder, const QString& file, const QImage& picture, qint64 mtime,
                  const QString& size = {}, const QString& software = QStringLiteral("Other Viewer 2.1")) {
        QDir().mkpath(cache_->root() + '/' + folder);
        QImage entry = picture;
        entry.setText("Thumb::URI", QString::fromUtf8(ip::ThumbnailCache::uriOf(file)));
        entry.setText("Thumb::MTime", QString::number(mtime));
        if (!size.isEmpty()) entry.setText("Thumb::Size", size);
        entry.setText("Software", software);
        ASSERT_TRUE(entry.save(entryPath(folder, file), "PNG"));
    }
    ip::Thumbnail thumbnail(const QString& path, ip::ThumbnailSource source = ip::ThumbnailSource::ByName) {
        return ip::makeCachedThumbnail(cache_.get(), path, source, kCell);
    }
    QColor centre(const ip::Thumbnail& t) { return t.image.isNull() ? QColor() : t.image.pixelColor(38, 35); }

    QTemporaryDir files_, cacheDir_;
    std::unique_ptr<ip::ThumbnailCache> cache_;
};

TEST_F(Cache, AMissWritesALargeEntryAsTheStandardLaysItOut) {
    const QString path = picture();
    const ip::Thumbnail t = thumbnail(path);
    ASSERT_EQ(t.image.size(), kCell);
    EXPECT_TRUE(near(t.image.pixel(38, 35), kBlue));

    const QString entry = entryPath("large", path);
    const QImage written(entry, "png");
    ASSERT_FALSE(written.isNull()) << qPrintable(entry);
    EXPECT_EQ(written.size(), QSize(256, 154));
    EXPECT_EQ(written.text("Thumb::URI"), QStringLiteral("file://") + path);
    EXPECT_EQ(written.text("Thumb::MTime").toLongLong(), mtimeOf(path));
    EXPECT_EQ(written.text("Thumb::Size").toLongLong(), QFileInfo(path).size());
    EXPECT_EQ(written.text("Thumb::Image::Width"), "1000");
    EXPECT_EQ(written.text("Thumb::Image::Height"), "600");
    EXPECT_TRUE(written.text("Software").startsWith("Vimar "));
    EXPECT_TRUE(near(written.pixel(128, 77), kBlue));
    // The name is the MD5 of the URI; folders 0700, the entry 0600, no temporary file left beside it.
    EXPECT_EQ(QFileInfo(entry).fileName(),
              QCryptographicHash::hash(("file://" + path).toUtf8(), QCryptographicHash::Md5).toHex() +
                  ".png");
    EXPECT_EQ(modeOf(cache_->root()), 0700);
    EXPECT_EQ(modeOf(cache_->root() + "/large"), 0700);
    EXPECT_EQ(modeOf(entry), 0600);
    EXPECT_EQ(QDir(cache_->root() + "/large").entryList(QDir::Files).size(), 1);
}

TEST_F(Cache, UrisAreEscapedAsGLibEscapesThem) {
    EXPECT_EQ(ip::ThumbnailCache::uriOf(QStringLiteral("/photos/a b;c#d%e\u00e9!$&'()*+,-.=@_~:.png")),
              QByteArray("file:///photos/a%20b%3Bc%23d%25e%C3%A9!$&'()*+,-.=@_~:.png"));
}

// A hit is shown without decoding: the entries here are red, the file is blue.
TEST_F(Cache, EntriesOfOtherProgramsAreUsedLargeFirstThenNormal) {
    const QString path = picture();
    const qint64 mtime = mtimeOf(path), size = QFileInfo(path).size();
    putEntry("normal", path, solid(128, 77, kRed), mtime, QString::number(size));
    EXPECT_TRUE(near(thumbnail(path).image.pixel(38, 35), kRed));
    putEntry("large", path, solid(256, 154, qRgb(0, 200, 0)), mtime); // no Thumb::Size: it is optional
    EXPECT_TRUE(near(thumbnail(path).image.pixel(38, 35), qRgb(0, 200, 0)));
}

struct Mismatch {
    const char* name;
    qint64 mtimeOffset;
    qint64 sizeOffset;
    QSize entrySize;
};
class Mismatched : public Cache, public testing::WithParamInterface<Mismatch> {};

// An entry that does not match the file, or is thinner than the cell, is passed over: the file is decoded,
// and a large entry that does not match is replaced by one that does.
TEST_P(Mismatched, EntryIsNotTrusted) {
    const Mismatch& m = GetParam();
    const QString path = picture();
    const qint64 mtime = mtimeOf(path), size = QFileInfo(path).size();
    putEntry("large", path, solid(m.entrySize.width(), m.entrySize.height(), kRed), mtime + m.mtimeOffset,
             QString::number(size + m.sizeOffset));
    EXPECT_TRUE(near(thumbnail(path).image.pixel(38, 35), kBlue));
    if (m.mtimeOffset || m.sizeOffset) {
        const QImage replaced(entryPath("large", path), "png");
        EXPECT_EQ(replaced.text("Thumb::MTime").toLongLong(), mtime);
        EXPECT_TRUE(near(replaced.pixel(10, 10), kBlue));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Mismatched,
                         testing::Values(Mismatch{"Stale", -5, 0, {256, 154}},
                                         Mismatch{"OtherSize", 0, 1, {256, 154}},
                                         Mismatch{"ThinnerThanTheCell", 0, 0, {256, 60}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Cache, AFileChangedOnDiskGetsANewThumbnail) {
    const QString path = picture();
    thumbnail(path);
    write("blue.png", encode(".PNG", solid(1000, 600, kRed)));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(
        file.setFileTime(QDateTime::currentDateTime().addSecs(10), QFileDevice::FileModificationTime));
    file.close();
    EXPECT_TRUE(near(thumbnail(path).image.pixel(38, 35), kRed));
}

TEST_F(Cache, UndecodableFilesGetAFailureEntryThatHoldsUntilTheyChange) {
    const QString bad = write("bad.png", "not a picture at all");
    EXPECT_TRUE(thumbnail(bad).image.isNull());
    const QString entry = cache_->root() + '/' + ip::ThumbnailCache::failFolderName() + '/' +
                          ip::ThumbnailCache::entryName(bad);
    const QImage failure(entry, "png");
    ASSERT_FALSE(failure.isNull());
    EXPECT_EQ(failure.text("Thumb::MTime").toLongLong(), mtimeOf(bad));
    EXPECT_EQ(modeOf(entry), 0600);
    EXPECT_TRUE(cache_->knownFailure(bad));
    EXPECT_TRUE(QDir(cache_->root() + "/large").entryList(QDir::Files).isEmpty());

    // A matching failure entry is believed: this file could be read, but is not tried.
    const QString good = picture();
    putEntry(ip::ThumbnailCache::failFolderName(), good, solid(1, 1, 0), mtimeOf(good));
    EXPECT_TRUE(thumbnail(good).image.isNull());
    QFile file(good);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(
        file.setFileTime(QDateTime::currentDateTime().addSecs(10), QFileDevice::FileModificationTime));
    file.close();
    EXPECT_TRUE(near(thumbnail(good).image.pixel(38, 35), kBlue));
}

TEST_F(Cache, ACorruptEntryIsAMissAndIsReplaced) {
    const QString path = picture();
    QDir().mkpath(cache_->root() + "/large");
    QFile corrupt(entryPath("large", path));
    ASSERT_TRUE(corrupt.open(QIODevice::WriteOnly));
    corrupt.write(QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(300, '\x17'));
    corrupt.close();
    EXPECT_TRUE(near(thumbnail(path).image.pixel(38, 35), kBlue));
    EXPECT_EQ(QImageReader(entryPath("large", path), "png").size(), QSize(256, 154));
}

TEST_F(Cache, ACacheThatCannotBeWrittenCostsNothingButTheWrite) {
    // Something in the way of the folders (a file where large/ should be): no user can write there.
    QDir().mkpath(cache_->root());
    QFile blocker(cache_->root() + "/large");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString path = picture();
    EXPECT_TRUE(near(thumbnail(path).image.pixel(38, 35), kBlue));
    EXPECT_FALSE(cache_->store(path, solid(256, 154, kBlue), QSize(1000, 600), mtimeOf(path), 1));
    EXPECT_EQ(QDir(cache_->root()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot),
              QStringList{"large"});
    // A read-only folder (only for a user the permissions hold for).
    if (::geteuid() != 0) {
        const QString other = picture(QStringLiteral("other.png"));
        ip::ThumbnailCache readOnly(cacheDir_.filePath("ro/thumbnails"));
        QDir().mkpath(readOnly.root() + "/large");
        QFile::setPermissions(readOnly.root() + "/large", QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        const ip::Thumbnail t = ip::makeCachedThumbnail(&readOnly, other, ip::ThumbnailSource::ByName, kCell);
        EXPECT_TRUE(near(t.image.pixel(38, 35), kBlue));
        EXPECT_TRUE(QDir(readOnly.root() + "/large").entryList(QDir::Files).isEmpty());
    }
}

TEST_F(Cache, NothingIsWrittenForFilesOfTheCacheItself) {
    QDir().mkpath(cache_->root() + "/normal");
    const QString inside = cache_->root() + "/normal/picture.png";
    QFile file(inside);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(encode(".PNG", solid(300, 300, kBlue)));
    file.close();
    EXPECT_TRUE(near(thumbnail(inside).image.pixel(38, 35), kBlue));
    EXPECT_FALSE(QDir(cache_->root() + "/large").exists());
}

// The BMP view reads through the platform's bitmap reader, with its refusals: only entries this program
// made (from a complete read, which that reader accepts too) stand in for it.
TEST_F(Cache, TheBitmapViewTakesOnlyEntriesItsOwnReaderWouldMatch) {
    const QString bmp = write("blue.bmp", encode(".BMP", solid(600, 400, kBlue)));
    putEntry("large", bmp, solid(256, 171, kRed), mtimeOf(bmp));
    EXPECT_TRUE(near(thumbnail(bmp, ip::ThumbnailSource::PlatformBitmap).image.pixel(38, 35), kBlue));
    QFile::remove(entryPath("large", bmp));
    thumbnail(bmp, ip::ThumbnailSource::PlatformBitmap); // writes its own entry
    ASSERT_TRUE(QFileInfo::exists(entryPath("large", bmp)));
    EXPECT_TRUE(QImage(entryPath("large", bmp)).text("Software").startsWith("Vimar "));

    // A file the reader refuses keeps its message whatever entries there are.
    const QString bad = write("bad.bmp", "BM but nothing more");
    putEntry("large", bad, solid(256, 171, kRed), mtimeOf(bad));
    const ip::Thumbnail refused = thumbnail(bad, ip::ThumbnailSource::PlatformBitmap);
    EXPECT_EQ(refused.error, QStringLiteral("Bitmap image is not valid"));
    EXPECT_TRUE(refused.image.isNull());
}

TEST_F(Cache, TheLoaderReadsAndWritesThroughItsWorkers) {
    std::vector<ip::ThumbnailKey> keys;
    for (int i = 0; i < 6; ++i)
        keys.push_back(
            ip::ThumbnailKey::of(picture(QStringLiteral("p%1.png").arg(i)), ip::ThumbnailSource::ByName));
    auto shared = std::make_shared<const ip::ThumbnailCache>(cache_->root());
    {
        ip::ThumbnailLoader loader(kCell, 64 << 20, 2, shared);
        loader.schedule(keys);
        loader.waitIdle();
    }
    EXPECT_EQ(QDir(cache_->root() + "/large").entryList(QDir::Files).size(), 6);
    // A second visit: what the entries say is what the cells show.
    putEntry("large", keys[0].path, solid(256, 154, kRed), mtimeOf(keys[0].path));
    ip::ThumbnailLoader again(kCell, 64 << 20, 2, shared);
    again.schedule(keys);
    again.waitIdle();
    ASSERT_NE(again.cached(keys[0]), nullptr);
    EXPECT_TRUE(near(again.cached(keys[0])->image.pixel(38, 35), kRed));
    EXPECT_TRUE(near(again.cached(keys[1])->image.pixel(38, 35), kBlue));
}

TEST(CacheRoot, FollowsXdgCacheHomeAndFallsBackToTheHomeCache) {
    const QByteArray saved = qgetenv("XDG_CACHE_HOME");
    qputenv("XDG_CACHE_HOME", "/somewhere/cache");
    EXPECT_EQ(ip::ThumbnailCache::defaultRoot(), QStringLiteral("/somewhere/cache/thumbnails"));
    qputenv("XDG_CACHE_HOME", "relative/cache"); // not absolute: ignored, as the base directory rules say
    EXPECT_EQ(ip::ThumbnailCache::defaultRoot(), QDir::homePath() + QStringLiteral("/.cache/thumbnails"));
    qputenv("XDG_CACHE_HOME", saved);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Nothing here may reach the user's own cache, whatever a test forgets.
    QTemporaryDir home;
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home.path()));
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
