// Every image of the shared corpus, and every fuzzing regression, through the reader its extension names,
// whole and reduced for a thumbnail as the browser reads it: each ends in a picture or a message, none
// crashes or hangs (the CTest timeout), memory stays bounded. Every reader gives a sink of the caller's own,
// at full size, the whole picture pixel for pixel.
// Files the other decoders (ImageMagick, GraphicsMagick, vips) all read but we refuse are listed.
#include "codecs/bmp_reader.h"
#include "io/boxreduce.h"
#include "io/codec.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QTextStream>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <sys/resource.h>

namespace {

const QString kCorpus = QString::fromLocal8Bit(VIMAR_CORPUS_DIR);
const QString kRegressions = QString::fromLocal8Bit(VIMAR_SOURCE_DIR) + QStringLiteral("/fuzz/regressions");

// The reader for a file: by extension, with the long spellings the corpus uses mapped to ours. Pillow
// keeps two PCX files as .bin.
const ip::Codec* readerFor(const QString& path, const QString& folder) {
    QString name = path;
    if (name.endsWith(QLatin1String(".jpeg"), Qt::CaseInsensitive))
        name.chop(5), name += QStringLiteral(".jpg");
    else if (name.endsWith(QLatin1String(".tiff"), Qt::CaseInsensitive))
        name.chop(5), name += QStringLiteral(".tif");
    else if (folder == QLatin1String("pcx") && name.endsWith(QLatin1String(".bin")))
        name.chop(4), name += QStringLiteral(".pcx");
    return ip::codecForFileName(name);
}

// Paths (relative to the corpus) whose peers all decode them.
std::map<QString, bool> peersDecode() {
    std::map<QString, bool> out;
    QFile f(kCorpus + QStringLiteral("/peers.tsv"));
    if (!f.open(QIODevice::ReadOnly)) return out;
    QTextStream in(&f);
    const QStringList header = in.readLine().split(QLatin1Char('\t'));
    while (!in.atEnd()) {
        const QStringList cols = in.readLine().split(QLatin1Char('\t'));
        bool all = true, any = false;
        for (const char* peer : {"im_convert", "gm_convert", "vips_avg"}) {
            const qsizetype i = header.indexOf(QLatin1String(peer));
            if (i < 0 || i >= cols.size() || cols[i].isEmpty()) continue;
            any = true;
            all = all && cols[i].startsWith(QLatin1String("ok"));
        }
        out[cols.value(0)] = any && all;
    }
    return out;
}

long maxRssMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

// Every pixel a reader hands over, put where it belongs in a picture of the background's colour. Rows are
// written through a buffer of the sink's own, spoilt before each use, so a reader that leaves part of a row
// it hands over unwritten (counting on the picture's earlier contents) shows.
class FullSizeSink final : public ip::RowSink {
public:
    QImage picture;
    bool begin(int width, int height, QRgb background, QString&) override {
        picture = QImage(width, height, QImage::Format_RGB32);
        picture.fill(background);
        return true;
    }
    QRgb* rowBuffer(int, int count) override {
        buffer.assign(std::size_t(picture.width()) * std::size_t(count), 0x12345678u);
        return buffer.data();
    }
    void row(int y, const QRgb* pixels) override {
        if (y >= 0 && y < picture.height())
            std::copy_n(pixels, picture.width(), reinterpret_cast<QRgb*>(picture.scanLine(y)));
    }
    void pixels(int y, int x0, int step, int count, const std::uint8_t* data, int bpp, bool bgr) override {
        if (y < 0 || y >= picture.height()) return;
        auto* out = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int i = 0, x = x0; i < count && x < picture.width(); ++i, x += step, data += bpp)
            out[x] = bgr ? qRgb(data[2], data[1], data[0]) : qRgb(data[0], data[1], data[2]);
    }

private:
    std::vector<QRgb> buffer;
};

// The whole picture of `whole` against what the same reader handed to a sink of the caller's own.
void expectSameRows(const ip::Decoded& whole, const ip::Decoded& rows, const FullSizeSink& sink,
                    const QString& name) {
    EXPECT_EQ(whole.error.toStdString(), rows.error.toStdString()) << name.toStdString();
    if (whole.image.isNull()) return;
    EXPECT_TRUE(whole.image.convertToFormat(QImage::Format_RGB32) == sink.picture)
        << name.toStdString() << ": rows handed to a sink differ from the whole picture";
}

struct Outcome {
    int files = 0, pictures = 0, messages = 0;
};

