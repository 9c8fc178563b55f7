// Tagged pictures on screen: the image control (every drawing mode), the effects preview and the
// browser's thumbnails show the picture's colours converted as lcms converts them to sRGB (the offscreen
// screen has no profile); untagged pictures are drawn exactly as their numbers say.
#include "tpmultiimage.h"

#include "clipboard.h"
#include "colormanaged.h"
#include "colorprofile.h"
#include "io/codec.h"
#include "previewview.h"
#include "thumbnail/reduce.h"

#include <QBuffer>
#include <QFile>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QtTest>
#include <lcms2.h>

namespace {

QByteArray profileBytes(const QString& name) {
    QFile file(QStringLiteral("/usr/share/color/icc/colord/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Flat 40 x 40 blocks: a scaled drawing keeps each block's colour at its centre, so every mode can be
// probed there. The primaries show a swapped or widened profile most plainly.
const QRgb kBlocks[] = {qRgb(255, 0, 0),    qRgb(0, 255, 0),    qRgb(0, 0, 255),
                        qRgb(200, 120, 40), qRgb(30, 160, 220), qRgb(128, 128, 128)};
constexpr int kBlock = 40;

QImage blockPicture() {
    QImage image(kBlock * 3, kBlock * 2, QImage::Format_RGB32);
    for (int i = 0; i < 6; ++i)
        for (int y = 0; y < kBlock; ++y)
            for (int x = 0; x < kBlock; ++x)
                image.setPixel((i % 3) * kBlock + x, (i / 3) * kBlock + y, kBlocks[i]);
    return image;
}

QRgb lcmsToSrgb(QRgb c, const QByteArray& profile) {
    cmsHPROFILE from = cmsOpenProfileFromMem(profile.constData(), cmsUInt32Number(profile.size()));
    cmsHPROFILE to = cmsCreate_sRGBProfile();
    cmsHTRANSFORM t = cmsCreateTransform(from, TYPE_RGB_8, to, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
    std::uint8_t in[3] = {std::uint8_t(qRed(c)), std::uint8_t(qGreen(c)), std::uint8_t(qBlue(c))}, out[3];
    cmsDoTransform(t, in, out, 1);
    cmsDeleteTransform(t);
    cmsCloseProfile(from);
    cmsCloseProfile(to);
    return qRgb(out[0], out[1], out[2]);
}

bool near(QRgb a, QRgb b, int slack) {
    return std::abs(qRed(a) - qRed(b)) <= slack && std::abs(qGreen(a) - qGreen(b)) <= slack &&
           std::abs(qBlue(a) - qBlue(b)) <= slack;
}

QString describe(QRgb c) {
    return QStringLiteral("(%1,%2,%3)").arg(qRed(c)).arg(qGreen(c)).arg(qBlue(c));
}

// Every block's centre in `grab`, where the picture's block i landed at `centre(i)`, against lcms.
QString wrongBlocks(const QImage& grab, const std::function<QPoint(int)>& centre, const QByteArray& profile,
                    int slack) {
    QStringList wrong;
    for (int i = 0; i < 6; ++i) {
        const QRgb expected = profile.isEmpty() ? kBlocks[i] : lcmsToSrgb(kBlocks[i], profile);
        const QRgb seen = grab.pixel(centre(i));
        if (!near(seen, expected, slack))
            wrong << QStringLiteral("block %1: %2, lcms %3").arg(i).arg(describe(seen), describe(expected));
    }
    return wrong.join(QStringLiteral("; "));
}

QPoint blockCentre(int i) {
    return {(i % 3) * kBlock + kBlock / 2, (i / 3) * kBlock + kBlock / 2};
}

} // namespace

class TestColorManaged : public QObject {
    Q_OBJECT
private slots:
    void imageControl_data();
    void imageControl();
    void swappedProfileDrawsRedGreen();
    void untaggedIsDrawnAsItsNumbers();
    void keptPixelsMatchAFreshPaint_data();
    void keptPixelsMatchAFreshPaint();
    void effectsPreview();
    void thumbnailCell_data();
    void thumbnailCell();
    void thumbnailOnAProfiledScreen();
    void copyGivesSrgb();
};

void TestColorManaged::imageControl_data() {
    QTest::addColumn<QString>("profile");
    QTest::addColumn<int>("mode"); // 0 natural size, 1 stretched, 2 tiled, 3 scale factor 1.5, 4 centred
    for (const char* name : {"SwappedRedAndGreen.icc", "AdobeRGB1998.icc", "ProPhotoRGB.icc"})
        for (int mode = 0; mode < 5; ++mode)
            QTest::addRow("%s mode %d", name, mode) << QString::fromLatin1(name) << mode;
}

void TestColorManaged::imageControl() {
    QFETCH(QString, profile);
    QFETCH(int, mode);
    const QByteArray bytes = profileBytes(profile);
    QVERIFY(!bytes.isEmpty());
    TPMultiImage w;
    w.resize(mode == 1 ? QSize(240, 160) : QSize(400, 300));
    QImage picture = blockPicture();
    ip::setIccProfile(picture, bytes);
    w.setPicture(picture);
    std::function<QPoint(int)> centre = blockCentre;
    switch (mode) {
    case 1:
        w.SetStretch(true); // twice the picture's size
        centre = [](int i) { return blockCentre(i) * 2; };
        break;
    case 2:
        w.SetTileWindow(true); // the second tile across
        centre = [](int i) { return blockCentre(i) + QPoint(3 * kBlock, 0); };
        break;
    case 3:
        w.SetStretchRatio(true);
        w.SetScaleFactor(1.5);
        centre = [](int i) { return blockCentre(i) * 3 / 2; };
        break;
    case 4:
        w.SetCenter(true);
        centre = [&w](int i) {
            return blockCentre(i) + QPoint((400 - 3 * kBlock) / 2, (300 - 2 * kBlock) / 2);
        };
        break;
    }
    const QString wrong = wrongBlocks(w.grab().toImage(), centre, bytes, 1);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
}

void TestColorManaged::swappedProfileDrawsRedGreen() {
    TPMultiImage w;
    w.resize(100, 100);
    QImage red(50, 50, QImage::Format_RGB32);
    red.fill(qRgb(255, 0, 0));
    ip::setIccProfile(red, profileBytes(QStringLiteral("SwappedRedAndGreen.icc")));
    w.setPicture(red);
    const QRgb seen = w.grab().toImage().pixel(25, 25);
    QVERIFY2(qGreen(seen) >= 254 && qRed(seen) <= 1 && qBlue(seen) <= 1, qPrintable(describe(seen)));
    QCOMPARE(w.grab().toImage().pixel(75, 75), QColor(Qt::white).rgb()); // the background is not converted
}

void TestColorManaged::untaggedIsDrawnAsItsNumbers() {
    // Every byte of the picture as it is, in the modes that copy and that scale.
    TPMultiImage w;
    w.resize(3 * kBlock, 2 * kBlock);
    QImage picture = blockPicture();
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgb(x * 2, y * 3, (x ^ y) & 0xff));
    w.setPicture(picture);
    QCOMPARE(w.grab().toImage().convertToFormat(QImage::Format_RGB32), picture);
    // The same picture once tagged and then cleared takes the old path again.
    QImage tagged = picture;
    ip::setIccProfile(tagged, profileBytes(QStringLiteral("AdobeRGB1998.icc")));
    w.setPicture(tagged);
    QVERIFY(w.grab().toImage().convertToFormat(QImage::Format_RGB32) != picture);
    ip::setIccProfile(tagged, {});
    w.setPicture(tagged);
    QCOMPARE(w.grab().toImage().convertToFormat(QImage::Format_RGB32), picture);
}

void TestColorManaged::keptPixelsMatchAFreshPaint_data() {
    QTest::addColumn<int>("mode"); // 0 natural size dragged, 1 scaled by 1.5, 2 scaled by 0.7
    QTest::newRow("natural, dragged") << 0;
    QTest::newRow("scale 1.5") << 1;
    QTest::newRow("scale 0.7") << 2;
}

// The converted pixels kept from an earlier paint (of a part, or before a drag) are put back where they
// belong: the control then shows exactly what a control painting it all afresh shows.
void TestColorManaged::keptPixelsMatchAFreshPaint() {
    QFETCH(int, mode);
    QImage picture(600, 450, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgb((x * 7) & 0xff, (y * 5) & 0xff, (x * y) & 0xff));
    ip::setIccProfile(picture, profileBytes(QStringLiteral("AdobeRGB1998.icc")));
    const auto setUp = [&](TPMultiImage& w) {
        w.resize(300, 200);
        if (mode > 0) {
            w.SetStretchRatio(true);
            w.SetScaleFactor(mode == 1 ? 1.5 : 0.7);
        }
        w.setPicture(picture);
    };
    TPMultiImage kept, fresh;
    setUp(kept);
    setUp(fresh);
    QImage seen(300, 200, QImage::Format_RGB32);
    kept.render(&seen, QPoint(), QRegion(40, 30, 150, 100)); // a part first: what is kept
    if (mode == 0) {
        // Dragged up and left by 48 x 36 pixels, then painted whole from what was kept and the rest.
        for (TPMultiImage* w : {&kept, &fresh}) {
            const QPointF from(200, 150), to(152, 114);
            QMouseEvent press(QEvent::MouseButtonPress, from, from, Qt::LeftButton, Qt::LeftButton,
                              Qt::NoModifier);
            QMouseEvent move(QEvent::MouseMove, to, to, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
            QMouseEvent release(QEvent::MouseButtonRelease, to, to, Qt::LeftButton, Qt::NoButton,
                                Qt::NoModifier);
            QCoreApplication::sendEvent(w, &press);
            QCoreApplication::sendEvent(w, &move);
            QCoreApplication::sendEvent(w, &release);
        }
        QCOMPARE(kept.DragOffset(), QPoint(48, 36));
    }
    kept.render(&seen);
    QImage expected(300, 200, QImage::Format_RGB32);
    fresh.render(&expected);
    QCOMPARE(seen, expected);
    // And they are the converted ones: the picture drawn as its numbers looks otherwise.
    ip::setIccProfile(picture, {});
    TPMultiImage untagged;
    setUp(untagged);
    QImage numbers(300, 200, QImage::Format_RGB32);
    untagged.render(&numbers);
    QVERIFY(numbers != seen);
}

void TestColorManaged::effectsPreview() {
    const QByteArray bytes = profileBytes(QStringLiteral("ProPhotoRGB.icc"));
    PreviewView view;
    view.resize(3 * kBlock, 2 * kBlock); // fits: drawn one to one
    view.setImage(blockPicture());
    view.setIccProfile(bytes);
    const QString wrong = wrongBlocks(view.grab().toImage(), blockCentre, bytes, 1);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
}

void TestColorManaged::thumbnailCell_data() {
    QTest::addColumn<QString>("extension");
    QTest::newRow("png rows") << QStringLiteral(".PNG");
    QTest::newRow("tiff rows") << QStringLiteral(".TIF");
    QTest::newRow("jpeg DCT scaled") << QStringLiteral(".JPG");
}

void TestColorManaged::thumbnailCell() {
    QFETCH(QString, extension);
    const QByteArray bytes = profileBytes(QStringLiteral("AdobeRGB1998.icc"));
    // Large enough that the reduction is real: blocks of 200 pixels into a cell of 60 x 40.
    QImage big = blockPicture().scaled(3 * 200, 2 * 200);
    ip::setIccProfile(big, bytes);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tagged") + extension.toLower());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    ip::EncodeOptions options;
    options.jpegQuality = 100;
    QCOMPARE(ip::codecForExtension(extension)->encode(big, file, options), QString());
    file.close();
    const ip::Thumbnail thumb = ip::makeThumbnail(path, ip::ThumbnailSource::ByName, QSize(60, 40));
    QVERIFY(!thumb.image.isNull());
    const QString wrong = wrongBlocks(
        thumb.image, [](int i) { return QPoint((i % 3) * 20 + 10, (i / 3) * 20 + 10); }, bytes,
        extension == QLatin1String(".JPG") ? 4 : 1);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
}

// Thumbnails hold sRGB numbers. On a screen with a profile of its own (here Adobe RGB) a cell converts
// them to it, as lcms does; on an sRGB screen it draws them as they are, byte for byte.
void TestColorManaged::thumbnailOnAProfiledScreen() {
    const QImage thumbnail = blockPicture();
    TPMultiImage cell;
    cell.resize(thumbnail.size());
    cell.SetSrgbContent(true);
    cell.setPicture(thumbnail);
    QCOMPARE(cell.grab().toImage().convertToFormat(QImage::Format_RGB32), thumbnail);
    const QByteArray adobe = profileBytes(QStringLiteral("AdobeRGB1998.icc"));
    ip::setScreenIccProfile(adobe);
    const QImage seen = cell.grab().toImage();
    ip::setScreenIccProfile({});
    // The reference converts from the same sRGB profile the cell is drawn with, as stored (colorants to
    // 16 fraction bits): lcms's built-in one, never stored, puts sRGB blue's green at 3 on this screen, the
    // stored one at 0; the exact value is 2.0, in the steepest part of the Adobe RGB curve.
    const QByteArray srgb = ip::srgbIccProfile();
    cmsHPROFILE from = cmsOpenProfileFromMem(srgb.constData(), cmsUInt32Number(srgb.size()));
    cmsHPROFILE to = cmsOpenProfileFromMem(adobe.constData(), cmsUInt32Number(adobe.size()));
    cmsHTRANSFORM t = cmsCreateTransform(from, TYPE_RGB_8, to, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
    QStringList wrong;
    for (int i = 0; i < 6; ++i) {
        const QRgb c = kBlocks[i];
        std::uint8_t in[3] = {std::uint8_t(qRed(c)), std::uint8_t(qGreen(c)), std::uint8_t(qBlue(c))}, out[3];
        cmsDoTransform(t, in, out, 1);
        const QRgb at = seen.pixel(blockCentre(i));
        if (!near(at, qRgb(out[0], out[1], out[2]), 1))
            wrong << QStringLiteral("block %1: %2, lcms %3")
                         .arg(i)
                         .arg(describe(at), describe(qRgb(out[0], out[1], out[2])));
    }
    cmsDeleteTransform(t);
    cmsCloseProfile(from);
    cmsCloseProfile(to);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral("; "))));
}

void TestColorManaged::copyGivesSrgb() {
    const QByteArray bytes = profileBytes(QStringLiteral("SwappedRedAndGreen.icc"));
    TPMultiImage w;
    QImage red(8, 8, QImage::Format_RGB32);
    red.fill(qRgb(255, 0, 0));
    ip::setIccProfile(red, bytes);
    w.setPicture(red);
    w.CopyToClipboard();
    const QImage copied = Clipboard()->Bitmap();
    QVERIFY(!copied.isNull());
    QVERIFY(ip::iccProfileOf(copied).isEmpty());
    QVERIFY2(near(copied.pixel(4, 4), qRgb(0, 255, 0), 1), qPrintable(describe(copied.pixel(4, 4))));
}

QTEST_MAIN(TestColorManaged)
#include "tst_colormanaged.moc"
