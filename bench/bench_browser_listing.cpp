// The browser's listing of a big folder: the file list built for a folder of 20,000 pictures' names (and
// some other files), against `ls` listing and sorting the same folder into /dev/null in the same run. The
// browser builds this list at start-up, before the main window shows, so its cost is start-up time.
//   Listing/Browser   TBrowse::BuildFileList on the folder (five masks, the user's collation, case ignored)
//   Listing/ls        `ls -1` of the folder, a process of its own (the tool a user compares with)
// Counters: names is the length of the browser's list. Run it in the user's locale to see the collation's
// share, e.g. LANG=en_US.UTF-8:
//   QT_QPA_PLATFORM=offscreen build/bench/bench_browser_listing
#include "application.h"
#include "startup.h"
#include "uImagebr.h"

#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdlib>

namespace {

constexpr int kNames = 20000;

const QString& bigFolder() {
    static QTemporaryDir dir;
    static const QString path = [] {
        const char* exts[] = {"jpg", "tif", "png", "pcx", "gif", "bmp", "txt", "JPG"};
        for (int i = 0; i < kNames; ++i) {
            // Mixed case, digits and spaces in a shuffled order, as a camera's or a scanner's names are.
            QFile f(dir.filePath(QStringLiteral("%1 Photo %2.%3")
                                     .arg(i % 3 ? QStringLiteral("IMG") : QStringLiteral("holiday"))
                                     .arg(i * 7919 % kNames)
                                     .arg(QLatin1String(exts[i % 8]))));
            f.open(QIODevice::WriteOnly);
        }
        return dir.path() + QLatin1Char('/');
    }();
    return path;
}

void Listing_Browser(benchmark::State& state) {
    const QString folder = bigFolder();
    for (auto _ : state) {
        CurrentDir = folder;
        Browse->BuildFileList();
        benchmark::DoNotOptimize(Browse->FileNames.size());
    }
    state.counters["names"] = double(Browse->FileNames.size());
}
BENCHMARK(Listing_Browser)->Unit(benchmark::kMillisecond)->UseRealTime();

void Listing_ls(benchmark::State& state) {
    const QByteArray command = "ls -1 '" + QFile::encodeName(bigFolder()) + "' >/dev/null";
    for (auto _ : state)
        if (std::system(command.constData()) != 0) state.SkipWithError("ls failed");
}
BENCHMARK(Listing_ls)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    TApplication application(argc, argv);
    CreateVimarForms(application);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
