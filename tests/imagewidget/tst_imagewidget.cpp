// The image control, checked through what it puts on screen: every case grabs the widget and compares
// pixels with the picture pixels that should have landed there.
#include "tpmultiimage.h"

#include "clipboard.h"
#include "undo.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QScrollBar>
#include <QStyle>
#include <QtTest>
#include <stdexcept>

namespace {

// Each pixel names its own coordinates, so a grab tells exactly which picture pixel was drawn where. Blue
// never drops below 0x80: no picture pixel can pass for a black or white background.
QRgb coordColor(QPoint p) {
    // Red holds the low byte of x, green the low byte of y, and blue packs the high bits: (x >> 8)
    // << 3 fills bits 3 to 6 and y >> 8 bits 0 to 2, above the fixed 0x80. For example, (300, 10)
    // gives red 44, green 10 and blue 0x80 | 8 = 0x88. Colours stay distinct while x is below 4096
    // and y below 2048, which covers every size used here.
    return qRgb(p.x() & 0xff, p.y() & 0xff, 0x80 | ((p.x() >> 8) << 3) | (p.y() >> 8));
}

// An empty or invalid size, such as a default QSize(), gives a null QImage. The "no picture" row
// relies on this to hand the control no picture at all.
QImage coordImage(QSize size) {
    if (size.isEmpty()) return QImage();
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, coordColor({x, y}));
    return image;
}

// (-1, -1) is never a picture coordinate, so it can mark a probe that expects the control's
// background Color instead of a picture pixel.
const QPoint kBackground(-1, -1);

// One point to check in a grab: where to look in the control and which picture pixel should be
// there.
struct Probe {
    QPoint at;     // in the control
    QPoint source; // the picture pixel expected there, or kBackground for the control's Color
};

// The defaults describe a plain control at scale 1, so data rows name only the switches they turn
// on.
struct Mode {
    bool center = false;
    bool stretch = false;
    bool stretchRatio = false;
    bool tile = false;
    double scale = 1.0;
};

// Stretch is applied after StretchRatio and the scale. This lets drawing check that the later
// Stretch setter leaves StretchRatio off, and the tile switch comes last over everything.
void applyMode(TPMultiImage& w, const Mode& m) {
    w.SetCenter(m.center);
    w.SetStretchRatio(m.stretchRatio);
    w.SetScaleFactor(m.scale);
    w.SetStretch(m.stretch);
    w.SetTileWindow(m.tile);
}

// All mismatches at once, so that a wrong origin shows as one readable message.
QString mismatches(const QImage& grab, const QList<Probe>& probes, const QColor& background) {
    // Every probe is checked before returning, and the failures are joined into one string; an
    // empty string means all probes matched.
    QStringList wrong;
    for (const Probe& p : probes) {
        const QRgb expected = p.source == kBackground ? background.rgb() : coordColor(p.source);
        // The grab's alpha is forced to opaque so it compares equal to qRgb values and
        // background.rgb(), which are both opaque.
        const QRgb actual = grab.pixel(p.at) | 0xff000000;
        if (actual != expected)
            wrong << QStringLiteral("(%1,%2): got %3, want %4")
                         .arg(p.at.x())
                         .arg(p.at.y())
                         .arg(actual, 8, 16, QLatin1Char('0'))
                         .arg(expected, 8, 16, QLatin1Char('0'));
    }
    return wrong.join(QStringLiteral("; "));
}

// A macro rather than a function, because QVERIFY2 must return from the test slot itself.
// __VA_ARGS__ lets a braced QList with commas pass as one argument, and do/while makes the whole
// macro one statement.
#define CHECK_PIXELS(widget, ...)                                                                            \
    do {                                                                                                     \
        const QString wrong = mismatches((widget).grab().toImage(), (__VA_ARGS__), (widget).Color());        \
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));                                                        \
    } while (false)

// Grabs and QTest mouse events need a mapped, exposed window. A failed wait is recorded by QVERIFY
// but returns only from this helper.
void showAndWait(QWidget& w) {
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
}

// The control's scroll bars are found among its children by orientation. The result is nullptr if
// none exists, which scrollBars checks before using them.
QScrollBar* bar(TPMultiImage& w, Qt::Orientation orientation) {
    for (QScrollBar* b : w.findChildren<QScrollBar*>())
        if (b->orientation() == orientation) return b;
    return nullptr;
}

// Stored as an int column in clicks_data and cast back with Gesture() in clicks.
enum Gesture { Click, DragThenRelease, ReleaseOutside, DoubleClick, RightClick };

} // namespace

// Registered as metatypes so Probe and Mode can be QTest data columns and be read back with
// QFETCH.
Q_DECLARE_METATYPE(Probe)
Q_DECLARE_METATYPE(Mode)

