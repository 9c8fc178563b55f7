// The thumbnail browser's page loads over a folder of 12-megapixel baseline JPEGs (about 3 MB each) and one
// of large PNGs: the thumbnail loader (reduced-size decoding on worker threads, byte-bounded cache) against
// the naive path of sixteen cells each loading its whole picture by name, one after another.
//   <Format>_FirstPage_Thumbnails   sixteen cells from a cold cache: keys made (one stat each), decoded on
//                                   the workers, delivered through the event loop
//   <Format>_FirstPage_Naive        sixteen whole pictures loaded by name and kept, as sixteen cells would
//   <Format>_RowScroll_Cold         one row down with only the first page cached: four new decodes
//   <Format>_RowScroll_Prefetched   one row down after the rows ahead were decoded in the background
//   <Format>_RowScroll_Naive        one row down by reloading all sixteen, as a cache-less grid does
//   <Format>_OneFile_Thumbnail      one cell's thumbnail on one thread, against _Whole: the file loaded by
//   name
//   <Format>_FirstPage_Streamed     sixteen cells of 12-megapixel pictures of every format (BMP through the
//   BMP
//                                   view's reader), read reduced on the loader's workers, nothing on disk
//                                   yet: the entries for the desktop's thumbnail cache are written as part of
//                                   it
//   <Format>_FirstPage_Whole        the same sixteen cells as they were made before: each whole picture
//                                   decoded, then scaled to the cell, on as many threads as the loader has
//   <Format>_SecondVisit            a new loader (a new window) over the same folder: every cell from the
//                                   thumbnail cache on disk
// Counters: bytes_per_cell is what one cell keeps (the thumbnail, or the whole picture).
// The widgets' own share (setting sixteen small pictures, one repaint) is not in these figures.
// Each benchmark runs a fixed number of iterations: the set-up of a scroll (decoding the page before it)
// is not timed and would otherwise be repeated until the short timed part added up to the minimum time.
// Run: flock /tmp/vimar-build.lock build/bench/bench_browser
#include "core/codecs/bmp_reader.h"
#include "core/filebytes.h"
#include "core/io/codec.h"
#include "core/multiimage.h"
#include "core/thumbnail/diskcache.h"
#include "core/thumbnail/loader.h"
#include "core/thumbnail/reduce.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <memory>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const QSize kCell(76, 71);
constexpr int kFiles = 24; // six rows: the first page, one row down, and the rows ahead of it

// Gradients, noise and hard-edged blocks: close to a camera picture's cost for the decoders.
QImage photoLike(int width, int height, std::uint32_t seed, int noiseBits) {
    QImage image(width, height, QImage::Format_RGB32);
    std::uint32_t state = seed;
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            const int noise = noiseBits ? int(state >> (32 - noiseBits)) - (1 << (noiseBits - 1)) : 0;
            int r = 30 + 190 * x / width + noise, g = 50 + 160 * y / height + noise;
            int b = 120 + ((x / 7 + y / 5) & 63) + noise;
            if ((x / 400 + y / 300 + int(seed)) % 5 == 0) r = 240 - r / 4;
            row[x] = qRgb(qBound(0, r, 255), qBound(0, g, 255), qBound(0, b, 255));
        }
    }
    return image;
}

struct Folder {
    QTemporaryDir dir;
    QStringList paths;
    qint64 bytes = 0;
    ip::ThumbnailSource source = ip::ThumbnailSource::ByName;
    Folder(const char* ext, int width, int height, int noiseBits, int quality, int bits = 24,
           bool interlaced = false) {
        const ip::Codec* codec = ip::codecForFileName(QStringLiteral("x.") + QLatin1String(ext));
        // One picture written under every name: the cache is keyed by path, size and time, never by
        // content, so copies cost the loader what distinct photos would and keep the set-up short. The
        // copies are links where the file system allows: the page cache then holds one of them.
        QByteArray encoded;
        QBuffer buffer(&encoded);
        buffer.open(QIODevice::WriteOnly);
        ip::EncodeOptions options;
        options.jpegQuality = quality;
        options.bits = bits;
        options.pngInterlaced = interlaced;
        const QString error = codec->encode(photoLike(width, height, 7, noiseBits), buffer, options);
        if (!error.isEmpty()) std::fprintf(stderr, "encode failed: %s\n", qPrintable(error));
        for (int i = 0; i < kFiles; ++i) {
            const QString path = dir.filePath(
                QStringLiteral("photo%1.%2").arg(i, 2, 10, QLatin1Char('0')).arg(QLatin1String(ext)));
            if (i > 0 &&
                ::link(QFile::encodeName(paths[0]).constData(), QFile::encodeName(path).constData()) == 0) {
                paths << path;
                continue;
            }
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly) || file.write(encoded) != encoded.size())
                std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            paths << path;
        }
        bytes = encoded.size();
    }
};

