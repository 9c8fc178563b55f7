// The image control and the effects dialog's preview on a scaled screen (run with QT_SCALE_FACTOR set):
// grabs are read in device pixels, where a picture at its natural size must land one pixel to one pixel.
#include "previewview.h"
#include "tpmultiimage.h"

#include <QtTest>
#include <cmath>

namespace {

// Each pixel names its own coordinates, so a grab tells exactly which picture pixel was drawn where.
QRgb coordColor(int x, int y) {
    return qRgb(x & 0xff, y & 0xff, 0x80 | ((x >> 8) << 3) | (y >> 8));
}

QImage coordImage(QSize size) {
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, coordColor(x, y));
    return image;
}

double scale() {
    return qApp->devicePixelRatio();
}

int device(int logical) {
    return int(std::lround(logical * scale()));
}

// The first device pixel of `grab` (within `area`) that does not hold `picture`'s pixel placed with its
// top-left corner at `at` (wrapping around it when `tiled`), or an empty string.
QString firstMismatch(const QImage& grab, const QImage& picture, QPoint at, QRect area, bool tiled = false) {
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            int px = x - at.x();
            int py = y - at.y();
            if (tiled) {
                px %= picture.width();
                py %= picture.height();
            }
            const QRgb want = picture.pixel(px, py) | 0xff000000;
            const QRgb got = grab.pixel(x, y) | 0xff000000;
            if (got != want)
                return QStringLiteral("device pixel %1,%2: got %3, want picture pixel %4,%5 (%6)")
                    .arg(x)
                    .arg(y)
                    .arg(got, 8, 16)
                    .arg(px)
                    .arg(py)
                    .arg(want, 8, 16);
        }
    return {};
}

QImage grabbed(QWidget& w) {
    const QPixmap pixmap = w.grab();
    // The grab is in device pixels, the control's logical size times the scale.
    [&] { QCOMPARE(pixmap.size(), QSize(device(w.width()), device(w.height()))); }();
    return pixmap.toImage();
}

} // namespace

class ScaledScreenTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void naturalSizeIsOnePixelToOne_data();
    void naturalSizeIsOnePixelToOne();
    void dragMovesByDevicePixels();
    void partialRepaintsMatchTheWhole();
    void autoSizeHoldsThePicture();
    void previewFitsDevicePixels();
};

void ScaledScreenTest::initTestCase() {
    if (scale() == 1.0) QSKIP("run with QT_SCALE_FACTOR set: the screen is not scaled");
    qInfo("screen scaled by %g", scale());
}

void ScaledScreenTest::naturalSizeIsOnePixelToOne_data() {
    QTest::addColumn<QSize>("control");
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<bool>("tile");
    QTest::newRow("centred, smaller than the control") << QSize(120, 90) << QSize(101, 67) << false;
    QTest::newRow("larger than the control: its corner") << QSize(60, 40) << QSize(301, 203) << false;
    QTest::newRow("tiled from the corner") << QSize(120, 90) << QSize(37, 29) << true;
}

// The control's mode as the image window and the full-screen view use it: the scaled path at factor 1.
void ScaledScreenTest::naturalSizeIsOnePixelToOne() {
    QFETCH(QSize, control);
    QFETCH(QSize, picture);
    QFETCH(bool, tile);
    TPMultiImage w;
    w.resize(control);
    w.SetStretchRatio(true);
    w.SetCenter(true);
    w.SetTileWindow(tile);
    w.SetColor(Qt::black);
    const QImage image = coordImage(picture);
    w.setPicture(image);
    const QImage grab = grabbed(w);
    const QSize room = grab.size();
    QPoint at;
    if (!tile)
        at = QPoint(picture.width() < room.width() ? (room.width() - picture.width()) / 2 : 0,
                    picture.height() < room.height() ? (room.height() - picture.height()) / 2 : 0);
    QCOMPARE(w.PictureRect().topLeft(), at);
    QCOMPARE(w.PictureRect().size(), picture);
    const QRect shown = tile ? grab.rect() : QRect(at, picture) & grab.rect();
    const QString wrong = firstMismatch(grab, image, at, shown, tile);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    if (!tile && at.x() > 0) QCOMPARE(grab.pixel(at.x() - 1, at.y()) | 0xff000000, qRgb(0, 0, 0));
}

