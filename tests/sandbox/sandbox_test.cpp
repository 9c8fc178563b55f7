// The decoder workers seen from the program: filtered as promised, killed by a forbidden call, and a crash,
// a kill or an endless loop in one costs only the file it was reading. Then every picture of the shared
// corpus and every hostile file read in a worker gives what the readers give inside the program.
#include "environment.h"
#include "filebytes.h"
#include "io/codec.h"
#include "io/load.h"
#include "multiimage.h"
#include "sandbox/client.h"
#include "thumbnail/key.h"
#include "thumbnail/loader.h"
#include "thumbnail/reduce.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

// Messages printed as text when they differ.
void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << qPrintable(text) << '"';
}

namespace {

const QSize kCell(76, 71);

QString write(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) return QString();
    return path;
}

// A small real picture, written by the program's own PNG writer.
QByteArray goodPng(QRgb colour) {
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    const ip::Codec* png = ip::codecForExtension(u".PNG");
    EXPECT_TRUE(png && png->encode(image, buffer, {}).isEmpty());
    return bytes;
}

// Only the tests' decoder takes these (VIMAR_SANDBOX_TEST_FAULTS).
QByteArray fault(const char* what) {
    return QByteArray("VIMAR-TEST-FAULT:") + what;
}

QMap<QString, QString> statusOf(pid_t pid) {
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    QMap<QString, QString> fields;
    if (!f.open(QIODevice::ReadOnly)) return fields;
    for (const QByteArray& line : f.readAll().split('\n')) {
        const int colon = line.indexOf(':');
        if (colon > 0)
            fields[QString::fromLatin1(line.left(colon))] =
                QString::fromLatin1(line.mid(colon + 1)).trimmed();
    }
    return fields;
}

bool testDecoder() {
    return qgetenv("VIMAR_DECODER").contains("vimar-decoder-faults");
}

class Workers : public testing::Test {
protected:
    void SetUp() override {
        if (!ip::sandbox::decodesInWorkers()) GTEST_SKIP() << "VIMAR_DECODE_IN_PROCESS is set";
        if (!testDecoder())
            GTEST_SKIP() << "needs VIMAR_DECODER pointing at vimar-decoder-faults (run through ctest)";
        ASSERT_TRUE(dir.isValid());
        ip::sandbox::setTimeBudgetForTesting(0);
    }
    QTemporaryDir dir;
};

TEST_F(Workers, AreFilteredAndHoldOnlyTheirSocket) {
    ip::sandbox::start();
    // Ready once a request has gone through.
    const QString good = write(dir, QStringLiteral("good.png"), goodPng(qRgb(10, 20, 30)));
    ASSERT_FALSE(ip::readByName(good).image.isNull());
    const std::vector<pid_t> pids = ip::sandbox::workerPids();
    ASSERT_FALSE(pids.empty());
    for (pid_t pid : pids) {
        const QMap<QString, QString> status = statusOf(pid);
        EXPECT_EQ(status.value(QStringLiteral("Seccomp")), QStringLiteral("2")) << pid;
        EXPECT_EQ(status.value(QStringLiteral("NoNewPrivs")), QStringLiteral("1")) << pid;
        QStringList fds =
            QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::NoDotAndDotDot | QDir::AllEntries);
        fds.sort();
        EXPECT_EQ(fds, (QStringList{QStringLiteral("2"), QStringLiteral("3")})) << "worker " << pid;
    }
}

// What a hostile file could make a reader do, and what the program must see: the worker gone on the signal
// the filter or the fault sends, the file refused with that signal named, and the next file read as usual.
struct FaultCase {
    const char* fault;
    int signal;
};
class Faults : public Workers, public testing::WithParamInterface<FaultCase> {};

