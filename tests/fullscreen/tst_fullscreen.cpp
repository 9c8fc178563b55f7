// The full-screen view on a 1024 x 768 offscreen screen whose window frames are 2 pixels wide.
#include "Ufullscr.h"
#include "application.h"
#include "startup.h"
#include "uvimar.h"
#include "uvimarchild.h"

#include <QTimer>
#include <QtTest>

namespace {
// Shows the view modally, runs `check` while it is up, then closes it as the user would.
void whileShown(const std::function<void()>& check) {
    // A zero-delay timer only fires once an event loop turns, so the check runs inside the modal
    // loop of the `ShowModal` that follows. Closing the view ends that loop, and the caller's
    // comparisons run after it returns.
    QTimer::singleShot(0, [check] {
        QTRY_VERIFY(FullSlide->isVisible());
        check();
        FullSlide->Close();
    });
}

// `grab` captures the client area (1020 x 764), not the whole 1024 x 768 control. Converting to
// RGB32 lets pixels compare directly with `qRgb` values.
QImage grabView() {
    return FullSlide->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Red follows x and green follows y, so a position can be told apart after a drag: in a 3000 x
// 2000 picture, (100, 50) gives qRgb(8, 6, 128), while (0, 0) gives qRgb(0, 0, 128).
QImage gradient(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb(x * 255 / width, y * 255 / height, 128));
    return image;
}
} // namespace

class TestFullScreen : public QObject {
    Q_OBJECT
private slots:
    // Runs once before the other slots; all tests then share the same `FullSlide` and `Child`
    // forms, so any picture or tile setting one test leaves behind carries into the next.
    void initTestCase() {
        // Answers every message box with 1 straight away, so no dialog can block the run waiting
        // for a user.
        SetMessageBoxHook([](const MessageBoxRequest&) { return 1; });
        CreateVimarForms(*Application);
    }

    void geometryCoversTheScreen() {
        QRect outer, control, client;
        whileShown([&] {
            outer = FullSlide->frameGeometry();
            control = FullSlide->MultiImage1->geometry();
            client = FullSlide->rect();
        });
        FullSlide->ShowModal();
        QCOMPARE(outer, QRect(0, 0, 1024, 768));
        QCOMPARE(control, QRect(0, 0, 1024, 768));
        // 1020 x 764 is 1024 x 768 minus a 2-pixel frame on each side.
        QCOMPARE(client,
                 QRect(0, 0, 1020, 764)); // the control reaches past it on the right and at the bottom
        QCOMPARE(FullSlide->Caption(), QStringLiteral("FullSlide"));
    }

    void noPictureIsBlack() {
        FullSlide->MultiImage1->setPicture(QImage());
        QImage shot;
        whileShown([&] { shot = grabView(); });
        FullSlide->ShowModal();
        QCOMPARE(shot.size(), QSize(1020, 764));
        // A 17-row by 23-column sampling grid covers the whole view without comparing every pixel.
        for (int y = 0; y < shot.height(); y += 17)
            for (int x = 0; x < shot.width(); x += 23)
                QCOMPARE(shot.pixel(x, y), qRgb(0, 0, 0));
    }

    void smallPictureCentredInTheControl() {
        QImage red(200, 100, QImage::Format_RGB32);
        red.fill(qRgb(255, 0, 0));
        FullSlide->MultiImage1->setPicture(red);
        QImage shot;
        whileShown([&] { shot = grabView(); });
        FullSlide->ShowModal();
        // Centred in the 1024 x 768 control, not in the visible client area.
        const QRect expected((1024 - 200) / 2, (768 - 100) / 2, 200, 100);
        // The expected corners are (412, 334) and (611, 433); `bottomRight` is inclusive.
        QCOMPARE(shot.pixel(expected.topLeft()), qRgb(255, 0, 0));
        QCOMPARE(shot.pixel(expected.bottomRight()), qRgb(255, 0, 0));
        // The pixels just outside each corner must be black, so the picture has neither grown nor
        // shifted.
        QCOMPARE(shot.pixel(expected.topLeft() - QPoint(1, 1)), qRgb(0, 0, 0));
        QCOMPARE(shot.pixel(expected.bottomRight() + QPoint(1, 1)), qRgb(0, 0, 0));
    }

