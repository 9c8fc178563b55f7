// GIF, TIFF and PCX on a 24-megapixel picture: our readers and writers against the bare libraries
// (giflib, libtiff) and against ImageMagick's `convert` on the same file, and the cost of reading at the
// 8-bit colour class with dithering against reading at 24 bits.
//
// ImageMagick is for benchmarks only: bench/setup-bench.sh installs it. Without it the convert rows
// report an error and the others still run.
#include "colorclass.h"
#include "io/codec.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <gif_lib.h>
#include <map>
#include <memory>
#include <random>
#include <tiffio.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kW = 6000, kH = 4000;

// Smooth gradients, edges and noise: a photograph's statistics without a file.
const QImage& picture() {
    static const QImage img = [] {
        QImage out(kW, kH, QImage::Format_RGB32);
        std::mt19937 rng(3);
        std::uniform_int_distribution<int> noise(-5, 5);
        for (int y = 0; y < kH; ++y) {
            auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
            for (int x = 0; x < kW; ++x) {
                int r = x * 255 / kW, g = y * 255 / kH, b = int(128 + 100 * std::sin((x - y) * 0.003));
                if (((x / 300) + (y / 200)) % 7 == 0) r = 255 - r, g = g / 2;
                auto c = [&](int v) { return std::clamp(v + noise(rng), 0, 255); };
                row[x] = qRgb(c(r), c(g), c(b));
            }
        }
        return out;
    }();
    return img;
}

const ip::Codec& codec(const char* ext) {
    return *ip::codecForExtension(QString::fromLatin1(ext));
}

QByteArray encoded(const char* ext, int bits) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    ip::EncodeOptions options;
    options.bits = bits;
    const QString error = codec(ext).encode(picture(), buffer, options);
    if (!error.isEmpty()) std::abort();
    return bytes;
}

// The test files, made once and also written to disk for convert.
struct File {
    QByteArray bytes;
    QString path;
};
const File& file(const char* ext) {
    static std::map<std::string, File> files;
    auto it = files.find(ext);
    if (it != files.end()) return it->second;
    File f;
    f.bytes = encoded(ext, std::string(ext) == ".GIF" ? 8 : 24);
    f.path = QDir::temp().filePath(
        QStringLiteral("vimar-bench-%1%2").arg(getpid()).arg(QString::fromLatin1(ext).toLower()));
    QFile out(f.path);
    out.open(QIODevice::WriteOnly);
    out.write(f.bytes);
    return files.emplace(ext, f).first->second;
}

std::span<const std::uint8_t> span(const QByteArray& b) {
    return {reinterpret_cast<const std::uint8_t*>(b.constData()), std::size_t(b.size())};
}

// ---- ours

void Load(benchmark::State& state, const char* ext, int colorClass) {
    const File& f = file(ext);
    for (auto _ : state) {
        ip::Decoded d = codec(ext).decode(span(f.bytes), {});
        QImage img = ip::toColorClass(d.image, colorClass, true);
        benchmark::DoNotOptimize(img.constBits());
    }
}

void Save(benchmark::State& state, const char* ext, int bits) {
    picture(); // made once, outside the timing: the first benchmark to run would otherwise pay for it
    for (auto _ : state) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        ip::EncodeOptions options;
        options.bits = bits;
        benchmark::DoNotOptimize(codec(ext).encode(picture(), buffer, options));
    }
}

// To a file, as the program saves and as the bare-library rows below write: a QBuffer's tens of
// megabytes of fresh memory cost page faults that have nothing to do with the codec.
void SaveFile(benchmark::State& state, const char* ext, int bits) {
    picture();
    const QString path = QDir::temp().filePath(
        QStringLiteral("vimar-bench-save-%1%2").arg(getpid()).arg(QString::fromLatin1(ext).toLower()));
    for (auto _ : state) {
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            state.SkipWithError("cannot open a temporary file");
            break;
        }
        ip::EncodeOptions options;
        options.bits = bits;
        if (!codec(ext).encode(picture(), out, options).isEmpty()) state.SkipWithError("encode failed");
    }
    QFile::remove(path);
}

// ---- the bare libraries

struct Reader {
    const QByteArray* bytes;
    int pos;
};
int gifRead(GifFileType* gif, GifByteType* buf, int n) {
    auto* r = static_cast<Reader*>(gif->UserData);
    n = std::min(n, int(r->bytes->size()) - r->pos);
    std::memcpy(buf, r->bytes->constData() + r->pos, std::size_t(n));
    r->pos += n;
    return n;
}

