// The three effects of the effects library and the plain stretch on a 24-megapixel picture, each against a
// memcpy of the same bytes in the same run. Each effect should cost at most three copies of the picture; the
// stretch to 50 % and to 200 % at most three copies of its target.
//
// The machine's cores are shared: run it alone, with repetitions, and compare the CPU times:
//   bench_effects --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include "effects.h"
#include "picture.h"
#include "stretch.h"
#include "vimar_effects.h"

#include <QImage>
#include <benchmark/benchmark.h>
#include <cstdint>
#include <cstring>

namespace {

constexpr int kW = 6000, kH = 4000;

QImage makePicture() {
    QImage image(kW, kH, QImage::Format_RGB32);
    std::uint32_t state = 12345;
    for (int y = 0; y < kH; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
        for (int x = 0; x < kW; ++x) {
            state = state * 1664525u + 1013904223u;
            row[x] = 0xff000000u | ((x * 255 / kW) << 16) | ((y * 255 / kH) << 8) | (state >> 24);
        }
    }
    return image;
}

QImage& picture() {
    static QImage image = makePicture();
    return image;
}

void* function(const char* name) {
    ip::setEffectsModule(QStringLiteral(VIMAR_EFFECTS_PATH));
    ip::EffectsLibrary* library = ip::EffectsLibrary::load();
    return library ? library->function(name) : nullptr;
}

VimarPixels describe(QImage& image) {
    VimarPixels p{};
    p.bits = image.bits();
    p.width = image.width();
    p.height = image.height();
    p.bytesPerLine = image.bytesPerLine();
    p.layout = VIMAR_XRGB32;
    return p;
}

void copyBytes(benchmark::State& state, qsizetype bytes) {
    QImage& source = picture();
    std::vector<std::uint8_t> from(std::size_t(bytes), 1);
    if (bytes <= source.sizeInBytes()) std::memcpy(from.data(), source.constBits(), std::size_t(bytes));
    std::vector<std::uint8_t> to(std::size_t(bytes), 0);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), std::size_t(bytes));
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}

// The reference: a copy of the whole picture between two buffers already in memory.
void BM_MemcpyPicture(benchmark::State& state) {
    copyBytes(state, picture().sizeInBytes());
}
BENCHMARK(BM_MemcpyPicture)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each effect in place on the picture, as the command runs it on its working copy.
void BM_FadeBMP(benchmark::State& state) {
    const auto fade = reinterpret_cast<VimarFadeFn>(function("FadeBMP"));
    QImage work = picture().copy();
    const VimarPixels p = describe(work);
    for (auto _ : state)
        benchmark::DoNotOptimize(fade(&p, 0, 0, 0, 0, 10, 140, 140, 140, nullptr, nullptr));
    state.SetBytesProcessed(state.iterations() * work.sizeInBytes());
}
BENCHMARK(BM_FadeBMP)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TileBMP(benchmark::State& state) {
    const auto tile = reinterpret_cast<VimarTileFn>(function("TileBMP"));
    QImage work = picture().copy();
    const VimarPixels p = describe(work);
    for (auto _ : state)
        benchmark::DoNotOptimize(tile(&p, nullptr, nullptr));
    state.SetBytesProcessed(state.iterations() * work.sizeInBytes());
}
BENCHMARK(BM_TileBMP)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ILBrightnessBMP(benchmark::State& state) {
    const auto brighten = reinterpret_cast<VimarBrightnessFn>(function("ILBrightnessBMP"));
    QImage work = picture().copy();
    const VimarPixels p = describe(work);
    int amount = 1;
    for (auto _ : state) {
        // Up and down in turn, so the picture does not saturate into a trivial one.
        benchmark::DoNotOptimize(brighten(&p, amount, nullptr, nullptr));
        amount = -amount;
    }
    state.SetBytesProcessed(state.iterations() * work.sizeInBytes());
}
BENCHMARK(BM_ILBrightnessBMP)->Unit(benchmark::kMillisecond)->UseRealTime();

// The stretch into a target already made, against a memcpy of the target's bytes (arg: percent).
void BM_MemcpyTarget(benchmark::State& state) {
    const qsizetype side = state.range(0);
    copyBytes(state, qsizetype(kW) * side / 100 * (qsizetype(kH) * side / 100) * 4);
}
BENCHMARK(BM_MemcpyTarget)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StretchNearest(benchmark::State& state) {
    const int side = int(state.range(0));
    QImage target(kW * side / 100, kH * side / 100, QImage::Format_RGB32);
    target.fill(0);
    for (auto _ : state) {
        ip::stretchNearestInto(picture(), target);
        benchmark::DoNotOptimize(target.constBits());
    }
    state.SetBytesProcessed(state.iterations() * target.sizeInBytes());
}
BENCHMARK(BM_StretchNearest)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();

// What Resize runs, the target's allocation (and first touch of its pages) included.
void BM_StretchNearestFresh(benchmark::State& state) {
    const int side = int(state.range(0));
    QString error;
    for (auto _ : state) {
        QImage target = ip::stretchNearest(picture(), kW * side / 100, kH * side / 100, error);
        benchmark::DoNotOptimize(target.constBits());
    }
}
BENCHMARK(BM_StretchNearestFresh)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
