// The movie window and Open Movie, as the menu runs them, on real AVI and QuickTime files: movies made here
// with FFmpeg's command-line tool and the shared corpus.
#include "application.h"
#include "dialogs.h"
#include "screen.h"
#include "startup.h"
#include "uMovie.h"
#include "undo.h"
#include "uvimar.h"
#include "uvimarchild.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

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

// The engine's threads, its decoders' included, are named "mpv/<what>" (mpv/demux, mpv/vo, ...).
QStringList engineThreads() {
    QStringList names = threadNames();
    names.removeIf([](const QString& name) { return !name.startsWith(QLatin1String("mpv/")); });
    return names;
}

// A close returns once the engine has joined its threads. A joined thread can still be listed for a moment
// while the kernel finishes its exit (seen under load), so the list is given a second to empty; a thread that
// outlived its engine (a pool's idle worker, kept for seconds) would still be there.
#define VERIFY_ENGINE_GONE()                                                                                 \
    QTRY_VERIFY2_WITH_TIMEOUT(engineThreads().isEmpty(), qPrintable(engineThreads().join(QLatin1Char(' '))), \
                              1000)

// Every entry of an AVI's closing index moved past the end of the file.
QByteArray indexPastEnd(QByteArray avi) {
    const qsizetype at = avi.lastIndexOf("idx1");
    if (at < 0) return {};
    const quint32 size = qFromLittleEndian<quint32>(avi.constData() + at + 4);
    for (qsizetype entry = at + 8; entry + 16 <= at + 8 + qsizetype(size) && entry + 16 <= avi.size();
         entry += 16) {
        const quint32 offset = qFromLittleEndian<quint32>(avi.constData() + entry + 8);
        qToLittleEndian<quint32>(offset + 4 * quint32(avi.size()), avi.data() + entry + 8);
    }
    return avi;
}