void GiflibSlurp(benchmark::State& state) {
    const File& f = file(".GIF");
    for (auto _ : state) {
        Reader r{&f.bytes, 0};
        int error = 0;
        GifFileType* gif = DGifOpen(&r, gifRead, &error);
        DGifSlurp(gif);
        benchmark::DoNotOptimize(gif->SavedImages);
        DGifCloseFile(gif, &error);
    }
}

void LibtiffReadRGBA(benchmark::State& state) {
    const File& f = file(".TIF");
    for (auto _ : state) {
        // A fresh raster each time, as a reader returning a new picture must make one.
        std::unique_ptr<std::uint32_t[]> raster(new std::uint32_t[std::size_t(kW) * kH]);
        TIFF* tif = TIFFOpen(f.path.toLocal8Bit().constData(), "r");
        if (!TIFFReadRGBAImageOriented(tif, kW, kH, raster.get(), ORIENTATION_TOPLEFT, 0))
            state.SkipWithError("libtiff failed");
        benchmark::DoNotOptimize(raster.get());
        TIFFClose(tif);
    }
}

void LibtiffWriteScanlines(benchmark::State& state) {
    const QString path = QDir::temp().filePath(QStringLiteral("vimar-bench-raw-%1.tif").arg(getpid()));
    std::vector<std::uint8_t> row(std::size_t(kW) * 3);
    picture();
    for (auto _ : state) {
        TIFF* tif = TIFFOpen(path.toLocal8Bit().constData(), "w");
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kW);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kH);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 8192 / (kW * 3) + 1);
        for (int y = 0; y < kH; ++y) {
            const auto* px = reinterpret_cast<const QRgb*>(picture().constScanLine(y));
            for (int x = 0; x < kW; ++x)
                row[std::size_t(3 * x)] = std::uint8_t(qRed(px[x])),
                                    row[std::size_t(3 * x + 1)] = std::uint8_t(qGreen(px[x])),
                                    row[std::size_t(3 * x + 2)] = std::uint8_t(qBlue(px[x]));
            TIFFWriteScanline(tif, row.data(), std::uint32_t(y), 0);
        }
        TIFFClose(tif);
    }
    QFile::remove(path);
}

// ---- ImageMagick, timed by hand around the process

void Convert(benchmark::State& state, const char* ext, bool load) {
    const File& f = file(ext);
    const QString out = QDir::temp().filePath(
        QStringLiteral("vimar-bench-out-%1%2").arg(getpid()).arg(QString::fromLatin1(ext).toLower()));
    // Loading: decode into ImageMagick's internal format and throw it away. Saving: from a raw RGB file,
    // so the encoder is what is timed beyond reading a plain file.
    const QString raw = QDir::temp().filePath(QStringLiteral("vimar-bench-%1.ppm").arg(getpid()));
    if (!load && !QFile::exists(raw)) picture().save(raw, "PPM");
    const QString command = load ? QStringLiteral("convert '%1' mpc:/dev/null >/dev/null 2>&1").arg(f.path)
                                 : QStringLiteral("convert '%1' '%2' >/dev/null 2>&1").arg(raw, out);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const int rc = std::system(command.toLocal8Bit().constData());
        const auto end = std::chrono::steady_clock::now();
        if (rc != 0) {
            state.SkipWithError("convert failed (run bench/setup-bench.sh)");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    QFile::remove(out);
}

} // namespace

BENCHMARK_CAPTURE(Save, gif_ours_8bit_dither, ".GIF", 8)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(Convert, gif_convert_save, ".GIF", false)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK_CAPTURE(Load, gif_ours, ".GIF", 24)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(GiflibSlurp)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(Convert, gif_convert_load, ".GIF", true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

BENCHMARK_CAPTURE(Save, tiff_ours_24, ".TIF", 24)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(SaveFile, tiff_ours_24_file, ".TIF", 24)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(LibtiffWriteScanlines)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(Convert, tiff_convert_save, ".TIF", false)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK_CAPTURE(Load, tiff_ours_24, ".TIF", 24)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(LibtiffReadRGBA)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(Convert, tiff_convert_load, ".TIF", true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

BENCHMARK_CAPTURE(Save, pcx_ours_24, ".PCX", 24)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(Convert, pcx_convert_save, ".PCX", false)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK_CAPTURE(Load, pcx_ours_24, ".PCX", 24)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(Convert, pcx_convert_load, ".PCX", true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

// Reading at the 8-bit class with dithering against reading at 24 bits (goal: at most 2x).
BENCHMARK_CAPTURE(Load, tiff_class8_dither, ".TIF", 8)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(Load, pcx_class8_dither, ".PCX", 8)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(Load, jpeg_ours_24, ".JPG", 24)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(Load, jpeg_class8_dither, ".JPG", 8)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
