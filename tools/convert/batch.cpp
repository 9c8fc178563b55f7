#include "batch.h"

#include "conversion.h"
#include "core/environment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <new>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace convert {
namespace {

// The signal that asked the run to stop, or 0. Workers pass it on as "cancel" at the codecs' next progress
// report, so a file being written is dropped together with its temporary file.
std::atomic<int> g_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "read and written in a signal handler");

extern "C" void onSignal(int signal) {
    g_signal.store(signal);
}

bool interrupted() {
    return g_signal.load() != 0;
}

void installSignalHandlers() {
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // A second Ctrl+C while the run winds down ends it at once, as the user then plainly wants.
    action.sa_flags = SA_RESETHAND;
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &action, nullptr);
}

QString oneLine(QString text) {
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

// Everything the run says goes to stderr through here, so that a message never lands in the middle of
// the progress bar.
class Console {
public:
    explicit Console(bool bar) : bar_(bar) {}

    void line(const QString& text) {
        std::lock_guard lock(mutex_);
        clearBar();
        std::fprintf(stderr, "vimar-convert: %s\n", qPrintable(oneLine(text)));
    }
    void drawBar(const QString& text) {
        std::lock_guard lock(mutex_);
        std::fprintf(stderr, "\r%s\033[K", qPrintable(text));
        std::fflush(stderr);
        barShown_ = true;
    }
    void endBar() {
        std::lock_guard lock(mutex_);
        clearBar();
    }
    bool bar() const { return bar_; }

private:
    void clearBar() {
        if (!barShown_) return;
        std::fputs("\r\033[K", stderr);
        barShown_ = false;
    }
    std::mutex mutex_;
    const bool bar_;
    bool barShown_ = false;
};

struct Task {
    enum Kind {
        Convert,
        Existing,  // the output is there already and --overwrite was not given
        OwnInput,  // --overwrite, and the output would be the input file itself
        SameOutput // an earlier input of the run writes the same output
    };
    QString input; // as found: the argument, or the folder argument joined with the path below it
    QString output;
    Kind kind = Convert;
    QString earlierInput;
};

bool sameFile(const QString& a, const QString& b) {
    struct stat sa, sb;
    return ::stat(QFile::encodeName(a).constData(), &sa) == 0 &&
           ::stat(QFile::encodeName(b).constData(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

bool pathTaken(const QString& path) {
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0; // a dangling link counts too
}

// Turns the INPUT arguments into the list of conversions, in a fixed order: arguments as given, each
// folder's files by name before its subfolders.
class Planner {
public:
    Planner(const BatchOptions& options, Console& console) : options_(options), console_(console) {
        if (!options.outDir.isEmpty()) outCanonical_ = QFileInfo(options.outDir).canonicalFilePath();
    }

    void add(const QString& argument) {
        const QFileInfo info(argument);
        if (info.isDir()) {
            addFolder(argument, QString());
        } else if (info.isFile()) {
            if (ip::codecForFileName(argument))
                addFile(argument, info, QString());
            else
                fail(QStringLiteral("%1: not a .jpg .bmp .gif .pcx .png or .tif file").arg(argument));
        } else {
            fail(QStringLiteral("%1: No such file or folder").arg(argument));
        }
    }

    std::vector<Task> tasks;
    int failures = 0;

private:
    void fail(const QString& message) {
        console_.line(message);
        ++failures;
    }

    // `relative`: the path from the folder named on the command line down to `folder`, kept under --out.
    void addFolder(const QString& folder, const QString& relative) {
        QDir dir(folder);
        if (!dir.isReadable()) {
            fail(QStringLiteral("%1: Cannot read the folder").arg(folder));
            return;
        }
        const QFileInfoList entries =
            dir.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::DirsLast);
        for (const QFileInfo& entry : entries) {
            const QString path = dir.filePath(entry.fileName());
            if (entry.isDir()) {
                // Linked folders are left out: a link back up the tree would never end. So is the output
                // folder, whose pictures a second run would otherwise take for new inputs.
                if (!options_.recursive || entry.isSymLink()) continue;
                if (!outCanonical_.isEmpty() && entry.canonicalFilePath() == outCanonical_) continue;
                addFolder(path, relative.isEmpty() ? entry.fileName()
                                                   : relative + QLatin1Char('/') + entry.fileName());
            } else if (ip::codecForFileName(entry.fileName())) {
                addFile(path, entry, relative);
            }
        }
    }

    void addFile(const QString& path, const QFileInfo& info, const QString& relative) {
        // A file named twice (itself and through its folder) is converted once. An existing output is what
        // lets a second run after an interrupted one pick up where it stopped: an output is always complete,
        // because it appears only by the rename of a complete temporary file.
        if (seen_.contains(info.canonicalFilePath())) return;
        seen_.insert(info.canonicalFilePath());

        const QString folder = options_.outDir.isEmpty() ? info.absolutePath()
                               : relative.isEmpty()      ? options_.outDir
                                                         : options_.outDir + QLatin1Char('/') + relative;
        Task task;
        task.input = path;
        task.output = QDir::cleanPath(QFileInfo(folder + QLatin1Char('/') + info.completeBaseName() +
                                                QLatin1Char('.') + options_.extension)
                                          .absoluteFilePath());
        // Skipping an existing output comes first: then nothing is written, and a folder holding the outputs
        // of an earlier run beside their inputs (a.jpg and a.png, to PNG) converts again without complaint.
        if (!options_.overwrite && pathTaken(task.output)) {
            task.kind = Task::Existing;
        } else if (sameFile(task.input, task.output)) {
            task.kind = Task::OwnInput;
        } else if (const auto earlier = writers_.constFind(task.output); earlier != writers_.cend()) {
            task.kind = Task::SameOutput;
            task.earlierInput = *earlier;
        } else {
            writers_.insert(task.output, task.input);
        }
        tasks.push_back(task);
    }

    const BatchOptions& options_;
    Console& console_;
    QString outCanonical_;
    QSet<QString> seen_;
    QHash<QString, QString> writers_; // output → the input that writes it
};

enum class Outcome { Converted, Skipped, Failed, NotDone };

// The messages the image pack reports on this thread while a file is read or written.
thread_local QStringList* t_messages = nullptr;

struct Run {
    Run(const BatchOptions& o, const std::vector<Task>& t, Console& c, SaveOp s)
        : options(o), tasks(t), console(c), save(s) {}

    const BatchOptions& options;
    const std::vector<Task>& tasks;
    Console& console;
    SaveOp save;

    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::condition_variable changed;
    int converted = 0, skipped = 0, failed = 0; // under the mutex
    int workersLeft = 0;

    void record(Outcome outcome) {
        {
            std::lock_guard lock(mutex);
            switch (outcome) {
            case Outcome::Converted:
                ++converted;
                break;
            case Outcome::Skipped:
                ++skipped;
                break;
            case Outcome::Failed:
                ++failed;
                break;
            case Outcome::NotDone: // counted at the end, with the files never begun
                break;
            }
        }
        changed.notify_all();
    }
};

// One file, read and written exactly as a single conversion does it.
Outcome convertOne(Run& run, const Task& task, ip::MultiImageModel& model, QStringList& messages,
                   const bool& cancelAsked) {
    Console& console = run.console;
    switch (task.kind) {
    case Task::Existing:
        return Outcome::Skipped;
    case Task::OwnInput:
        console.line(
            QStringLiteral("%1: skipped: the output would replace the input itself").arg(task.input));
        return Outcome::Skipped;
    case Task::SameOutput:
        console.line(QStringLiteral("%1: not converted: %2 is written from %3 in this run")
                         .arg(task.input, task.output, task.earlierInput));
        return Outcome::Failed;
    case Task::Convert:
        break;
    }
    // Looked at again: another program may have made the output since the folder was listed.
    if (!run.options.overwrite && pathTaken(task.output)) return Outcome::Skipped;
    const QString folder = QFileInfo(task.output).absolutePath();
    if (!QDir().mkpath(folder)) {
        console.line(QStringLiteral("Cannot create the folder %1").arg(folder));
        return Outcome::Failed;
    }
    if (!QFileInfo(task.input).isFile()) { // gone since the folder was listed
        console.line(QStringLiteral("Cannot open file %1").arg(task.input));
        return Outcome::Failed;
    }

    struct Release { // the picture goes as soon as the file is done: memory holds only pictures in flight
        ip::MultiImageModel& model;
        ~Release() { model.setPicture(QImage()); }
    } release{model};

    model.setImageName(task.input);
    // A read cut short keeps the rows read so far; that is no picture to write.
    if (cancelAsked || interrupted()) return Outcome::NotDone;
    if (!messages.isEmpty()) {
        console.line(task.input + QStringLiteral(": ") + messages.join(QStringLiteral("; ")));
        return Outcome::Failed;
    }
    if (model.empty()) {
        console.line(QStringLiteral("%1: nothing was decoded").arg(task.input));
        return Outcome::Failed;
    }
    (model.*run.save)(task.output);
    if (cancelAsked) return Outcome::NotDone; // the save dropped its temporary file
    if (!messages.isEmpty()) {
        // The save names the file and the cause itself.
        console.line(messages.join(QStringLiteral("; ")));
        return Outcome::Failed;
    }
    return Outcome::Converted;
}

void work(Run& run) {
    ip::MultiImageModel model;
    configure(model, run.options.depth);
    bool cancelAsked = false;
    model.OnProgress = [&cancelAsked](std::int16_t, const QString&, bool& cancel) {
        if (interrupted()) cancel = cancelAsked = true;
    };
    QStringList messages;
    t_messages = &messages;
    while (!interrupted()) {
        const std::size_t index = run.next++;
        if (index >= run.tasks.size()) break;
        messages.clear();
        cancelAsked = false;
        Outcome outcome;
        try {
            outcome = convertOne(run, run.tasks[index], model, messages, cancelAsked);
        } catch (const std::bad_alloc&) {
            run.console.line(QStringLiteral("%1: Not enough memory").arg(run.tasks[index].input));
            outcome = Outcome::Failed;
        }
        run.record(outcome);
    }
    t_messages = nullptr;
    {
        std::lock_guard lock(run.mutex);
        --run.workersLeft;
    }
    run.changed.notify_all();
}

QString clockText(double seconds) {
    const long long s = (long long)(seconds + 0.5);
    if (s >= 3600) return QString::asprintf("%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    return QString::asprintf("%lld:%02lld", s / 60, s % 60);
}

int terminalWidth() {
    winsize size = {};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

QString barText(int done, int total, double seconds) {
    const double rate = seconds > 0 ? done / seconds : 0;
    const QString tail =
        QStringLiteral(" %1/%2 files  %3/s  %4 left")
            .arg(done)
            .arg(total)
            .arg(rate, 0, 'f', 1)
            .arg(done > 0 && rate > 0 ? clockText((total - done) / rate) : QStringLiteral("--:--"));
    const int width = std::clamp(terminalWidth() - 1 - int(tail.size()) - 2, 0, 40);
    const int filled = total > 0 ? int((long long)width * done / total) : width;
    return QLatin1Char('[') + QString(filled, QLatin1Char('#')) + QString(width - filled, QLatin1Char('.')) +
           QLatin1Char(']') + tail;
}

} // namespace

int runBatch(const BatchOptions& options) {
    QElapsedTimer clock;
    clock.start();
    installSignalHandlers();
    Console console(isatty(STDERR_FILENO) == 1);

    Planner planner(options, console);
    for (const QString& input : options.inputs)
        planner.add(input);
    const std::vector<Task>& tasks = planner.tasks;

    ip::setErrorSink([&console](const QString& message) {
        if (t_messages)
            t_messages->append(message);
        else
            console.line(message);
    });

    const ip::Codec* codec = ip::codecForExtension(QLatin1Char('.') + options.extension.toUpper());
    Run run(options, tasks, console, codec ? saveOpFor(*codec) : nullptr);
    const int workers = std::max(1, std::min(options.jobs, int(tasks.size())));
    run.workersLeft = workers;
    // Each worker is one thread of work; the PNG writer's helper threads take only processors that no
    // worker has, which matters when there are fewer files than jobs.
    QThreadPool::globalInstance()->setMaxThreadCount(std::max(1, options.jobs - workers + 1));

    std::vector<std::thread> threads;
    for (int i = 0; i < workers; ++i)
        threads.emplace_back(work, std::ref(run));
    {
        using namespace std::chrono;
        auto lastDraw = steady_clock::now() - seconds(1);
        std::unique_lock lock(run.mutex);
        while (run.workersLeft > 0) {
            run.changed.wait_for(lock, milliseconds(100));
            // At most ten times a second, however fast files go by.
            if (!console.bar() || steady_clock::now() - lastDraw < milliseconds(100)) continue;
            lastDraw = steady_clock::now();
            const int done = run.converted + run.skipped + run.failed;
            lock.unlock();
            console.drawBar(barText(done, int(tasks.size()), clock.elapsed() / 1000.0));
            lock.lock();
        }
    }
    for (std::thread& t : threads)
        t.join();
    console.endBar();

    const int failed = run.failed + planner.failures;
    const double seconds = clock.elapsed() / 1000.0;
    const int notDone = int(tasks.size()) - run.converted - run.skipped - run.failed;
    if (const int signal = g_signal.load()) {
        std::fprintf(
            stderr,
            "vimar-convert: interrupted: %d converted, %d skipped, %d failed, %d not done in %.1f s\n",
            run.converted, run.skipped, failed, notDone, seconds);
        // Ends by the signal itself, so that a calling shell or script stops as it would for any program.
        std::signal(signal, SIG_DFL);
        std::raise(signal);
    }
    std::fprintf(stderr, "vimar-convert: %d converted, %d skipped, %d failed in %.1f s\n", run.converted,
                 run.skipped, failed, seconds);
    return failed > 0 ? 1 : 0;
}

} // namespace convert
