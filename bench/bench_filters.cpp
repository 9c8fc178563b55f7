// The filter library on a 24-megapixel picture and on a 1.5-megapixel preview proxy. Full-size figures are
// ratios against a memcpy of the picture in the same run; proxy figures are milliseconds against the time a
// preview may take. Filters run on all cores, so every case is timed by the wall clock.
//
//   flock /tmp/vimar-build.lock build/bench/bench_filters
//   flock /tmp/vimar-build.lock build/bench/bench_filters --benchmark_filter='Floor|Full/gaussian'
//
// Two floors, as in bench_bmp: "Fresh" copies into a newly allocated buffer and so pays the same page
// faults as a filter's new picture; "Reused" copies into a buffer kept from the last pass. Ratios are
// printed against both; the goals are judged against the fresh one, which does the same kind of work.
//
// Where OpenCV's imgproc is installed (bench/setup-bench.sh), the median and the Gaussian of radius 1 and 2
// also run through medianBlur and GaussianBlur on the same pixels (a four-channel matrix over the picture's
// own buffer, edges repeated as Vimar repeats them, the result kept from one pass to the next as Vimar's
// result buffers are); the table of ratios gives the largest difference between the two results too.
//
//   flock /tmp/vimar-build.lock build/bench/bench_filters --benchmark_filter='Full/(med|gau.*r[12]/)|OpenCV'
#include "filters/filters.h"

#include <QImage>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#if VIMAR_WITH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr int kW = 6000, kH = 4000;           // 24 megapixels
constexpr int kProxyW = 1500, kProxyH = 1000; // the dialog's preview of such a picture: a quarter across
constexpr double kProxyScale = double(kProxyW) / kW;

// Gradients, soft blobs, hard-edged patches and sensor-like noise, as in a photograph.
QImage makePicture(int w, int h) {
    QImage out(w, h, QImage::Format_RGB32);
    std::uint32_t state = 12345;
    auto noise = [&state] {
        state = state * 1664525u + 1013904223u;
        return int((state >> 24) % 13) - 6;
    };
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
        const double sy = std::sin(y * 0.0021 * kH / h);
        for (int x = 0; x < w; ++x) {
            const double blob = std::sin(x * 0.0017 * kW / w) * sy;
            int r = x * 200 / w + int(40 * blob) + 10;
            int g = y * 180 / h + int(60 * blob * blob) + 20;
            int b = int(128 + 100 * std::sin((x - y) * 0.003 * kW / w));
            if (((x * 20 / w) + (y * 20 / h)) % 7 == 0) r = 255 - r, g = g / 2;
            auto c = [&](int v) { return std::clamp(v + noise(), 0, 255); };
            row[x] = qRgb(c(r), c(g), c(b));
        }
    }
    return out;
}

const QImage& full() {
    static const QImage image = makePicture(kW, kH);
    return image;
}
const QImage& proxy() {
    static const QImage image = makePicture(kProxyW, kProxyH);
    return image;
}

std::size_t pictureBytes() {
    return std::size_t(full().sizeInBytes());
}

void FloorFresh(benchmark::State& state) {
    for (auto _ : state) {
        std::unique_ptr<char[]> dst(new char[pictureBytes()]);
        std::memcpy(dst.get(), full().constBits(), pictureBytes());
        benchmark::DoNotOptimize(dst.get());
        benchmark::ClobberMemory();
    }
}

void FloorReused(benchmark::State& state) {
    std::unique_ptr<char[]> dst(new char[pictureBytes()]);
    std::memset(dst.get(), 0, pictureBytes()); // its page faults are paid here, outside the timing
    for (auto _ : state) {
        std::memcpy(dst.get(), full().constBits(), pictureBytes());
        benchmark::DoNotOptimize(dst.get());
        benchmark::ClobberMemory();
    }
}

void Run(benchmark::State& state, const QImage* image, QString id, ip::filters::Params params, double scale) {
    for (auto _ : state) {
        QImage out = ip::filters::apply(id, params, 1.0, *image, scale);
        if (out.isNull()) state.SkipWithError("filter returned no picture");
        benchmark::DoNotOptimize(out.constBits());
    }
}

#if VIMAR_WITH_OPENCV
// The cases that OpenCV also runs: what and radius.
const std::pair<const char*, int> kCompared[] = {
    {"median", 1}, {"median", 2}, {"gaussian-blur", 1}, {"gaussian-blur", 2}};

// The picture as OpenCV sees it: B, G, R and alpha bytes, as QImage's RGB32 holds them in memory.
cv::Mat matOf(const QImage& image) {
    return cv::Mat(image.height(), image.width(), CV_8UC4, const_cast<uchar*>(image.constBits()),
                   std::size_t(image.bytesPerLine()));
}

void openCv(const QImage& image, const std::string& what, int radius, cv::Mat& dst) {
    if (what == "median")
        cv::medianBlur(matOf(image), dst, 2 * radius + 1);
    else // ksize 0: OpenCV sizes the kernel from sigma, 2 * 3 sigma + 1 taps for bytes, as Vimar does
        cv::GaussianBlur(matOf(image), dst, cv::Size(0, 0), radius, radius, cv::BORDER_REPLICATE);
}

void OpenCv(benchmark::State& state, std::string what, int radius) {
    cv::Mat dst;
    for (auto _ : state) {
        openCv(full(), what, radius, dst);
        benchmark::DoNotOptimize(dst.data);
    }
}