// The movies made for the test: SMPTE colour bars (grey-white at the left, green in the middle, blue at the
// right in their upper two thirds), three seconds at 15 frames a second, so a picture scaled to the whole
// rectangle can be told from one drawn at its own size and the movie still plays when a test looks.
struct MadeMovie {
    const char* row;
    const char* name;
    const char* size;
    const char* codec; // ffmpeg's output options
};
const MadeMovie kMadeMovies[] = {
    {"AVI MPEG-4 Part 2 320x240", "mpeg4.avi", "320x240", "-c:v mpeg4 -q:v 3"},
    {"AVI MPEG-4 Part 2 80x60", "bars80.avi", "80x60", "-c:v mpeg4 -q:v 3"},
    {"AVI MS-MPEG-4 v3 320x240", "msmpeg4.avi", "320x240", "-c:v msmpeg4 -q:v 3"},
    {"AVI MJPEG 320x240", "bars320.avi", "320x240", "-c:v mjpeg -q:v 3"},
    {"AVI Cinepak 160x120", "cinepak.avi", "160x120", "-c:v cinepak"},
    {"AVI uncompressed 80x60", "raw.avi", "80x60", "-c:v rawvideo -pix_fmt bgr24"},
    {"MOV H.264 320x240", "h264.mov", "320x240", "-c:v libx264 -pix_fmt yuv420p"},
    {"MOV MJPEG 320x240", "bars.mov", "320x240", "-c:v mjpeg -q:v 3"},
    {"MOV H.263 176x144", "h263.mov", "176x144", "-c:v h263"},
};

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

    // Runs ffmpeg with the input and output options given, writing `name`; fails the test when it does not
    // make the file.
    void make(const QString& name, const QString& options) {
        QProcess ffmpeg;
        QStringList args{QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error")};
        args << QProcess::splitCommand(options) << QStringLiteral("-y") << path(name);
        ffmpeg.start(QStringLiteral("ffmpeg"), args);
        QVERIFY2(ffmpeg.waitForFinished(60000), qPrintable(name));
        QVERIFY2(ffmpeg.exitCode() == 0 && QFileInfo(path(name)).size() > 0,
                 qPrintable(name + ": " + QString::fromUtf8(ffmpeg.readAllStandardError())));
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
        if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty())
            QSKIP("ffmpeg is not installed (Debian's ffmpeg): no movies to make");
        for (const MadeMovie& movie : kMadeMovies)
            make(movie.name, QStringLiteral("-f lavfi -i smptebars=size=%1:rate=15:duration=3 %2")
                                 .arg(QLatin1String(movie.size), QLatin1String(movie.codec)));
        make("tone.wav", "-f lavfi -i sine=frequency=440:duration=1 -c:a pcm_s16le");
        make("short.avi", "-f lavfi -i smptebars=size=80x60:rate=15:duration=0.5 -c:v mjpeg");
        // Damaged copies of a good movie.
        const QByteArray avi = read("bars320.avi");
        QVERIFY(avi.size() > 4096);
        write("truncated.avi", avi.left(600));
        write("empty.avi", QByteArray());
        QByteArray garbage = avi.left(2048);
        QRandomGenerator noise(18);
        while (garbage.size() < 100000) {
            const quint32 word = noise.generate();
            garbage.append(reinterpret_cast<const char*>(&word), sizeof word);
        }
        write("garbage.avi", garbage);
        const QByteArray pastEnd = indexPastEnd(avi);
        QVERIFY(!pastEnd.isEmpty() && pastEnd != avi);
        write("index-past-end.avi", pastEnd);
        // Cut inside its frames, the index still naming all of them.
        write("cut-with-index.avi", avi.left(avi.indexOf("movi") + 4000) + avi.mid(avi.lastIndexOf("idx1")));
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
        QTest::addColumn<bool>("bars"); // our colour bars
        for (const MadeMovie& movie : kMadeMovies)
            QTest::newRow(movie.row) << path(movie.name) << true;
        // Damaged, but with frames that can be read: what is there plays.
        QTest::newRow("AVI whose index points past the end") << path("index-past-end.avi") << true;
        QTest::newRow("AVI cut inside its frames") << path("cut-with-index.avi") << true;
        QTest::newRow("corpus MOV MJPEG with sound") << kCorpus + "/movie/mov/fixture-mjpeg.mov" << false;
        QTest::newRow("corpus AVI MS-MPEG-4 v2 with sound") << kCorpus + "/movie/avi/fixture.avi" << false;
        QTest::newRow("corpus MOV H.264 0.1 s") << kCorpus + "/movie/mov/fixture.mov" << false;
    }
    void drawnAt160x120() {
        QFETCH(QString, file);
        QFETCH(bool, bars);
        if (!QFileInfo::exists(file)) QSKIP(qPrintable("corpus file absent: " + file));
        openMovie(file);
        QVERIFY2(messages_.isEmpty(), qPrintable(messages_.value(0).text));
        QVERIFY(MovieShow->Visible());
        QVERIFY(!MovieShow->MIMediaPlayer1->isVisible());
        QCOMPARE(videoRectInWindow(), QRect(312, 160, 160, 120));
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
            // The bars span the rectangle: grey-white at its left edge, green in the middle, blue at its
            // right, for any frame size.
            const QRgb left = shot.pixel(315, 200);
            const QRgb middle = shot.pixel(392, 200);
            const QRgb right = shot.pixel(468, 200);
            QVERIFY2(qRed(left) > 140 && qGreen(left) > 140 && qBlue(left) > 140,
                     qPrintable(QColor(left).name()));
            QVERIFY2(qGreen(middle) > 140 && qRed(middle) < 70 && qBlue(middle) < 70,
                     qPrintable(QColor(middle).name()));
            QVERIFY2(qBlue(right) > 140 && qRed(right) < 70 && qGreen(right) < 70,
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
        // The close returned once the engine had ended: none of its threads is left.
        VERIFY_ENGINE_GONE();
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
        QTest::addColumn<bool>("openFails");  // else: nothing opened, and the play fails
        QTest::addColumn<QString>("message"); // without the full stop the message box adds
        const QString unrecognized = QStringLiteral("Unrecognized file format");
        const QString nothing = QStringLiteral("No audio or video data played");
        QTest::newRow("no such file") << path("missing.avi") << false << "No MCI device open";
        QTest::newRow("MIDI: the engine plays none") << path("tune.mid") << false << "No MCI device open";
        QTest::newRow("a picture") << path("still.png") << false << "No MCI device open";
        QTest::newRow("truncated AVI") << path("truncated.avi") << true << unrecognized;
        QTest::newRow("zero-length AVI") << path("empty.avi") << true << unrecognized;
        QTest::newRow("text named .avi") << path("letter.avi") << true << unrecognized;
        QTest::newRow("garbage after a valid header") << path("garbage.avi") << true << unrecognized;
        QTest::newRow("undecodable video") << path("unknown-codec.avi") << true << nothing;
        QTest::newRow("corpus: truncated MOV")
            << kCorpus + "/movie/mov/fixture-moov.mov" << true << unrecognized;
    }
    void failures() {
        QFETCH(QString, file);
        QFETCH(bool, openFails);
        QFETCH(QString, message);
        if (file.startsWith(kCorpus) && !QFileInfo::exists(file)) QSKIP("corpus file absent");
        MovieShow->SetCaption(QStringLiteral("before"));
        MovieShow->MIMediaPlayer1->SetVisible(false);
        QElapsedTimer clock;
        clock.start();
        openMovie(file);
        const qint64 elapsed = clock.elapsed();
        QCOMPARE(messages_.size(), 1);
        QCOMPARE(messages_[0].caption, QStringLiteral("Vimar"));
        // The engine's own reason, never the bounded wait's.
        QCOMPARE(messages_[0].text, message + ".");
        QVERIFY(elapsed < TMIMediaPlayer::OpenTimeoutMs);
        if (openFails) {
            QCOMPARE(MovieShow->Caption(), QStringLiteral("before"));
            QVERIFY(MovieShow->MIMediaPlayer1->Visible()); // the load showed it and nothing hid it
        } else {
            QCOMPARE(MovieShow->Caption(), QFileInfo(file).fileName());
            QVERIFY(!MovieShow->MIMediaPlayer1->Visible());
        }
        qInfo().noquote() << QFileInfo(file).fileName() << "->" << messages_[0].text << elapsed << "ms";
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
        VERIFY_ENGINE_GONE();
    }

    // The open's wait is bounded: a file that the engine never settles ends in the device's error at the
    // bound, and the file is released at once. The file is a pipe held open here for reading and writing:
    // the engine's open succeeds and its reads wait for data that never comes. (A movie that merely opens
    // slowly cannot stand in for it: under load the engine's answer can be in the queue before the timer.)
    void openTakingTooLong() {
        const QByteArray pipe = QFile::encodeName(path("silent.avi"));
        QVERIFY(mkfifo(pipe.constData(), 0600) == 0);
        const int held = ::open(pipe.constData(), O_RDWR);
        QVERIFY(held >= 0);
        const auto closePipe = qScopeGuard([held] { ::close(held); });
        const int bound = TMIMediaPlayer::OpenTimeoutMs;
        TMIMediaPlayer::OpenTimeoutMs = 300;
        const auto restore = qScopeGuard([bound] { TMIMediaPlayer::OpenTimeoutMs = bound; });

        TMIMediaPlayer* player = MovieShow->MIMediaPlayer1;
        player->FileName = path("silent.avi");
        QString text;
        QElapsedTimer clock;
        clock.start();
        try {
            player->Open();
        } catch (const EMCIDeviceError& error) {
            text = error.Message();
        }
        QCOMPARE(text, QStringLiteral("The device did not open the file within 0.3 seconds"));
        QVERIFY(clock.elapsed() >= 285); // a coarse timer, which may fire up to 5 % early
        QVERIFY(!player->IsOpen());
        VERIFY_ENGINE_GONE();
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

    // A sound file plays in the same way, silently where there is no audio device; the window stays black.
    // It plays to its end, and the close after that is as quick as any.
    void soundOnly() {
        openMovie(path("tone.wav"));
        QVERIFY2(messages_.isEmpty(), qPrintable(messages_.value(0).text));
        QVERIFY(MovieShow->Visible());
        QVERIFY(MovieShow->MIMediaPlayer1->IsOpen());
        QVERIFY(!MovieShow->MIMediaPlayer1->HasVideo());
        QCOMPARE(videoRectInWindow(), QRect());
        const QImage shot = MovieShow->grab().toImage();
        QVERIFY(isBlack(shot.pixel(390, 220)));
        QSignalSpy ended(MovieShow->MIMediaPlayer1, &TMIMediaPlayer::finished);
        QVERIFY(ended.wait(5000));
        QVERIFY(!MovieShow->MIMediaPlayer1->Playing());
        QVERIFY(MovieShow->MIMediaPlayer1->IsOpen());
        QVERIFY(MovieShow->MIMediaPlayer1->LastPlayError().isEmpty());
        MovieShow->Close();
        VERIFY_ENGINE_GONE();
    }

    // A control that replays starts the movie again from its start at each end.
    void replayAtEachEnd() {
        TPMultiMedia media;
        TMIMediaPlayer player;
        media.resize(80, 60);
        media.AutoRePlayMultiMedia = true;
        media.SetMediaPlayer(&player);
        player.SetDisplay(&media);
        media.show();
        QSignalSpy ended(&player, &TMIMediaPlayer::finished);
        media.SetMediaName(path("short.avi"));
        QVERIFY(player.Playing());
        QTRY_VERIFY_WITH_TIMEOUT(ended.size() >= 3, 10000);
        QVERIFY(player.IsOpen());
        QVERIFY(player.FramesDrawn() > 0);
        QVERIFY2(player.LastPlayError().isEmpty(), qPrintable(player.LastPlayError()));
        player.Close();
        VERIFY_ENGINE_GONE();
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
            VERIFY_ENGINE_GONE();
        }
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
