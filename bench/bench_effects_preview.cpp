// The effects dialog's preview update: every filter of the catalogue at its default settings on the reduced
// copy the dialog previews on (a 24-megapixel photograph reduced to about 1.5 megapixels, lengths scaled to
// match), against a memcpy of that reduced copy. Also the reduction itself, which the dialog redoes after
// each full-size apply, undo or redo, against a memcpy of the full picture.
//
// The build machine's cores are shared; run under the build lock and compare real times:
//   flock /tmp/vimar-build.lock build/bench/bench_effects_preview --benchmark_repetitions=3
//       --benchmark_report_aggregates_only=true      (one line)
#include "effectform.h"

#include <QImage>
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr int kW = 6000, kH = 4000;

// Gradients, soft shapes and sensor-like noise, as in a photograph: the sliding histograms of median and
// oil paint see many distinct values, as they would on a real picture.
QImage makePicture() {
    QImage out(kW, kH, QImage::Format_RGB32);
    std::uint32_t state = 12345;
    for (int y = 0; y < kH; ++y) {
        auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
        const double sy = std::sin(y * 0.0021);
        for (int x = 0; x < kW; ++x) {
            state = state * 1664525u + 1013904223u;
            const int n = int((state >> 24) % 13) - 6;
            const double blob = std::sin(x * 0.0017) * sy;
            row[x] = qRgb(std::clamp(x * 200 / kW + int(40 * blob) + 10 + n, 0, 255),
                          std::clamp(y * 180 / kH + int(60 * blob * blob) + 20 + n, 0, 255),
                          std::clamp(int(128 + 100 * std::sin((x - y) * 0.003)) + n, 0, 255));
        }
    }
    return out;
}

const QImage& picture() {
    static const QImage p = makePicture();
    return p;
}

struct Proxy {
    QImage image;
    double scale = 1.0;
};

const Proxy& proxy() {
    static const Proxy p = [] {
        Proxy out;
        out.image = TEffectForm::MakeProxy(picture(), &out.scale);
        return out;
    }();
    return p;
}

void memcpyOf(benchmark::State& state, const QImage& image) {
    std::vector<uchar> target(size_t(image.sizeInBytes()));
    for (auto _ : state) {
        std::memcpy(target.data(), image.constBits(), target.size());
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
}

void BM_MemcpyProxy(benchmark::State& state) {
    memcpyOf(state, proxy().image);
}

void BM_MemcpyPicture(benchmark::State& state) {
    memcpyOf(state, picture());
}

void BM_MakeProxy(benchmark::State& state) {
    for (auto _ : state) {
        double scale = 0;
        benchmark::DoNotOptimize(TEffectForm::MakeProxy(picture(), &scale));
    }
}

void BM_Preview(benchmark::State& state, const QString& id) {
    const Proxy& p = proxy();
    for (auto _ : state)
        benchmark::DoNotOptimize(ip::filters::apply(id, {}, 1.0, p.image, p.scale));
    state.SetLabel(QStringLiteral("%1x%2").arg(p.image.width()).arg(p.image.height()).toStdString());
}

} // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("MemcpyProxy", BM_MemcpyProxy)->Unit(benchmark::kMillisecond)->UseRealTime();
    for (const ip::filters::FilterInfo& info : ip::filters::catalogue())
        benchmark::RegisterBenchmark(("Preview/" + info.id).toStdString().c_str(), BM_Preview, info.id)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    benchmark::RegisterBenchmark("MemcpyPicture", BM_MemcpyPicture)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("MakeProxy", BM_MakeProxy)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
