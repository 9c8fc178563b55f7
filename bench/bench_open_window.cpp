// Open Image from the dialog's OK to the picture painted in the image window, against the image pack's open
// of the same file, side by side in one run on a real window system:
//   OpenWindow/Control/<size>  MultiImageModel::setImageName alone (what the pack does with the name)
//   OpenWindow/Window/<size>   TFrame::Open1Click with the dialog answered, until the image window's control
//                              has painted and the window system has been handed the result
// Sizes: 6000 x 4000 (larger than any screen here) and 800 x 600 (smaller). With the third argument 1 the
// window is hidden between iterations, so each one maps, sizes, centres and paints it afresh as the first
// open of a run does; with 0 it stays shown, as for every later open. Needs a display with a window manager;
// without one it reports an error and measures nothing:
//   xvfb-run -a -s "-screen 0 1024x768x24" bash -c 'openbox & sleep 1; build/bench/bench_open_window'
#include "application.h"
#include "dialogs.h"
#include "startup.h"
#include "uvimar.h"
#include "uvimarchild.h"

#include "core/io/codec.h"

#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>

namespace {

QImage photoLike(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    std::uint32_t state = 777;
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            const int noise = int(state >> 28) - 8;
            const int r = 30 + 190 * x / width + noise, g = 50 + 160 * y / height + noise;
            const int b = 120 + ((x / 7 + y / 5) & 63) + noise;
            row[x] = qRgb(qBound(0, r, 255), qBound(0, g, 255), qBound(0, b, 255));
        }
    }
    return image;
}

QTemporaryDir& folder() {
    static QTemporaryDir dir;
    return dir;
}

QString photo(int width, int height) {
    const QString path = folder().filePath(QStringLiteral("photo-%1x%2.jpg").arg(width).arg(height));
    if (!QFile::exists(path)) {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        ip::EncodeOptions options;
        options.jpegQuality = 90;
        ip::codecForExtension(u".JPG")->encode(photoLike(width, height), file, options);
    }
    return path;
}

// Counts the image control's finished paints.
class PaintWatch : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

void OpenWindow_Control(benchmark::State& state) {
    const QString path = photo(int(state.range(0)), int(state.range(1)));
    ip::MultiImageModel model;
    for (auto _ : state) {
        // As the window's control between its iterations: no earlier picture to replace.
        state.PauseTiming();
        model.setPicture(QImage());
        state.ResumeTiming();
        model.setImageName(path);
        benchmark::DoNotOptimize(model.picture().constBits());
    }
}

void OpenWindow_Window(benchmark::State& state) {
    const QString path = photo(int(state.range(0)), int(state.range(1)));
    SetFileDialogHook([&](const FileDialogRequest&) { return std::optional(FileDialogAnswer{path, 1}); });
    PaintWatch watch;
    Child->PMultiImage1->installEventFilter(&watch);
    double commandMs = 0, afterMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (state.range(2)) Child->hide();
        Child->PMultiImage1->setPicture(QImage());
        Application->ProcessMessages();
        watch.paints = 0;
        state.ResumeTiming();

        QElapsedTimer phase;
        phase.start();
        Frame->Open1->Click();
        commandMs += phase.nsecsElapsed() / 1e6;
        phase.restart();
        // Painted, and the paint handed to the window system: the flush follows the paint in the same
        // update, so the first event loop pass after it finds the pixels on their way to the screen.
        QElapsedTimer guard;
        guard.start();
        while (watch.paints == 0 && guard.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::processEvents();
        afterMs += phase.nsecsElapsed() / 1e6;
        if (watch.paints == 0) state.SkipWithError("the image window never painted");
    }
    // Where the time goes: the command itself (reading the file included), then mapping and painting.
    state.counters["command_ms"] = commandMs / double(state.iterations());
    state.counters["map_paint_ms"] = afterMs / double(state.iterations());
    Child->PMultiImage1->removeEventFilter(&watch);
    SetFileDialogHook({});
}

} // namespace

BENCHMARK(OpenWindow_Control)->Args({6000, 4000})->Args({800, 600})->Unit(benchmark::kMillisecond);
BENCHMARK(OpenWindow_Window)
    ->ArgNames({"w", "h", "first"})
    ->Args({6000, 4000, 1})
    ->Args({800, 600, 1})
    ->Args({6000, 4000, 0})
    ->Args({800, 600, 0})
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr,
                     "bench_open_window: needs a display with a window manager (see the file's top)\n");
        return 1;
    }
    TApplication application(argc, argv);
    CreateVimarForms(application);
    Frame->Show();
    application.ProcessMessages();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