void walk(const QString& root, const QString& folder, const QString& prefix, Outcome& outcome,
          const std::map<QString, bool>& peers, QStringList& refusedButPeersRead,
          std::vector<std::pair<qint64, QString>>& slow) {
    QDirIterator it(root + QLatin1Char('/') + folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const ip::Codec* codec = readerFor(path, folder);
        if (!codec)
            continue; // expected-output files (.png next to .gif, .conf, .rgba ...) of another format folder
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        const QByteArray bytes = file.readAll();
        int lastPercent = -1;
        bool ordered = true;
        ip::DecodeOptions options;
        options.progress = [&](int percent) {
            ordered = ordered && percent >= lastPercent && percent <= 100;
            lastPercent = percent;
            return false;
        };
        QElapsedTimer timer;
        timer.start();
        const ip::Decoded d = codec->decode(
            std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                          std::size_t(bytes.size())),
            options);
        slow.emplace_back(timer.elapsed(), path);
        const QString name = prefix + path.mid(root.size() + 1);
        ++outcome.files;
        EXPECT_TRUE(!d.image.isNull() || !d.error.isEmpty())
            << name.toStdString() << ": neither a picture nor a message";
        EXPECT_TRUE(ordered) << name.toStdString() << ": progress went backwards or past 100";
        EXPECT_FALSE(d.cancelled) << name.toStdString();
        if (!d.image.isNull()) ++outcome.pictures;
        if (!d.error.isEmpty()) ++outcome.messages;
        const auto peer = peers.find(name);
        if (d.image.isNull() && peer != peers.end() && peer->second)
            refusedButPeersRead << name + QStringLiteral(" (") + codec->name + QStringLiteral("): ") +
                                       d.error;

        // The browser's way: a picture of its own (a JPEG's DCT scale or EXIF thumbnail) or rows in the sink.
        ip::ThumbnailSink sink(QSize(76, 71), true, !codec->sparseRows);
        ip::DecodeOptions reduce;
        reduce.rows = &sink;
        reduce.reduceFor = QSize(76, 71);
        const ip::Decoded r = codec->decode(
            std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                          std::size_t(bytes.size())),
            reduce);
        EXPECT_TRUE(!r.image.isNull() || sink.began() || !r.error.isEmpty())
            << name.toStdString() << ": reduced, neither a picture nor a message";
        if (!d.image.isNull() && d.error.isEmpty()) {
            EXPECT_TRUE(!r.image.isNull() || sink.began()) << name.toStdString() << ": whole but not reduced";
        }

        // Every reader's whole picture is what its picture sink was handed: a sink of the caller's own gets
        // the same rows.
        const QLatin1String format(codec->name);
        const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                                 std::size_t(bytes.size()));
        FullSizeSink full;
        ip::DecodeOptions toSink;
        toSink.rows = &full;
        expectSameRows(d, codec->decode(data, toSink), full, name);
        if (format == QLatin1String("BMP")) {
            // The platform layout: a palette file's indices looked up by the sink interface itself.
            FullSizeSink native;
            expectSameRows(ip::bmp::decodeNative(data), ip::bmp::decodeNative(data, {}, &native), native,
                           name + QStringLiteral(" (platform layout)"));
        }
    }
}

TEST(CorpusWalk, EveryFileEndsInAPictureOrAMessage) {
    if (!QDir(kCorpus).exists()) GTEST_SKIP() << "corpus not found at " << kCorpus.toStdString();
    const auto peers = peersDecode();
    Outcome outcome;
    QStringList refused;
    std::vector<std::pair<qint64, QString>> slow;
    for (const char* folder : {"bmp", "gif", "jpeg", "pcx", "png", "tiff"})
        walk(kCorpus, QLatin1String(folder), QString(), outcome, peers, refused, slow);
    for (const char* folder : {"gif", "tiff", "pcx"})
        walk(kRegressions, QLatin1String(folder), QStringLiteral("regressions/"), outcome, peers, refused,
             slow);

    std::sort(slow.rbegin(), slow.rend());
    std::cout << outcome.files << " files: " << outcome.pictures << " pictures, " << outcome.messages
              << " messages; peak memory " << maxRssMiB() << " MiB\nslowest:";
    for (std::size_t i = 0; i < std::min<std::size_t>(5, slow.size()); ++i)
        std::cout << " " << slow[i].first << " ms " << slow[i].second.toStdString() << ";";
    std::cout << "\nrefused by us, read by every peer (" << refused.size() << "):\n"
              << refused.join(QLatin1Char('\n')).toStdString() << "\n";
    EXPECT_GT(outcome.files, 500);
    EXPECT_LT(maxRssMiB(), 2048);
}

} // namespace