class ImageWidgetTest : public QObject {
    Q_OBJECT
private slots:
    void drawing_data();
    void drawing();
    void blitMode_data();
    void blitMode();
    void convertedPictures_data();
    void convertedPictures();
    void dragging_data();
    void dragging();
    void viewReset_data();
    void viewReset();
    void scrollBars_data();
    void scrollBars();
    void clicks_data();
    void clicks();
    void throwingHandlerIsReported();
    void alignment_data();
    void alignment();
    void clipboardRoundTrip();
    void pasteWhatTheClipboardHolds_data();
    void pasteWhatTheClipboardHolds();
};

void ImageWidgetTest::drawing_data() {
    QTest::addColumn<QSize>("control");
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<Mode>("mode");
    QTest::addColumn<QColor>("color");
    QTest::addColumn<QList<Probe>>("probes");

    // Each row gives the control size, picture size, mode, background Color and probes. Probes one
    // pixel outside each picture edge check that nothing is drawn past it.
    const QPoint bg = kBackground;
    // (1024 - 200) / 2 = 412, (768 - 100) / 2 = 334
    QTest::newRow("200x100 centred on black")
        << QSize(1024, 768) << QSize(200, 100) << Mode{.center = true} << QColor(Qt::black)
        << QList<Probe>{
               {{412, 334}, {0, 0}}, {{611, 433}, {199, 99}}, {{500, 380}, {88, 46}}, {{411, 334}, bg},
               {{412, 333}, bg},     {{612, 433}, bg},        {{611, 434}, bg},       {{0, 0}, bg},
               {{1023, 767}, bg}};
    // Without centring the picture starts at (0, 0), and the rest of the 300x200 control is white
    // background.
    QTest::newRow("not centred: from the top-left")
        << QSize(300, 200) << QSize(200, 100) << Mode{} << QColor(Qt::white)
        << QList<Probe>{{{0, 0}, {0, 0}}, {{199, 99}, {199, 99}}, {{200, 0}, bg}, {{0, 100}, bg}};
    // Too wide: the left part shows; fits vertically: centred at (200 - 150) / 2 = 25.
    QTest::newRow("wider than the control: top-left part, centred vertically")
        << QSize(300, 200) << QSize(400, 150) << Mode{.center = true} << QColor(Qt::black)
        << QList<Probe>{{{0, 25}, {0, 0}}, {{299, 174}, {299, 149}}, {{150, 24}, bg}, {{150, 175}, bg}};
    // Centring applies only on an axis where the picture fits, so a picture larger both ways
    // starts at the top-left.
    QTest::newRow("larger both ways: top-left part")
        << QSize(300, 200) << QSize(500, 400) << Mode{.center = true} << QColor(Qt::black)
        << QList<Probe>{{{0, 0}, {0, 0}}, {{299, 199}, {299, 199}}};
    // coordImage(QSize()) is null, so the whole control must show Color.
    QTest::newRow("no picture: all Color")
        << QSize(300, 200) << QSize() << Mode{.center = true} << QColor(Qt::black)
        << QList<Probe>{{{0, 0}, bg}, {{150, 100}, bg}, {{299, 199}, bg}};
    // 50x40 at scale 2 is 100x80, centred at (100, 60); nearest neighbour repeats each pixel twice.
    QTest::newRow("StretchRatio at scale 2, centred")
        << QSize(300, 200) << QSize(50, 40) << Mode{.center = true, .stretchRatio = true, .scale = 2}
        << QColor(Qt::white)
        << QList<Probe>{{{100, 60}, {0, 0}},    {{101, 61}, {0, 0}},    {{102, 62}, {1, 1}},
                        {{150, 100}, {25, 20}}, {{199, 139}, {49, 39}}, {{99, 60}, bg},
                        {{200, 139}, bg},       {{150, 59}, bg}};
    // 200x150 at scale 2 is 400x300, larger than the control both ways, so no centring applies and
    // each picture pixel covers 2x2 screen pixels. The probe (298, 198) halves to (149, 99).
    QTest::newRow("StretchRatio at scale 2, larger than the control")
        << QSize(300, 200) << QSize(200, 150) << Mode{.center = true, .stretchRatio = true, .scale = 2}
        << QColor(Qt::white) << QList<Probe>{{{0, 0}, {0, 0}}, {{1, 1}, {0, 0}}, {{298, 198}, {149, 99}}};
    // 30x40 onto 300x100: x by 10, y by 2.5. StretchRatio was on and must be off afterwards.
    QTest::newRow("Stretch fills the control, aspect not kept")
        << QSize(300, 100) << QSize(30, 40)
        << Mode{.center = true, .stretch = true, .stretchRatio = true, .scale = 2} << QColor(Qt::white)
        << QList<Probe>{{{0, 0}, {0, 0}}, {{299, 99}, {29, 39}}, {{105, 51}, {10, 20}}, {{9, 99}, {0, 39}}};
    // Tiles repeat every 30x20, so each probe is taken modulo the tile. (61, 23) gives (1, 3),
    // (95, 45) gives (5, 5), and (30, 0) starts the second tile at (0, 0).
    QTest::newRow("tiles cover the control, stretch and centring ignored")
        << QSize(100, 50) << QSize(30, 20) << Mode{.center = true, .stretch = true, .tile = true}
        << QColor(Qt::white) << QList<Probe>{{{0, 0}, {0, 0}},   {{30, 0}, {0, 0}},  {{61, 23}, {1, 3}},
                                             {{95, 45}, {5, 5}}, {{99, 49}, {9, 9}}, {{29, 19}, {29, 19}}};
}

