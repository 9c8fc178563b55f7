// Figures for the movie window, measured in one process on Qt's offscreen platform; not a test (nothing here
// passes or fails), run by hand:
//   QT_QPA_PLATFORM=offscreen build/tests/movie/movie_soak [cycles]
// It makes its movies with ffmpeg, then prints:
// - open/close cycles of a movie: threads, open file descriptors and resident memory after each tenth
//   cycle, and the slowest close;
// - the time from the dialog's OK to the first frame painted, for a 640 x 480 MPEG-4 AVI;
// - the processor time the process spends while that movie plays, scaled to 160 x 120;
// - how long each damaged movie takes to give its message, and the message;
// - what each movie of the shared corpus gives.
#include "application.h"
#include "dialogs.h"
#include "screen.h"
#include "startup.h"
#include "uMovie.h"
#include "uvimar.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <ctime>

namespace {

int countEntries(const char* folder) {
    return int(QDir(QString::fromLatin1(folder)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size());
}

// Resident memory in kB, from /proc/self/status.
long residentKb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

// The engine's threads ("mpv/...") listed now, each with its state letter and whether it still has its
// memory map ("mm") or has already passed the point of its exit at which a join returns.
QStringList engineThreads() {
    QStringList found;
    for (const QString& task :
         QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        if (!comm.open(QIODevice::ReadOnly) || !comm.readAll().startsWith("mpv/")) continue;
        QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(task));
        QFile status(QStringLiteral("/proc/self/task/%1/status").arg(task));
        const QByteArray statText = stat.open(QIODevice::ReadOnly) ? stat.readAll() : QByteArray();
        const qsizetype at = statText.lastIndexOf(')') + 2;
        const char state = at >= 2 && at < statText.size() ? statText.at(at) : '?';
        const bool mm = status.open(QIODevice::ReadOnly) && status.readAll().contains("VmRSS:");
        found << QStringLiteral("%1(%2%3)").arg(task, QChar::fromLatin1(state), mm ? "mm" : "");
    }
    return found;
}

double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

bool make(const QString& file, const QString& options) {
    QProcess ffmpeg;
    QStringList args{QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error")};
    args << QProcess::splitCommand(options) << QStringLiteral("-y") << file;
    ffmpeg.start(QStringLiteral("ffmpeg"), args);
    return ffmpeg.waitForFinished(120000) && ffmpeg.exitCode() == 0;
}

QString answer;           // what the movie dialog answers
QStringList messages;     // message boxes shown
QElapsedTimer sinceOk;    // started when the dialog answers
qint64 firstFrameMs = -1; // from the dialog's answer to the first frame painted

void openMovie(const QString& file) {
    answer = file;
    messages.clear();
    Frame->OpenMovie1->Click();
}

} // namespace

int main(int argc, char** argv) {
    TApplication application(argc, argv);
    CreateVimarForms(application);
    const int cycles = argc > 1 ? std::max(20, atoi(argv[1])) : 200;

    QTemporaryDir dir;
    const QString mpeg4 = dir.filePath(QStringLiteral("mpeg4-640x480.avi"));
    const QString mpeg4Long = dir.filePath(QStringLiteral("mpeg4-640x480-long.avi"));
    const QString sound = dir.filePath(QStringLiteral("with-sound.avi"));
    if (!make(mpeg4,
              QStringLiteral("-f lavfi -i testsrc=size=640x480:rate=25:duration=3 -c:v mpeg4 -q:v 4")) ||
        !make(mpeg4Long,
              QStringLiteral("-f lavfi -i testsrc=size=640x480:rate=25:duration=12 -c:v mpeg4 -q:v 4")) ||
        !make(sound, QStringLiteral("-f lavfi -i testsrc=size=320x240:rate=15:duration=1 -f lavfi -i "
                                    "sine=duration=1 -c:v mjpeg -c:a pcm_s16le -shortest"))) {
        std::fprintf(stderr, "ffmpeg could not make the movies\n");
        return 1;
    }

    SetFileDialogHook([](const FileDialogRequest& request) -> std::optional<FileDialogAnswer> {
        sinceOk.start();
        firstFrameMs = -1;
        return FileDialogAnswer{answer, request.filterIndex};
    });
    SetMessageBoxHook([](const MessageBoxRequest& box) {
        messages << box.text;
        return 1;
    });
    Frame->Show();
    TMIMediaPlayer* player = MovieShow->MIMediaPlayer1;
    QObject::connect(player, &TMIMediaPlayer::frameDrawn, [] {
        if (firstFrameMs < 0) firstFrameMs = sinceOk.elapsed();
    });
    const auto waitFrames = [player](int frames) {
        return QTest::qWaitFor([&] { return player->FramesDrawn() >= frames; }, 5000);
    };

    // Open/close cycles through the command, as the user runs it: each open closes the last movie first.
    std::printf("open/close cycles of %s, each playing until its first frame is painted\n",
                qPrintable(QFileInfo(mpeg4).fileName()));
    std::printf("%6s %8s %5s %9s %12s\n", "cycle", "threads", "fds", "rss kB", "slowest ms");
    qint64 slowestClose = 0;
    int noFrame = 0;
    int lingering = 0;
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        openMovie(mpeg4);
        if (!messages.isEmpty() || !waitFrames(1)) ++noFrame;
        QElapsedTimer close;
        close.start();
        MovieShow->Close();
        slowestClose = std::max(slowestClose, close.elapsed());
        if (const QStringList left = engineThreads(); !left.isEmpty()) {
            ++lingering;
            std::printf("  cycle %d: engine threads listed right after the close: %s\n", cycle,
                        qPrintable(left.join(QLatin1Char(' '))));
        }
        if (cycle == 1 || cycle % 10 == 0) {
            std::printf("%6d %8d %5d %9ld %12lld\n", cycle, countEntries("/proc/self/task"),
                        countEntries("/proc/self/fd"), residentKb(), static_cast<long long>(slowestClose));
            std::fflush(stdout);
        }
    }
    std::printf("cycles without a frame or with a message: %d; with an engine thread listed right after the "
                "close: %d\n\n",
                noFrame, lingering);