const Folder& jpegs() {
    static const Folder f("jpg", 4000, 3000, 4, 93);
    return f;
}
const Folder& pngs() {
    static const Folder f("png", 4000, 3000, 0, 0);
    return f;
}

// The formats the browser reads at 12 megapixels, as a scanner or camera gives them.
const Folder& tiffs() {
    static const Folder f("tif", 4000, 3000, 4, 0);
    return f;
}
const Folder& bmps() {
    static Folder f("bmp", 4000, 3000, 4, 0);
    f.source = ip::ThumbnailSource::PlatformBitmap; // the BMP view reads them
    return f;
}
const Folder& gifs() {
    static const Folder f("gif", 4000, 3000, 4, 0, 8);
    return f;
}
const Folder& pcxs() {
    static const Folder f("pcx", 4000, 3000, 4, 0);
    return f;
}
const Folder& interlacedPngs() {
    static const Folder f("png", 4000, 3000, 0, 0, 24, true);
    return f;
}

std::vector<ip::ThumbnailKey> keys(const Folder& folder, int first, int count) {
    std::vector<ip::ThumbnailKey> result;
    for (int k = first; k < first + count && k < kFiles; ++k)
        result.push_back(ip::ThumbnailKey::of(folder.paths[k], folder.source));
    return result;
}