void ImageWidgetTest::drawing() {
    QFETCH(QSize, control);
    QFETCH(QSize, picture);
    QFETCH(Mode, mode);
    QFETCH(QColor, color);
    QFETCH(QList<Probe>, probes);

    TPMultiImage w;
    w.resize(control);
    // Color is set before the picture arrives. The same colour is read back through Color() by
    // CHECK_PIXELS for background probes.
    w.SetColor(color);
    applyMode(w, mode);
    w.setPicture(coordImage(picture));
    // Stretch must switch StretchRatio off, as the Stretch row expects, while any other mode keeps
    // what it set.
    QCOMPARE(w.StretchRatio(), mode.stretchRatio && !mode.stretch);
    showAndWait(w);
    CHECK_PIXELS(w, probes);
}

// sLight scales by repeating pixels; the other mode may blend them. A 2x2 picture of four colours blown up
// to 200x200 shows which: nearest neighbour leaves only the four colours.
void ImageWidgetTest::blitMode_data() {
    QTest::addColumn<int>("blitMode");
    QTest::addColumn<bool>("onlyPictureColors");
    QTest::newRow("sLight: nearest neighbour") << int(sLight) << true;
    QTest::newRow("sNormal: smoothed") << int(sNormal) << false;
}

void ImageWidgetTest::blitMode() {
    QFETCH(int, blitMode);
    QFETCH(bool, onlyPictureColors);

    // Each of the four pixels has its own primary-like colour, so any blended pixel lies outside
    // the list.
    QImage picture(2, 2, QImage::Format_RGB32);
    const QList<QRgb> colors{qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255), qRgb(255, 255, 0)};
    for (int i = 0; i < 4; ++i)
        picture.setPixel(i % 2, i / 2, colors[i]);
    TPMultiImage w;
    w.resize(200, 200);
    // BlitMode is a plain field, not a setter, and is set before the picture is given.
    w.BlitMode = TBlitMode(blitMode);
    // With Stretch on, the 2x2 picture fills the 200x200 control, so each source pixel spans
    // 100x100 and the borders between them show whether blending occurs.
    w.SetStretch(true);
    w.setPicture(picture);
    const QImage grab = w.grab().toImage();

    bool allPictureColors = true;
    // The scan stops at the first pixel outside the four colours; alpha is forced opaque as in
    // mismatches.
    for (int y = 0; y < grab.height() && allPictureColors; ++y)
        for (int x = 0; x < grab.width() && allPictureColors; ++x)
            allPictureColors = colors.contains(grab.pixel(x, y) | 0xff000000);
    QCOMPARE(allPictureColors, onlyPictureColors);
}

// Pictures the painter cannot blit as they are go through a converted copy; replacing the picture must
// drop that copy, or the control keeps showing the old one.
void ImageWidgetTest::convertedPictures_data() {
    QTest::addColumn<int>("format");
    QTest::addColumn<QRgb>("first");
    QTest::addColumn<QRgb>("second");
    QTest::addColumn<QRgb>("expectedSecond");

    const QRgb red = qRgb(200, 10, 10);
    const QRgb blue = qRgb(10, 10, 200);
    // Indexed8, Mono and RGB888 all take the converted-copy path, so the second colour must
    // replace the first in each.
    QTest::newRow("Indexed8") << int(QImage::Format_Indexed8) << red << blue << blue;
    QTest::newRow("Mono") << int(QImage::Format_Mono) << red << blue << blue;
    QTest::newRow("RGB888") << int(QImage::Format_RGB888) << red << blue << blue;
    // A fully transparent second picture shows the black Color set in convertedPictures, which
    // shows the old converted red was dropped.
    QTest::newRow("ARGB32, then transparent: Color shows through")
        << int(QImage::Format_ARGB32) << red << qRgba(10, 10, 200, 0) << qRgb(0, 0, 0);
}

