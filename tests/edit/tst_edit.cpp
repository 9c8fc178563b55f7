// The Edit commands as the menu runs them: the undo history across opens and effects, the web effects with
// their progress and their failures, the transition of a picture opened by name, and Resize with its dialog.
#include "Bmpdlg.h"
#include "application.h"
#include "dialogs.h"
#include "effects.h"
#include "screen.h"
#include "startup.h"
#include "undo.h"
#include "uvimar.h"
#include "uvimarchild.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <optional>

namespace {

// Builds a deterministic picture: red ramps across the width plus the seed, green ramps down the
// height, and blue is x ^ y ^ seed. Two seeds give two different pictures of the same size. For
// example, at (0, 0) with seed 50 the pixel is (50, 0, 50). Width and height must be positive
// because both are divisors.
QImage testPicture(int width, int height, int seed) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y,
                           qRgb((x * 255 / width + seed) & 0xff, y * 255 / height, (x ^ y ^ seed) & 0xff));
    return image;
}

// Caption and text of one message box, as the hook in initTestCase records it.
struct Message {
    QString caption;
    QString text;
};

// Compared verbatim with the text of the box, so it must match the program's wording character for
// character.
const QString kCantLoad =
    QStringLiteral("Can't load vimar-effects.so. Make sure its located in the application's searchpath.");
const QString kException =
    QStringLiteral("An exception error occured in the effects library. We recommend to "
                   "exit the application and to restart it by clicking its icon!");

} // namespace

// Drives the global forms Frame, Child and NewBMPForm through their menu items. The file dialog
// and the message boxes are answered by hooks installed in initTestCase, so no modal dialog waits
// for a person.
class EditTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    // Paths in the temporary directory; initTestCase writes the pictures behind them.
    QString x_, y_, big_, big2_, bigBmp_, palette_;
    // Names the file dialog hook hands out, one per dialog, first in first out; when it is empty
    // the hook gives no answer.
    QStringList openAnswers_;
    // Every message box shown since init cleared the list.
    QList<Message> messages_;

    // The child window's image control; every picture check goes through it.
    TPMultiImage* image() const { return Child->PMultiImage1; }
    // Queues the name before clicking, so the dialog that Open shows is answered with it.
    void open(const QString& name) {
        openAnswers_ = {name};
        Frame->Open1->Click();
    }
    // Runs one step of a scenario by its name.
    void run(const QString& step) {
        // An unknown name fails the case, but QFAIL returns from run only, so the caller's loop
        // still runs its own checks afterwards.
        if (step == "open X")
            open(x_);
        else if (step == "open Y")
            open(y_);
        else if (step == "button")
            Frame->Button1->Click();
        else if (step == "tile")
            Frame->TileBackground1->Click();
        else if (step == "watermark")
            Frame->Watermark1->Click();
        else if (step == "undo")
            Frame->Undo1->Click();
        else if (step == "effects, not saved")
            effectsClosedWithoutSaving();
        else
            QFAIL(qPrintable("unknown step " + step));
    }
    // The effects command, its dialog closed by its close box (no save) as soon as it shows.
    void effectsClosedWithoutSaving() {
        // The effects dialog is modal, so the Click below returns only once the dialog is closed.
        // This timer fires every 20 ms from inside the modal loop and closes any visible
        // TEffectForm. It stops when it leaves scope at the end of the method.
        QTimer closer;
        closer.setInterval(20);
        connect(&closer, &QTimer::timeout, this, [] {
            for (QWidget* window : QApplication::topLevelWidgets())
                if (window->inherits("TEffectForm") && window->isVisible()) window->close();
        });
        closer.start();
        Frame->Effects1->Click();
    }
    // The dialog's answer, given from inside its modal loop; what it offered is kept.
    QString offeredWidth_, offeredHeight_;
    // Whether the width field had focus with all of its text selected when the dialog showed.
    bool widthFocusedAndSelected_ = false;
    // Must be called before the Resize click. A zero timer fires once the event loop runs, which
    // is inside the dialog's modal loop. No size presses BitBtn2, the Cancel row's path; a size is
    // typed in and then BitBtn1 is pressed. A failing QVERIFY here returns from the lambda only.
    void answerResize(const std::optional<std::pair<QString, QString>>& size) {
        QTimer::singleShot(0, this, [this, size] {
            QVERIFY(NewBMPForm->Visible());
            offeredWidth_ = NewBMPForm->WidthEdit->text();
            offeredHeight_ = NewBMPForm->HeightEdit->text();
            // Recorded now because the dialog is hidden once a button is pressed; resize checks
            // this flag afterwards.
            widthFocusedAndSelected_ = NewBMPForm->focusWidget() == NewBMPForm->WidthEdit &&
                                       NewBMPForm->WidthEdit->selectedText() == offeredWidth_;
            if (!size) {
                NewBMPForm->BitBtn2->click();
                return;
            }
            NewBMPForm->WidthEdit->setText(size->first);
            NewBMPForm->HeightEdit->setText(size->second);
            NewBMPForm->BitBtn1->click();
        });
    }