    void largePictureShowsItsTopLeftAndDrags() {
        const QImage big = gradient(3000, 2000);
        FullSlide->MultiImage1->setPicture(big);
        QImage before, after, clamped;
        QPoint offset, maxOffset;
        whileShown([&] {
            TPMultiImage* control = FullSlide->MultiImage1;
            before = grabView();
            // Dragging from (500, 500) to (400, 450) moves the view by the hand's travel, giving
            // an offset of (100, 50).
            QTest::mousePress(control, Qt::LeftButton, {}, QPoint(500, 500));
            QTest::mouseMove(control, QPoint(400, 450));
            QTest::mouseRelease(control, Qt::LeftButton, {}, QPoint(400, 450));
            offset = control->DragOffset();
            after = grabView();
            // Far past the bottom-right edge: held at the picture's edge.
            QTest::mousePress(control, Qt::LeftButton, {}, QPoint(900, 700));
            QTest::mouseMove(control, QPoint(0, 0));
            QTest::mouseMove(control, QPoint(-5000, -5000));
            QTest::mouseRelease(control, Qt::LeftButton, {}, QPoint(-5000, -5000));
            maxOffset = control->DragOffset();
        });
        FullSlide->ShowModal();
        QCOMPARE(before.pixel(0, 0), big.pixel(0, 0));
        QCOMPARE(before.pixel(700, 300), big.pixel(700, 300));
        QCOMPARE(offset, QPoint(100, 50));
        QCOMPARE(after.pixel(0, 0), big.pixel(100, 50));
        QCOMPARE(maxOffset, QPoint(3000 - 1024, 2000 - 768));
    }

    void tileWindowIsOffAfterTheViewCloses() {
        QImage tile(64, 64, QImage::Format_RGB32);
        tile.fill(qRgb(0, 255, 0));
        tile.setPixel(0, 0, qRgb(0, 0, 255));
        FullSlide->MultiImage1->setPicture(tile);
        FullSlide->MultiImage1->SetTileWindow(true);
        QImage shot;
        // No `ShowModal` follows here: the click below is what shows the view, and the shot is
        // taken while it is up.
        whileShown([&] { shot = grabView(); });
        Child->PMultiImage1->setPicture(tile);
        // The image window's click is the caller that switches tiling off afterwards.
        Child->PMultiImage1->SetTileWindow(true);
        Child->PMultiImage1Click(Child->PMultiImage1);
        QVERIFY(!FullSlide->MultiImage1->TileWindow());
        // The 64 x 64 tile repeats, so each of these multiples of 64 is a tile's blue corner; (65,
        // 65) lies inside the second tile and is green.
        for (const QPoint tileCorner : {QPoint(0, 0), QPoint(64, 0), QPoint(640, 320), QPoint(960, 704)})
            QCOMPARE(shot.pixel(tileCorner), qRgb(0, 0, 255));
        QCOMPARE(shot.pixel(65, 65), qRgb(0, 255, 0));
        // Turned back off so later tests start without tiling.
        Child->PMultiImage1->SetTileWindow(false);
    }

    void clickShowsACopyOfTheImageWindowsPicture() {
        QImage picture = gradient(300, 200);
        Child->PMultiImage1->setPicture(picture);
        QImage shown;
        whileShown([&] { shown = FullSlide->MultiImage1->picture(); });
        // The click hands the image window's picture to the view and shows it modally, which fires
        // the timer queued above.
        Child->PMultiImage1Click(Child->PMultiImage1);
        QCOMPARE(shown, picture);
        QVERIFY(!FullSlide->MultiImage1->TileWindow());
        // A copy: changing one picture leaves the other alone.
        QImage edited = Child->PMultiImage1->picture();
        edited.fill(Qt::white);
        Child->PMultiImage1->setPicture(edited);
        // After the image window's picture is whitened, the view still holds the gradient.
        QCOMPARE(FullSlide->MultiImage1->picture(), picture);
    }
};

int main(int argc, char** argv) {
    // The application object must exist before any form is created in `initTestCase`.
    TApplication application(argc, argv);
    TestFullScreen test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_fullscreen.moc"