void ImageWidgetTest::convertedPictures() {
    QFETCH(int, format);
    QFETCH(QRgb, first);
    QFETCH(QRgb, second);
    QFETCH(QRgb, expectedSecond);

    // Palette formats get a two-entry table of one colour and are filled with index 0. The others
    // are filled through fromRgba so the transparent row keeps alpha 0.
    auto solid = [format](QRgb color) {
        QImage image(40, 30, QImage::Format(format));
        if (image.format() == QImage::Format_Indexed8 || image.format() == QImage::Format_Mono) {
            image.setColorTable({color, color});
            image.fill(0);
        } else {
            image.fill(QColor::fromRgba(color));
        }
        return image;
    };
    TPMultiImage w;
    w.resize(100, 100);
    w.SetColor(Qt::black);
    w.SetCenter(true);
    w.setPicture(solid(first));
    // The 40x30 picture is centred in 100x100 at (30, 35) to (69, 64), so (50, 50) lies inside it
    // and (0, 0) lies in the background.
    QCOMPARE(w.grab().toImage().pixel(50, 50), first);
    w.setPicture(solid(second));
    const QImage grab = w.grab().toImage();
    QCOMPARE(grab.pixel(50, 50), expectedSecond);
    QCOMPARE(grab.pixel(0, 0), qRgb(0, 0, 0));
}

// Press at the control's centre, move through `moves` (relative to the press), check, release.
void ImageWidgetTest::dragging_data() {
    // The control is 300x200 with centring on, and the press is at its centre (150, 100). Moving
    // the mouse left and up by (50, 30) shows picture pixel (50, 30) at the control's top-left.
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<double>("scale"); // 0: StretchRatio off
    QTest::addColumn<int>("grabHand");
    QTest::addColumn<bool>("ownCursor"); // the program had set a cursor of its own before the drag
    QTest::addColumn<QList<QPoint>>("moves");
    QTest::addColumn<QPoint>("offset");
    QTest::addColumn<bool>("drags");
    QTest::addColumn<Probe>("probe");

    QTest::newRow("both axes follow the mouse")
        << QSize(500, 400) << 0.0 << 5 << false << QList<QPoint>{{-20, -10}, {-50, -30}} << QPoint(50, 30)
        << true << Probe{{0, 0}, {50, 30}};
    // A picture 150 high fits into 200, so it stays centred vertically at (200 - 150) / 2 = 25.
    // Only the x offset follows the mouse.
    QTest::newRow("the axis that fits stays centred")
        << QSize(500, 150) << 0.0 << 5 << false << QList<QPoint>{{-50, -30}} << QPoint(50, 0) << true
        << Probe{{0, 25}, {50, 0}};
    // The offset cannot exceed the overhang: 500 - 300 = 200 across and 400 - 200 = 200 down, so
    // the last picture pixel lands at the control's last pixel.
    QTest::newRow("clamped at the far edges")
        << QSize(500, 400) << 0.0 << 5 << false << QList<QPoint>{{-1000, -1000}} << QPoint(200, 200) << true
        << Probe{{299, 199}, {499, 399}};
    // Moving back past the start stops at (0, 0), not at a negative offset.
    QTest::newRow("clamped at the near edges, back from a drag")
        << QSize(500, 400) << 0.0 << 5 << false << QList<QPoint>{{-50, -30}, {1000, 1000}} << QPoint(0, 0)
        << true << Probe{{0, 0}, {0, 0}};
    // With nothing to scroll, no drag starts. The offset stays zero and the cursor is left
    // unchanged.
    QTest::newRow("a picture that fits does not move")
        << QSize(200, 100) << 0.0 << 5 << false << QList<QPoint>{{-50, -30}} << QPoint(0, 0) << false
        << Probe{{50, 50}, {0, 0}};
    // GrabHandCursor 0 keeps the offset moving but leaves the cursor alone.
    QTest::newRow("GrabHandCursor 0: drags without the hand")
        << QSize(500, 400) << 0.0 << 0 << false << QList<QPoint>{{-50, -30}} << QPoint(50, 30) << true
        << Probe{{0, 0}, {50, 30}};
    QTest::newRow("the program's own cursor comes back")
        << QSize(500, 400) << 0.0 << 5 << true << QList<QPoint>{{-50, -30}} << QPoint(50, 30) << true
        << Probe{{0, 0}, {50, 30}};
    // 250x200 at scale 2 is 500x400 on screen; 50 screen pixels are 25 picture pixels.
    QTest::newRow("scaled path: offset in picture pixels")
        << QSize(250, 200) << 2.0 << 5 << false << QList<QPoint>{{-50, -30}} << QPoint(25, 15) << true
        << Probe{{0, 0}, {25, 15}};
    // 350x270 at 1.5 is 525x405: 225 and 205 screen pixels too many, 150 and 136.67 picture pixels. The
    // offset rounds up to 137 so the last row can be reached, but the picture stops at its bottom edge.
    QTest::newRow("scaled path: clamped at the far edges, fractional")
        << QSize(350, 270) << 1.5 << 5 << false << QList<QPoint>{{-1000, -1000}} << QPoint(150, 137) << true
        << Probe{{299, 199}, {349, 269}};
}