void ScaledScreenTest::dragMovesByDevicePixels() {
    TPMultiImage w;
    w.resize(100, 80);
    w.SetStretchRatio(true);
    w.SetColor(Qt::black);
    const QImage image = coordImage({500, 400});
    w.setPicture(image);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // 10 x 6 logical pixels of mouse movement are 10 x 6 times the scale on the screen.
    QTest::mousePress(&w, Qt::LeftButton, {}, {60, 50});
    QTest::mouseMove(&w, {50, 44});
    QTest::mouseRelease(&w, Qt::LeftButton, {}, {50, 44});
    const QPoint moved(device(60) - device(50), device(50) - device(44));
    QCOMPARE(w.DragOffset(), moved);
    const QImage grab = grabbed(w);
    const QString wrong = firstMismatch(grab, image, -moved, grab.rect());
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
}

// A window repaints its parts separately as they are exposed; at a fractional scale the parts must meet
// without a seam, even where the picture is enlarged. The parts' corners fall on whole device pixels at
// every scale tried (multiples of 4 logical pixels), so the pieces can be put together again exactly.
void ScaledScreenTest::partialRepaintsMatchTheWhole() {
    TPMultiImage w;
    w.resize(120, 80);
    w.SetStretchRatio(true);
    w.SetScaleFactor(1.7);
    w.SetCenter(true);
    w.setPicture(coordImage({50, 30}));
    const QImage whole = grabbed(w);
    QImage pieced(whole.size(), whole.format());
    for (const QRect& part :
         {QRect(0, 0, 60, 40), QRect(60, 0, 60, 40), QRect(0, 40, 60, 40), QRect(60, 40, 60, 40)}) {
        const QImage piece = w.grab(part).toImage();
        for (int y = 0; y < piece.height(); ++y)
            for (int x = 0; x < piece.width(); ++x)
                pieced.setPixel(device(part.x()) + x, device(part.y()) + y, piece.pixel(x, y));
    }
    for (int y = 0; y < whole.height(); ++y)
        for (int x = 0; x < whole.width(); ++x)
            if (pieced.pixel(x, y) != whole.pixel(x, y))
                QFAIL(qPrintable(QStringLiteral("a seam at device pixel %1,%2").arg(x).arg(y)));
}

void ScaledScreenTest::autoSizeHoldsThePicture() {
    QWidget parent;
    auto* w = new TPMultiImage(&parent);
    w->SetAutoSize(true);
    w->setPicture(coordImage({301, 203}));
    // The fewest logical pixels that hold the picture's pixels: nothing cut, at most one device pixel over.
    QVERIFY(device(w->width()) >= 301 && device(w->width()) - 301 <= 1);
    QVERIFY(device(w->height()) >= 203 && device(w->height()) - 203 <= 1);
}

void ScaledScreenTest::previewFitsDevicePixels() {
    PreviewView view;
    view.resize(300, 200);
    const QImage small = coordImage({120, 80});
    view.setImage(small);
    QImage grab = grabbed(view);
    const QPoint at((grab.width() - 120) / 2, (grab.height() - 80) / 2);
    QString wrong = firstMismatch(grab, small, at, QRect(at, small.size()));
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    // A picture larger than the view fills the view's device pixels, not its logical ones.
    view.setImage(coordImage({3000, 1000}));
    grab = grabbed(view);
    const QColor background = view.palette().color(QPalette::Dark);
    QVERIFY(QColor(grab.pixel(0, grab.height() / 2)) != background);
    QVERIFY(QColor(grab.pixel(grab.width() - 1, grab.height() / 2)) != background);
}

QTEST_MAIN(ScaledScreenTest)
#include "tst_scaledscreen.moc"
