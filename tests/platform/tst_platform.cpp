// The platform layer and the main window: start-up, geometry, the default exception handler, the
// conversion helpers, help, modal loops and Exit.
#include "application.h"
#include "dialogs.h"
#include "help.h"
#include "screen.h"
#include "startup.h"
#include "sysutils.h"
#include "uAbout.h"
#include "uvimar.h"

#include <QAccessible>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTextBrowser>
#include <QTimer>
#include <QtTest>

// Qt Test runs these private slots in the order they are declared. `boxes` gathers every message
// box request that the hook set up in initTestCase catches, so a test can check what would have
// been shown without any window blocking.
class TestPlatform : public QObject {
    Q_OBJECT

    QList<MessageBoxRequest> boxes;

private slots:
    // Runs once before every other slot, so all the later tests share the forms made here and the
    // message box hook.
    void initTestCase();
    // Qt Test calls init before each test function, once for every data row, so each row starts
    // with no recorded boxes.
    void init() { boxes.clear(); }

    void roundScaled_data();
    void roundScaled();
    void startUpState();
    void windowRolesForScreenReaders();
    void mainWindowOuterGeometry();
    void defaultHandler_data();
    void defaultHandler();
    void strToInt_data();
    void strToInt();
    void fileNames_data();
    void fileNames();
    void helpFile();
    void helpEngineReportsMissingFile();
    void exceptionInNestedModalLoopReturnsToIt();
    void aboutBoxKeepsItsPlace();
    void fileDialogsKeepTheFilterChosenLast_data();
    void fileDialogsKeepTheFilterChosenLast();
    void exitEndsTheLoop(); // last: it terminates the application
};

void TestPlatform::initTestCase() {
    // The hook records the request and answers 1 at once in place of showing a box, so no test
    // ever waits on a user.
    SetMessageBoxHook([this](const MessageBoxRequest& r) {
        boxes << r;
        return 1;
    });
    CreateVimarForms(*Application);
    Frame->Show(); // what Run() does first
    // Waits until the main window is really on screen, so the geometry and accessibility tests see
    // frames that exist.
    QVERIFY(QTest::qWaitForWindowExposed(Frame));
}

// Worked rows: 1024 * 0.9 = 921.6 gives 922, and 768 * 0.9 = 691.2 gives 691. Exact halves go to
// the even neighbour: 1050 * 0.05 = 52.5 gives 52, 1025 * 0.9 = 922.5 gives 922, and 1035 * 0.9 =
// 931.5 gives 932. The row 270 * 0.05 = 13.5 gives 14.
void TestPlatform::roundScaled_data() {
    QTest::addColumn<int>("screen");
    QTest::addColumn<bool>("ninety");
    QTest::addColumn<int>("expected");
    // The documented screens, then halves going to the even neighbour and a plain round-up.
    QTest::newRow("1024*0.9") << 1024 << true << 922;
    QTest::newRow("768*0.9") << 768 << true << 691;
    QTest::newRow("1024*0.05") << 1024 << false << 51;
    QTest::newRow("768*0.05") << 768 << false << 38;
    QTest::newRow("1680*0.9") << 1680 << true << 1512;
    QTest::newRow("1050*0.9") << 1050 << true << 945;
    QTest::newRow("1680*0.05") << 1680 << false << 84;
    QTest::newRow("1050*0.05 half to even") << 1050 << false << 52;
    QTest::newRow("270*0.05 half to even") << 270 << false << 14;
    QTest::newRow("800*0.9") << 800 << true << 720;
    QTest::newRow("600*0.9") << 600 << true << 540;
    QTest::newRow("800*0.05") << 800 << false << 40;
    QTest::newRow("600*0.05") << 600 << false << 30;
    QTest::newRow("1025*0.9 half to even") << 1025 << true << 922;
    QTest::newRow("1035*0.9 half to even") << 1035 << true << 932;
}

void TestPlatform::roundScaled() {
    QFETCH(int, screen);
    QFETCH(bool, ninety);
    QFETCH(int, expected);
    // The factors are passed as long double literals, the type RoundScaled is tested with here.
    QCOMPARE(RoundScaled(screen, ninety ? 0.9L : 0.05L), expected);
}