void ImageWidgetTest::dragging() {
    QFETCH(QSize, picture);
    QFETCH(double, scale);
    QFETCH(int, grabHand);
    QFETCH(bool, ownCursor);
    QFETCH(QList<QPoint>, moves);
    QFETCH(QPoint, offset);
    QFETCH(bool, drags);
    QFETCH(Probe, probe);

    // A child, as in the program: an unset cursor is then the parent's again.
    QWidget parent;
    // The parent's WaitCursor is what an unset cursor on the child resolves to, so the final check
    // can tell an unset cursor from a copy of it.
    parent.resize(300, 200);
    parent.setCursor(Qt::WaitCursor);
    // The parent owns the heap-allocated control and deletes it when it goes out of scope.
    TPMultiImage& w = *new TPMultiImage(&parent);
    w.resize(300, 200);
    w.SetColor(Qt::black);
    w.SetCenter(true);
    w.SetStretchRatio(scale > 0);
    // The scale is set only when StretchRatio is on; scale 0 in the data means the plain path.
    if (scale > 0) w.SetScaleFactor(scale);
    w.GrabHandCursor = grabHand;
    w.setPicture(coordImage(picture));
    if (ownCursor) w.setCursor(Qt::CrossCursor);
    // Recorded after the optional own cursor, so it is either CrossCursor or the inherited
    // WaitCursor.
    const Qt::CursorShape before = w.cursor().shape();
    showAndWait(parent);

    const QPoint press(150, 100);
    QTest::mousePress(&w, Qt::LeftButton, {}, press);
    for (const QPoint& move : moves)
        QTest::mouseMove(&w, press + move);
    QCOMPARE(w.DragOffset(), offset);
    // The closed hand shows only while a drag is under way and GrabHandCursor is non-zero. In
    // every other case the cursor must still be the one from before.
    QCOMPARE(w.cursor().shape(), drags && grabHand != 0 ? Qt::ClosedHandCursor : before);
    CHECK_PIXELS(w, QList<Probe>{probe});
    // The release is at the last move position, so it does not add a final move of its own.
    QTest::mouseRelease(&w, Qt::LeftButton, {}, press + moves.last());
    QCOMPARE(w.cursor().shape(), before);
    // Unset again rather than frozen at the parent's cursor of the moment.
    QCOMPARE(w.testAttribute(Qt::WA_SetCursor), ownCursor);
    // Releasing keeps the dragged view; only a reset or a new picture clears it.
    QCOMPARE(w.DragOffset(), offset);
}

void ImageWidgetTest::viewReset_data() {
    QTest::addColumn<bool>("stretchRatio");
    QTest::addColumn<bool>("byNewPicture");
    QTest::addColumn<double>("scaleAfter");
    // The three rows separate what ResetView clears from what a new picture clears. The scale
    // resets to 1 only through ResetView with StretchRatio off.
    QTest::newRow("ResetView, StretchRatio off: scale 1") << false << false << 1.0;
    QTest::newRow("ResetView, StretchRatio on: scale kept") << true << false << 2.0;
    QTest::newRow("a new picture: the offset only") << false << true << 2.0;
}

void ImageWidgetTest::viewReset() {
    QFETCH(bool, stretchRatio);
    QFETCH(bool, byNewPicture);
    QFETCH(double, scaleAfter);

    TPMultiImage w;
    w.resize(300, 200);
    w.SetCenter(true);
    w.SetStretchRatio(true);
    // Scale 2 is set while StretchRatio is on, and then StretchRatio is turned to the row's value,
    // so each row starts from the same stored scale.
    w.SetScaleFactor(2);
    w.SetStretchRatio(stretchRatio);
    const QImage picture = coordImage({500, 400});
    w.setPicture(picture);
    showAndWait(w);
    // The drag from (150, 100) to (100, 50) needs the 500x400 picture to be larger than the
    // 300x200 control, so it must produce a non-zero offset.
    QTest::mousePress(&w, Qt::LeftButton, {}, {150, 100});
    QTest::mouseMove(&w, {100, 50});
    QTest::mouseRelease(&w, Qt::LeftButton, {}, {100, 50});
    QVERIFY(w.DragOffset() != QPoint(0, 0));

    if (byNewPicture)
        w.setPicture(picture.copy());
    else
        w.ResetView();
    QCOMPARE(w.DragOffset(), QPoint(0, 0));
    QCOMPARE(w.ScaleFactor(), scaleAfter);
    // The picture still exceeds the control both ways, so after the reset its top-left pixel sits
    // at the control's top-left.
    CHECK_PIXELS(w, QList<Probe>{{{0, 0}, {0, 0}}});
}

