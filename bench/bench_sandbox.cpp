// Decoding in a filtered worker against decoding in the program into reused memory, and both against the
// raw library (libjpeg-turbo, libpng's simplified reader) in the same run: a 24-megapixel JPEG, PNG and LZW
// TIFF, and a page of 16 thumbnails. The worker's cost is the request, the replies and the checks; its
// pixels land in pool memory that stays mapped from one picture to the next.
#include "filebytes.h"
#include "io/codec.h"
#include "io/load.h"
#include "photo_like.h"
#include "picture.h"
#include "reference_codecs.h"
#include "sandbox/client.h"
#include "thumbnail/reduce.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <memory>
#include <vector>

namespace {

// VIMAR_BENCH_DIR keeps the pictures there (made once, kept after the run), so that the same files can be
// opened in the program and timed from the Open dialog's OK (open_time.sh EXE PICTURE).
QDir folder() {
    const QString kept = qEnvironmentVariable("VIMAR_BENCH_DIR");
    if (!kept.isEmpty()) {
        QDir().mkpath(kept);
        return QDir(kept);
    }
    // On tmpfs where there is one: the files are read from memory by both sides.
    static QTemporaryDir dir(QDir(QStringLiteral("/dev/shm")).exists()
                                 ? QStringLiteral("/dev/shm/vimar-bench-XXXXXX")
                                 : QDir::tempPath() + QStringLiteral("/vimar-bench-XXXXXX"));
    return QDir(dir.path());
}

QString encoded(const char* extension, const QImage& image, const ip::EncodeOptions& options,
                const QString& name) {
    const QString path = folder().filePath(name);
    if (QFile::exists(path)) return path;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    ip::codecForExtension(QString::fromLatin1(extension))->encode(image, buffer, options);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    return path;
}

const QImage& photo() {
    static const QImage image = bench::photoLike(6000, 4000);
    return image;
}

QString fileFor(int kind) {
    switch (kind) {
    case 0: {
        ip::EncodeOptions o;
        o.jpegQuality = 90;
        return encoded(".JPG", photo(), o, QStringLiteral("photo.jpg"));
    }
    case 1:
        return encoded(".PNG", photo(), {}, QStringLiteral("photo.png"));
    default: {
        ip::EncodeOptions o;
        o.tiffCompression = ip::TiffCompression::LZW;
        return encoded(".TIF", photo(), o, QStringLiteral("photo.tif"));
    }
    }
}

QByteArray bytesOf(const QString& path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// The program's readers into one buffer made once, as the worker's pool gives them.
struct Reused {
    std::vector<std::uint8_t> memory;
    static QImage allocate(void* context, std::int64_t width, std::int64_t height, QImage::Format format) {
        auto* self = static_cast<Reused*>(context);
        const qsizetype stride = qsizetype(width) * 4;
        const std::size_t bytes = std::size_t(stride) * std::size_t(height);
        if (self->memory.size() < bytes) self->memory.assign(bytes, 1);
        return QImage(self->memory.data(), int(width), int(height), stride, format);
    }
};

void Reference(benchmark::State& state) {
    const QByteArray bytes = bytesOf(fileFor(int(state.range(0))));
    std::vector<unsigned char> pixels(std::size_t(photo().width()) * photo().height() * 4, 1);
    for (auto _ : state) {
        if (state.range(0) == 0) {
            bench::libjpegDecode(bytes, true, pixels.data());
        } else {
            png_image image{};
            image.version = PNG_IMAGE_VERSION;
            png_image_begin_read_from_memory(&image, bytes.constData(), std::size_t(bytes.size()));
            image.format = PNG_FORMAT_BGRA;
            png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr);
        }
        benchmark::DoNotOptimize(pixels.data());
    }
}

void InProcess(benchmark::State& state) {
    const QString path = fileFor(int(state.range(0)));
    ip::FileBytes file;
    file.open(path);
    const ip::Codec* codec = ip::codecForFileName(path);
    Reused reused;
    ip::setPictureAllocator(Reused::allocate, &reused);
    for (auto _ : state) {
        const ip::Decoded decoded = codec->decode(file.bytes(), {});
        benchmark::DoNotOptimize(decoded.image.constBits());
    }
    ip::setPictureAllocator(nullptr, nullptr);
}

void Sandboxed(benchmark::State& state) {
    const QString path = fileFor(int(state.range(0)));
    ip::FileBytes file;
    file.open(path);
    const ip::Codec* codec = ip::codecForFileName(path);
    if (!ip::sandbox::decodesInWorkers()) state.SkipWithError("VIMAR_DECODE_IN_PROCESS is set");
    ip::sandbox::start();
    for (auto _ : state) {
        const ip::Decoded decoded = ip::sandbox::decodeFile(*codec, file, {});
        if (decoded.image.isNull()) state.SkipWithError(qPrintable(decoded.error));
        benchmark::DoNotOptimize(decoded.image.constBits());
    }
}

// 16 camera-sized JPEGs (12 megapixels), each reduced to a cell as the browser asks.
const QStringList& page() {
    static const QStringList files = [] {
        QStringList list;
        ip::EncodeOptions o;
        o.jpegQuality = 90;
        for (int i = 0; i < 16; ++i)
            list.append(encoded(".JPG", bench::photoLike(4000, 3000, std::uint32_t(i)), o,
                                QStringLiteral("page%1.jpg").arg(i)));
        return list;
    }();
    return files;
}

void ThumbnailPage(benchmark::State& state) {
    const QStringList& files = page();
    const bool sandboxed = state.range(0) == 1;
    ip::sandbox::start();
    for (auto _ : state) {
        for (const QString& path : files) {
            ip::ReducedPicture reduced;
            if (sandboxed) {
                reduced =
                    ip::sandbox::reduce(path, ip::ThumbnailSource::ByName, QSize(96, 72), nullptr, true);
            } else {
                ip::FileBytes file;
                file.open(path);
                reduced =
                    ip::reduceBytes(file.bytes(), true, ip::codecForFileName(path), {}, QSize(96, 72), true);
            }
            if (reduced.image.isNull()) state.SkipWithError("a thumbnail was not made");
            benchmark::DoNotOptimize(reduced.image.constBits());
        }
    }
}

} // namespace

// 0: JPEG (reference libjpeg-turbo), 1: PNG (reference libpng), 2: LZW TIFF (no reference of its own).
BENCHMARK(Reference)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(InProcess)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(Sandboxed)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
// 0: in the program, 1: in a worker.
BENCHMARK(ThumbnailPage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