private slots:
    // Runs once before all cases. The pictures get different seeds, so big and big2 are the same
    // size but differ. The palette file is converted to 8-bit indices before it is saved as BMP.
    void initTestCase() {
        QVERIFY(dir_.isValid());
        x_ = dir_.filePath("x.png");
        y_ = dir_.filePath("y.png");
        big_ = dir_.filePath("big.png");
        palette_ = dir_.filePath("palette.bmp");
        big2_ = dir_.filePath("big2.png");
        QVERIFY(testPicture(640, 480, 50).save(big2_));
        bigBmp_ = dir_.filePath("big.bmp");
        QVERIFY(testPicture(640, 480, 11).save(bigBmp_, "BMP"));
        QVERIFY(testPicture(64, 48, 0).save(x_));
        QVERIFY(testPicture(40, 30, 99).save(y_));
        QVERIFY(testPicture(640, 480, 7).save(big_));
        QVERIFY(testPicture(60, 40, 3).convertToFormat(QImage::Format_Indexed8).save(palette_, "BMP"));
        // Each file dialog takes the next queued name with answer 1; with none queued it gets no
        // answer.
        SetFileDialogHook([this](const FileDialogRequest&) -> std::optional<FileDialogAnswer> {
            if (openAnswers_.isEmpty()) return std::nullopt;
            return FileDialogAnswer{openAnswers_.takeFirst(), 1};
        });
        // Every box is recorded and answered with 1, so a message never blocks a case.
        SetMessageBoxHook([this](const MessageBoxRequest& box) {
            messages_ << Message{box.caption, box.text};
            return 1;
        });
        Frame->Show();
    }

    // Every case starts as a fresh run: no picture, an empty history, the real effects library.
    void init() {
        // libraryFailures and libraryWithoutTheFunction swap the module, so each case reinstates
        // the real one.
        ip::setEffectsModule(QStringLiteral(VIMAR_EFFECTS_PATH));
        ip::UndoStack::instance().clear();
        // With no transition, opening a picture shows it at once; only the transition cases set
        // another method.
        image()->FXMethod = ip::FXNone;
        image()->setPicture(QImage());
        messages_.clear();
        // The effect cases expect the gauge back at 0 afterwards, so it starts there.
        Frame->Gauge1->SetPosition(0);
        Screen->SetCursor(crDefault);
    }

    // seen[0] is the picture before any step and seen[k] the picture after step k; holds[k-1]
    // names the entry that step k must equal.
    void undoHistory_data() {
        QTest::addColumn<QStringList>("steps");
        // After each step, the step after which the control held the same picture (0: before any step), or
        // -1 for a picture not seen before.
        QTest::addColumn<QList<int>>("holds");

        QTest::newRow("first open, then Undo empties; the next does nothing")
            << QStringList{"open X", "undo", "undo"} << QList<int>{-1, 0, 0};
        // Trace: X is opened (new), Button changes it (new), Undo gives the picture after step 1
        // (X), and a second Undo stays on X instead of going back to the empty start.
        QTest::newRow("Button, then Undo twice: the empty picture of the first open was dropped")
            << QStringList{"open X", "button", "undo", "undo"} << QList<int>{-1, -1, 1, 1};
        // The first Undo equals the picture after step 5 and the fourth the picture after step 2.
        // The fifth stays at step 2, so four levels back from step 6 are kept.
        QTest::newRow("five effects, five Undos: four levels")
            << QStringList{"open X", "button", "tile", "watermark", "button", "tile",
                           "undo",   "undo",   "undo", "undo",      "undo"}
            << QList<int>{-1, -1, -1, -1, -1, -1, 5, 4, 3, 2, 2};
        QTest::newRow("edit X, open Y: Undo brings the edited X back")
            << QStringList{"open X", "watermark", "open Y", "undo"} << QList<int>{-1, -1, -1, 2};
        // The closed dialog leaves the picture unchanged (holds 2), yet the next Undo also gives
        // step 2's picture; only the second one reaches step 1, so the dialog took a level.
        QTest::newRow("effects dialog closed without saving: a level used up")
            << QStringList{"open X", "button", "effects, not saved", "undo", "undo"}
            << QList<int>{-1, -1, 2, 2, 1};
        QTest::newRow("open, open: Undo brings the first file back, not the empty start")
            << QStringList{"open X", "open Y", "undo", "undo"} << QList<int>{-1, -1, 1, 1};
    }
    // The first entry of seen is the empty picture init left behind.
    void undoHistory() {
        QFETCH(QStringList, steps);
        QFETCH(QList<int>, holds);
        QList<QImage> seen{image()->picture()};
        for (int i = 0; i < steps.size(); ++i) {
            if (steps[i] == "undo") {
                // Undo leaves the bar alone, keeps itself enabled and resets the view.
                Frame->Gauge1->SetPosition(37);
                // The gauge and scale are disturbed before each Undo so the checks below show what
                // Undo leaves alone and what it resets.
                image()->SetScaleFactor(3);
            }
            run(steps[i]);
            const QImage now = image()->picture();
            const QString where = QStringLiteral("step %1 (%2)").arg(i + 1).arg(steps[i]);
            // -1 demands a picture unlike every earlier one, the empty start included.
            if (holds[i] >= 0) {
                QVERIFY2(now == seen[holds[i]], qPrintable(where));
            } else {
                for (const QImage& before : seen)
                    QVERIFY2(now != before, qPrintable(where));
            }
            if (steps[i] == "undo") {
                QCOMPARE(Frame->Gauge1->Position(), 37);
                QVERIFY(Frame->Undo1->Enabled());
                QCOMPARE(image()->ScaleFactor(), 1.0);
                QCOMPARE(image()->DragOffset(), QPoint());
                QCOMPARE(Screen->Cursor(), crDefault);
            } else {
                // Every step other than Undo must leave the gauge where init put it.
                QCOMPARE(Frame->Gauge1->Position(), 0);
            }
            seen << now;
        }
        QVERIFY(messages_.isEmpty());
        // Only rows that open Y and end in Undo, where the window still belongs to y.png.
        if (steps.endsWith("undo") && steps.contains("open Y")) {
            // The window keeps the caption and size of the file opened last (40 pixels wide is narrower
            // than a window with a title bar gets).
            QCOMPARE(Child->Caption(), QStringLiteral("y.png"));
            QCOMPARE(QSize(image()->fileWidth(), image()->fileHeight()), QSize(40, 30));
            // The client is widened to the minimum a titled window allows, while its height stays
            // 30.
            QCOMPARE(QSize(Child->ClientWidth(), Child->ClientHeight()),
                     QSize(TForm::kMinTitledClientWidth, 30));
        }
    }

    // "Button" on a 300 x 200 picture: the whole picture's border towards the grey, progress under the
    // operation's name; "Tile Background" likewise; the watermark reports only its start.
    void effectsThroughTheMenu_data() {
        // operation is the message every progress report carries; the watermark's is empty.
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("operation");
        QTest::newRow("Button") << "button"
                                << "Fading Image ";
        QTest::newRow("Tile Background") << "tile"
                                         << "Tiling Image ";
        QTest::newRow("Watermark") << "watermark" << QString();
    }
    void effectsThroughTheMenu() {
        QFETCH(QString, command);
        QFETCH(QString, operation);
        // A fresh 300 x 200 file, so the pixel positions checked below are fixed.
        const QString file = dir_.filePath("300x200.png");
        QVERIFY(testPicture(300, 200, 5).save(file));
        open(file);
        const QImage before = image()->picture();
        QList<std::pair<int, QString>> reports;
        // Each report is recorded and still passed to the original handler, so the gauge and
        // cursor behave as they do for a user. The original is put back afterwards because the
        // wrapper refers to locals of this method.
        const auto handler = image()->OnProgress;
        image()->OnProgress = [&](std::int16_t p, const QString& m, bool& cancel) {
            reports << std::pair{int(p), m};
            handler(p, m, cancel);
        };
        run(command);
        image()->OnProgress = handler;

        const QImage after = image()->picture();
        QCOMPARE(after.size(), QSize(300, 200));
        QVERIFY(after != before);
        // The newest undo level holds the picture as it was before the effect.
        QCOMPARE(ip::UndoStack::instance().slot(1), before);
        QCOMPARE(Frame->Gauge1->Position(), 0);
        QCOMPARE(Screen->Cursor(), crDefault);
        QVERIFY(!reports.isEmpty());
        QCOMPARE(reports.first(), (std::pair{0, operation}));
        for (const auto& report : reports)
            QCOMPARE(report.second, operation);
        if (command == "watermark") {
            QCOMPARE(reports.size(), 1);
            // The watermark adds 190 to each channel of the centre pixel, clamped at 255. For
            // example, 40 becomes 230 and 100 becomes 255.
            const QRgb p = before.pixel(150, 100);
            QCOMPARE(after.pixel(150, 100), qRgb(std::min(255, qRed(p) + 190), std::min(255, qGreen(p) + 190),
                                                 std::min(255, qBlue(p) + 190)));
        } else {
            QCOMPARE(reports.last().first, 100);
            QVERIFY(reports.size() > 10);
        }
        if (command == "button") {
            // The corners and the bottom edge turn fully grey. Column 10 keeps its pixel but
            // column 9 changes, so the fade covers the 10 leftmost columns.
            QCOMPARE(after.pixel(0, 0), qRgb(140, 140, 140));
            QCOMPARE(after.pixel(299, 199), qRgb(140, 140, 140));
            QCOMPARE(after.pixel(150, 199), qRgb(140, 140, 140));
            QCOMPARE(after.pixel(150, 100), before.pixel(150, 100));
            QCOMPARE(after.pixel(10, 100), before.pixel(10, 100));
            QVERIFY(after.pixel(9, 100) != before.pixel(9, 100));
        }
    }

    // pushes tells whether an undo level is pushed before the failure. A module that cannot load
    // pushes none; the throwing module fails only after the level is in place.
    void libraryFailures_data() {
        QTest::addColumn<QString>("module");
        QTest::addColumn<QString>("message"); // empty: none
        QTest::addColumn<bool>("pushes");
        QTest::newRow("missing") << "/nonexistent/vimar-effects.so" << kCantLoad << false;
        QTest::newRow("missing, by bare name") << "vimar-effects.so" << kCantLoad << false;
        QTest::newRow("throws inside") << THROWING_PATH << kException << true;
    }
    void libraryFailures() {
        QFETCH(QString, module);
        QFETCH(QString, message);
        QFETCH(bool, pushes);
        open(x_);
        const QImage picture = image()->picture();
        ip::setEffectsModule(module);
        // The history and the messages are cleared per command so each command is judged alone,
        // with exactly one box per use.
        for (const char* command : {"button", "tile", "watermark"}) {
            messages_.clear();
            ip::UndoStack::instance().clear();
            run(command);
            QCOMPARE(messages_.size(), 1); // once per use
            QCOMPARE(messages_[0].text, message);
            // The throwing module writes into the pixels it is handed before it throws, yet the
            // control must still show the picture as opened.
            QCOMPARE(image()->picture(), picture);
            QCOMPARE(ip::UndoStack::instance().available(), pushes);
            if (pushes) QCOMPARE(ip::UndoStack::instance().slot(1), picture);
            QCOMPARE(Frame->Gauge1->Position(), 0);
            QCOMPARE(Screen->Cursor(), crDefault);
        }
    }

    // A module without the function: the command goes on without a word and pushes nothing.
    void libraryWithoutTheFunction() {
        open(x_);
        const QImage picture = image()->picture();
        // A bare name with no directory. Only Button is tried, since the fade is the function this
        // module lacks.
        ip::setEffectsModule(QStringLiteral(WITHOUT_FADE_NAME)); // found beside the executable
        ip::UndoStack::instance().clear();
        Frame->Button1->Click();
        QVERIFY(messages_.isEmpty());
        QCOMPARE(image()->picture(), picture);
        QVERIFY(!ip::UndoStack::instance().available());
    }

    // After the image window was closed the commands work on its empty picture, harmlessly.
    void effectsOnTheClosedWindow() {
        // Closing the child empties the control's picture, but the control and the commands stay
        // reachable.
        open(x_);
        Child->Close();
        QVERIFY(image()->empty());
        for (const char* command : {"button", "tile", "watermark"}) {
            run(command);
            QVERIFY(image()->empty());
        }
        QVERIFY(messages_.isEmpty());
    }

    // Copy puts the picture on the clipboard, palette and all; with the window closed it leaves it alone.
    void copy() {
        // Once with a true-colour picture and once with an 8-bit palette picture.
        for (const QString& file : {x_, palette_}) {
            open(file);
            const QImage newest = ip::UndoStack::instance().slot(1);
            Frame->Copy1->Click();
            QCOMPARE(ip::UndoStack::instance().slot(1), newest); // nothing pushed
            const QImage copied = QGuiApplication::clipboard()->image();
            QCOMPARE(copied.size(), image()->picture().size());
            // Both sides are compared as RGB32 because the clipboard may return a different format
            // from the one that was put there.
            QCOMPARE(copied.convertToFormat(QImage::Format_RGB32),
                     image()->picture().convertToFormat(QImage::Format_RGB32));
        }
        // Kept to show that Copy with no picture leaves the clipboard as it was.
        const QImage onClipboard = QGuiApplication::clipboard()->image();
        Child->Close();
        Frame->Copy1->Click();
        QCOMPARE(QGuiApplication::clipboard()->image(), onClipboard);
        QVERIFY(messages_.isEmpty());
    }

    void transitionEndsAsNone_data() {
        QTest::addColumn<int>("method");
        // Per this column's note, the BMP row checks that the transition carries on over the
        // second read.
        QTest::addColumn<bool>("bmp"); // a BMP is read twice: the transition carries on over the second read
        QTest::newRow("horizontal") << int(ip::FXHorizontal) << false;
        QTest::newRow("vertical") << int(ip::FXVertical) << false;
        QTest::newRow("diagonal") << int(ip::FXDiagonal) << false;
        QTest::newRow("diagonal squares") << int(ip::FXDiagonalSquares) << false;
        QTest::newRow("rectangles") << int(ip::FXRectangles) << false;
        QTest::newRow("rectangles, BMP") << int(ip::FXRectangles) << true;
    }
    // The reference is captured with FXNone from init, so it is the finished look without any
    // transition.
    void transitionEndsAsNone() {
        QFETCH(int, method);
        QFETCH(bool, bmp);
        const QString file = bmp ? bigBmp_ : big_;
        // The reference: the same file opened without a transition.
        open(file);
        QVERIFY(!image()->TransitionRunning());
        const QImage reference = image()->grab().toImage();

        image()->FXMethod = ip::TFXMethod(method);
        // 480 rows at 4 rows a strip make 120 strips; at 15 ms each the transition takes about 1.8
        // s.
        image()->FXDelay = 15; // 120 strips: long enough to catch it under way on a busy machine
        image()->FXColRowThick = 4;
        // Another picture of the same size first: the window stays where it is, all of it on the screen.
        open(big2_);
        QTest::qWait(50);
        open(file);
        QVERIFY(image()->TransitionRunning());
        // Under way: part of the picture is shown, part is still the control's colour.
        const QImage early = image()->grab().toImage();
        QVERIFY(early != reference);
        // Depending on the direction, one of these two pixels, near the bottom edge or near the
        // right edge, must still show the control's colour.
        QVERIFY(early.pixelColor(early.width() / 2 + 100, early.height() - 3) == image()->Color() ||
                early.pixelColor(early.width() - 3, early.height() / 2) == image()->Color());
        // Up to 5 s to finish; the last frame must equal the picture opened without a transition.
        QTRY_VERIFY_WITH_TIMEOUT(!image()->TransitionRunning(), 5000);
        QCOMPARE(image()->grab().toImage(), reference);
    }

    // Paced by the delay: 12 strips of 4 rows at 25 ms take about 300 ms, not one paint.
    void transitionIsPaced() {
        image()->FXMethod = ip::FXHorizontal;
        image()->FXDelay = 25;
        image()->FXColRowThick = 4;
        QElapsedTimer clock;
        clock.start();
        // 48 rows at 4 rows a strip make 12 strips; at 25 ms that is about 300 ms. The 250 ms
        // bound allows for timer slack.
        open(x_); // 48 rows
        QVERIFY(image()->TransitionRunning());
        QTRY_VERIFY_WITH_TIMEOUT(!image()->TransitionRunning(), 5000);
        QVERIFY2(clock.elapsed() >= 250, qPrintable(QString::number(clock.elapsed())));
    }

    // size is the picture's size after the dialog, and an invalid size means the picture is
    // unchanged. undoAfter is the Undo item's state afterwards.
    void resize_data() {
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("width");
        QTest::addColumn<QString>("height");
        QTest::addColumn<QSize>("size");    // the picture's size after; invalid: unchanged
        QTest::addColumn<QString>("error"); // the box's text, or empty
        QTest::addColumn<bool>("undoAfter");

        const QSize same;
        QTest::newRow("640 x 480 to 320 x 240") << true << "320"
                                                << "240" << QSize(320, 240) << QString() << false;
        QTest::newRow("the numbers offered: a copy") << true << "640"
                                                     << "480" << QSize(640, 480) << QString() << false;
        QTest::newRow("Cancel") << false << ""
                                << "" << same << QString() << false;
        QTest::newRow("abc") << true << "abc"
                             << "480" << same << "'abc' is not a valid integer value." << true;
        QTest::newRow("empty height") << true << "640"
                                      << "" << same << "'' is not a valid integer value." << true;
        QTest::newRow("a blank first") << true << " 320"
                                       << "240" << QSize(320, 240) << QString() << false;
        // "$140" is read as hexadecimal: 1·256 + 4·16 = 320, the same size as the row with plain
        // 320.
        QTest::newRow("$140") << true << "$140"
                              << "240" << QSize(320, 240) << QString() << false;
        QTest::newRow("a blank after") << true << "320 "
                                       << "240" << same << "'320 ' is not a valid integer value." << true;
        // A width of 0 empties the picture altogether, whatever the height.
        QTest::newRow("width 0 empties") << true << "0"
                                         << "240" << QSize(0, 0) << QString() << false;
        QTest::newRow("negative refused")
            << true << "-320"
            << "240" << same << "The width and height cannot be negative (-320 x 240)." << true;
        // 100000 x 100000 is ten thousand megapixels, far past the 256 megapixel limit.
        QTest::newRow("past the pixel cap refused")
            << true << "100000"
            << "100000" << same << "Image too large (100000 x 100000 pixels); the limit is 256 megapixels."
            << true;
    }
    // The history is cleared after the open, so any level pushed by Resize would show as
    // available.
    void resize() {
        QFETCH(bool, ok);
        QFETCH(QString, width);
        QFETCH(QString, height);
        QFETCH(QSize, size);
        QFETCH(QString, error);
        QFETCH(bool, undoAfter);
        open(big_);
        QVERIFY(Frame->Undo1->Enabled());
        const QImage before = image()->picture();
        const QRect windowBefore = Child->geometry();
        ip::UndoStack::instance().clear();

        answerResize(ok ? std::optional(std::pair{width, height}) : std::nullopt);
        Frame->Resize1->Click();

        // In every row, Cancel included, the dialog offered the size of the file as loaded.
        QCOMPARE(offeredWidth_, QStringLiteral("640"));
        QCOMPARE(offeredHeight_, QStringLiteral("480"));
        QVERIFY(widthFocusedAndSelected_);
        QVERIFY(!NewBMPForm->Visible());
        QCOMPARE(Frame->Undo1->Enabled(), undoAfter);
        QVERIFY(!ip::UndoStack::instance().available()); // nothing pushed
        if (error.isEmpty()) {
            QVERIFY(messages_.isEmpty());
        } else {
            QCOMPARE(messages_.size(), 1);
            QCOMPARE(messages_[0].caption, QStringLiteral("Vimar"));
            QCOMPARE(messages_[0].text, error);
        }
        if (!size.isValid()) {
            QCOMPARE(image()->picture(), before);
            QCOMPARE(Child->geometry(), windowBefore);
            return;
        }
        QCOMPARE(image()->empty(), size.isEmpty());
        if (!size.isEmpty()) QCOMPARE(image()->picture().size(), size);
        if (!size.isEmpty()) {
            QCOMPARE(QSize(Child->ClientWidth(), Child->ClientHeight()), size);
            QCOMPARE(image()->picture().format(), before.format());
        }
        // Halving keeps every other row and column, so (100, 70) comes from (200, 140).
        if (size == QSize(320, 240))
            QCOMPARE(image()->picture().pixel(100, 70), before.pixel(200, 140)); // rows and columns dropped
        // Asking for the loaded size gives an identical copy.
        if (size == before.size()) QCOMPARE(image()->picture(), before);
        // The window kept its left and top.
        QCOMPARE(Child->geometry().topLeft(), windowBefore.topLeft());
    }

    // Twice in a row the dialog offers the size of the file as loaded; 2x repeats each pixel; a palette
    // picture keeps its class and palette.
    void resizeTwice() {
        // A 60 x 40 picture with 8-bit indices, from initTestCase.
        open(palette_);
        const QImage before = image()->picture();
        QCOMPARE(before.format(), QImage::Format_Indexed8);
        answerResize(std::pair{QStringLiteral("120"), QStringLiteral("80")});
        Frame->Resize1->Click();
        const QImage twice = image()->picture();
        QCOMPARE(twice.size(), QSize(120, 80));
        QCOMPARE(twice.format(), QImage::Format_Indexed8);
        QCOMPARE(twice.colorTable(), before.colorTable());
        // Doubling repeats each index in a 2 x 2 block: pixel (x, y) comes from (x/2, y/2). For
        // example, (7, 5) takes the index of (3, 2).
        for (int y = 0; y < 80; ++y)
            for (int x = 0; x < 120; ++x)
                QCOMPARE(twice.pixelIndex(x, y), before.pixelIndex(x / 2, y / 2));

        // The second dialog still offers 60 x 40, the size as loaded rather than the current 120 x
        // 80; Cancel then leaves the doubled picture alone.
        answerResize(std::nullopt);
        Frame->Resize1->Click();
        QCOMPARE(offeredWidth_, QStringLiteral("60"));
        QCOMPARE(offeredHeight_, QStringLiteral("40"));
        QCOMPARE(image()->picture(), twice);
    }
};

int main(int argc, char** argv) {
    // The application and its forms are created before the test object, because its cases and
    // hooks use the global forms.
    TApplication application(argc, argv);
    CreateVimarForms(application);
    EditTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_edit.moc"