// What a page load asks of the loader, until every cell has its thumbnail.
void loadPage(ip::ThumbnailLoader& loader, const Folder& folder, int position,
              const std::vector<ip::ThumbnailKey>& prefetch = {}) {
    std::vector<ip::ThumbnailKey> wanted;
    for (const ip::ThumbnailKey& key : keys(folder, position * 4, 16))
        if (!loader.cached(key)) wanted.push_back(key);
    loader.schedule(wanted, prefetch);
    for (const ip::ThumbnailKey& key : wanted)
        while (!loader.cached(key))
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void thumbnailCounters(benchmark::State& state, const ip::ThumbnailLoader& loader, const Folder& folder) {
    state.counters["bytes_per_cell"] = double(loader.cacheBytes()) / std::max(1, loader.cacheCount());
    state.counters["file_bytes"] = double(folder.bytes);
}

void FirstPage_Thumbnails(benchmark::State& state, const Folder& folder) {
    ip::ThumbnailLoader loader(kCell, 64LL << 20, 0, nullptr);
    for (auto _ : state) {
        state.PauseTiming();
        loader.clearCache();
        state.ResumeTiming();
        loadPage(loader, folder, 0);
    }
    thumbnailCounters(state, loader, folder);
}

void naivePage(std::vector<std::unique_ptr<ip::MultiImageModel>>& cells, const Folder& folder, int position) {
    for (int c = 0; c < 16; ++c) {
        cells[c]->setImageName(folder.paths[position * 4 + c]);
        benchmark::DoNotOptimize(cells[c]->picture().constBits());
    }
}

std::vector<std::unique_ptr<ip::MultiImageModel>> naiveCells() {
    std::vector<std::unique_ptr<ip::MultiImageModel>> cells;
    for (int c = 0; c < 16; ++c) {
        cells.push_back(std::make_unique<ip::MultiImageModel>());
        cells.back()->ImageReadRes = ip::lColor24;
        cells.back()->ILUndo = false; // the undo stack's four pictures are not the grid's cost
    }
    return cells;
}

void FirstPage_Naive(benchmark::State& state, const Folder& folder) {
    auto cells = naiveCells();
    for (auto _ : state) {
        state.PauseTiming();
        for (auto& cell : cells)
            cell->setImageName(QString());
        state.ResumeTiming();
        naivePage(cells, folder, 0);
    }
    state.counters["bytes_per_cell"] = double(cells[0]->picture().sizeInBytes());
    state.counters["file_bytes"] = double(folder.bytes);
}

void RowScroll_Cold(benchmark::State& state, const Folder& folder) {
    ip::ThumbnailLoader loader(kCell, 64LL << 20, 0, nullptr);
    for (auto _ : state) {
        state.PauseTiming();
        loader.clearCache();
        loadPage(loader, folder, 0); // no prefetch: the next row is not cached
        state.ResumeTiming();
        loadPage(loader, folder, 1);
    }
    thumbnailCounters(state, loader, folder);
}

void RowScroll_Prefetched(benchmark::State& state, const Folder& folder) {
    ip::ThumbnailLoader loader(kCell, 64LL << 20, 0, nullptr);
    for (auto _ : state) {
        state.PauseTiming();
        loader.clearCache();
        loadPage(loader, folder, 0, keys(folder, 16, 8)); // two rows ahead, as the browser asks
        loader.waitIdle();
        state.ResumeTiming();
        loadPage(loader, folder, 1, keys(folder, 20, 8));
        state.PauseTiming();
        loader.waitIdle(); // the next prefetch is not part of the step
        state.ResumeTiming();
    }
    thumbnailCounters(state, loader, folder);
}

void RowScroll_Naive(benchmark::State& state, const Folder& folder) {
    auto cells = naiveCells();
    naivePage(cells, folder, 0);
    for (auto _ : state) {
        naivePage(cells, folder, 1);
        state.PauseTiming();
        naivePage(cells, folder, 0);
        state.ResumeTiming();
    }
    state.counters["bytes_per_cell"] = double(cells[0]->picture().sizeInBytes());
}

// ---- every format: read reduced against decoded whole, and a second visit through the cache on disk

// A thumbnail cache of its own for a benchmark, emptied when asked.
struct DiskCache {
    QTemporaryDir dir;
    std::shared_ptr<const ip::ThumbnailCache> cache =
        std::make_shared<const ip::ThumbnailCache>(dir.filePath(QStringLiteral("thumbnails")));
    void clear() { QDir(cache->root()).removeRecursively(); }
};

void FirstPage_Streamed(benchmark::State& state, const Folder& folder) {
    DiskCache disk;
    ip::ThumbnailLoader loader(kCell, 64LL << 20, 0, disk.cache);
    for (auto _ : state) {
        state.PauseTiming();
        loader.clearCache();
        disk.clear();
        state.ResumeTiming();
        loadPage(loader, folder, 0);
    }
    thumbnailCounters(state, loader, folder);
}

// The cells as they were made before pictures were reduced while read: each whole picture decoded, then
// scaled to the cell, the files shared out among as many threads as the loader has workers.
void FirstPage_Whole(benchmark::State& state, const Folder& folder) {
    const int threads = std::max(1, QThread::idealThreadCount());
    for (auto _ : state) {
        std::atomic<int> next{0};
        auto work = [&] {
            for (int k; (k = next++) < 16;) {
                ip::FileBytes file;
                if (!file.open(folder.paths[k])) continue;
                const ip::Decoded decoded =
                    folder.source == ip::ThumbnailSource::PlatformBitmap
                        ? ip::bmp::decodeNative(file.bytes())
                        : ip::codecForFileName(folder.paths[k])->decode(file.bytes(), {});
                const QImage cell = ip::toCell(decoded.image, kCell);
                benchmark::DoNotOptimize(cell.constBits());
            }
        };
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t)
            pool.emplace_back(work);
        for (std::thread& t : pool)
            t.join();
    }
    state.counters["file_bytes"] = double(folder.bytes);
}

void SecondVisit(benchmark::State& state, const Folder& folder) {
    DiskCache disk;
    {
        ip::ThumbnailLoader first(kCell, 64LL << 20, 0, disk.cache);
        loadPage(first, folder, 0);
    }
    for (auto _ : state) {
        // A new window: nothing in memory, everything on disk.
        state.PauseTiming();
        auto loader = std::make_unique<ip::ThumbnailLoader>(kCell, 64LL << 20, 0, disk.cache);
        state.ResumeTiming();
        loadPage(*loader, folder, 0);
        state.PauseTiming();
        loader.reset();
        state.ResumeTiming();
    }
}

} // namespace