    // The dialog's OK to the first frame on the display.
    std::printf("OK -> first frame painted, %s scaled to 160 x 120:",
                qPrintable(QFileInfo(mpeg4).fileName()));
    qint64 worst = 0;
    QList<qint64> firsts;
    for (int run = 0; run < 20; ++run) {
        openMovie(mpeg4);
        (void)QTest::qWaitFor([] { return firstFrameMs >= 0; }, 5000);
        firsts << firstFrameMs;
        worst = std::max(worst, firstFrameMs);
        MovieShow->Close();
    }
    std::sort(firsts.begin(), firsts.end());
    std::printf(" median %lld ms, slowest %lld ms of 20\n", static_cast<long long>(firsts[firsts.size() / 2]),
                static_cast<long long>(worst));

    // Processor time while playing: the whole process, over ten seconds of the movie.
    openMovie(mpeg4Long);
    waitFrames(5);
    const int framesBefore = player->FramesDrawn();
    const double cpuBefore = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    QTest::qWait(10000);
    const double cpu = cpuSeconds() - cpuBefore;
    const double seconds = wall.elapsed() / 1000.0;
    std::printf(
        "playing %s at 160 x 120: %.1f %% of one core over %.1f s, %d frames painted (%.1f a second)\n",
        qPrintable(QFileInfo(mpeg4Long).fileName()), 100.0 * cpu / seconds, seconds,
        player->FramesDrawn() - framesBefore, (player->FramesDrawn() - framesBefore) / seconds);
    MovieShow->Close();

    // The close after a movie with sound has played to its end.
    openMovie(sound);
    (void)QTest::qWaitFor([player] { return !player->Playing(); }, 5000);
    QTest::qWait(200);
    QElapsedTimer close;
    close.start();
    MovieShow->Close();
    std::printf("close after %s played to its end: %lld ms (%s)\n\n", qPrintable(QFileInfo(sound).fileName()),
                static_cast<long long>(close.elapsed()),
                messages.isEmpty() ? "played" : qPrintable(messages.join(QLatin1String("; "))));

    // Damaged movies: how long until the message.
    QFile good(mpeg4);
    good.open(QIODevice::ReadOnly);
    const QByteArray avi = good.readAll();
    const struct {
        const char* name;
        QByteArray bytes;
    } damaged[] = {
        {"truncated.avi", avi.left(600)},
        {"zero-length.avi", QByteArray()},
        {"garbage-after-header.avi", avi.left(2048) + QByteArray(100000, '\x5a')},
        {"text.avi", QByteArray("not a movie\n").repeated(100)},
        // Cut inside its frames; the index at its end points past what is left.
        {"cut-with-index.avi", avi.left(avi.indexOf("movi") + 20000) + avi.mid(avi.lastIndexOf("idx1"))},
    };
    const QString corpus = QString::fromLocal8Bit(VIMAR_CORPUS_DIR) + QStringLiteral("/movie");
    QStringList files;
    for (const auto& file : damaged) {
        QFile out(dir.filePath(QString::fromLatin1(file.name)));
        out.open(QIODevice::WriteOnly);
        out.write(file.bytes);
        files << out.fileName();
    }
    for (const QString& sub : {QStringLiteral("avi"), QStringLiteral("mov")})
        for (const QString& name : QDir(corpus + QLatin1Char('/') + sub).entryList(QDir::Files))
            files << corpus + QLatin1Char('/') + sub + QLatin1Char('/') + name;
    std::printf("%-28s %8s %8s  %s\n", "file", "ms", "frames", "message");
    for (const QString& file : files) {
        openMovie(file);
        const qint64 ms = sinceOk.elapsed();
        if (messages.isEmpty()) (void)QTest::qWaitFor([player] { return player->FramesDrawn() > 0; }, 3000);
        std::printf("%-28s %8lld %8d  %s\n", qPrintable(QFileInfo(file).fileName()),
                    static_cast<long long>(ms), player->FramesDrawn(),
                    qPrintable(messages.join(QLatin1String("; "))));
        MovieShow->Close();
        Screen->SetCursor(crDefault);
        while (QGuiApplication::overrideCursor())
            QGuiApplication::restoreOverrideCursor();
    }
    return 0;
}
