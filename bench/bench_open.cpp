// Open Image of a 24-megapixel JPEG: what the image control does with the file name, against libjpeg-turbo
// decoding the same bytes into a fresh buffer, as a program that only wants the pixels would. Side by side
// in one program so their ratio is read from one run:
//   OpenJpeg/Control       MultiImageModel::setImageName: file mapped, decoded with progress reports, taken
//                          to the screen's colour class, old picture pushed for undo, size recorded
//   OpenJpeg/LibjpegTurbo  libjpeg-turbo's decode of the file's bytes, already in memory, into a buffer made
//                          once (reference_codecs.h): /3 in RGB, as djpeg writes it; /4 in BGRA, the
//                          picture's own layout
// The window's own share (sizing, the first paint) needs the widgets and is measured by running the
// program; this is the part that grows with the file.
// Run: bench_open --benchmark_min_time=2 --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
#include "core/io/codec.h"
#include "core/multiimage.h"
#include "reference_codecs.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <vector>

namespace {

constexpr int kWidth = 6000, kHeight = 4000;

// Gradients, a little noise and hard-edged blocks: close to a camera picture's cost for the decoder.
QImage photoLike() {
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    std::uint32_t state = 777;
    for (int y = 0; y < kHeight; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < kWidth; ++x) {
            state = state * 1664525u + 1013904223u;
            const int noise = int(state >> 28) - 8;
            int r = 30 + 190 * x / kWidth + noise, g = 50 + 160 * y / kHeight + noise;
            int b = 120 + ((x / 7 + y / 5) & 63) + noise;
            if ((x / 400 + y / 300) % 5 == 0) r = 240 - r / 4;
            row[x] = qRgb(qBound(0, r, 255), qBound(0, g, 255), qBound(0, b, 255));
        }
    }
    return image;
}

struct Fixture {
    QTemporaryDir dir;
    QString path;
    QByteArray bytes;
    Fixture() {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        ip::EncodeOptions options;
        options.jpegQuality = 90;
        const QString error = ip::codecForExtension(u".JPG")->encode(photoLike(), buffer, options);
        if (!error.isEmpty()) std::fprintf(stderr, "encode failed: %s\n", qPrintable(error));
        path = dir.filePath(QStringLiteral("photo.jpg"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    }
};

const Fixture& fixture() {
    static const Fixture f;
    return f;
}

void setPixels(benchmark::State& state) {
    state.SetItemsProcessed(state.iterations() * std::int64_t(kWidth) * kHeight);
}

void OpenJpeg_Control(benchmark::State& state) {
    ip::MultiImageModel model;
    // The image window's handler without its message pumps: the bar moves only on steps above 5 points.
    int bar = 0, updates = 0;
    model.OnProgress = [&](std::int16_t progress, const QString&, bool& cancel) {
        cancel = false;
        if (progress == 0 || progress >= 100 || bar + 5 < progress) {
            bar = progress;
            ++updates;
        }
    };
    for (auto _ : state) {
        model.setImageName(fixture().path);
        benchmark::DoNotOptimize(model.picture().constBits());
    }
    if (model.fileWidth() != kWidth || model.fileHeight() != std::int16_t(kHeight))
        state.SkipWithError("the file was not read");
    state.counters["bar_updates_per_open"] = double(updates) / double(state.iterations());
    setPixels(state);
}

void OpenJpeg_LibjpegTurbo(benchmark::State& state) {
    const bool wide = state.range(0) == 4;
    std::vector<unsigned char> pixels(std::size_t(kWidth) * (wide ? 4 : 3) * kHeight, 0);
    for (auto _ : state) {
        bench::libjpegDecode(fixture().bytes, wide, pixels.data());
        benchmark::DoNotOptimize(pixels.data());
    }
    setPixels(state);
}

} // namespace

BENCHMARK(OpenJpeg_LibjpegTurbo)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(OpenJpeg_Control)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