// Start-up checks, valid only before any other test changes the forms. Forms() must list the forms
// in exactly this order, and only Frame may be visible.
void TestPlatform::startUpState() {
    const QStringList expectedForms = {"Frame", "Child",     "FullSlide", "Browse",
                                       "Form2", "MovieShow", "About",     "NewBMPForm"};
    QStringList names;
    for (TForm* form : Application->Forms()) {
        names << form->objectName();
        QCOMPARE(form->isVisible(), form == Frame);
    }
    QCOMPARE(names, expectedForms);
    QCOMPARE(Application->MainForm(), static_cast<TForm*>(Frame));
    QCOMPARE(Application->Title, QStringLiteral("Vimar"));
    QCOMPARE(Application->HelpFile, QStringLiteral("Vimar.hlp"));

    QStringList disabled;
    // Every item ImageCommands returns must start disabled, and the list must match these names in
    // this order.
    for (TMenuItem* item : Frame->ImageCommands()) {
        QVERIFY2(!item->Enabled(), qPrintable(item->objectName()));
        disabled << item->objectName();
    }
    QCOMPARE(disabled, QStringList({"SaveAs1", "Watermark1", "Button1", "Effects1", "Copy1",
                                    "TileBackground1", "WebEffects1", "Resize1", "Undo1"}));
    // The menus and the commands that need no picture start enabled.
    for (TMenuItem* item : {Frame->File1, Frame->Edit1, Frame->Help1, Frame->Open1, Frame->OpenMovie1,
                            Frame->Browse1, Frame->Exit1, Frame->Contents1, Frame->About1})
        QVERIFY2(item->Enabled(), qPrintable(item->objectName()));

    // The toolbar buttons in left-to-right order, each with its hint. The loop requires strictly
    // growing x, all at y 4 and 25 x 25. Starting `left` at -1 lets a first button at x 0 pass.
    const QList<QPair<TSpeedButton*, QString>> buttons = {
        {Frame->SpeedButton7, "Open Image"},    {Frame->SpeedButton1, "Save Image"},
        {Frame->SpeedButton2, "Browse Images"}, {Frame->SpeedButton3, "Special Effects Editor"},
        {Frame->SpeedButton8, "Play Movie"},    {Frame->SpeedButton4, "Exit"}};
    int left = -1;
    for (const auto& [button, hint] : buttons) {
        QVERIFY(button->isEnabled());
        QCOMPARE(button->Hint(), hint);
        QCOMPARE(button->size(), QSize(25, 25));
        QCOMPARE(button->y(), 4);
        QVERIFY(button->x() > left);
        left = button->x();
        QVERIFY(!button->icon().isNull());
    }
    // The progress gauge starts empty, on a scale of 0 to 100.
    QCOMPARE(Frame->Gauge1->Position(), 0);
    QCOMPARE(Frame->Gauge1->Max(), 100);
}

// Each window tells a screen reader what it is, by its kind, named by its caption: the windows that hold
// content are frames, the ones that ask or tell something are dialogs, message boxes are alerts.
void TestPlatform::windowRolesForScreenReaders() {
    const QMap<QString, QAccessible::Role> expected = {
        {"Frame", QAccessible::Window},     {"Child", QAccessible::Window},
        {"FullSlide", QAccessible::Window}, {"MovieShow", QAccessible::Window},
        {"Browse", QAccessible::Dialog},    {"Form2", QAccessible::Dialog},
        {"About", QAccessible::Dialog},     {"NewBMPForm", QAccessible::Dialog},
    };
    // The contains check comes before the lookup, so a form with no expected role fails with its
    // name instead of being compared with a default role.
    for (TForm* form : Application->Forms()) {
        QAccessibleInterface* window = QAccessible::queryAccessibleInterface(form);
        QVERIFY(window);
        QVERIFY2(expected.contains(form->objectName()), qPrintable(form->objectName()));
        QCOMPARE(window->role(), expected[form->objectName()]);
        QCOMPARE(window->text(QAccessible::Name), form->Caption());
    }
    // A plain QMessageBox built here, not through the hook, so the alert role and texts come from
    // Qt's own box.
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Vimar"), QStringLiteral("Something failed."));
    QAccessibleInterface* alert = QAccessible::queryAccessibleInterface(&box);
    QVERIFY(alert);
    QCOMPARE(alert->role(), QAccessible::AlertMessage);
    QCOMPARE(alert->text(QAccessible::Name), QStringLiteral("Vimar"));
    QCOMPARE(alert->text(QAccessible::Description), QStringLiteral("Something failed."));
}

void TestPlatform::mainWindowOuterGeometry() {
    // The offscreen screen is 1024 x 768 with 2-pixel frames: the outer rectangle is what counts.
    QTRY_COMPARE(Frame->frameGeometry(), QRect(51, 38, 922, 691));
    QCOMPARE(Frame->Left(), 51);
    QCOMPARE(Frame->Top(), 38);
    QCOMPARE(Frame->Width(), 922);
    QCOMPARE(Frame->Height(), 691);
    // The client area is the outer size less the 2-pixel frame on each side: 922 - 4 = 918 and 691
    // - 4 = 687.
    QCOMPARE(Frame->ClientWidth(), 918);
    QCOMPARE(Frame->ClientHeight(), 687);
}

