// Two screens of different scale side by side (the second scaled by 2): a window moved from one to the
// other is drawn again at the new screen's resolution. The image window keeps its picture one pixel to one
// device pixel by taking the client size for the new scale; the browser asks its thumbnails again.
#include "application.h"
#include "dialogs.h"
#include "startup.h"
#include "uImagebr.h"
#include "uvimar.h"
#include "uvimarchild.h"

#include <QScreen>
#include <QTemporaryDir>
#include <QWindow>
#include <QtTest>
#include <optional>

namespace {

QImage coordImage(QSize size) {
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, qRgb(x & 0xff, y & 0xff, 0x80 | ((x >> 8) << 3) | (y >> 8)));
    return image;
}

QScreen* screenNamed(const QString& name) {
    for (QScreen* s : QGuiApplication::screens())
        if (s->name() == name) return s;
    return nullptr;
}

// The offscreen platform does not work out a window's screen from where it is put, as a desktop's window
// system does: the window is given the screen as well.
void moveTo(QWidget* window, const char* screen, QPoint at) {
    window->move(at);
    window->windowHandle()->setScreen(screenNamed(QString::fromLatin1(screen)));
}

} // namespace

class TwoScreensTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    QStringList openAnswers_;

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        QScreen* a = screenNamed(QStringLiteral("A"));
        QScreen* b = screenNamed(QStringLiteral("B"));
        if (!a || !b || a->devicePixelRatio() != 1.0 || b->devicePixelRatio() != 2.0)
            QSKIP("needs the offscreen screens A at scale 1 and B at scale 2 (QT_SCREEN_SCALE_FACTORS)");
        SetFileDialogHook([this](const FileDialogRequest& request) -> std::optional<FileDialogAnswer> {
            if (request.save || openAnswers_.isEmpty()) return std::nullopt;
            return FileDialogAnswer{openAnswers_.takeFirst(), request.filterIndex};
        });
        Frame->Show();
    }

    void imageWindowFollowsTheScale_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QSize>("clientOnB");
        // Half of 300 is narrower than a titled window may be: the client area keeps the narrowest width
        // and the picture, still one to one, is centred in it.
        QTest::newRow("half of it narrower than a title bar")
            << QSize(300, 200) << QSize(TForm::kMinTitledClientWidth, 100);
        QTest::newRow("half of it fits") << QSize(400, 200) << QSize(200, 100);
    }

    void imageWindowFollowsTheScale() {
        QFETCH(QSize, size);
        QFETCH(QSize, clientOnB);
        const QString file = dir_.filePath(QStringLiteral("coords%1.png").arg(size.width()));
        const QImage picture = coordImage(size);
        QVERIFY(picture.save(file, "PNG"));
        openAnswers_ = {file};
        Frame->Open1->Click();
        QVERIFY(Child->Visible());
        QVERIFY(QTest::qWaitForWindowExposed(Child));
        QCOMPARE(Child->windowHandle()->screen()->name(), QStringLiteral("A"));
        QCOMPARE(QSize(Child->ClientWidth(), Child->ClientHeight()), size);

        // Moved at once, while the frame is still settling: the window stays on the screen it was taken to.
        for (const auto& [screen, at, client] :
             {std::tuple{"B", QPoint(1300, 200), clientOnB}, std::tuple{"A", QPoint(100, 100), size}}) {
            moveTo(Child, screen, at);
            QTRY_COMPARE(Child->windowHandle()->screen()->name(), QString::fromLatin1(screen));
            QTRY_COMPARE(QSize(Child->ClientWidth(), Child->ClientHeight()), client);
            // Drawn again at the screen's scale: the grab is in its device pixels, the picture's own.
            QImage grab = Child->PMultiImage1->grab().toImage();
            const double scale = Child->devicePixelRatioF();
            QCOMPARE(grab.size(), client * scale);
            grab.setDevicePixelRatio(1);
            const QPoint corner((grab.width() - size.width()) / 2, (grab.height() - size.height()) / 2);
            QCOMPARE(grab.copy(QRect(corner, size)).convertToFormat(QImage::Format_RGB32), picture);
            QCOMPARE(Child->windowHandle()->screen()->name(), QString::fromLatin1(screen));
        }
        Child->Close(); // the next open shows the window anew
        QTRY_VERIFY(!Child->isVisible());
    }

    void browserAsksForTheNewResolution() {
        QCOMPARE(Browse->Thumbnails().cell(), QSize(76, 71));
        Browse->move(100, 100);
        Browse->Show();
        QVERIFY(QTest::qWaitForWindowExposed(Browse));
        moveTo(Browse, "B", QPoint(1300, 100));
        QTRY_COMPARE(Browse->windowHandle()->screen()->name(), QStringLiteral("B"));
        QTRY_COMPARE(Browse->Thumbnails().cell(), QSize(152, 142));
        moveTo(Browse, "A", QPoint(100, 100));
        QTRY_COMPARE(Browse->Thumbnails().cell(), QSize(76, 71));
        Browse->Hide();
    }
};

int main(int argc, char** argv) {
    TApplication application(argc, argv);
    CreateVimarForms(application);
    TwoScreensTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_twoscreens.moc"