#define VIMAR_FORMAT_BENCHMARKS(Name, folder)                                                                \
    void Name##_FirstPage_Streamed(benchmark::State& s) {                                                    \
        FirstPage_Streamed(s, folder());                                                                     \
    }                                                                                                        \
    void Name##_FirstPage_Whole(benchmark::State& s) {                                                       \
        FirstPage_Whole(s, folder());                                                                        \
    }                                                                                                        \
    void Name##_SecondVisit(benchmark::State& s) {                                                           \
        SecondVisit(s, folder());                                                                            \
    }                                                                                                        \
    BENCHMARK(Name##_FirstPage_Streamed)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);       \
    BENCHMARK(Name##_FirstPage_Whole)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);          \
    BENCHMARK(Name##_SecondVisit)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

VIMAR_FORMAT_BENCHMARKS(Jpeg, jpegs)
VIMAR_FORMAT_BENCHMARKS(Png, pngs)
VIMAR_FORMAT_BENCHMARKS(PngInterlaced, interlacedPngs)
VIMAR_FORMAT_BENCHMARKS(Tiff, tiffs)
VIMAR_FORMAT_BENCHMARKS(Bmp, bmps)
VIMAR_FORMAT_BENCHMARKS(Gif, gifs)
VIMAR_FORMAT_BENCHMARKS(Pcx, pcxs)

// The fixture folders are made on first use, outside any timing.
// One file on one thread: what a worker pays per cell, against the whole decode of the same file.
void oneFile(benchmark::State& state, const Folder& folder, bool thumbnail) {
    for (auto _ : state) {
        if (thumbnail) {
            const ip::Thumbnail t = ip::makeThumbnail(folder.paths[0], ip::ThumbnailSource::ByName, kCell);
            benchmark::DoNotOptimize(t.image.constBits());
        } else {
            ip::MultiImageModel model;
            model.ImageReadRes = ip::lColor24;
            model.setImageName(folder.paths[0]);
            benchmark::DoNotOptimize(model.picture().constBits());
        }
    }
}
void Jpeg_OneFile_Thumbnail(benchmark::State& s) {
    oneFile(s, jpegs(), true);
}
void Jpeg_OneFile_Whole(benchmark::State& s) {
    oneFile(s, jpegs(), false);
}
void Png_OneFile_Thumbnail(benchmark::State& s) {
    oneFile(s, pngs(), true);
}
void Png_OneFile_Whole(benchmark::State& s) {
    oneFile(s, pngs(), false);
}

void Jpeg_FirstPage_Thumbnails(benchmark::State& s) {
    FirstPage_Thumbnails(s, jpegs());
}
void Jpeg_FirstPage_Naive(benchmark::State& s) {
    FirstPage_Naive(s, jpegs());
}
void Jpeg_RowScroll_Cold(benchmark::State& s) {
    RowScroll_Cold(s, jpegs());
}
void Jpeg_RowScroll_Prefetched(benchmark::State& s) {
    RowScroll_Prefetched(s, jpegs());
}
void Jpeg_RowScroll_Naive(benchmark::State& s) {
    RowScroll_Naive(s, jpegs());
}
void Png_FirstPage_Thumbnails(benchmark::State& s) {
    FirstPage_Thumbnails(s, pngs());
}
void Png_FirstPage_Naive(benchmark::State& s) {
    FirstPage_Naive(s, pngs());
}
void Png_RowScroll_Cold(benchmark::State& s) {
    RowScroll_Cold(s, pngs());
}
void Png_RowScroll_Prefetched(benchmark::State& s) {
    RowScroll_Prefetched(s, pngs());
}
void Png_RowScroll_Naive(benchmark::State& s) {
    RowScroll_Naive(s, pngs());
}

BENCHMARK(Jpeg_OneFile_Thumbnail)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(Jpeg_OneFile_Whole)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(Png_OneFile_Thumbnail)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(Png_OneFile_Whole)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(Jpeg_FirstPage_Thumbnails)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(Jpeg_FirstPage_Naive)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(Jpeg_RowScroll_Cold)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(Jpeg_RowScroll_Prefetched)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(Jpeg_RowScroll_Naive)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(Png_FirstPage_Thumbnails)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(Png_FirstPage_Naive)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(Png_RowScroll_Cold)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(Png_RowScroll_Prefetched)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(Png_RowScroll_Naive)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv); // the loader delivers through the event loop
    // Every loader here names its cache on disk; this keeps anything else away from the user's own.
    QTemporaryDir cacheHome;
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cacheHome.path()));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