// `kind` picks what the click handler does: 0 throws Exception, 1 throws std::out_of_range, and 2
// calls Abort.
void TestPlatform::defaultHandler_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown"); // empty: no box at all
    // A message without a final full stop gets one added; one that already ends in a full stop is
    // shown unchanged.
    QTest::newRow("full stop added") << 0 << "Cannot open file x.bmp"
                                     << "Cannot open file x.bmp.";
    QTest::newRow("full stop kept") << 0 << "Bitmap image is not valid."
                                    << "Bitmap image is not valid.";
    QTest::newRow("std::exception") << 1 << "out of range"
                                    << "out of range.";
    QTest::newRow("silent abort") << 2 << ""
                                  << "";
}

void TestPlatform::defaultHandler() {
    QFETCH(int, kind);
    QFETCH(QString, message);
    QFETCH(QString, shown);
    // Stays false unless the handler keeps running past Abort, which the test forbids.
    bool after = false;
    // A menu item's handler runs inside the default handler: the exception stops the handler and nothing
    // else.
    TMenuItem item(QStringLiteral("Test1"), QStringLiteral("Test"), nullptr, false);
    item.OnClick = [&](TObject*) {
        if (kind == 0) throw Exception(message);
        if (kind == 1) throw std::out_of_range(message.toStdString());
        Abort();
        after = true;
    };
    // Triggering the item's action sends the click down the same path a user's click takes, so the
    // default exception handler is the one that catches.
    item.action()->trigger();
    QVERIFY(!after);
    // Abort is silent: no box at all, not an empty one.
    if (shown.isEmpty()) {
        QVERIFY(boxes.isEmpty());
    } else {
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].caption, QStringLiteral("Vimar"));
        QCOMPARE(boxes[0].text, shown);
    }
}

void TestPlatform::strToInt_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("value");
    QTest::newRow("leading blank") << " 320" << true << 320;
    // `$` marks hexadecimal: $140 is 0x140 = 320.
    QTest::newRow("hex") << "$140" << true << 320;
    QTest::newRow("negative") << "-5" << true << -5;
    QTest::newRow("plus") << "+7" << true << 7;
    QTest::newRow("int max") << "2147483647" << true << 2147483647;
    // Written through long long because the literal 2147483648 does not fit in int, so -2147483648
    // alone would not have type int.
    QTest::newRow("int min") << "-2147483648" << true << int(-2147483648LL);
    // Hex input is read as 32 bits, so all ones wraps to -1, while $100000000 needs a 33rd bit and
    // is refused.
    QTest::newRow("hex all ones") << "$FFFFFFFF" << true << -1;
    QTest::newRow("trailing blank") << "320 " << false << 0;
    QTest::newRow("empty") << "" << false << 0;
    QTest::newRow("letters") << "abc" << false << 0;
    QTest::newRow("too large") << "2147483648" << false << 0;
    QTest::newRow("sign only") << "-" << false << 0;
    QTest::newRow("dollar only") << "$" << false << 0;
    QTest::newRow("hex too large") << "$100000000" << false << 0;
}

void TestPlatform::strToInt() {
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(int, value);
    if (valid) {
        QCOMPARE(StrToInt(text), value);
        return;
    }
    // Each invalid row must throw EConvertError whose message quotes the text exactly as given,
    // the empty string included. If StrToInt returns instead, QFAIL ends the row.
    try {
        StrToInt(text);
        QFAIL("no exception");
    } catch (const EConvertError& e) {
        QCOMPARE(e.Message(), QStringLiteral("'%1' is not a valid integer value").arg(text));
    }
}

