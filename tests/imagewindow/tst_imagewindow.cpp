// The image window and the File commands that fill it: the progress handler, Open Image and Save Image As
// as the menu runs them, and commands nested inside a long load.
#include "application.h"
#include "dialogs.h"
#include "screen.h"
#include "startup.h"
#include "uvimar.h"
#include "uvimarchild.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <optional>

namespace {

// A gradient with a few shapes: something a lossy writer cannot reduce to nothing.
QImage testPicture(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] = qRgb(x * 255 / width, y * 255 / height, (x ^ y) & 0xff);
    }
    return image;
}

QByteArray fileHead(const QString& path, int bytes) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.read(bytes) : QByteArray();
}

// The first entry of a JPEG file's first quantisation table: 16 in the standard luminance table, scaled
// by libjpeg's quality rule (32 at quality 25, 8 at 75). -1 when there is none.
int firstQuantValue(const QByteArray& jpeg) {
    for (qsizetype i = 2; i + 5 < jpeg.size(); ++i)
        if (uchar(jpeg[i]) == 0xFF && uchar(jpeg[i + 1]) == 0xDB) return uchar(jpeg[i + 5]);
    return -1;
}

struct Message {
    QString caption;
    QString text;
};

} // namespace

class ImageWindowTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    QString sunset_, small_, big_, photoBmp_, huge_;
    QStringList openAnswers_; // what the open dialog answers, in turn; empty: cancelled
    QStringList saveAnswers_;
    QList<FileDialogRequest> requests_;
    QList<Message> messages_;

    QString path(const QString& name) const { return dir_.filePath(name); }

    void openFiles(const QStringList& names) {
        for (const QString& name : names) {
            openAnswers_ = {name};
            Frame->Open1->Click();
        }
    }
    void saveAs(const QString& name) {
        saveAnswers_ = {name};
        Frame->SaveAs1->Click();
    }
    void setImageCommands(bool enabled) {
        for (TMenuItem* item : Frame->ImageCommands())
            item->SetEnabled(enabled);
    }
    bool allImageCommandsEnabled() const {
        for (TMenuItem* item : Frame->ImageCommands())
            if (!item->Enabled()) return false;
        return true;
    }
    // Caption, picture, client size and recorded size all describe one file: what a load interrupted by
    // another open must leave behind.
    void verifyWindowShows(const QString& fileName, QSize size) {
        QVERIFY(Child->Visible());
        QCOMPARE(Child->Caption(), fileName);
        QCOMPARE(Child->PMultiImage1->picture().size(), size);
        QCOMPARE(QSize(Child->PMultiImage1->fileWidth(), Child->PMultiImage1->fileHeight()), size);
        QCOMPARE(QSize(Child->ClientWidth(), Child->ClientHeight()), size);
        QCOMPARE(Frame->Gauge1->Position(), 0);
        QCOMPARE(Screen->Cursor(), crDefault);
    }

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        sunset_ = path("sunset.jpg");
        small_ = path("small.png");
        big_ = path("big.png");
        photoBmp_ = path("Photo.Bmp");
        huge_ = path("huge.png");
        QVERIFY(testPicture(640, 480).save(sunset_, "JPG", 90));
        QVERIFY(testPicture(200, 100).save(small_, "PNG"));
        QVERIFY(testPicture(1100, 900).save(big_, "PNG"));
        QVERIFY(testPicture(300, 200).convertToFormat(QImage::Format_Indexed8).save(photoBmp_, "BMP"));
        // Large enough that its load reports progress many times; lightly compressed to keep it quick.
        QVERIFY(testPicture(4000, 3000).save(huge_, "PNG", 90));

        SetFileDialogHook([this](const FileDialogRequest& request) -> std::optional<FileDialogAnswer> {
            requests_ << request;
            QStringList& answers = request.save ? saveAnswers_ : openAnswers_;
            if (answers.isEmpty()) return std::nullopt;
            return FileDialogAnswer{answers.takeFirst(), request.filterIndex};
        });
        SetMessageBoxHook([this](const MessageBoxRequest& box) {
            messages_ << Message{box.caption, box.text};
            return 1;
        });
        Frame->Show();
        QVERIFY(!allImageCommandsEnabled());
    }

    void init() {
        Child->Close();
        messages_.clear();
        requests_.clear();
        openAnswers_.clear();
        saveAnswers_.clear();
        Frame->Gauge1->SetPosition(0);
        Screen->SetCursor(crDefault);
    }

    // Runs first, while no image was ever opened: the window's control holds no picture.
    void toolbarSaveBeforeAnyOpen() {
        const QString target = path("nothing-opened.png");
        saveAnswers_ = {target};
        Frame->SpeedButton1->Click();
        QCOMPARE(requests_.size(), 1);
        QVERIFY(requests_[0].save);
        QCOMPARE(requests_[0].fileName, QString());
        QCOMPARE(Frame->Gauge1->Position(), 0);
        QCOMPARE(Screen->Cursor(), crDefault);
        QVERIFY(!Child->Visible());
    }

    void progress_data() {
        QTest::addColumn<int>("start");
        QTest::addColumn<QList<int>>("reports");
        QTest::addColumn<QList<int>>("pumpedAt"); // the bar's position at each pump
        QTest::addColumn<int>("end");

        QList<int> all;
        for (int p = 0; p <= 100; ++p)
            all << p;
        QList<int> steps;
        for (int p = 0; p <= 96; p += 6)
            steps << p;
        steps << 100;
        QTest::newRow("0..100 in order: 18 updates") << 0 << all << steps << 100;
        QTest::newRow("3 at 0 dropped") << 0 << QList<int>{3} << QList<int>{} << 0;
        QTest::newRow("6 at 0 moves") << 0 << QList<int>{6} << QList<int>{6} << 6;
        QTest::newRow("11 at 6 dropped, 12 moves") << 6 << QList<int>{11, 12} << QList<int>{12} << 12;
        QTest::newRow("lower dropped") << 50 << QList<int>{20, 49} << QList<int>{} << 50;
        QTest::newRow("0 resets") << 50 << QList<int>{0} << QList<int>{0} << 0;
        QTest::newRow("100 shown again") << 100 << QList<int>{100} << QList<int>{100} << 100;
        QTest::newRow("above 100 shows full") << 40 << QList<int>{150} << QList<int>{100} << 100;
        QTest::newRow("negative dropped (signed)") << 0 << QList<int>{-1, -32768} << QList<int>{} << 0;
    }
    void progress() {
        QFETCH(int, start);
        QFETCH(QList<int>, reports);
        QFETCH(QList<int>, pumpedAt);
        QFETCH(int, end);

        Frame->Gauge1->SetPosition(start);
        QList<int> pumps;
        for (int report : reports) {
            bool pumped = false;
            QMetaObject::invokeMethod(
                qApp, [&] { pumped = true; }, Qt::QueuedConnection);
            bool cancel = true; // the pack leaves it uninitialised: the handler must set it every time
            Child->PMultiImage1->OnProgress(std::int16_t(report), QStringLiteral("loading"), cancel);
            QCOMPARE(cancel, false);
            if (pumped) pumps << Frame->Gauge1->Position();
            QCoreApplication::processEvents(); // a dropped report left the marker queued
        }
        QCOMPARE(pumps, pumpedAt);
        QCOMPARE(Frame->Gauge1->Position(), end);
    }

    void open_data() {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QSize>("client");
        QTest::addColumn<QPoint>("outerTopLeft");
        QTest::addColumn<bool>("emptyPicture");

        // The offscreen screen is 1024 x 768 and frames windows with 2 pixels on every side.
        QTest::newRow("640x480 jpeg centred")
            << QStringList{sunset_} << "sunset.jpg" << QSize(640, 480) << QPoint(190, 142) << false;
        QTest::newRow("second open keeps left and top")
            << QStringList{sunset_, small_} << "small.png" << QSize(200, 100) << QPoint(190, 142) << false;
        QTest::newRow("larger than the screen")
            << QStringList{big_} << "big.png" << QSize(1100, 900) << QPoint(0, 0) << false;
        QTest::newRow("typed name of no file: empty, last recorded size")
            << QStringList{sunset_, path("ghost.png")} << "ghost.png" << QSize(640, 480) << QPoint(190, 142)
            << true;
    }
    void open() {
        QFETCH(QStringList, names);
        QFETCH(QString, caption);
        QFETCH(QSize, client);
        QFETCH(QPoint, outerTopLeft);
        QFETCH(bool, emptyPicture);

        setImageCommands(false);
        openFiles(names);
        QVERIFY(Child->Visible());
        QCOMPARE(Child->Caption(), caption);
        QCOMPARE(QSize(Child->ClientWidth(), Child->ClientHeight()), client);
        QTRY_COMPARE(QPoint(Child->Left(), Child->Top()), outerTopLeft);
        QCOMPARE(Child->PMultiImage1->empty(), emptyPicture);
        if (!emptyPicture) QCOMPARE(Child->PMultiImage1->picture().size(), client);
        QCOMPARE(Child->PMultiImage1->imageName(), names.last());
        // Drawn at its own size, centred.
        QVERIFY(!Child->PMultiImage1->Stretch());
        QVERIFY(!Child->PMultiImage1->StretchRatio());
        QVERIFY(Child->PMultiImage1->Center());
        QVERIFY(allImageCommandsEnabled());
        QCOMPARE(Frame->Gauge1->Position(), 0);
        QCOMPARE(Screen->Cursor(), crDefault);
        QVERIFY(messages_.isEmpty());
    }

    // The pack reads the 8-bit file to the screen's colour class; the platform's reader, run because the
    // extension is ".BMP" in any case, puts the file's own palette back.
    void mixedCaseBmpIsReadTwice() {
        openFiles({photoBmp_});
        QCOMPARE(Child->Caption(), QStringLiteral("Photo.Bmp"));
        QCOMPARE(Child->PMultiImage1->picture().format(), QImage::Format_Indexed8);
        QCOMPARE(QSize(Child->ClientWidth(), Child->ClientHeight()), QSize(300, 200));
        QVERIFY(Child->Visible());
    }

    void openFailure_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content"); // null: no such file
        QTest::addColumn<QString>("message");

        const QString missing = path("missing.bmp");
        QTest::newRow("no such .bmp")
            << missing << QByteArray() << QStringLiteral("Cannot open file %1.").arg(missing);
        QTest::newRow("not a bitmap") << path("garbage.bmp") << QByteArray("BM this is not a bitmap at all")
                                      << QStringLiteral("Bitmap image is not valid.");
    }
    void openFailure() {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(QString, message);
        if (!content.isNull()) {
            QFile file(name);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        Frame->Gauge1->SetPosition(37);
        openFiles({name});
        QVERIFY(!messages_.isEmpty());
        QCOMPARE(messages_.last().caption, QStringLiteral("Vimar"));
        QCOMPARE(messages_.last().text, message);
        // The command stopped where it failed: nothing after the second reading ran.
        QVERIFY(!Child->Visible());
        QCOMPARE(Screen->Cursor(), crHourGlass);
    }

    // A picture whose header cannot be read records a size of 0 x 0 and the window takes it, but never
    // narrower than a title bar needs for its close box, nor can the user make it so.
    void unreadableHeaderLeavesAWindowThatCanBeClosed() {
        const QString name = path("headless.png");
        QFile file(name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray("no header chunk follows"));
        file.close();
        openFiles({name});
        QVERIFY(!messages_.isEmpty()); // the reader's own box
        QVERIFY(Child->Visible());
        QCOMPARE(QSize(Child->PMultiImage1->fileWidth(), Child->PMultiImage1->fileHeight()), QSize(0, 0));
        QCOMPARE(QSize(Child->ClientWidth(), Child->ClientHeight()), QSize(TForm::kMinTitledClientWidth, 1));
        QCOMPARE(Child->minimumWidth(), TForm::kMinTitledClientWidth);
        Child->Close();
        QVERIFY(!Child->Visible());
    }

    void cancelledDialogsChangeNothing() {
        openFiles({sunset_});
        const QImage before = Child->PMultiImage1->picture();
        const QRect outer(Child->Left(), Child->Top(), Child->Width(), Child->Height());
        Frame->Gauge1->SetPosition(37);
        messages_.clear();

        Frame->Open1->Click(); // no answers queued: both dialogs are cancelled
        Frame->SaveAs1->Click();
        QCOMPARE(requests_.size(), 3);
        QCOMPARE(Child->Caption(), QStringLiteral("sunset.jpg"));
        QCOMPARE(Child->PMultiImage1->picture(), before);
        QCOMPARE(QRect(Child->Left(), Child->Top(), Child->Width(), Child->Height()), outer);
        QCOMPARE(Frame->Gauge1->Position(), 37);
        QCOMPARE(Screen->Cursor(), crDefault);
        QVERIFY(messages_.isEmpty());
        QCOMPARE(QDir(dir_.path()).entryList({"sunset.*"}, QDir::Files), QStringList{"sunset.jpg"});
    }

    void save_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArrayList>("magic"); // accepted file starts; empty: nothing written

        QTest::newRow("png") << "copy.png" << QByteArrayList{"\x89PNG"};
        QTest::newRow("PCX") << "copy.PCX" << QByteArrayList{"\x0A"};
        QTest::newRow("gif") << "copy.gif" << QByteArrayList{"GIF8"};
        QTest::newRow("JPG") << "copy.JPG" << QByteArrayList{"\xFF\xD8"};
        QTest::newRow("bmp") << "copy.bmp" << QByteArrayList{"BM"};
        QTest::newRow("Tif") << "copy.Tif" << QByteArrayList{"II", "MM"};
        QTest::newRow("jpeg") << "copy.jpeg" << QByteArrayList{};
        QTest::newRow("tiff") << "copy.tiff" << QByteArrayList{};
        QTest::newRow("no extension") << "copy" << QByteArrayList{};
        QTest::newRow("dot only in the folder") << "folder.png/copy" << QByteArrayList{};
    }
    void save() {
        QFETCH(QString, name);
        QFETCH(QByteArrayList, magic);
        QVERIFY(QDir(dir_.path()).mkpath("folder.png"));
        const QString target = path(name);
        QFile::remove(target);

        openFiles({sunset_});
        messages_.clear();
        requests_.clear();
        Frame->Gauge1->SetPosition(37);
        saveAs(target);

        QCOMPARE(requests_.size(), 1);
        QCOMPARE(requests_[0].fileName, sunset_);
        QVERIFY(messages_.isEmpty());
        QCOMPARE(Frame->Gauge1->Position(), 0);
        QCOMPARE(Screen->Cursor(), crDefault);
        if (magic.isEmpty()) {
            QVERIFY(!QFile::exists(target));
            QCOMPARE(QDir(dir_.path()).entryList({"copy*"}, QDir::Files), QStringList{});
            return;
        }
        const QByteArray head = fileHead(target, 8);
        QVERIFY2(
            std::any_of(magic.begin(), magic.end(), [&](const QByteArray& m) { return head.startsWith(m); }),
            head.toHex().constData());
        if (name.endsWith(".JPG")) QCOMPARE(firstQuantValue(fileHead(target, 4096)), 32); // quality 25
        QFile::remove(target);
    }

    void saveProposesLastOpenedName() {
        openFiles({sunset_});
        saveAs(path("renamed.png"));
        requests_.clear();
        Frame->SaveAs1->Click(); // cancelled
        QCOMPARE(requests_.size(), 1);
        QCOMPARE(requests_[0].fileName, sunset_);
    }

    // FormShow re-enables the nine commands: disabling them by hand shows whether it ran.
    void closeAndReopenRunsFormShow() {
        openFiles({sunset_});
        setImageCommands(false);
        openFiles({small_}); // visible: the new centring rebuilds the window
        QVERIFY(allImageCommandsEnabled());

        Child->Close();
        QVERIFY(!Child->Visible());
        QVERIFY(Child->PMultiImage1->empty());
        QCOMPARE(Child->PMultiImage1->imageName(), QString());
        QVERIFY(allImageCommandsEnabled());

        setImageCommands(false);
        openFiles({sunset_});
        QVERIFY(Child->Visible());
        QVERIFY(allImageCommandsEnabled());
    }

    // The progress handler lets messages run, so a command can run in the middle of the load of huge.png:
    // at its first report (before any row is read) or halfway, from inside the decoder's row loop.
    void nestedDuringLoad_data() {
        QTest::addColumn<bool>("closeWindow"); // else: open small.png
        QTest::addColumn<int>("atPercent");
        QTest::newRow("close at start") << true << 0;
        QTest::newRow("close halfway") << true << 50;
        QTest::newRow("open another at start") << false << 0;
        QTest::newRow("open another halfway") << false << 50;
    }
    void nestedDuringLoad() {
        QFETCH(bool, closeWindow);
        QFETCH(int, atPercent);
        openFiles({sunset_});

        bool fired = false, nestedDone = false;
        const auto handler = Child->PMultiImage1->OnProgress;
        const auto restore = qScopeGuard([&] { Child->PMultiImage1->OnProgress = handler; });
        Child->PMultiImage1->OnProgress = [&](std::int16_t p, const QString& m, bool& cancel) {
            if (!fired && p >= atPercent) {
                fired = true;
                QTimer::singleShot(0, [&] {
                    if (closeWindow) {
                        Child->Close();
                        nestedDone = !Child->Visible() && Child->PMultiImage1->empty();
                    } else {
                        openFiles({small_});
                        nestedDone = Child->Visible() && Child->Caption() == "small.png";
                    }
                });
            }
            handler(p, m, cancel);
        };
        openFiles({huge_});
        QVERIFY(nestedDone);
        QVERIFY(messages_.isEmpty());
        if (closeWindow) {
            // The close wins over the load it interrupted: nothing of huge.png appears. The open command
            // still ends by showing the window, empty, at the size last recorded.
            QVERIFY(Child->Visible());
            QVERIFY(Child->PMultiImage1->empty());
            QCOMPARE(QSize(Child->ClientWidth(), Child->ClientHeight()), QSize(640, 480));
            QCOMPARE(Frame->Gauge1->Position(), 0);
            QCOMPARE(Screen->Cursor(), crDefault);
        } else {
            // The newer open wins: caption, picture and sizes all describe small.png, none of huge.png.
            verifyWindowShows("small.png", QSize(200, 100));
            QCOMPARE(Child->PMultiImage1->imageName(), small_);
        }
    }

    // Last: quitting cannot be undone.
    void quitDuringLoadStopsAtNextReport() {
        struct Report {
            int progress;
            bool cancel;
            bool afterQuit;
        };
        QList<Report> reports;
        const auto handler = Child->PMultiImage1->OnProgress;
        Child->PMultiImage1->OnProgress = [&](std::int16_t p, const QString& m, bool& cancel) {
            const bool afterQuit = Application->Terminated();
            handler(p, m, cancel);
            reports << Report{p, cancel, afterQuit};
        };
        QTimer::singleShot(0, [] { Frame->Close(); });
        openFiles({huge_});
        Child->PMultiImage1->OnProgress = handler;

        QVERIFY(Application->Terminated());
        QVERIFY(reports.size() >= 2);
        QCOMPARE(reports[0].progress, 0);
        QVERIFY(!reports[0].cancel);   // the quit arrived during this report's pump
        QVERIFY(reports[1].afterQuit); // answered at the very next report...
        QVERIFY(reports[1].cancel);
        QCOMPARE(reports.size(), 2); // ...and the load asked nothing more
    }
};

int main(int argc, char** argv) {
    TApplication application(argc, argv);
    CreateVimarForms(application);
    ImageWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_imagewindow.moc"
