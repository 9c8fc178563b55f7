// `vimar FILE`: the arguments as read, and the open they lead to, which must leave the program exactly as
// the menu's Open Image or Open Movie leaves it once the dialog's OK names the same file.
#include "application.h"
#include "commandline.h"
#include "dialogs.h"
#include "screen.h"
#include "startup.h"
#include "uMovie.h"
#include "undo.h"
#include "uvimar.h"
#include "uvimarchild.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <optional>

namespace {

// One message box as the hook saw it; compareStates checks caption and text one by one so that a
// failure names the field that differs.
struct Message {
    QString caption;
    QString text;
    bool operator==(const Message&) const = default;
};

// Everything an open can change that a user or a later command sees.
struct State {
    bool imageVisible = false;
    QString imageCaption;
    QRect imageFrame; // outer left, top, width, height
    QSize client;
    QString imageName;
    QImage picture;
    // The width and height the image holder reports for the file, kept apart from the picture so
    // that both are compared.
    QSize recorded;
    bool undoAvailable = false;
    QList<QImage> undoSlots;
    // The enabled flag of each item Frame->ImageCommands() returns, in that order, so a different
    // count or order fails as a list mismatch.
    QList<bool> imageCommands;
    QString openDialogName; // what the next Open Image dialog offers
    bool movieVisible = false;
    QString movieCaption;
    QString mediaName;
    bool moviePlaying = false;
    QString movieDialogName;
    // capture always overwrites this, so -1 only shows in a State that was never captured.
    int gauge = -1;
    TCursor cursor = crDefault;
    QList<Message> messages;
};

// Reads the live forms, the undo stack and the screen into one State; the messages come in as an
// argument because the box hook collects them in the test object.
State capture(const QList<Message>& messages) {
    State s;
    s.imageVisible = Child->Visible();
    s.imageCaption = Child->Caption();
    s.imageFrame = QRect(Child->Left(), Child->Top(), Child->Width(), Child->Height());
    s.client = QSize(Child->ClientWidth(), Child->ClientHeight());
    s.imageName = Child->PMultiImage1->imageName();
    s.picture = Child->PMultiImage1->picture();
    s.recorded = QSize(Child->PMultiImage1->fileWidth(), Child->PMultiImage1->fileHeight());
    const ip::UndoStack& undo = ip::UndoStack::instance();
    s.undoAvailable = undo.available();
    // Slots 1 to 4 are read even when undoAvailable is false, so a leftover image in a slot also
    // counts as a difference.
    for (int n = 1; n <= 4; ++n)
        s.undoSlots << undo.slot(n);
    for (TMenuItem* item : Frame->ImageCommands())
        s.imageCommands << item->Enabled();
    s.openDialogName = Frame->OpenDialog1->FileName;
    s.movieVisible = MovieShow->Visible();
    s.movieCaption = MovieShow->Caption();
    s.mediaName = MovieShow->PMultiMedia1->MediaName();
    s.moviePlaying = MovieShow->MIMediaPlayer1->Playing();
    s.movieDialogName = Frame->OpenDialog2->FileName;
    s.gauge = Frame->Gauge1->Position();
    s.cursor = Screen->Cursor();
    s.messages = messages;
    return s;
}

// Each QCOMPARE takes the command-line run as actual and the menu run as expected; a failure
// returns from this helper only, and both callers call it last.
void compareStates(const State& menu, const State& line) {
    QCOMPARE(line.imageVisible, menu.imageVisible);
    QCOMPARE(line.imageCaption, menu.imageCaption);
    QCOMPARE(line.imageFrame, menu.imageFrame);
    QCOMPARE(line.client, menu.client);
    QCOMPARE(line.imageName, menu.imageName);
    QCOMPARE(line.picture, menu.picture);
    QCOMPARE(line.recorded, menu.recorded);
    QCOMPARE(line.undoAvailable, menu.undoAvailable);
    QCOMPARE(line.undoSlots, menu.undoSlots);
    QCOMPARE(line.imageCommands, menu.imageCommands);
    QCOMPARE(line.openDialogName, menu.openDialogName);
    QCOMPARE(line.movieVisible, menu.movieVisible);
    QCOMPARE(line.movieCaption, menu.movieCaption);
    QCOMPARE(line.mediaName, menu.mediaName);
    QCOMPARE(line.moviePlaying, menu.moviePlaying);
    QCOMPARE(line.movieDialogName, menu.movieDialogName);
    QCOMPARE(line.gauge, menu.gauge);
    QCOMPARE(line.cursor, menu.cursor);
    // The sizes are compared first, so the loop below never indexes past the end of line.messages.
    QCOMPARE(line.messages.size(), menu.messages.size());
    for (qsizetype i = 0; i < menu.messages.size(); ++i) {
        QCOMPARE(line.messages[i].caption, menu.messages[i].caption);
        QCOMPARE(line.messages[i].text, menu.messages[i].text);
    }
}

// Red rises across, green rises down and blue is the low byte of x^y, so no two pixels in a row
// match; at x = 160 of width 320, red is 160*255/320 = 127.
QImage gradient(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb(x * 255 / width, y * 255 / height, (x ^ y) & 0xff));
    return image;
}

} // namespace

class CommandLineTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    // Set in initTestCase when ffmpeg is on the path; the movie rows are skipped when it is false.
    bool movies_ = false;
    QStringList answers_; // what the next dialog answers; empty: cancelled
    // Counts every file dialog the hook is asked for, answered or cancelled; reset sets it back to
    // 0.
    int dialogs_ = 0;
    QList<Message> messages_;

    QString path(const QString& name) const { return dir_.filePath(name); }

    // Two seconds of 160x120 test bars at 15 frames a second, MJPEG-coded; -nostdin keeps ffmpeg
    // off the terminal and -y overwrites an earlier file.
    void makeMovie(const QString& name) {
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {"-nostdin", "-v", "error", "-f", "lavfi", "-i",
                      "smptebars=size=160x120:rate=15:duration=2", "-c:v", "mjpeg", "-y", path(name)});
        QVERIFY(ffmpeg.waitForFinished(60000));
        // On a non-zero exit, ffmpeg's error output becomes the failure text.
        QVERIFY2(ffmpeg.exitCode() == 0, ffmpeg.readAllStandardError().constData());
    }

    // The same starting point for both ways of opening: a known picture open, the movie window closed, the
    // progress bar and cursor as a finished command leaves them.
    void reset() {
        MovieShow->Close();
        // The answer is queued before the click, because the dialog hook takes it from answers_
        // while the click runs.
        answers_ = {path("base.png")};
        Frame->Open1->Click();
        QVERIFY(Child->Visible());
        QCOMPARE(Child->Caption(), QStringLiteral("base.png"));
        ip::UndoStack::instance().clear(); // so that the two runs' histories can be compared slot by slot
        // The gauge and cursor are set as a finished command leaves them, so any later difference
        // comes from the open under test.
        Frame->Gauge1->SetPosition(0);
        Screen->SetCursor(crDefault);
        messages_.clear();
        dialogs_ = 0;
    }

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        QVERIFY(gradient(320, 200).save(path("base.png")));
        QVERIFY(gradient(640, 480).save(path("sunset.jpg"), "JPG", 90));
        QVERIFY(gradient(200, 100).save(path("small.png")));
        // An 8-bit indexed BMP with a mixed-case extension, which the image row says is read
        // twice.
        QVERIFY(gradient(300, 200).convertToFormat(QImage::Format_Indexed8).save(path("Photo.Bmp"), "BMP"));
        QVERIFY(gradient(100, 80).save(path("photo.jpeg"), "JPG"));
        // The file begins with "BM" like a real bitmap but holds no bitmap after it.
        QFile garbage(path("garbage.bmp"));
        QVERIFY(garbage.open(QIODevice::WriteOnly));
        garbage.write("BM this is not a bitmap at all");
        garbage.close();
        movies_ = !QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty();
        if (movies_) {
            makeMovie("bars.avi");
            // A byte-for-byte copy of bars.avi, so only the upper-case .MOV name differs.
            QVERIFY(QFile::copy(path("bars.avi"), path("CLIP.MOV")));
            QFile cut(path("cut.avi"));
            QVERIFY(cut.open(QIODevice::WriteOnly));
            QFile whole(path("bars.avi"));
            QVERIFY(whole.open(QIODevice::ReadOnly));
            // Only the first 600 bytes are kept, giving the damaged-AVI row; both files close when
            // their QFile objects go out of scope.
            cut.write(whole.read(600));
        }

        // Every file dialog is counted first; then it gets the next queued name, or nullopt when
        // the queue is empty, which the test treats as Cancel.
        SetFileDialogHook([this](const FileDialogRequest&) -> std::optional<FileDialogAnswer> {
            ++dialogs_;
            if (answers_.isEmpty()) return std::nullopt;
            return FileDialogAnswer{answers_.takeFirst(), 1};
        });
        // Every message box is recorded before it returns, so the two runs' messages can be
        // compared in order.
        SetMessageBoxHook([this](const MessageBoxRequest& box) {
            messages_ << Message{box.caption, box.text};
            return 1;
        });
        Frame->Show();
    }

    void parse_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("action");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("error");

        // action holds CommandLine's value as an int; files and error hold what the parse should
        // report.
        QTest::newRow("nothing: start as always")
            << QStringList{} << int(CommandLine::Start) << QStringList{} << QString();
        QTest::newRow("files in order") << QStringList{"a.jpg", "b c.png"} << int(CommandLine::Start)
                                        << QStringList{"a.jpg", "b c.png"} << QString();
        QTest::newRow("--help anywhere")
            << QStringList{"a.jpg", "--help"} << int(CommandLine::Help) << QStringList{} << QString();
        QTest::newRow("--help after a bad option still helps")
            << QStringList{"--bogus", "--help"} << int(CommandLine::Help) << QStringList{} << QString();
        QTest::newRow("--version") << QStringList{"--version"} << int(CommandLine::Version) << QStringList{}
                                   << QString();
        QTest::newRow("after --, names that look like options")
            << QStringList{"--", "--help", "-x.png"} << int(CommandLine::Start)
            << QStringList{"--help", "-x.png"} << QString();
        QTest::newRow("a lone dash is a name")
            << QStringList{"-"} << int(CommandLine::Start) << QStringList{"-"} << QString();
        QTest::newRow("unknown long option")
            << QStringList{"a.jpg", "--fullscreen"} << int(CommandLine::Usage) << QStringList{"a.jpg"}
            << QStringLiteral("unrecognized option '--fullscreen'");
        QTest::newRow("unknown short option") << QStringList{"-f"} << int(CommandLine::Usage) << QStringList{}
                                              << QStringLiteral("invalid option -- 'f'");
    }
    void parse() {
        QFETCH(QStringList, arguments);
        QFETCH(int, action);
        QFETCH(QStringList, files);
        QFETCH(QString, error);
        const CommandLine line = ParseCommandLine(arguments);
        QCOMPARE(int(line.action), action);
        // Files are checked only for Start and Usage; the Help and Version rows give an empty list
        // that is not compared.
        if (action == CommandLine::Start || action == CommandLine::Usage) QCOMPARE(line.files, files);
        // error is compared in every row, so Start, Help and Version must leave it empty.
        QCOMPARE(line.error, error);
    }

    // Each row opens its file twice from the same starting point, through the menu and through the command
    // line, and everything the two leave behind must be the same.
    void sameAsTheMenu_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("movie");
        QTest::addColumn<int>("messages"); // that the menu's way shows

        QTest::newRow("jpeg") << path("sunset.jpg") << false << 0;
        QTest::newRow("png") << path("small.png") << false << 0;
        QTest::newRow("mixed-case .Bmp read twice") << path("Photo.Bmp") << false << 0;
        // This resolves against dir_ only because sameAsTheMenu makes dir_ the current folder
        // first.
        QTest::newRow("relative name") << QStringLiteral("small.png") << false << 0;
        QTest::newRow("no such .bmp") << path("missing.bmp") << false << 1;
        QTest::newRow("not a bitmap: the pack's box, then the platform's")
            << path("garbage.bmp") << false << 2;
        QTest::newRow("no such .png: an empty window") << path("ghost.png") << false << 0;
        QTest::newRow(".jpeg: no reader takes the name") << path("photo.jpeg") << false << 1;
        QTest::newRow("AVI") << path("bars.avi") << true << 0;
        QTest::newRow("QuickTime, upper-case extension") << path("CLIP.MOV") << true << 0;
        QTest::newRow("damaged AVI") << path("cut.avi") << true << 1;
        QTest::newRow("no such movie") << path("nothing.avi") << true << 1;
    }
    void sameAsTheMenu() {
        QFETCH(QString, name);
        QFETCH(bool, movie);
        QFETCH(int, messages);
        if (movie && !movies_) QSKIP("ffmpeg is not installed (Debian's ffmpeg): no movies to make");
        // IsMovieName must agree with the row, so the menu item clicked below is the one a
        // command-line name of this kind stands for.
        QCOMPARE(IsMovieName(name), movie);
        // A relative name is taken from the current folder, as the program started in it would.
        const QString previous = QDir::currentPath();
        QDir::setCurrent(dir_.path());
        // Restores the previous folder even when a QCOMPARE returns from the test early.
        const auto back = qScopeGuard([&] { QDir::setCurrent(previous); });

        reset();
        answers_ = {name};
        (movie ? Frame->OpenMovie1 : Frame->Open1)->Click();
        // Exactly one dialog, answered with the row's name; a second dialog would find the queue
        // empty and be cancelled.
        QCOMPARE(dialogs_, 1);
        const State menu = capture(messages_);
        QCOMPARE(menu.messages.size(), messages);

        // A second reset gives the command-line run the same starting point as the menu run.
        reset();
        OpenFromCommandLine({name});
        QCOMPARE(dialogs_, 0); // no dialog is shown
        const State line = capture(messages_);
        compareStates(menu, line);
    }

    // One image window: the first name is opened, once, and the others are left alone.
    void severalFilesOpenTheFirst() {
        // The menu opens sunset.jpg alone; the three-name command line must end in the same state,
        // so small.png and Photo.Bmp leave no trace.
        reset();
        answers_ = {path("sunset.jpg")};
        Frame->Open1->Click();
        const State menu = capture(messages_);

        reset();
        OpenFromCommandLine({path("sunset.jpg"), path("small.png"), path("Photo.Bmp")});
        compareStates(menu, capture(messages_));
    }
};

int main(int argc, char** argv) {
    TApplication application(argc, argv);
    // The forms are created before the test object, so Frame, Child and MovieShow exist when
    // initTestCase and reset use them.
    CreateVimarForms(application);
    CommandLineTest test;
    // argc and argv are passed on, so QtTest's own options, such as choosing a test function,
    // still work.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_commandline.moc"