// Largest difference of a colour channel between Vimar's result and OpenCV's for the same case.
int largestDifference(const std::string& what, int radius) {
    const QImage ours =
        ip::filters::apply(QString::fromStdString(what), {{"radius", double(radius)}}, 1.0, full());
    cv::Mat theirs;
    openCv(full(), what, radius, theirs);
    int worst = 0;
    for (int y = 0; y < ours.height(); ++y) {
        const uchar* a = ours.constScanLine(y);
        const uchar* b = theirs.ptr<uchar>(y);
        for (int i = 0; i < ours.width() * 4; ++i)
            if (i % 4 != 3) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    }
    return worst;
}
#endif

bool isSlowKind(const std::string& name) {
    return name.find("median") != std::string::npos || name.find("oil-paint") != std::string::npos;
}

// Prints the runs as usual, then each full-size case over the floors and each proxy case against its goal.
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
            std::string name = run.run_name.function_name;
            if (name.ends_with("/real_time")) name.resize(name.size() - 10);
            ms_[name] = run.GetAdjustedRealTime();
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const auto fresh = ms_.find("Floor/fresh"), reused = ms_.find("Floor/reused");
        if (fresh != ms_.end() && reused != ms_.end()) {
            std::printf("\n24 MP, wall time over a memcpy of the picture (fresh %.1f ms, reused %.1f ms):\n",
                        fresh->second, reused->second);
            std::printf("  %-34s %9s %9s %9s\n", "case", "ms", "/fresh", "/reused");
            for (const auto& [name, ms] : ms_)
                if (name.starts_with("Full/"))
                    std::printf("  %-34s %9.1f %8.2fx %8.2fx\n", name.c_str(), ms, ms / fresh->second,
                                ms / reused->second);
        }
#if VIMAR_WITH_OPENCV
        std::printf("\n24 MP against OpenCV %s (%d threads; Vimar %d), wall time:\n", CV_VERSION,
                    cv::getNumThreads(), int(std::max(1u, std::thread::hardware_concurrency())));
        std::printf("  %-24s %9s %9s %8s %10s\n", "case", "Vimar ms", "OpenCV ms", "ratio", "max diff");
        for (const auto& [what, radius] : kCompared) {
            const std::string name = what + std::string("/r") + std::to_string(radius);
            const auto ours = ms_.find("Full/" + name), theirs = ms_.find("OpenCV/" + name);
            if (ours == ms_.end() || theirs == ms_.end()) continue;
            std::printf("  %-24s %9.1f %9.1f %7.2fx %10d\n", name.c_str(), ours->second, theirs->second,
                        ours->second / theirs->second, largestDifference(what, radius));
        }
#endif
        std::printf("\n1.5 MP proxy (lengths scaled by %.2f), wall time against the preview's goal:\n",
                    kProxyScale);
        for (const auto& [name, ms] : ms_)
            if (name.starts_with("Proxy/")) {
                const double goal = isSlowKind(name) ? 150 : 50;
                std::printf("  %-34s %7.1f ms  (goal %3.0f) %s\n", name.c_str(), ms, goal,
                            ms <= goal ? "" : "OVER");
            }
    }

private:
    std::map<std::string, double> ms_;
};

} // namespace

int main(int argc, char** argv) {
    using ip::filters::Params;
    benchmark::RegisterBenchmark("Floor/fresh", FloorFresh)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("Floor/reused", FloorReused)->Unit(benchmark::kMillisecond)->UseRealTime();
    for (const ip::filters::FilterInfo& info : ip::filters::catalogue()) {
        if (info.group != "Adjustments") continue;
        Params p;
        // Settings that make the point operations do real work (the defaults of some are the identity).
        if (info.id == "brightness-contrast") p = {{"brightness", 10}, {"contrast", 20}};
        if (info.id == "hue-saturation") p = {{"hue", 30}, {"saturation", 20}, {"lightness", 5}};
        if (info.id == "gamma") p = {{"gamma", 1.8}};
        if (info.id == "color-balance") p = {{"cyan-red", 20}};
        benchmark::RegisterBenchmark(("Full/" + info.id.toStdString()).c_str(), Run, &full(), info.id, p, 1.0)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    for (int radius : {1, 2, 20, 100}) // up to 2 the kernel is direct, not boxes
        benchmark::RegisterBenchmark(("Full/gaussian-blur/r" + std::to_string(radius)).c_str(), Run, &full(),
                                     QStringLiteral("gaussian-blur"), Params{{"radius", double(radius)}}, 1.0)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    for (int radius : {1, 2})
        benchmark::RegisterBenchmark(("Full/median/r" + std::to_string(radius)).c_str(), Run, &full(),
                                     QStringLiteral("median"), Params{{"radius", double(radius)}}, 1.0)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
#if VIMAR_WITH_OPENCV
    for (const auto& [what, radius] : kCompared)
        benchmark::RegisterBenchmark(("OpenCV/" + std::string(what) + "/r" + std::to_string(radius)).c_str(),
                                     OpenCv, std::string(what), radius)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
#endif
    // Every filter at its defaults on the proxy, lengths scaled as the dialog scales them.
    for (const ip::filters::FilterInfo& info : ip::filters::catalogue())
        benchmark::RegisterBenchmark(("Proxy/" + info.id.toStdString()).c_str(), Run, &proxy(), info.id,
                                     Params{}, kProxyScale)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    // The slow kinds at the top of their ranges too: what a user who drags the slider to the end waits for.
    for (const char* id : {"median", "oil-paint", "gaussian-blur", "motion-blur", "pencil-sketch"}) {
        Params p;
        for (const ip::filters::ParamInfo& ps : ip::filters::find(id)->params)
            if (ps.isLength) p[ps.key] = ps.maximum;
        benchmark::RegisterBenchmark((std::string("Proxy/") + id + "/longest").c_str(), Run, &proxy(),
                                     QString::fromLatin1(id), p, kProxyScale)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    full();
    proxy();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