TEST_P(Faults, EndTheWorkerAndOnlyThatFile) {
    const FaultCase& c = GetParam();
    const QString bad = write(dir, QStringLiteral("bad.png"), fault(c.fault));
    const QString good = write(dir, QStringLiteral("good.png"), goodPng(qRgb(200, 100, 50)));
    const ip::Decoded decoded = ip::readByName(bad);
    EXPECT_TRUE(decoded.image.isNull());
    EXPECT_TRUE(decoded.error.contains(QStringLiteral("signal %1 ").arg(c.signal)))
        << qPrintable(decoded.error);
    // Not tried again: the same answer at once, and no worker is lost to it.
    const std::vector<pid_t> before = ip::sandbox::workerPids();
    QElapsedTimer again;
    again.start();
    EXPECT_EQ(ip::readByName(bad).error, decoded.error);
    EXPECT_LT(again.elapsed(), 100);
    EXPECT_EQ(ip::sandbox::workerPids(), before);
    const ip::Decoded next = ip::readByName(good);
    ASSERT_EQ(next.image.size(), QSize(40, 30)) << qPrintable(next.error);
    EXPECT_EQ(next.image.pixel(5, 5), qRgb(200, 100, 50));
}

INSTANTIATE_TEST_SUITE_P(Sandbox, Faults,
                         testing::Values(FaultCase{"segv", SIGSEGV}, FaultCase{"open", SIGSYS},
                                         FaultCase{"socket", SIGSYS}, FaultCase{"execve", SIGSYS}),
                         [](const testing::TestParamInfo<FaultCase>& info) { return info.param.fault; });

TEST_F(Workers, ALoopingReaderIsStoppedAsTakingTooLong) {
    ip::sandbox::setTimeBudgetForTesting(400);
    const QString bad = write(dir, QStringLiteral("slow.png"), fault("loop"));
    QElapsedTimer took;
    took.start();
    const ip::Decoded decoded = ip::readByName(bad);
    EXPECT_LT(took.elapsed(), 5000);
    EXPECT_TRUE(decoded.error.contains(QStringLiteral("took too long"))) << qPrintable(decoded.error);
    ip::sandbox::setTimeBudgetForTesting(0);
    const QString good = write(dir, QStringLiteral("good.png"), goodPng(qRgb(1, 2, 3)));
    EXPECT_FALSE(ip::readByName(good).image.isNull());
}

class Model : public ip::MultiImageModel {};

TEST_F(Workers, ACrashDuringOpenLeavesTheProgramAndTheNextOpenWorks) {
    QStringList errors;
    ip::setErrorSink([&errors](const QString& m) { errors.append(m); });
    const QString bad = write(dir, QStringLiteral("crash.png"), fault("segv"));
    const QString good = write(dir, QStringLiteral("good.png"), goodPng(qRgb(0, 128, 255)));
    Model model;
    int reports = 0;
    model.OnProgress = [&reports](std::int16_t, const QString&, bool&) { ++reports; };
    model.setImageName(bad);
    EXPECT_TRUE(model.picture().isNull());
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains(QStringLiteral("signal %1 ").arg(SIGSEGV))) << qPrintable(errors[0]);
    model.setImageName(good);
    ASSERT_EQ(model.picture().size(), QSize(40, 30));
    EXPECT_EQ(model.picture().pixel(0, 0), qRgb(0, 128, 255));
    EXPECT_GT(reports, 2) << "the worker's progress reaches the program";
    EXPECT_EQ(errors.size(), 1);
    ip::setErrorSink({});
}

TEST_F(Workers, ACrashDuringAPageOfThumbnailsCostsOnlyItsCells) {
    std::vector<ip::ThumbnailKey> keys;
    std::set<int> crashers = {3, 9, 14};
    for (int i = 0; i < 16; ++i) {
        const QString name = QStringLiteral("t%1.png").arg(i, 2, 10, QLatin1Char('0'));
        write(dir, name, crashers.count(i) ? fault("segv") : goodPng(qRgb(i * 15, 255 - i * 15, 7)));
        keys.push_back(ip::ThumbnailKey::of(dir.filePath(name), ip::ThumbnailSource::ByName));
    }
    ip::ThumbnailLoader loader(kCell, 64LL << 20, 4, nullptr);
    loader.schedule(keys);
    loader.waitIdle();
    for (int i = 0; i < 16; ++i) {
        const ip::Thumbnail* t = loader.cached(keys[std::size_t(i)]);
        ASSERT_NE(t, nullptr) << i;
        if (crashers.count(i)) {
            EXPECT_TRUE(t->image.isNull()) << i;
        } else {
            ASSERT_EQ(t->image.size(), kCell) << i;
            EXPECT_EQ(t->image.pixel(10, 10), qRgb(i * 15, 255 - i * 15, 7)) << i;
        }
    }
    const QString good = write(dir, QStringLiteral("after.png"), goodPng(qRgb(9, 9, 9)));
    EXPECT_FALSE(ip::readByName(good).image.isNull());
}