void ImageWidgetTest::scrollBars_data() {
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<bool>("stretchRatio");
    QTest::addColumn<bool>("horizontal");
    QTest::addColumn<bool>("vertical");

    QTest::newRow("larger both ways") << QSize(500, 400) << false << true << true;
    QTest::newRow("wider only") << QSize(500, 150) << false << true << false;
    // 190 fits into 200, but not beside a horizontal bar.
    QTest::newRow("wider, and the bar leaves too little height") << QSize(500, 190) << false << true << true;
    QTest::newRow("fits") << QSize(200, 100) << false << false << false;
    // With StretchRatio on, no scroll bars are shown even for a picture larger than the control.
    QTest::newRow("StretchRatio on: none") << QSize(500, 400) << true << false << false;
}

void ImageWidgetTest::scrollBars() {
    QFETCH(QSize, picture);
    QFETCH(bool, stretchRatio);
    QFETCH(bool, horizontal);
    QFETCH(bool, vertical);

    TPMultiImage w;
    w.resize(300, 200);
    w.SetColor(Qt::black);
    w.SetScrolling(true);
    w.SetStretchRatio(stretchRatio);
    w.setPicture(coordImage(picture));
    showAndWait(w);

    QScrollBar* h = bar(w, Qt::Horizontal);
    QScrollBar* v = bar(w, Qt::Vertical);
    QVERIFY(h && v);
    QCOMPARE(h->isVisibleTo(&w), horizontal);
    QCOMPARE(v->isVisibleTo(&w), vertical);
    if (!horizontal) return;

    // The bar thickness comes from the control's style, so the expected view width does not depend
    // on one platform's metric.
    const int extent = w.style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, &w);
    const int viewWidth = 300 - (vertical ? extent : 0);
    // The bar's range is the hidden width. For example, a 500 wide picture in a 300 wide view
    // without a vertical bar gives a maximum of 200.
    QCOMPARE(h->maximum(), picture.width() - viewWidth);
    h->setValue(50);
    // The bar value and the drag offset are the same quantity: moving the bar to 50 shows picture
    // column 50 at x = 0.
    QCOMPARE(w.DragOffset().x(), 50);
    CHECK_PIXELS(w, QList<Probe>{{{0, 0}, {50, 0}}});
    // At the end, the picture's last column sits just left of the vertical bar, not under it.
    h->setValue(h->maximum());
    CHECK_PIXELS(w, QList<Probe>{{{viewWidth - 1, 0}, {picture.width() - 1, 0}}});
    // A drag moves the bar along.
    QTest::mousePress(&w, Qt::LeftButton, {}, {150, 50});
    QTest::mouseMove(&w, {170, 50});
    QTest::mouseRelease(&w, Qt::LeftButton, {}, {170, 50});
    QCOMPARE(h->value(), h->maximum() - 20);
}

void ImageWidgetTest::clicks_data() {
    QTest::addColumn<int>("gesture");
    // Unguarded rows clear the global Application pointer so the control must call its handlers
    // without the application's exception handler.
    QTest::addColumn<bool>("guarded"); // through the application's exception handler, or called directly
    QTest::addColumn<int>("clicks");
    QTest::addColumn<int>("doubleClicks");

    QTest::newRow("click") << int(Click) << true << 1 << 0;
    QTest::newRow("click without an application object") << int(Click) << false << 1 << 0;
    // A press that became a drag still counts as a click when released on the control.
    QTest::newRow("drag, then release on the control") << int(DragThenRelease) << true << 1 << 0;
    // Releasing at (400, 100), outside the 300 wide control, must not count as a click.
    QTest::newRow("press, then release off the control") << int(ReleaseOutside) << true << 0 << 0;
    QTest::newRow("double-click: one click, one double-click") << int(DoubleClick) << true << 1 << 1;
    QTest::newRow("double-click without an application object") << int(DoubleClick) << false << 1 << 1;
    QTest::newRow("right button: nothing") << int(RightClick) << true << 0 << 0;
}

