// The movie window and Open Movie, as the menu runs them, on real AVI and QuickTime files: movies made here
// with GStreamer's command-line tool and the shared corpus.
#include "application.h"
#include "dialogs.h"
#include "screen.h"
#include "startup.h"
#include "uMovie.h"
#include "undo.h"
#include "uvimar.h"
#include "uvimarchild.h"

#include <QAudioDevice>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMediaDevices>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <optional>

namespace {

const QString kCorpus = QString::fromLocal8Bit(VIMAR_CORPUS_DIR);

struct Message {
    QString caption;
    QString text;
};

// Names of this process's threads.
QStringList threadNames() {
    QStringList names;
    for (const QString& task :
         QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        if (comm.open(QIODevice::ReadOnly)) names << QString::fromUtf8(comm.readAll()).trimmed();
    }
    return names;
}

// GStreamer names the threads that run its elements' pads "<element>:<pad>" (qtdemux0:sink,
// multiqueue0:src_0, ...).
QStringList streamingThreads() {
    QStringList names = threadNames();
    names.removeIf([](const QString& name) { return !name.contains(QLatin1Char(':')); });
    return names;
}

bool isBlack(QRgb pixel) {
    return qRed(pixel) < 24 && qGreen(pixel) < 24 && qBlue(pixel) < 24;
}

} // namespace

class MovieTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    QStringList answers_; // what the movie dialog answers, in turn; empty: cancelled
    QList<FileDialogRequest> requests_;
    QList<bool> openWhenAsked_; // whether a movie was still open when each dialog appeared
    QList<Message> messages_;

    QString path(const QString& name) const { return dir_.filePath(name); }

    // Runs gst-launch-1.0 with the pipeline given; fails the test when it does not make the file.
    void make(const QString& name, const QString& pipeline) {
        QProcess gst;
        QStringList args{QStringLiteral("-q")};
        args << QProcess::splitCommand(pipeline) << QStringLiteral("!") << QStringLiteral("filesink")
             << QStringLiteral("location=%1").arg(path(name));
        gst.start(QStringLiteral("gst-launch-1.0"), args);
        QVERIFY2(gst.waitForFinished(60000), qPrintable(name));
        QVERIFY2(gst.exitCode() == 0 && QFileInfo(path(name)).size() > 0,
                 qPrintable(name + ": " + QString::fromUtf8(gst.readAllStandardError())));
    }
    void write(const QString& name, const QByteArray& bytes) {
        QFile file(path(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    QByteArray read(const QString& name) {
        QFile file(path(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    void openMovie(const QString& name) {
        answers_ = {name};
        Frame->OpenMovie1->Click();
    }
    QRect videoRectInWindow() const {
        const QWidget* video = nullptr;
        for (const QWidget* child : MovieShow->PMultiMedia1->findChildren<QWidget*>())
            if (child->accessibleName() == QLatin1String("Video") && child->isVisible()) video = child;
        if (!video) return {};
        return QRect(video->mapTo(MovieShow, QPoint(0, 0)), video->size());
    }

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        if (QStandardPaths::findExecutable(QStringLiteral("gst-launch-1.0")).isEmpty())
            QSKIP("gst-launch-1.0 is not installed (Debian's gstreamer1.0-tools): no movies to play");
        // Colour bars: white at the left edge, blue at the right, so a picture scaled to the whole
        // rectangle can be told from one drawn at its own size. Three seconds, to be still playing when
        // a test looks.
        make("bars320.avi", "videotestsrc num-buffers=45 pattern=smpte ! "
                            "video/x-raw,width=320,height=240,framerate=15/1 ! jpegenc ! avimux");
        make("bars80.avi", "videotestsrc num-buffers=45 pattern=smpte ! "
                           "video/x-raw,width=80,height=60,framerate=15/1 ! avenc_mpeg4 ! avimux");
        make("bars.mov", "videotestsrc num-buffers=45 pattern=smpte ! "
                         "video/x-raw,width=320,height=240,framerate=15/1 ! jpegenc ! qtmux");
        make("tone.wav", "audiotestsrc num-buffers=20 ! wavenc");
        // Damaged copies of a good movie.
        const QByteArray avi = read("bars320.avi");
        QVERIFY(avi.size() > 4096);
        write("truncated.avi", avi.left(600));
        // The video's four-character code, in its stream header and its format, names no decoder.
        QByteArray unknown = avi;
        QVERIFY(unknown.count("MJPG") >= 2);
        unknown.replace("MJPG", "QQQQ");
        write("unknown-codec.avi", unknown);
        write("letter.avi", QByteArray("Dear user,\nthis is not a movie.\n").repeated(40));
        write("tune.mid", QByteArray::fromHex("4d546864000000060000000100604d54726b0000000400ff2f00"));
        QImage picture(40, 30, QImage::Format_RGB32);
        picture.fill(Qt::red);
        QVERIFY(picture.save(path("still.png")));

        SetFileDialogHook([this](const FileDialogRequest& request) -> std::optional<FileDialogAnswer> {
            requests_ << request;
            openWhenAsked_ << MovieShow->MIMediaPlayer1->IsOpen();
            if (answers_.isEmpty()) return std::nullopt;
            return FileDialogAnswer{answers_.takeFirst(), request.filterIndex};
        });
        SetMessageBoxHook([this](const MessageBoxRequest& box) {
            messages_ << Message{box.caption, box.text};
            return 1;
        });
        Frame->Show();
    }

    void init() {
        messages_.clear();
        requests_.clear();
        openWhenAsked_.clear();
        answers_.clear();
        Screen->SetCursor(crDefault);
    }

    // Runs first: the window has never been shown.
    void firstUseCancelled() {
        Frame->OpenMovie1->Click();
        QCOMPARE(requests_.size(), 1);
        QCOMPARE(requests_[0].filters.size(), 2);
        QCOMPARE(requests_[0].filters[0].description, QStringLiteral("AVI (Video for Windows)"));
        QCOMPARE(requests_[0].filters[0].patterns, QStringList{QStringLiteral("*.avi")});
        QCOMPARE(requests_[0].filters[1].description, QStringLiteral("MOV (QuickTime for Windows)"));
        QCOMPARE(requests_[0].filterIndex, 1);
        QVERIFY(!MovieShow->Visible());
        QVERIFY(messages_.isEmpty());
        QCOMPARE(Screen->Cursor(), crDefault);
        QCOMPARE(MovieShow->Caption(), QStringLiteral("MovieShow"));
    }

    // The first showing is centred; the place the user gives the window afterwards is kept.
    void windowSettingsAndPlace() {
        openMovie(path("bars320.avi"));
        QVERIFY(messages_.isEmpty());
        QVERIFY(MovieShow->Visible());
        QCOMPARE(MovieShow->Caption(), QStringLiteral("bars320.avi"));
        QCOMPARE(QSize(MovieShow->ClientWidth(), MovieShow->ClientHeight()), QSize(688, 453));
        QVERIFY(MovieShow->windowFlags() & Qt::WindowStaysOnTopHint);
        QCOMPARE(MovieShow->minimumSize(), MovieShow->maximumSize()); // not resizable
        QCOMPARE(MovieShow->Left(), (1024 - MovieShow->Width()) / 2);
        QCOMPARE(MovieShow->Top(), (768 - MovieShow->Height()) / 2);
        QCOMPARE(MovieShow->PMultiMedia1->geometry(), QRect(312, 160, 160, 120));
        QCOMPARE(MovieShow->MIMediaPlayer1->geometry(), QRect(288, 376, 253, 30));
        QVERIFY(!MovieShow->MIMediaPlayer1->isVisible());
        QCOMPARE(Screen->Cursor(), crDefault);
        // The main window stays usable.
        QVERIFY(!QApplication::activeModalWidget());
        QVERIFY(Frame->isEnabled());
        QVERIFY(MovieShow->MIMediaPlayer1->Playing());

        MovieShow->SetBounds(40, 50, MovieShow->Width(), MovieShow->Height());
        MovieShow->Close();
        QVERIFY(!MovieShow->MIMediaPlayer1->IsOpen());
        openMovie(path("bars.mov"));
        QVERIFY(MovieShow->Visible());
        QCOMPARE(MovieShow->Caption(), QStringLiteral("bars.mov"));
        QCOMPARE(QPoint(MovieShow->Left(), MovieShow->Top()), QPoint(40, 50));
        // The dialog offers the name chosen last.
        QCOMPARE(requests_.last().fileName, path("bars320.avi"));
        MovieShow->Close();
    }

    void drawnAt160x120_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("frames"); // whether the file holds pictures GStreamer can read
        QTest::addColumn<bool>("bars");   // our colour bars: white at the left edge, blue at the right
        QTest::newRow("AVI MJPEG 320x240") << path("bars320.avi") << true << true;
        QTest::newRow("AVI MPEG-4 80x60") << path("bars80.avi") << true << true;
        QTest::newRow("MOV MJPEG 320x240") << path("bars.mov") << true << true;
        QTest::newRow("corpus MOV MJPEG with sound")
            << kCorpus + "/movie/mov/fixture-mjpeg.mov" << true << false;
        QTest::newRow("corpus AVI MS-MPEG-4 v2 with sound")
            << kCorpus + "/movie/avi/fixture.avi" << true << false;
        // A file-type detection sample: its index names 25 H.264 frames, but GStreamer's demuxer reads no
        // sample from it. It opens, plays nothing and says nothing, as a device that shows no picture.
        QTest::newRow("corpus MOV H.264 without samples")
            << kCorpus + "/movie/mov/fixture.mov" << false << false;
    }
    void drawnAt160x120() {
        QFETCH(QString, file);
        QFETCH(bool, frames);
        QFETCH(bool, bars);
        if (!QFileInfo::exists(file)) QSKIP(qPrintable("corpus file absent: " + file));
        openMovie(file);
        QVERIFY2(messages_.isEmpty(), qPrintable(messages_.value(0).text));
        QVERIFY(MovieShow->Visible());
        QVERIFY(!MovieShow->MIMediaPlayer1->isVisible());
        QCOMPARE(videoRectInWindow(), QRect(312, 160, 160, 120));
        if (!frames) {
            QTest::qWait(500);
            QCOMPARE(MovieShow->MIMediaPlayer1->FramesDrawn(), 0);
            QVERIFY(MovieShow->MIMediaPlayer1->LastPlayError().isEmpty());
            MovieShow->Close();
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(MovieShow->MIMediaPlayer1->FramesDrawn() > 0, 5000);

        const QImage shot = MovieShow->grab().toImage();
        QCOMPARE(shot.size(), QSize(688, 453));
        // Black all round the rectangle.
        for (const QPoint p : {QPoint(311, 200), QPoint(472, 200), QPoint(390, 159), QPoint(390, 280),
                               QPoint(5, 5), QPoint(680, 440)})
            QVERIFY2(isBlack(shot.pixel(p)), qPrintable(QStringLiteral("at %1,%2").arg(p.x()).arg(p.y())));
        int lit = 0;
        for (int y = 160; y < 280; y += 4)
            for (int x = 312; x < 472; x += 4)
                lit += !isBlack(shot.pixel(x, y));
        QVERIFY2(lit > 40 * 30 / 4, qPrintable(QString::number(lit)));
        if (bars) {
            // The bars span the rectangle: white at its left edge, blue at its right, for any frame size.
            const QRgb left = shot.pixel(314, 180);
            const QRgb right = shot.pixel(469, 180);
            QVERIFY2(qRed(left) > 200 && qGreen(left) > 200 && qBlue(left) > 200,
                     qPrintable(QColor(left).name()));
            QVERIFY2(qBlue(right) > 140 && qRed(right) < 60 && qGreen(right) < 60,
                     qPrintable(QColor(right).name()));
        }
        MovieShow->Close();
    }

    // A second command stops the movie before its dialog shows; Cancel leaves the window up, empty.
    void cancelStopsPlayingMovie() {
        openMovie(path("bars320.avi"));
        QVERIFY(MovieShow->MIMediaPlayer1->Playing());
        Frame->SpeedButton8->Click(); // "Play Movie", cancelled
        QCOMPARE(openWhenAsked_, (QList<bool>{false, false}));
        QVERIFY(!MovieShow->MIMediaPlayer1->IsOpen());
        QVERIFY(MovieShow->Visible());
        QVERIFY(messages_.isEmpty());
        QCOMPARE(Screen->Cursor(), crDefault);
        MovieShow->Close();
    }

    // Closing the window releases the movie; the next command opens the file afresh and plays it.
    void closeDuringPlaybackThenAgain() {
        openMovie(path("bars320.avi"));
        QTRY_VERIFY_WITH_TIMEOUT(MovieShow->MIMediaPlayer1->FramesDrawn() > 0, 5000);
        MovieShow->Close();
        QVERIFY(!MovieShow->Visible());
        QVERIFY(!MovieShow->MIMediaPlayer1->IsOpen());
        QTRY_VERIFY2(streamingThreads().isEmpty(), qPrintable(streamingThreads().join(QLatin1Char(' '))));
        QCOMPARE(MovieShow->PMultiMedia1->MediaName(), path("bars320.avi"));
        openMovie(path("bars320.avi"));
        QVERIFY(MovieShow->MIMediaPlayer1->Playing());
        QCOMPARE(MovieShow->MIMediaPlayer1->FramesDrawn(), 0); // nothing carried over from the last open
        QTRY_VERIFY_WITH_TIMEOUT(MovieShow->MIMediaPlayer1->FramesDrawn() > 0, 5000);
        MovieShow->Close();
    }

    // The failures end in the message box, never a hang; the steps after the failing one do not run.
    void failures_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("openFails"); // else: nothing opened, and the play fails
        QTest::addColumn<QString>("message");
        // Qt 6.4's GStreamer player now and then (about one open in twenty of a damaged file here) never
        // answers; the bounded wait then ends the open with its own text.
        QTest::addColumn<bool>("mayReachBound");
        QTest::newRow("no such file") << path("missing.avi") << false << "No MCI device open" << false;
        QTest::newRow("MIDI: the backend plays none")
            << path("tune.mid") << false << "No MCI device open" << false;
        QTest::newRow("a picture") << path("still.png") << false << "No MCI device open" << false;
        QTest::newRow("truncated AVI") << path("truncated.avi") << true << QString() << true;
        QTest::newRow("text named .avi") << path("letter.avi") << true << QString() << true;
        QTest::newRow("undecodable video") << path("unknown-codec.avi") << true << QString() << true;
        QTest::newRow("corpus: truncated MOV")
            << kCorpus + "/movie/mov/fixture-moov.mov" << true << QString() << true;
    }
    void failures() {
        QFETCH(QString, file);
        QFETCH(bool, openFails);
        QFETCH(QString, message);
        QFETCH(bool, mayReachBound);
        if (file.startsWith(kCorpus) && !QFileInfo::exists(file)) QSKIP("corpus file absent");
        MovieShow->SetCaption(QStringLiteral("before"));
        MovieShow->MIMediaPlayer1->SetVisible(false);
        QElapsedTimer clock;
        clock.start();
        openMovie(file);
        QVERIFY(clock.elapsed() < TMIMediaPlayer::OpenTimeoutMs + 3000); // never a hang
        QCOMPARE(messages_.size(), 1);
        QCOMPARE(messages_[0].caption, QStringLiteral("Vimar"));
        if (openFails) {
            // The backend's own text.
            QVERIFY(!messages_[0].text.isEmpty());
            QVERIFY(!messages_[0].text.startsWith(QStringLiteral("No MCI device open")));
            const bool reachedBound = messages_[0].text.startsWith(QStringLiteral("The device did not open"));
            QVERIFY2(mayReachBound || !reachedBound, qPrintable(messages_[0].text));
            if (!reachedBound) QVERIFY(clock.elapsed() < TMIMediaPlayer::OpenTimeoutMs);
            QCOMPARE(MovieShow->Caption(), QStringLiteral("before"));
            QVERIFY(MovieShow->MIMediaPlayer1->Visible()); // the load showed it and nothing hid it
        } else {
            QCOMPARE(messages_[0].text, message + ".");
            QCOMPARE(MovieShow->Caption(), QFileInfo(file).fileName());
            QVERIFY(!MovieShow->MIMediaPlayer1->Visible());
        }
        qInfo().noquote() << QFileInfo(file).fileName() << "->" << messages_[0].text;
        QVERIFY(!MovieShow->Visible());
        QVERIFY(!MovieShow->MIMediaPlayer1->IsOpen());
        QCOMPARE(Screen->Cursor(), crHourGlass);
        // Whatever the file was, later movies keep their rectangle.
        QCOMPARE(MovieShow->PMultiMedia1->geometry(), QRect(312, 160, 160, 120));
        // Only the command's hourglass is left: the control took its own wait cursor back.
        QVERIFY(QGuiApplication::overrideCursor());
        QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
        QGuiApplication::restoreOverrideCursor();
        QVERIFY(!QGuiApplication::overrideCursor());
        Screen->SetCursor(crDefault);
        QTRY_VERIFY2(streamingThreads().isEmpty(), qPrintable(streamingThreads().join(QLatin1Char(' '))));
    }

    // The open's wait is bounded: a file that takes longer than the bound ends in the message box, and the
    // file is released.
    void openTakingTooLong() {
        const int bound = TMIMediaPlayer::OpenTimeoutMs;
        TMIMediaPlayer::OpenTimeoutMs = 1;
        const auto restore = qScopeGuard([bound] { TMIMediaPlayer::OpenTimeoutMs = bound; });
        openMovie(path("bars320.avi"));
        QCOMPARE(messages_.size(), 1);
        QCOMPARE(messages_[0].text, QStringLiteral("The device did not open the file within 0.001 seconds."));
        QVERIFY(!MovieShow->MIMediaPlayer1->IsOpen());
        QVERIFY(!MovieShow->Visible());
        QTRY_VERIFY2(streamingThreads().isEmpty(), qPrintable(streamingThreads().join(QLatin1Char(' '))));
    }

    // A dialog that confirms an empty name: the silent abort after the load, which opened nothing.
    void emptyNameConfirmed() {
        MovieShow->SetCaption(QStringLiteral("before"));
        openMovie(QString());
        QVERIFY(messages_.isEmpty());
        QCOMPARE(MovieShow->Caption(), QStringLiteral("before"));
        QVERIFY(!MovieShow->Visible());
        QVERIFY(!MovieShow->MIMediaPlayer1->IsOpen());
        QCOMPARE(Screen->Cursor(), crHourGlass); // left on, as a command that ends early leaves it
    }

    // A second Open Movie that runs while the first one waits for its file (from a timer: typed keys and
    // clicks wait) takes over: the newer movie plays, the older open stops quietly.
    void commandNestedInTheOpensWait() {
        bool nested = false;
        answers_ = {path("bars320.avi")};
        QTimer::singleShot(0, this, [&] {
            nested = Screen->Cursor() == crHourGlass; // inside the first command
            openMovie(path("bars.mov"));
        });
        QElapsedTimer clock;
        clock.start();
        Frame->OpenMovie1->Click();
        QVERIFY(nested);
        // The first open stopped waiting as soon as the second command closed its file.
        QVERIFY2(clock.elapsed() < TMIMediaPlayer::OpenTimeoutMs / 2,
                 qPrintable(QString::number(clock.elapsed())));
        QVERIFY2(messages_.isEmpty(), qPrintable(messages_.value(0).text));
        QCOMPARE(MovieShow->Caption(), QStringLiteral("bars.mov"));
        QCOMPARE(MovieShow->PMultiMedia1->MediaName(), path("bars.mov"));
        QVERIFY(MovieShow->MIMediaPlayer1->Playing());
        QCOMPARE(MovieShow->MIMediaPlayer1->FileName, path("bars.mov"));
        QCOMPARE(videoRectInWindow(), QRect(312, 160, 160, 120));
        QTRY_VERIFY_WITH_TIMEOUT(MovieShow->MIMediaPlayer1->FramesDrawn() > 0, 5000);
        QCOMPARE(Screen->Cursor(), crDefault);
        MovieShow->Close();
    }

    // A sound file plays in the same way; the window stays black.
    void soundOnly() {
        openMovie(path("tone.wav"));
        // With no audio device a file of sound alone has nowhere to go, and Qt 6.4's player now and then
        // refuses it ("Internal data stream error.") instead of opening it silently.
        if (!messages_.isEmpty() && QMediaDevices::audioOutputs().isEmpty())
            QSKIP(qPrintable("no audio device, and the backend refused the sound: " + messages_[0].text));
        QVERIFY2(messages_.isEmpty(), qPrintable(messages_.value(0).text));
        QVERIFY(MovieShow->Visible());
        QVERIFY(MovieShow->MIMediaPlayer1->IsOpen());
        QVERIFY(!MovieShow->MIMediaPlayer1->HasVideo());
        QCOMPARE(videoRectInWindow(), QRect());
        const QImage shot = MovieShow->grab().toImage();
        QVERIFY(isBlack(shot.pixel(390, 220)));
        MovieShow->Close();
    }

    // The movie control pushes its empty picture before each open, onto the stack the image window's Undo
    // shares.
    void undoInImageWindowAfterMovie() {
        Child->PMultiImage1->setImageName(path("still.png"));
        QCOMPARE(Child->PMultiImage1->picture().size(), QSize(40, 30));
        openMovie(path("bars80.avi"));
        QVERIFY(messages_.isEmpty());
        QVERIFY(ip::UndoStack::instance().available());
        QVERIFY(ip::UndoStack::instance().slot(1).isNull());
        Child->PMultiImage1->undo();
        QVERIFY(Child->PMultiImage1->picture().isNull());
        MovieShow->Close();
    }

    // Last: a hundred opens, plays and closes leave no decoder thread and no growing thread count.
    void hundredTimes() {
        TMIMediaPlayer* player = MovieShow->MIMediaPlayer1;
        TPMultiMedia* media = MovieShow->PMultiMedia1;
        MovieShow->Show(); // frames are drawn only where they can be seen
        media->SetMediaName(path("bars80.avi"));
        player->Play();
        QTRY_VERIFY_WITH_TIMEOUT(player->FramesDrawn() > 0, 5000);
        player->Close();
        const qsizetype threadsAfterFirst = threadNames().size();
        for (int i = 0; i < 100; ++i) {
            media->SetMediaName(path(i % 2 ? "bars80.avi" : "bars.mov"));
            QVERIFY(player->IsOpen());
            player->Play();
            QTest::qWait(10);
            player->Close();
            QVERIFY(!player->IsOpen());
        }
        QTRY_VERIFY2(streamingThreads().isEmpty(), qPrintable(streamingThreads().join(QLatin1Char(' '))));
        QVERIFY2(threadNames().size() <= threadsAfterFirst, qPrintable(threadNames().join(QLatin1Char(' '))));
    }
};

int main(int argc, char** argv) {
    TApplication application(argc, argv);
    CreateVimarForms(application);
    MovieTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_movie.moc"