// Kilobytes of shared memory a process has mapped and touched (what a worker faulted in of a slot).
long shmemKilobytes(pid_t pid) {
    return statusOf(pid).value(QStringLiteral("RssShmem")).section(QLatin1Char(' '), 0, 0).toLong();
}

TEST_F(Workers, PixelMemoryIsKeptWarmAndGivenBack) {
    ip::sandbox::trimNow();
    const std::vector<pid_t> workers = ip::sandbox::workerPids();
    ASSERT_FALSE(workers.empty());
    const long warmKilobytes = 32 << 10;
    ip::sandbox::prepareForPicture(std::size_t(warmKilobytes) << 10);
    // Every idle worker maps the warm pages itself, so whichever reads the next picture takes no page fault.
    const auto allWarm = [&] {
        for (pid_t pid : workers)
            if (shmemKilobytes(pid) < warmKilobytes) return false;
        return ip::sandbox::pooledBytes() >= std::size_t(warmKilobytes) << 10;
    };
    QElapsedTimer waited;
    waited.start();
    while (!allWarm() && waited.elapsed() < 5000)
        QThread::msleep(10);
    EXPECT_GE(ip::sandbox::pooledBytes(), std::size_t(warmKilobytes) << 10);
    for (pid_t pid : workers)
        EXPECT_GE(shmemKilobytes(pid), warmKilobytes) << "worker " << pid;
    {
        QImage big(3000, 2000, QImage::Format_RGB32);
        big.fill(qRgb(50, 60, 70));
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(ip::codecForExtension(u".BMP")->encode(big, buffer, {}).isEmpty());
        const QString path = write(dir, QStringLiteral("big.bmp"), bytes);
        const ip::Decoded decoded = ip::readByName(path);
        ASSERT_EQ(decoded.image.size(), big.size());
        EXPECT_EQ(decoded.image.pixel(2999, 1999), qRgb(50, 60, 70));
        // The picture is read-only over the pool: a write makes a copy, the pool is untouched.
        QImage copy = decoded.image;
        copy.setPixel(0, 0, qRgb(1, 1, 1));
        EXPECT_EQ(decoded.image.pixel(0, 0), qRgb(50, 60, 70));
    }
    // Freed, the picture's memory stays for the next one until trimmed.
    EXPECT_GE(ip::sandbox::pooledBytes(), std::size_t(3000) * 2000 * 4);
    ip::sandbox::trimNow();
    EXPECT_LT(ip::sandbox::pooledBytes(), std::size_t(1) << 20);
    // Given back from the workers' mappings too, not only from the pool's count.
    for (pid_t pid : workers)
        EXPECT_LT(shmemKilobytes(pid), 4 << 10) << "worker " << pid;
}

// ---- every real and hostile file, read in a worker and in the program: the same answer

QStringList filesUnder(const QString& root) {
    QStringList files;
    if (root.isEmpty() || !QFileInfo(root).isDir()) return files;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (ip::codecForFileName(path)) files.append(path);
    }
    files.sort();
    return files;
}

void expectSameAsInProcess(const QStringList& files) {
    int compared = 0;
    for (const QString& path : files) {
        SCOPED_TRACE(qPrintable(path));
        ip::FileBytes file;
        QString error;
        const ip::Codec* codec = ip::openByName(path, file, error);
        ASSERT_NE(codec, nullptr) << qPrintable(error);
        const ip::Decoded here = codec->decode(file.bytes(), {});
        const ip::Decoded there = ip::sandbox::decodeFile(*codec, file, {});
        EXPECT_EQ(there.error, here.error);
        EXPECT_EQ(there.fileWidth, here.fileWidth);
        EXPECT_EQ(there.fileHeight, here.fileHeight);
        EXPECT_EQ(there.iccProfile, here.iccProfile);
        EXPECT_TRUE(there.image == here.image) << "pixels differ";
        const ip::ReducedPicture small = ip::reduceBytes(file.bytes(), false, codec, {}, kCell, true);
        const ip::ReducedPicture smallThere =
            ip::sandbox::reduce(path, ip::ThumbnailSource::ByName, kCell, nullptr, true);
        EXPECT_TRUE(smallThere.image == small.image) << "cell differs";
        EXPECT_TRUE(smallThere.large == small.large) << "large thumbnail differs";
        EXPECT_EQ(smallThere.complete, small.complete);
        EXPECT_EQ(smallThere.refused, small.refused);
        ++compared;
    }
    testing::Test::RecordProperty("files", compared);
}