void ImageWidgetTest::clicks() {
    QFETCH(int, gesture);
    QFETCH(bool, guarded);
    QFETCH(int, clicks);
    QFETCH(int, doubleClicks);

    TPMultiImage w;
    w.resize(300, 200);
    // The 500x400 picture is larger than the control, so the DragThenRelease gesture really
    // scrolls.
    w.setPicture(coordImage({500, 400}));
    int clicked = 0;
    int doubleClicked = 0;
    w.OnClick = [&](TObject* sender) {
        QCOMPARE(sender, &w);
        ++clicked;
    };
    w.OnDblClick = [&](TObject* sender) {
        QCOMPARE(sender, &w);
        ++doubleClicked;
    };
    showAndWait(w);

    // The pointer is saved so it can be put back for the tests that follow;
    // throwingHandlerIsReported needs it set.
    TApplication* const application = Application;
    if (!guarded) Application = nullptr;
    const QPoint at(150, 100);
    switch (Gesture(gesture)) {
    case Click:
        QTest::mouseClick(&w, Qt::LeftButton, {}, at);
        break;
    case DragThenRelease:
        QTest::mousePress(&w, Qt::LeftButton, {}, at);
        QTest::mouseMove(&w, at + QPoint(-60, -40));
        QTest::mouseRelease(&w, Qt::LeftButton, {}, at + QPoint(-60, -40));
        // The drag of (-60, -40) from the centre scrolls the view by (60, 40) before the release
        // counts as a click.
        QCOMPARE(w.DragOffset(), QPoint(60, 40));
        break;
    case ReleaseOutside:
        QTest::mousePress(&w, Qt::LeftButton, {}, at);
        QTest::mouseRelease(&w, Qt::LeftButton, {}, {400, 100});
        break;
    case DoubleClick: // the order in which Qt delivers a real double-click
        QTest::mousePress(&w, Qt::LeftButton, {}, at);
        QTest::mouseRelease(&w, Qt::LeftButton, {}, at);
        QTest::mouseDClick(&w, Qt::LeftButton, {}, at);
        QTest::mouseRelease(&w, Qt::LeftButton, {}, at);
        break;
    case RightClick:
        QTest::mouseClick(&w, Qt::RightButton, {}, at);
        break;
    }
    Application = application;
    QCOMPARE(clicked, clicks);
    QCOMPARE(doubleClicked, doubleClicks);
}

// A handler's exception must end in the application's error box, not unwind through Qt's event delivery;
// the control must keep working afterwards.
void ImageWidgetTest::throwingHandlerIsReported() {
    QVERIFY(Application);
    QStringList boxes;
    // The hook records each box's text and returns 0, so no dialog blocks the test.
    SetMessageBoxHook([&](const MessageBoxRequest& request) {
        boxes << request.text;
        return 0;
    });
    TPMultiImage w;
    w.resize(300, 200);
    w.setPicture(coordImage({500, 400}));
    // Both handlers throw; each exception must end as a box of its own.
    w.OnClick = [](TObject*) { throw std::runtime_error("Click failed"); };
    w.OnDblClick = [](TObject*) { throw std::runtime_error("Double-click failed"); };
    showAndWait(w);

    QTest::mouseClick(&w, Qt::LeftButton, {}, {150, 100});
    QTest::mouseDClick(&w, Qt::LeftButton, {}, {150, 100});
    QTest::mouseRelease(&w, Qt::LeftButton, {}, {150, 100});
    // Each box shows the exception's text with a full stop added.
    QCOMPARE(boxes, QStringList({"Click failed.", "Double-click failed."}));

    int clicked = 0;
    // A new handler on the same control must run normally after the exceptions.
    w.OnClick = [&](TObject*) { ++clicked; };
    QTest::mouseClick(&w, Qt::LeftButton, {}, {150, 100});
    QCOMPARE(clicked, 1);
    // Resetting the hook keeps it from outliving the local boxes list it captures.
    SetMessageBoxHook({});
}

// A 400x300 parent resized to 500x350 after the picture (123x45, AutoSize on) arrived.
void ImageWidgetTest::alignment_data() {
    QTest::addColumn<int>("align");
    QTest::addColumn<QRect>("geometry");
    QTest::newRow("alClient follows the parent; AutoSize has no lasting effect")
        << int(alClient) << QRect(0, 0, 500, 350);
    QTest::newRow("alNone: AutoSize takes the picture's size") << int(alNone) << QRect(10, 10, 123, 45);
    QTest::newRow("alTop: the picture's height, the parent's width") << int(alTop) << QRect(0, 0, 500, 45);
}

