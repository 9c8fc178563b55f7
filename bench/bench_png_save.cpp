// Saving 24-megapixel pictures as PNG, and what the choice of the writer's compressor rests on. All in one
// run, so the figures are read as ratios:
//   PngSave_Vimar/K            the writer: bands of rows filtered by libpng's rule and deflated by
//                              libdeflate on the pool's threads, the level chosen on a trial band, joined
//                              into one zlib stream
//   PngSave_VimarToFile/K      the same saved as the program saves: to a file, synced and renamed (the wait
//                              a user sees, the disk included)
//   PngSave_LibpngAsBefore/K   libpng's row loop at its defaults (all five filters tried on every row, zlib
//                              level 6, Z_FILTERED), one thread: the size the writer must not exceed
//   Deflate_Zlib/L             zlib at level L, one thread, one call over the writer's own filtered rows
//   Deflate_Libdeflate/L       libdeflate at level L, the same: what the writer's bands are made with
// K is the kind of picture: 0 photo-like, 1 screen shot, 2 line art (the fourth kind, ImageMagick's plasma,
// and the whole commands against ImageMagick are in bench/png_kinds.sh).
// Each reports the file's (or stream's) size as the counter "MB".
// Run:
//   flock /tmp/vimar-build.lock build/bench/bench_png_save --benchmark_min_time=1
// Whole commands against ImageMagick and libvips: bench/convert_compare.sh.
//
// With --write-photo FILE WIDTH HEIGHT SEED it writes a photo-like BMP instead, for convert_compare.sh; with
// --write-kind KIND FILE, --libpng IN.bmp OUT.png and --same IN.bmp OUT.png it serves png_kinds.sh.
#include "core/io/codec.h"
#include "core/savetarget.h"
#include "photo_like.h"
#include "picture_kinds.h"
#include "reference_codecs.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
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

// The kinds of picture measured, by the benchmarks' argument: 0 photo-like, 1 screen shot, 2 line art (the
// plasma of ImageMagick, the fourth kind, is in png_kinds.sh, which has ImageMagick at hand).
QImage makeKind(int kind) {
    switch (kind) {
    case 1:
        return bench::screenshotLike(6000, 4000);
    case 2:
        return bench::lineArt(6000, 4000);
    default:
        return bench::photoLike(6000, 4000, 0);
    }
}

const QImage& picture(int kind = 0) {
    static QImage images[3];
    if (images[kind].isNull()) images[kind] = makeKind(kind);
    return images[kind];
}

QByteArray vimarPng(const QImage& image = picture()) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    const QString error = pngCodec().encode(image, buffer, {});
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
    const QImage& image = picture(int(state.range(0)));
    std::size_t size = 0;
    for (auto _ : state)
        size = std::size_t(vimarPng(image).size());
    state.counters["MB"] = double(size) / 1e6;
}
BENCHMARK(PngSave_Vimar)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The user's wait: saved as the program saves, to a new file beside the target (here in the folder of
// temporary files), synced to the disk and renamed over it.
void PngSave_VimarToFile(benchmark::State& state) {
    const QImage& image = picture(int(state.range(0)));
    const QString name = QDir::temp().filePath(QStringLiteral("bench_png_save.png"));
    for (auto _ : state) {
        ip::SaveTarget file(name);
        if (!file.open() || !pngCodec().encode(image, file, {}).isEmpty() || !file.commit()) {
            state.SkipWithError("the save failed");
            break;
        }
    }
    state.counters["MB"] = double(QFileInfo(name).size()) / 1e6;
    QFile::remove(name);
}
BENCHMARK(PngSave_VimarToFile)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

struct Sink {
    std::size_t size = 0;
};

extern "C" void countBytes(png_structp png, png_bytep, png_size_t length) {
    static_cast<Sink*>(png_get_io_ptr(png))->size += length;
}

// libpng's defaults, as the writer used them: bgr + filler on the RGB32 rows, every filter, zlib level 6.
std::size_t libpngAsBefore(const QImage& image) {
    Sink sink;
    return bench::libpngWrite(image, countBytes, &sink) ? sink.size : 0;
}

void PngSave_LibpngAsBefore(benchmark::State& state) {
    const QImage& image = picture(int(state.range(0)));
    std::size_t size = 0;
    for (auto _ : state)
        size = libpngAsBefore(image);
    state.counters["MB"] = double(size) / 1e6;
}
BENCHMARK(PngSave_LibpngAsBefore)
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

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

// The picture of a kind as a BMP, for png_kinds.sh.
int writeKind(const char* file, int kind) {
    QFile out(QString::fromLocal8Bit(file));
    if (!out.open(QIODevice::WriteOnly)) return 1;
    const QString error = ip::codecForExtension(u".BMP")->encode(makeKind(kind), out, {});
    if (!error.isEmpty()) std::fprintf(stderr, "%s\n", qPrintable(error));
    return error.isEmpty() ? 0 : 1;
}

extern "C" void writeToFile(png_structp png, png_bytep data, png_size_t length) {
    std::fwrite(data, 1, length, static_cast<FILE*>(png_get_io_ptr(png)));
}

// The reference of png_kinds.sh: a BMP written as PNG by libpng at its defaults, as a command.
int libpngConvert(const char* in, const char* out) {
    const QImage image = QImage(QString::fromLocal8Bit(in)).convertToFormat(QImage::Format_RGB32);
    FILE* file = std::fopen(out, "wb");
    if (image.isNull() || !file) return 1;
    const bool ok = bench::libpngWrite(image, writeToFile, file);
    return std::fclose(file) == 0 && ok ? 0 : 1;
}

// Whether a PNG holds exactly the BMP's pixels, read by libpng's own reader (which checks every CRC and
// the zlib stream's checksum).
int samePixels(const char* bmp, const char* pngFile) {
    const QImage expected = QImage(QString::fromLocal8Bit(bmp)).convertToFormat(QImage::Format_RGB32);
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (expected.isNull() || !png_image_begin_read_from_file(&png, pngFile)) return 1;
    png.format = PNG_FORMAT_BGRA;
    std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, pixels.data(), 0, nullptr)) {
        std::fprintf(stderr, "%s: %s\n", pngFile, png.message);
        return 1;
    }
    if (int(png.width) != expected.width() || int(png.height) != expected.height()) return 1;
    for (int y = 0; y < expected.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(expected.constScanLine(y));
        const std::uint8_t* got = pixels.data() + std::size_t(y) * png.width * 4;
        for (int x = 0; x < expected.width(); ++x)
            if ((row[x] & 0xffffff) != (qRgb(got[4 * x + 2], got[4 * x + 1], got[4 * x]) & 0xffffff)) {
                std::fprintf(stderr, "%s: pixel %d,%d differs\n", pngFile, x, y);
                return 1;
            }
    }
    return 0;
}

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
    if (argc == 4 && std::strcmp(argv[1], "--write-kind") == 0) return writeKind(argv[3], std::atoi(argv[2]));
    if (argc == 4 && std::strcmp(argv[1], "--libpng") == 0) return libpngConvert(argv[2], argv[3]);
    if (argc == 4 && std::strcmp(argv[1], "--same") == 0) return samePixels(argv[2], argv[3]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