// A camera-sized JPEG's large thumbnail comes from its DCT-scaled picture of a few hundred thousand pixels,
// which Qt's smooth scaling would split over threads its pool starts: a worker may not start any.
TEST_F(Workers, ACameraSizedJpegGetsItsLargeThumbnailUnderTheFilter) {
    QImage photo(4000, 3000, QImage::Format_RGB32);
    for (int y = 0; y < photo.height(); ++y)
        for (int x = 0; x < photo.width(); ++x)
            photo.setPixel(x, y, qRgb(x * 255 / 4000, y * 255 / 3000, 90));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(ip::codecForExtension(u".JPG")->encode(photo, buffer, {}).isEmpty());
    const QString path = write(dir, QStringLiteral("camera.jpg"), bytes);
    const ip::ReducedPicture there =
        ip::sandbox::reduce(path, ip::ThumbnailSource::ByName, kCell, nullptr, true);
    ASSERT_EQ(there.large.size(), QSize(256, 192));
    const ip::ReducedPicture here = ip::reduceBytes(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size())), false,
        ip::codecForExtension(u".JPG"), {}, kCell, true);
    EXPECT_TRUE(there.large == here.large);
    EXPECT_TRUE(there.image == here.image);
}

TEST_F(Workers, CorpusReadsTheSameUnderTheFilter) {
    const QStringList files = filesUnder(QString::fromLocal8Bit(qgetenv("VIMAR_CORPUS_DIR")));
    if (files.isEmpty()) GTEST_SKIP() << "no corpus";
    expectSameAsInProcess(files);
}

TEST_F(Workers, HostileFilesReadTheSameUnderTheFilter) {
    const QStringList files = filesUnder(QString::fromLocal8Bit(qgetenv("VIMAR_HOSTILE_DIR")));
    if (files.isEmpty()) GTEST_SKIP() << "no hostile files (run through ctest)";
    expectSameAsInProcess(files);
}

// Run by ctest with a decoder that cannot be started, and again with decoding in the program asked for.
TEST(Unstartable, EveryReadSaysSoAndHowToReadInTheProgram) {
    const QByteArray decoder = qgetenv("VIMAR_DECODER");
    if (!ip::sandbox::decodesInWorkers() || decoder.isEmpty() ||
        QFileInfo(QString::fromLocal8Bit(decoder)).exists())
        GTEST_SKIP() << "run by ctest with VIMAR_DECODER naming no file";
    QTemporaryDir dir;
    const QString good = write(dir, QStringLiteral("good.png"), goodPng(qRgb(3, 4, 5)));
    const ip::Decoded decoded = ip::readByName(good);
    EXPECT_TRUE(decoded.image.isNull());
    EXPECT_TRUE(decoded.error.contains(QStringLiteral("VIMAR_DECODE_IN_PROCESS=1")))
        << qPrintable(decoded.error);
}

TEST(InProcess, ReadsWithoutWorkersWhenAskedTo) {
    if (ip::sandbox::decodesInWorkers()) GTEST_SKIP() << "run by ctest with VIMAR_DECODE_IN_PROCESS=1";
    QTemporaryDir dir;
    const QString good = write(dir, QStringLiteral("good.png"), goodPng(qRgb(3, 4, 5)));
    EXPECT_EQ(ip::readByName(good).image.pixel(1, 1), qRgb(3, 4, 5));
    EXPECT_TRUE(ip::sandbox::workerPids().empty());
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