void ImageWidgetTest::alignment() {
    QFETCH(int, align);
    QFETCH(QRect, geometry);

    QWidget parent;
    parent.resize(400, 300);
    auto* w = new TPMultiImage(&parent);
    // The starting bounds (10, 10, 50, 50) are the position that the alNone row must keep while
    // AutoSize changes only the size.
    w->SetBounds(10, 10, 50, 50);
    w->SetAutoSize(true);
    w->SetAlign(TAlign(align));
    showAndWait(parent);
    // The picture arrives after the parent is shown; the parent's resize follows afterwards.
    w->setPicture(coordImage({123, 45}));
    parent.resize(500, 350);
    // QTRY_COMPARE retries until the geometry matches or the timeout passes, since the parent's
    // new size reaches the control through events.
    QTRY_COMPARE(w->geometry(), geometry);
}

void ImageWidgetTest::clipboardRoundTrip() {
    QImage indexed(5, 3, QImage::Format_Indexed8);
    // Three table entries with pixel indices (x + y) % 3 use all of them, so a lost or reordered
    // table would show.
    indexed.setColorTable({qRgb(10, 20, 30), qRgb(200, 100, 50), qRgb(0, 255, 0)});
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            indexed.setPixel(x, y, (x + y) % 3);

    TPMultiImage source;
    source.setPicture(indexed);
    // Text is placed on the clipboard first so the copied image must replace it.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    source.CopyToClipboard();
    const QImage copied = QGuiApplication::clipboard()->image();
    QCOMPARE(copied.size(), indexed.size());
    // The copy keeps the palette, not only the look of the pixels.
    QCOMPARE(copied.colorTable(), indexed.colorTable());
    QCOMPARE(copied.convertToFormat(QImage::Format_RGB32), indexed.convertToFormat(QImage::Format_RGB32));

    // An empty control leaves whatever the clipboard held.
    TPMultiImage empty;
    // Fresh text placed here can only still be there if copying from an empty control wrote
    // nothing.
    QGuiApplication::clipboard()->setText(QStringLiteral("kept"));
    empty.CopyToClipboard();
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("kept"));
}

void ImageWidgetTest::pasteWhatTheClipboardHolds_data() {
    QTest::addColumn<QString>("holds");
    QTest::addColumn<bool>("replaced");
    QTest::addColumn<bool>("throws");
    // Only a bitmap replaces the picture, text is ignored quietly, and a drawing without a bitmap
    // throws.
    QTest::newRow("a bitmap") << "bitmap" << true << false;
    QTest::newRow("text only") << "text" << false << false;
    QTest::newRow("a drawing but no bitmap") << "svg" << false << true;
}

void ImageWidgetTest::pasteWhatTheClipboardHolds() {
    QFETCH(QString, holds);
    QFETCH(bool, replaced);
    QFETCH(bool, throws);
    const QImage before = coordImage({4, 4});
    const QImage offered = coordImage({7, 2});
    // setMimeData hands ownership of the data to the clipboard, so it is not deleted here.
    auto* data = new QMimeData;
    if (holds == QLatin1String("bitmap")) data->setImageData(offered);
    if (holds == QLatin1String("text")) data->setText(QStringLiteral("words"));
    if (holds == QLatin1String("svg"))
        data->setData(QStringLiteral("image/svg+xml"),
                      QByteArrayLiteral("<svg xmlns='http://www.w3.org/2000/svg'/>"));
    QGuiApplication::clipboard()->setMimeData(data);

    // The stack is process-wide, so it is cleared to make available() reflect this paste alone.
    ip::UndoStack::instance().clear();
    TPMultiImage target;
    target.setPicture(before);
    bool threw = false;
    try {
        target.PasteFromClipboard();
    } catch (const EClipboardException& e) {
        threw = true;
        // The exception's message is checked as well as its type.
        QCOMPARE(e.Message(), QStringLiteral("Unsupported clipboard format"));
    }
    QCOMPARE(threw, throws);
    // QImage equality compares size, format and pixels, so this tells offered from before.
    QCOMPARE(target.picture(), replaced ? offered : before);
    // Only a paste that replaced the picture keeps the old one for Undo.
    QCOMPARE(ip::UndoStack::instance().available(), replaced);
    // The pushed undo picture is the one shown before the paste.
    if (replaced) QCOMPARE(ip::UndoStack::instance().slot(1), before);
}

int main(int argc, char** argv) {
    // The real application object, so that handlers run inside its exception handler as in the program.
    TApplication application(argc, argv);
    // qExec runs the private slots in declaration order, each row-driven slot after its _data
    // slot.
    ImageWidgetTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_imagewidget.moc"
