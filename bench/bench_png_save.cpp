// Saving a 24-megapixel photo-like picture as PNG, and what the choice of the writer's compressor rests on.
// All in one run, so the figures are read as ratios:
//   PngSave_Vimar              the writer: bands of rows filtered (Sub/Up/Paeth) and deflated at level 3 on
//                              the pool's threads, joined into one zlib stream
//   PngSave_LibpngAsBefore     the writer as it was: libpng's row loop, all five filters tried on every row,
//                              zlib level 6 (libpng's defaults), one thread
//   Deflate_Zlib/L             zlib at level L, one thread, one call over the writer's own filtered rows
//   Deflate_Libdeflate/L       libdeflate at level L, the same: faster still, but only as one call over the
//                              whole picture (its streams end in a final block and cannot be joined), which
//                              neither a progress bar can follow nor cancel can stop
// Each reports the file's (or stream's) size as the counter "MB".
// Run:
//   flock /tmp/vimar-build.lock build/bench/bench_png_save --benchmark_min_time=1
// Whole commands against ImageMagick and libvips: bench/convert_compare.sh.
//
// With --write-photo FILE WIDTH HEIGHT SEED it writes a photo-like BMP instead, for convert_compare.sh.
#include "core/codec.h"
#include "photo_like.h"
#include "reference_codecs.h"

#include <QBuffer>
#include <QFile>
#include <QtEndian>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <libdeflate.h>
#include <png.h>
#include <vector>
#include <zlib.h>

namespace {

const ip::Codec& pngCodec() {
    return *ip::codecForExtension(u".PNG");
}

const QImage& picture() {
    static const QImage image = bench::photoLike(6000, 4000, 0);
    return image;
}

QByteArray vimarPng() {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    const QString error = pngCodec().encode(picture(), buffer, {});
    if (!error.isEmpty()) std::fprintf(stderr, "encode failed: %s\n", qPrintable(error));
    return bytes;
}

// The writer's filtered rows, taken back out of its own file.
const std::vector<std::uint8_t>& filteredRows() {
    static const std::vector<std::uint8_t> rows = [] {
        const QByteArray file = vimarPng();
        QByteArray stream;
        for (qsizetype at = 8; at + 12 <= file.size();) {
            const qsizetype length = qFromBigEndian<quint32>(file.constData() + at);
            if (file.mid(at + 4, 4) == "IDAT") stream += file.mid(at + 8, length);
            at += 12 + length;
        }
        std::vector<std::uint8_t> out(std::size_t(picture().height()) * (picture().width() * 3 + 1));
        uLongf size = uLongf(out.size());
        if (uncompress(out.data(), &size, reinterpret_cast<const Bytef*>(stream.constData()),
                       uLong(stream.size())) != Z_OK)
            std::fprintf(stderr, "the writer's stream does not inflate\n");
        return out;
    }();
    return rows;
}

void PngSave_Vimar(benchmark::State& state) {
    std::size_t size = 0;
    for (auto _ : state)
        size = std::size_t(vimarPng().size());
    state.counters["MB"] = double(size) / 1e6;
}
BENCHMARK(PngSave_Vimar)->Unit(benchmark::kMillisecond)->UseRealTime();

struct Sink {
    std::size_t size = 0;
};

extern "C" void countBytes(png_structp png, png_bytep, png_size_t length) {
    static_cast<Sink*>(png_get_io_ptr(png))->size += length;
}

// libpng's defaults, as the writer used them: bgr + filler on the RGB32 rows, every filter, zlib level 6.
std::size_t libpngAsBefore() {
    Sink sink;
    return bench::libpngWrite(picture(), countBytes, &sink) ? sink.size : 0;
}

void PngSave_LibpngAsBefore(benchmark::State& state) {
    std::size_t size = 0;
    for (auto _ : state)
        size = libpngAsBefore();
    state.counters["MB"] = double(size) / 1e6;
}
BENCHMARK(PngSave_LibpngAsBefore)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void Deflate_Zlib(benchmark::State& state) {
    const std::vector<std::uint8_t>& rows = filteredRows();
    std::vector<std::uint8_t> out(compressBound(uLong(rows.size())));
    uLongf size = 0;
    for (auto _ : state) {
        size = uLongf(out.size());
        compress2(out.data(), &size, rows.data(), uLong(rows.size()), int(state.range(0)));
    }
    state.counters["MB"] = double(size) / 1e6;
}
BENCHMARK(Deflate_Zlib)->Arg(1)->Arg(3)->Arg(6)->Unit(benchmark::kMillisecond)->UseRealTime();

void Deflate_Libdeflate(benchmark::State& state) {
    const std::vector<std::uint8_t>& rows = filteredRows();
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(int(state.range(0)));
    std::vector<std::uint8_t> out(libdeflate_zlib_compress_bound(compressor, rows.size()));
    std::size_t size = 0;
    for (auto _ : state)
        size = libdeflate_zlib_compress(compressor, rows.data(), rows.size(), out.data(), out.size());
    libdeflate_free_compressor(compressor);
    state.counters["MB"] = double(size) / 1e6;
}
BENCHMARK(Deflate_Libdeflate)->Arg(1)->Arg(3)->Arg(6)->Unit(benchmark::kMillisecond)->UseRealTime();

int writePhoto(const char* file, int width, int height, int seed) {
    QFile out(QString::fromLocal8Bit(file));
    if (!out.open(QIODevice::WriteOnly)) return 1;
    const QString error =
        ip::codecForExtension(u".BMP")->encode(bench::photoLike(width, height, std::uint32_t(seed)), out, {});
    if (!error.isEmpty()) std::fprintf(stderr, "%s\n", qPrintable(error));
    return error.isEmpty() ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::strcmp(argv[1], "--write-photo") == 0)
        return writePhoto(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
