// Our BMP reader and writer on a 24-megapixel picture, each against a memcpy of the same byte count: a BMP
// load or save is a copy with a pixel reshuffle, so a plain copy is the floor it is measured against.
// Also: a load with a progress callback that does nothing, against none, to show that reporting is cheap.
// VIMAR_NO_SIMD=1 in the environment measures the writer's scalar path.
#include "core/codecs/registry.h"
#include "core/io/codec.h"

#include <QBuffer>
#include <benchmark/benchmark.h>
#include <cstring>
#include <memory>

namespace {

constexpr int kWidth = 6000, kHeight = 4000; // 24 megapixels

const QImage& picture() {
    static const QImage image = [] {
        QImage im(kWidth, kHeight, QImage::Format_RGB32);
        for (int y = 0; y < kHeight; ++y) {
            QRgb* row = reinterpret_cast<QRgb*>(im.scanLine(y));
            for (int x = 0; x < kWidth; ++x)
                row[x] = qRgb(x & 255, y & 255, (x ^ y) & 255);
        }
        return im;
    }();
    return image;
}

const QByteArray& file() {
    static const QByteArray bytes = [] {
        QByteArray out;
        QBuffer buffer(&out);
        buffer.open(QIODevice::WriteOnly);
        ip::kBmpCodec.encode(picture(), buffer, ip::EncodeOptions{});
        return out;
    }();
    return bytes;
}

std::span<const std::uint8_t> fileBytes() {
    return {reinterpret_cast<const std::uint8_t*>(file().constData()), std::size_t(file().size())};
}

// The floor for a load: the file's bytes copied once into a fresh buffer of the decoded picture's size
// (fresh, because the decoder's picture is fresh too and pays the same page faults).
void BM_MemcpyLoadFloor(benchmark::State& state) {
    const std::size_t pictureBytes = std::size_t(kWidth) * kHeight * 4;
    for (auto _ : state) {
        std::unique_ptr<char[]> dst(new char[pictureBytes]);
        std::memcpy(dst.get(), file().constData(), std::size_t(file().size()));
        benchmark::DoNotOptimize(dst.get());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * file().size());
}
BENCHMARK(BM_MemcpyLoadFloor)->Unit(benchmark::kMillisecond);

void BM_BmpLoad(benchmark::State& state) {
    const auto data = fileBytes();
    for (auto _ : state) {
        ip::Decoded d = ip::kBmpCodec.decode(data, ip::DecodeOptions{});
        benchmark::DoNotOptimize(d.image.constBits());
    }
    state.SetBytesProcessed(state.iterations() * file().size());
}
BENCHMARK(BM_BmpLoad)->Unit(benchmark::kMillisecond);

void BM_BmpLoadWithProgress(benchmark::State& state) {
    const auto data = fileBytes();
    ip::DecodeOptions options;
    int calls = 0;
    options.progress = [&calls](int) {
        ++calls;
        return false;
    };
    for (auto _ : state) {
        ip::Decoded d = ip::kBmpCodec.decode(data, options);
        benchmark::DoNotOptimize(d.image.constBits());
    }
    state.counters["reports"] = double(calls) / double(state.iterations());
    state.SetBytesProcessed(state.iterations() * file().size());
}
BENCHMARK(BM_BmpLoadWithProgress)->Unit(benchmark::kMillisecond);

// The floors for a save. The writer converts the picture into cache-sized chunks and hands each to the
// device, so its destination is a QByteArray behind a QBuffer; a floor must copy the file's byte count into
// the same kind of buffer. Two pairs, each comparing like with like:
//  - Reused: both write into a buffer kept from the previous pass. This is the pair the target is judged on:
//    it measures only the copying, which is the writer's own work. Writing into a kept buffer is also what a
//    save into the page cache of a file that already exists comes closest to.
//  - Fresh: both write into a buffer allocated for the pass. Both then pay the same page faults, which
//  narrows
//    the ratio without the writer doing any less work, so this pair is shown but not judged on.
// Either floor is strict: it reads the file's byte count, while the writer must read the whole picture, a
// third more (four bytes a pixel in, three out), so even a perfect writer stays above 1x.
void BM_MemcpySaveFloor(benchmark::State& state) {
    QByteArray out(file().size(), Qt::Uninitialized);
    for (auto _ : state) {
        std::memcpy(out.data(), picture().constBits(), std::size_t(file().size()));
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * file().size());
}
BENCHMARK(BM_MemcpySaveFloor)->Unit(benchmark::kMillisecond);

void saveInto(QByteArray& out, benchmark::State& state) {
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly); // truncates, but keeps the capacity
    const QString error = ip::kBmpCodec.encode(picture(), buffer, ip::EncodeOptions{});
    if (!error.isEmpty()) state.SkipWithError(qPrintable(error));
    benchmark::DoNotOptimize(out.data());
}

void BM_BmpSave(benchmark::State& state) {
    QByteArray out;
    out.reserve(file().size());
    for (auto _ : state)
        saveInto(out, state);
    state.SetBytesProcessed(state.iterations() * file().size());
}
BENCHMARK(BM_BmpSave)->Unit(benchmark::kMillisecond);

void BM_MemcpySaveFloorFresh(benchmark::State& state) {
    for (auto _ : state) {
        QByteArray out(file().size(), Qt::Uninitialized);
        std::memcpy(out.data(), picture().constBits(), std::size_t(file().size()));
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * file().size());
}
BENCHMARK(BM_MemcpySaveFloorFresh)->Unit(benchmark::kMillisecond);

void BM_BmpSaveFresh(benchmark::State& state) {
    for (auto _ : state) {
        QByteArray out;
        out.reserve(file().size()); // the same single allocation as the floor's, not a growing one
        saveInto(out, state);
    }
    state.SetBytesProcessed(state.iterations() * file().size());
}
BENCHMARK(BM_BmpSaveFresh)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