// The directory keeps its trailing separator. The extension is taken from the last dot of the name
// only, and keeps that dot.
void TestPlatform::fileNames_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("dir");
    QTest::addColumn<QString>("upperExt");
    QTest::newRow("plain") << "/pics/sunset.jpg"
                           << "sunset.jpg"
                           << "/pics/"
                           << ".JPG";
    QTest::newRow("mixed case") << "/pics/Photo.Bmp"
                                << "Photo.Bmp"
                                << "/pics/"
                                << ".BMP";
    QTest::newRow("two dots") << "/a/b.tar.gz"
                              << "b.tar.gz"
                              << "/a/"
                              << ".GZ";
    // A dot in the folder alone gives no extension, and a trailing dot gives just ".".
    QTest::newRow("dot in folder only") << "/my.pics/noext"
                                        << "noext"
                                        << "/my.pics/"
                                        << "";
    QTest::newRow("no folder") << "copy.jpeg"
                               << "copy.jpeg"
                               << ""
                               << ".JPEG";
    QTest::newRow("trailing dot") << "/x/name."
                                  << "name."
                                  << "/x/"
                                  << ".";
    QTest::newRow("empty") << ""
                           << ""
                           << ""
                           << "";
    // UpperCase changes only the ASCII letters here: "jpg" becomes "JPG" but é is kept.
    QTest::newRow("non-ASCII kept") << "/x/bild.jpgé"
                                    << "bild.jpgé"
                                    << "/x/"
                                    << ".JPGé";
}

void TestPlatform::fileNames() {
    QFETCH(QString, path);
    QFETCH(QString, name);
    QFETCH(QString, dir);
    QFETCH(QString, upperExt);
    QCOMPARE(ExtractFileName(path), name);
    QCOMPARE(ExtractFilePath(path), dir);
    QCOMPARE(UpperCase(ExtractFileExt(path)), upperExt);
}

// The hook records two Contents clicks as two requests. Both must still name Vimar.hlp, so setting
// Application->HelpFile to Other.hlp beforehand does not redirect the Contents command.
void TestPlatform::helpFile() {
    QList<HelpRequest> requests;
    SetHelpHook([&](const HelpRequest& r) {
        requests << r;
        return true;
    });
    Application->HelpFile = QStringLiteral("Other.hlp");
    Frame->Contents1->Click();
    Frame->Contents1->Click();
    // Clearing the hook lets the next InvokeHelp reach the real help engine.
    SetHelpHook({});
    QCOMPARE(requests.size(), 2);
    for (const HelpRequest& r : requests) {
        QCOMPARE(r.helpFile, QStringLiteral("Vimar.hlp"));
        QCOMPARE(r.command, HELP_CONTENTS);
        QCOMPARE(r.data, 0L);
        QCOMPARE(r.owner, static_cast<QWidget*>(Frame));
    }

    // The real engine opens the file at its contents in a window owned by the main window.
    QVERIFY(InvokeHelp({QStringLiteral(VIMAR_SOURCE_DIR "/assets/Vimar.hlp"), HELP_CONTENTS, 0, Frame}));
    // Searching Frame's children finds the browser only because the help window belongs to the
    // main window.
    QTextBrowser* browser = Frame->findChild<QTextBrowser*>();
    QVERIFY(browser);
    QTRY_VERIFY(browser->isVisible());
    QVERIFY(browser->toPlainText().contains(QStringLiteral("Open Image")));
    // Position 0 means the file was opened at its start, not scrolled.
    QCOMPARE(browser->textCursor().position(), 0);
    QVERIFY(boxes.isEmpty());
    // Closes the help window so it is not left open for the later tests.
    browser->window()->close();
}

void TestPlatform::helpEngineReportsMissingFile() {
    // A missing file makes the real engine return false and show exactly one box that names the
    // file.
    QVERIFY(!InvokeHelp({QStringLiteral("No Such File.hlp"), HELP_CONTENTS, 0, Frame}));
    QCOMPARE(boxes.size(), 1);
    QVERIFY(boxes[0].text.contains(QStringLiteral("No Such File.hlp")));
}

// The 0 ms timer fires inside About's modal loop, and its exception is shown as a box there. The
// 50 ms timer then checks the dialog is still up and modal before closing it, and that close makes
// ShowModal return mrCancel. The application must not be terminated by the exception.
void TestPlatform::exceptionInNestedModalLoopReturnsToIt() {
    TMenuItem thrower(QStringLiteral("Thrower"), QStringLiteral("Throw"), nullptr, false);
    thrower.OnClick = [](TObject*) { throw Exception(QStringLiteral("inside the modal loop")); };
    bool stillModal = false;
    QTimer::singleShot(0, [&] { thrower.action()->trigger(); });
    QTimer::singleShot(50, [&] {
        stillModal = About->isVisible() && About->Modal();
        About->Close();
    });
    const int result = About->ShowModal();
    QVERIFY(stillModal);
    QCOMPARE(result, int(mrCancel));
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].text, QStringLiteral("inside the modal loop."));
    QVERIFY(!Application->Terminated());
}

