// The shared corpus against other readers: Qt's GIF and TIFF readers pixel for pixel, ImageMagick's
// dimensions for PCX (Qt has no PCX reader).
#include "helpers.h"

#include <QDirIterator>
#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <QTextStream>
#include <iostream>
#include <map>

namespace {

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList files(const QString& format, const QStringList& patterns) {
    QStringList out;
    QDirIterator it(gtp::corpusDir() + QLatin1Char('/') + format, patterns, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        out << it.next();
    out.sort();
    return out;
}

QImage onWhite(const QImage& img) {
    QImage out(img.size(), QImage::Format_RGB32);
    out.fill(Qt::white);
    QPainter p(&out);
    p.drawImage(0, 0, img);
    return out;
}

// Files where we knowingly differ from Qt, and why.
const std::map<QString, const char*> kKnownDifferences = {
    // Outside the first frame Qt paints the screen's background colour; we paint white.
    {"gif/image-rs/border_touching_layers.gif", "background colour vs white"},
    {"gif/image-rs/issue_1455_undersized.gif", "background colour vs white"},
    {"gif/pygif-suite/dispose-restore-background.gif", "background colour vs white"},
    {"gif/pygif-suite/high-color.gif", "background colour vs white"},
    {"gif/pygif-suite/missing-pixels.gif", "background colour vs white"},
    // Indices past the colour map: Qt leaves them transparent, we show black.
    {"gif/pygif-suite/invalid-colors.gif", "out-of-range index"},
    // giflib 5.2 stops where the LZW table is full and no clear code follows; Qt's own decoder goes on.
    {"gif/pygif-suite/max-codes.gif", "giflib: deferred clear"},
    {"gif/pygif-suite/overflow-codes.gif", "giflib: deferred clear"},
    {"gif/image-gif/issue-117-out-of-range.gif", "giflib stops at an out-of-range code; Qt goes on"},
    // Qt ignores the alpha of grey + alpha; we put it over white.
    {"tiff/libtiff-test/minisblack-2c-8b-alpha.tiff", "grey+alpha"},
    // Qt misreads 16-bit separate planes: ImageMagick gives our pixels (e.g. 39,50,20 at 36,21).
    {"tiff/libtiffpic/depth/flower-rgb-planar-16.tif", "Qt wrong"},
    // A few partly transparent pixels composite differently (mean difference 0.4); not analysed further.
    {"tiff/libtiffpic/strike.tif", "associated alpha edges"},
    // Damaged files (Pillow crash reproducers): both readers produce something, not the same thing.
    {"tiff/pillow-crash/crash-0da013a13571cc8eb457a39fee8db18f8a3c7127.tif", "damaged"},
    {"tiff/pillow-crash/crash-74d2a78403a5a59db1fb0a2b8735ac068a75f6e3.tif", "damaged"},
};

void compareWithQt(const QString& format, const QStringList& patterns, const char* ext, int tolerance) {
    if (!QDir(gtp::corpusDir()).exists())
        GTEST_SKIP() << "corpus not found at " << gtp::corpusDir().toStdString();
    int compared = 0;
    QStringList mismatches;
    for (const QString& path : files(format, patterns)) {
        QImageReader reader(path);
        reader.setDecideFormatFromContent(true);
        const QImage qt = reader.read();
        if (qt.isNull()) continue; // Qt refuses it: nothing to compare against
        const ip::Decoded ours = gtp::decode(gtp::codec(ext), readAll(path));
        const QString name = path.mid(gtp::corpusDir().size() + 1);
        QString why;
        if (ours.image.isNull())
            why = QStringLiteral("we refuse it: ") + ours.error;
        else if (ours.image.size() != qt.size())
            why = QStringLiteral("size %1x%2, Qt %3x%4")
                      .arg(ours.image.width())
                      .arg(ours.image.height())
                      .arg(qt.width())
                      .arg(qt.height());
        else if (const gtp::Difference d = gtp::difference(ours.image, onWhite(qt)); d.max > tolerance)
            why = QStringLiteral("pixels differ: max %1, mean %2").arg(d.max).arg(d.mean);
        ++compared;
        if (why.isEmpty()) continue;
        if (kKnownDifferences.count(name))
            std::cout << "known difference: " << name.toStdString() << ": " << why.toStdString() << "\n";
        else
            mismatches << name + QStringLiteral(": ") + why;
    }
    std::cout << format.toStdString() << ": compared " << compared << " files with Qt\n";
    EXPECT_GT(compared, 0);
    EXPECT_TRUE(mismatches.isEmpty()) << mismatches.join(QLatin1Char('\n')).toStdString();
}

TEST(Corpus, GifMatchesQt) {
    compareWithQt(QStringLiteral("gif"), {QStringLiteral("*.gif")}, ".GIF", 0);
}

TEST(Corpus, TiffMatchesQt) {
    if (!QImageReader::supportedImageFormats().contains("tiff"))
        GTEST_SKIP() << "Qt's TIFF plugin (qt6-image-formats-plugins) is not installed";
    // Qt and we both go through libtiff, but by different paths (Qt converts 16-bit and YCbCr itself):
    // +-1 for rounding.
    compareWithQt(QStringLiteral("tiff"), {QStringLiteral("*.tif"), QStringLiteral("*.tiff")}, ".TIF", 1);
}

TEST(Corpus, PcxMatchesIdentify) {
    QFile tsv(gtp::corpusDir() + QStringLiteral("/identify.tsv"));
    if (!tsv.open(QIODevice::ReadOnly))
        GTEST_SKIP() << "corpus not found at " << gtp::corpusDir().toStdString();
    int compared = 0;
    QTextStream in(&tsv);
    while (!in.atEnd()) {
        const QStringList cols = in.readLine().split(QLatin1Char('\t'));
        if (cols.size() < 11 || !cols[0].startsWith(QLatin1String("pcx/"))) continue;
        const ip::Decoded d =
            gtp::decode(gtp::codec(".PCX"), readAll(gtp::corpusDir() + QLatin1Char('/') + cols[0]));
        if (cols[10] == QLatin1String("ok")) {
            EXPECT_TRUE(d.error.isEmpty()) << cols[0].toStdString() << ": " << d.error.toStdString();
            EXPECT_EQ(d.image.size(), QSize(cols[3].toInt(), cols[4].toInt())) << cols[0].toStdString();
            ++compared;
        } else {
            // ImageMagick refuses it: a message, never a silent empty result.
            EXPECT_FALSE(d.error.isEmpty()) << cols[0].toStdString();
        }
    }
    EXPECT_GT(compared, 0);
}

} // namespace
