// Reading a 24-megapixel JPEG at the 8- and 4-bit colour classes against reading it at 24 bits: the
// colour reduction (Wu palette + mapping, with or without Floyd-Steinberg) must not cost more than the
// decode itself. The figure that matters is the ratio, printed at the end of the run.
//
// The build machine's cores are shared, so compare CPU times over repetitions:
//   bench_colorclass --benchmark_repetitions=5
// and, since instruction counts do not move with load, the same cases once each under callgrind:
//   valgrind --tool=callgrind --instr-atstart=no bench_colorclass --callgrind
//   grep -H '^totals' callgrind.out.*      (one dump per case, named in its "desc: Trigger" line)
#include "colorclass.h"
#include "io/codec.h"

#include <QBuffer>
#include <QImage>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <unistd.h>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_START_INSTRUMENTATION
#define CALLGRIND_STOP_INSTRUMENTATION
#define CALLGRIND_ZERO_STATS
#define CALLGRIND_DUMP_STATS_AT(name)
#endif

namespace {

constexpr int kW = 6000, kH = 4000;

// Gradients, soft blobs of colour, hard-edged patches and sensor-like noise: many thousands of colours
// spread unevenly over the cube, as in a photograph. A cheap hash stands in for a random generator so the
// picture is quick to make under callgrind too.
QImage makePicture() {
    QImage out(kW, kH, QImage::Format_RGB32);
    std::uint32_t state = 12345;
    auto noise = [&state] {
        state = state * 1664525u + 1013904223u;
        return int((state >> 24) % 13) - 6;
    };
    for (int y = 0; y < kH; ++y) {
        auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
        const double sy = std::sin(y * 0.0021);
        for (int x = 0; x < kW; ++x) {
            const double blob = std::sin(x * 0.0017) * sy; // -1..1, a few large soft shapes
            int r = x * 200 / kW + int(40 * blob) + 10;
            int g = y * 180 / kH + int(60 * blob * blob) + 20;
            int b = int(128 + 100 * std::sin((x - y) * 0.003));
            if (((x / 300) + (y / 200)) % 7 == 0) r = 255 - r, g = g / 2;
            auto c = [&](int v) { return std::clamp(v + noise(), 0, 255); };
            row[x] = qRgb(c(r), c(g), c(b));
        }
    }
    return out;
}

const ip::Codec& jpeg() {
    return *ip::codecForExtension(u".JPG");
}

const QByteArray& jpegBytes() {
    static const QByteArray bytes = [] {
        QByteArray out;
        QBuffer buffer(&out);
        buffer.open(QIODevice::WriteOnly);
        ip::EncodeOptions options;
        options.jpegQuality = 90;
        if (!jpeg().encode(makePicture(), buffer, options).isEmpty()) std::abort();
        return out;
    }();
    return bytes;
}

QImage decode() {
    const QByteArray& bytes = jpegBytes();
    ip::Decoded d = jpeg().decode(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size())), {});
    if (!d.error.isEmpty()) std::abort();
    return d.image;
}

struct Case {
    const char* name;
    int bits;
    bool dither;
};
const Case kCases[] = {
    {"jpeg_24", 24, true},
    {"jpeg_class8_dither", 8, true},
    {"jpeg_class8_nearest", 8, false},
    {"jpeg_class4_dither", 4, true},
};

// Mean absolute difference per channel, so a faster mapping that loses quality shows here too.
double meanError(const QImage& converted, const QImage& original) {
    const QImage a = converted.convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        auto* p = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        auto* q = reinterpret_cast<const QRgb*>(original.constScanLine(y));
        for (int x = 0; x < a.width(); ++x)
            sum += std::abs(qRed(p[x]) - qRed(q[x])) + std::abs(qGreen(p[x]) - qGreen(q[x])) +
                   std::abs(qBlue(p[x]) - qBlue(q[x]));
    }
    return sum / (3.0 * a.width() * a.height());
}

// Decode, then reduce to the colour class: what reading a file at that class costs.
void Read(benchmark::State& state, Case c) {
    jpegBytes();
    QImage out;
    for (auto _ : state) {
        out = ip::toColorClass(decode(), c.bits, c.dither);
        benchmark::DoNotOptimize(out.constBits());
    }
    if (c.bits < 24) state.counters["mean_err"] = meanError(out, decode());
}

// The reduction alone, on an already decoded picture.
void Reduce(benchmark::State& state, Case c) {
    const QImage decoded = decode();
    for (auto _ : state) {
        QImage out = ip::toColorClass(decoded, c.bits, c.dither);
        benchmark::DoNotOptimize(out.constBits());
    }
}

// Prints the runs as usual and, at the end, each reading case's CPU time over the 24-bit read, using
// the median when repetitions were asked for.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type == Run::RT_Iteration && run.repetitions > 1) continue;
            if (run.run_type == Run::RT_Aggregate && !median) continue;
            cpu_[run.run_name.function_name] = run.GetAdjustedCPUTime();
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const auto base = cpu_.find("Read/jpeg_24");
        if (base == cpu_.end() || base->second <= 0) return;
        std::printf("\nCPU time relative to reading at 24 bits (%.1f ms):\n", base->second);
        for (const auto& [name, ms] : cpu_)
            std::printf("  %-30s %6.2fx\n", name.c_str(), ms / base->second);
    }

private:
    std::map<std::string, double> cpu_;
};

// One pass over every case under callgrind: each gets its own dump, so the instruction counts of
// decoding and of the reductions can be read apart.
int runUnderCallgrind() {
    jpegBytes();
    for (const Case& c : kCases) {
        CALLGRIND_ZERO_STATS;
        CALLGRIND_START_INSTRUMENTATION;
        QImage out = ip::toColorClass(decode(), c.bits, c.dither);
        CALLGRIND_STOP_INSTRUMENTATION;
        CALLGRIND_DUMP_STATS_AT(c.name);
        std::printf("%s: %dx%d, %d colours\n", c.name, out.width(), out.height(), out.colorCount());
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--callgrind") == 0) return runUnderCallgrind();
    for (const Case& c : kCases) {
        benchmark::RegisterBenchmark((std::string("Read/") + c.name).c_str(), Read, c)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(3);
        if (c.bits < 24)
            benchmark::RegisterBenchmark((std::string("Reduce/") + c.name).c_str(), Reduce, c)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(3);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