void TestPlatform::aboutBoxKeepsItsPlace() {
    QPoint first, second;
    // Each 0 ms timer runs inside the About box's modal loop. The first records the position,
    // moves the box and closes it. Click returns only after the box has closed.
    QTimer::singleShot(0, [&] {
        first = About->frameGeometry().topLeft();
        About->move(10, 20);
        About->Close();
    });
    Frame->About1->Click();
    QTimer::singleShot(0, [&] {
        second = About->frameGeometry().topLeft();
        About->Close();
    });
    Frame->About1->Click();
    // Outer 429 x 299 centred on 1024 x 768 the first time, where it was left the next.
    QCOMPARE(first, QPoint((1024 - 429) / 2, (768 - 299) / 2));
    QCOMPARE(About->frameGeometry().size(), QSize(429, 299));
    QCOMPARE(second, QPoint(10, 20));
    QVERIFY(About->windowFlags() & Qt::WindowStaysOnTopHint);
    QVERIFY(!(About->windowFlags() & Qt::WindowMinimizeButtonHint));
}

void TestPlatform::fileDialogsKeepTheFilterChosenLast_data() {
    QTest::addColumn<bool>("save");
    // Each Down press moves the file type box one entry on from the first. FilterIndex counts from
    // 1, so 3 presses should give 4.
    QTest::addColumn<int>("steps"); // presses of Down in the file type box
    QTest::newRow("Open: GIF") << false << 3;
    QTest::newRow("Open: TIF, the last") << false << 6;
    QTest::newRow("Save As: *.gif") << true << 3;
    QTest::newRow("Save As: *.tif, the last") << true << 5;
}

// The user picks a file type in Qt's own dialog by the keyboard and confirms; the next use of the same
// dialog comes up with that type selected.
void TestPlatform::fileDialogsKeepTheFilterChosenLast() {
    QFETCH(bool, save);
    QFETCH(int, steps);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // One dialog object is used for both runs, so whatever it keeps from the first Execute is what
    // the second shows.
    TOpenDialog dialog(Frame, save);
    dialog.Filter = save ? Frame->SaveDialog1->Filter : Frame->OpenDialog1->Filter;

    // Runs the dialog once; `act` sees it up, with its file type box.
    bool seen = false;
    // The timer is queued before Execute starts its modal loop, so it fires with the QFileDialog
    // as the active modal widget. `seen` is set only after both lookups succeed, so a failed
    // lookup leaves it false and the check after the run fails.
    const auto run = [&](const std::function<void(QFileDialog*, QComboBox*)>& act) {
        seen = false;
        QTimer::singleShot(0, this, [&] {
            auto* up = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            QVERIFY(up);
            auto* types = up->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
            QVERIFY(types);
            seen = true;
            act(up, types);
        });
        return dialog.Execute();
    };

    int shownFirst = -1;
    // A full path in the temporary folder, so the accept does not depend on the folder the dialog
    // opens in.
    const QString name = folder.filePath(QStringLiteral("picture.gif"));
    QVERIFY(run([&](QFileDialog* up, QComboBox* types) {
        shownFirst = types->currentIndex();
        types->setFocus();
        for (int i = 0; i < steps; ++i)
            QTest::keyClick(types, Qt::Key_Down);
        auto* edit = up->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        QVERIFY(edit);
        edit->setText(name);
        // Return in the name field accepts the dialog with the file type chosen by the Down
        // presses.
        QTest::keyClick(edit, Qt::Key_Return);
        if (up->isVisible()) up->reject(); // the dialog would not take the name: fail below, not hang
    }));
    QVERIFY(seen);
    // The first run must open on the first file type.
    QCOMPARE(shownFirst, 0);
    QCOMPARE(dialog.FileName, name);
    QCOMPARE(dialog.FilterIndex, steps + 1);

    int shownNext = -1;
    // The second run is cancelled, so Execute returns false. The type box is 0-based, so it must
    // come up at index `steps`.
    QVERIFY(!run([&](QFileDialog* up, QComboBox* types) {
        shownNext = types->currentIndex();
        up->reject();
    }));
    QVERIFY(seen);
    QCOMPARE(shownNext, steps);
    QCOMPARE(dialog.FilterIndex, steps + 1); // a cancelled dialog keeps it too
}

void TestPlatform::exitEndsTheLoop() {
    // The click is queued so it fires only once Run's loop is going. Run must then return 0, with
    // the application terminated and Frame hidden.
    QTimer::singleShot(0, [] { Frame->Exit1->Click(); });
    QCOMPARE(Application->Run(), 0);
    QVERIFY(Application->Terminated());
    QVERIFY(!Frame->isVisible());
}

int main(int argc, char** argv) {
    // The application object must exist before any test slot creates forms, and it outlives qExec.
    TApplication application(argc, argv);
    TestPlatform test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_platform.moc"
