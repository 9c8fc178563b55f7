// Every PNG and JPEG of the shared corpus: files other decoders agree on must decode cleanly to what Qt's
// own reader shows; broken ones end in a message or a partial picture, and nothing crashes.
#include "helpers.h"

#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QImageReader>
#include <QRegularExpression>
#include <QTextStream>
#include <cmath>
#include <gtest/gtest.h>

using namespace testing_jp;

namespace {

const QString kCorpus = QStringLiteral(VIMAR_CORPUS_DIR);

// peers.tsv: how many of the other decoders read each file without complaint.
QHash<QString, int> peersAgreeing() {
    QHash<QString, int> agree;
    QFile file(kCorpus + QStringLiteral("/peers.tsv"));
    if (!file.open(QIODevice::ReadOnly)) return agree;
    QTextStream in(&file);
    in.readLine();
    while (!in.atEnd()) {
        const QStringList cols = in.readLine().split(QLatin1Char('\t'));
        int ok = 0;
        for (int i = 2; i < cols.size(); ++i)
            ok += cols[i] == QLatin1String("ok");
        if (!cols.isEmpty()) agree.insert(cols[0], ok);
    }
    return agree;
}

// MANIFEST.md: what each file exercises, by path.
QHash<QString, QString> manifestNotes() {
    QHash<QString, QString> notes;
    QFile file(kCorpus + QStringLiteral("/MANIFEST.md"));
    if (!file.open(QIODevice::ReadOnly)) return notes;
    static const QRegularExpression heading(QStringLiteral("^### `([^`]+)`"));
    static const QRegularExpression row(QStringLiteral("^\\| `([^`]+)` \\|.*\\| ([^|]*) \\|$"));
    QString dir;
    QTextStream in(&file);
    while (!in.atEnd()) {
        const QString line = in.readLine();
        if (const auto m = heading.match(line); m.hasMatch())
            dir = m.captured(1);
        else if (const auto r = row.match(line); r.hasMatch())
            notes.insert(dir + r.captured(1), r.captured(2));
    }
    return notes;
}

// Qt's picture as ours shows it: composited onto white, 0xffRRGGBB.
QImage onWhite(const QImage& image) {
    QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(argb.scanLine(y));
        for (int x = 0; x < argb.width(); ++x) {
            const double a = qAlpha(row[x]) / 255.0;
            auto mix = [a](int c) { return int(std::lround(c * a + 255 * (1 - a))); };
            row[x] = qRgb(mix(qRed(row[x])), mix(qGreen(row[x])), mix(qBlue(row[x])));
        }
    }
    return argb.convertToFormat(QImage::Format_RGB32);
}

// Files Qt 6.4 shows wrongly, each with a file of the same picture that Qt does show right: 16-bit RGB with
// a tRNS colour key comes out of Qt with partial alpha, which a key cannot give.
const QHash<QString, QString> kQtMisreads = {
    {QStringLiteral("png/pngsuite/tbbn2c16.png"), QStringLiteral("png/pngsuite/tbrn2c08.png")},
    {QStringLiteral("png/pngsuite/tbgn2c16.png"), QStringLiteral("png/pngsuite/tbrn2c08.png")},
};

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct Tally {
    int matched = 0, refusedWithMessage = 0, partial = 0, qtCannotRead = 0;
};

void runCorpus(const QString& folder, const ip::Codec& codec, int tolerance) {
    if (!QFileInfo::exists(kCorpus + QLatin1Char('/') + folder))
        GTEST_SKIP() << "corpus not found at " << kCorpus.toStdString();
    const QHash<QString, int> peers = peersAgreeing();
    const QHash<QString, QString> notes = manifestNotes();
    Tally tally;
    QDirIterator it(kCorpus + QLatin1Char('/') + folder, {"*.png", "*.jpg", "*.jpeg"}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString rel = path.mid(kCorpus.size() + 1);
        SCOPED_TRACE(rel.toStdString());
        const QByteArray bytes = readAll(path);
        const ip::Decoded ours = decodeBytes(codec, bytes);

        // Whatever the file: a picture is whole-sized RGB32, and no picture comes with a reason.
        if (ours.image.isNull()) {
            EXPECT_FALSE(ours.error.isEmpty());
        } else {
            EXPECT_EQ(ours.image.format(), QImage::Format_RGB32);
            EXPECT_EQ(ours.image.size(), QSize(ours.fileWidth, ours.fileHeight));
        }

        const QString note = notes.value(rel);
        // A PNG named .jpg is broken for the JPEG reader: the program picks the reader by extension.
        const bool broken = note.contains(QLatin1String("CORRUPT")) ||
                            note.contains(QLatin1String("truncated")) ||
                            note.contains(QLatin1String("MISMATCH"));
        if (broken) {
            EXPECT_FALSE(ours.error.isEmpty()) << note.toStdString();
            ++(ours.image.isNull() ? tally.refusedWithMessage : tally.partial);
            continue;
        }
        if (peers.value(rel) < 3) continue; // other decoders disagree about it: surviving it is all we ask
        EXPECT_TRUE(ours.error.isEmpty()) << ours.error.toStdString();
        if (const QString sibling = kQtMisreads.value(rel); !sibling.isEmpty()) {
            const QByteArray same = readAll(kCorpus + QLatin1Char('/') + sibling);
            EXPECT_EQ(maxChannelDiff(ours.image, decodeBytes(codec, same).image), 0) << sibling.toStdString();
            continue;
        }
        QImageReader reader(path);
        const QImage theirs = reader.read();
        if (theirs.isNull()) {
            ++tally.qtCannotRead;
            continue;
        }
        ASSERT_EQ(ours.image.size(), theirs.size());
        const int diff = maxChannelDiff(ours.image, onWhite(theirs));
        EXPECT_LE(diff, tolerance);
        tally.matched += diff <= tolerance;
    }
    std::printf("%s: %d match Qt, %d broken refused, %d broken kept partly, %d unread by Qt\n",
                qPrintable(folder), tally.matched, tally.refusedWithMessage, tally.partial,
                tally.qtCannotRead);
}

TEST(Corpus, PngFiles) {
    runCorpus(QStringLiteral("png"), pngCodec(), 0);
}

// Qt's JPEG plugin runs the same libjpeg-turbo with the same accurate integer IDCT: measured identical.
TEST(Corpus, JpegFiles) {
    runCorpus(QStringLiteral("jpeg"), jpegCodec(), 0);
}

} // namespace
