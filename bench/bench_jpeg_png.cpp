// The JPEG and PNG codecs against the bare libraries they sit on, on one 24-megapixel photo-like picture.
// Each pair runs side by side in one program so their ratio is read from one run:
//   JpegDecode_Vimar         vs JpegDecode_Libjpeg/3   (jpeg_read_scanlines to packed RGB)
//   PngDecode_Vimar          vs PngDecode_Libpng       (png_read_row loop, no transforms)
//                            vs PngDecode_Spng         (libspng's whole-image decode to RGB8)
//   PngDecode_VimarLibpng    the same file through Vimar's libpng reader, which damaged and rare files take
// The PNG is written by libpng itself at zlib level 6 with its default adaptive filters, as most tools
// write them, so the file does not change with Vimar's own writer.
//   JpegEncodeQ25_Vimar      vs JpegEncodeQ25_Libjpeg  (same settings: optimised Huffman tables, BGRX in)
//   JpegDecode_VimarProgress vs JpegDecode_Vimar       (cost of progress reporting)
// Run:
//   bench_jpeg_png --benchmark_min_time=2 --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
// The references decode into buffers made once, so they time the decoding alone; Vimar's codecs make a
// fresh picture each time, as an open does. On a virtual machine, faulting in fresh memory can cost more
// than decoding into it (see reference_codecs.h).
#include "core/io/codec.h"
#include "photo_like.h"
#include "reference_codecs.h"

#include "core/codecs/png_read.h"
#include <QBuffer>
#include <benchmark/benchmark.h>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <jpeglib.h>
#include <memory>
#include <png.h>
#include <spng.h>
#include <vector>

namespace {

const ip::Codec& jpegCodec() {
    return *ip::codecForExtension(u".JPG");
}
const ip::Codec& pngCodec() {
    return *ip::codecForExtension(u".PNG");
}

const QImage& picture() {
    static const QImage image = bench::photoLike(6000, 4000);
    return image;
}

QByteArray encoded(const ip::Codec& codec, int quality) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    ip::EncodeOptions options;
    options.jpegQuality = quality;
    const QString error = codec.encode(picture(), buffer, options);
    if (!error.isEmpty()) std::fprintf(stderr, "encode failed: %s\n", qPrintable(error));
    return bytes;
}

const QByteArray& jpegQ90() {
    static const QByteArray bytes = encoded(jpegCodec(), 90);
    return bytes;
}

void appendToBytes(png_structp png, png_bytep data, png_size_t length) {
    static_cast<QByteArray*>(png_get_io_ptr(png))
        ->append(reinterpret_cast<const char*>(data), qsizetype(length));
}

QByteArray libpngLevel6(const QImage& image) {
    QByteArray bytes;
    if (!bench::libpngWrite(image, appendToBytes, &bytes)) {
        std::fprintf(stderr, "PNG encode failed\n");
        return {};
    }
    return bytes;
}

const QByteArray& pngFile() {
    static const QByteArray bytes = libpngLevel6(picture());
    return bytes;
}

std::span<const std::uint8_t> span(const QByteArray& bytes) {
    return {reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size())};
}

void setPixels(benchmark::State& state) {
    state.SetItemsProcessed(state.iterations() * std::int64_t(picture().width()) * picture().height());
}

// --- JPEG decode
// --------------------------------------------------------------------------------------------

void JpegDecode_Vimar(benchmark::State& state) {
    for (auto _ : state) {
        ip::Decoded decoded = jpegCodec().decode(span(jpegQ90()), {});
        benchmark::DoNotOptimize(decoded.image.constBits());
    }
    setPixels(state);
}

void JpegDecode_VimarProgress(benchmark::State& state) {
    ip::DecodeOptions options;
    int calls = 0;
    options.progress = [&calls](int) {
        ++calls;
        return false;
    };
    for (auto _ : state) {
        ip::Decoded decoded = jpegCodec().decode(span(jpegQ90()), options);
        benchmark::DoNotOptimize(decoded.image.constBits());
    }
    state.counters["callbacks"] = benchmark::Counter(calls, benchmark::Counter::kAvgIterations);
    setPixels(state);
}

// `pixelSize` 3 is the plain RGB decode the comparison is against; 4 (BGRA, what the picture holds) shows how
// much of any gap is only the wider output.
void JpegDecode_Libjpeg(benchmark::State& state) {
    const bool wide = state.range(0) == 4;
    const QByteArray& bytes = jpegQ90();
    std::vector<unsigned char> pixels(std::size_t(6000) * (wide ? 4 : 3) * 4000, 0); // photo()'s size
    for (auto _ : state) {
        bench::libjpegDecode(bytes, wide, pixels.data());
        benchmark::DoNotOptimize(pixels.data());
    }
    setPixels(state);
}

// --- PNG decode
// ---------------------------------------------------------------------------------------------

struct MemoryReader {
    const QByteArray* bytes;
    qsizetype pos;
};

void readMemory(png_structp png, png_bytep out, png_size_t length) {
    auto* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
    if (qsizetype(length) > reader->bytes->size() - reader->pos) png_error(png, "short file");
    std::memcpy(out, reader->bytes->constData() + reader->pos, length);
    reader->pos += qsizetype(length);
}

void PngDecode_Vimar(benchmark::State& state) {
    for (auto _ : state) {
        ip::Decoded decoded = pngCodec().decode(span(pngFile()), {});
        benchmark::DoNotOptimize(decoded.image.constBits());
    }
    setPixels(state);
}

void PngDecode_VimarLibpng(benchmark::State& state) {
    for (auto _ : state) {
        ip::Decoded decoded = ip::png::decodeWithLibpng(span(pngFile()), {});
        benchmark::DoNotOptimize(decoded.image.constBits());
    }
    setPixels(state);
}

void PngDecode_Spng(benchmark::State& state) {
    const QByteArray& bytes = pngFile();
    // Made once, as the JPEG reference's buffer is (reference_codecs.h).
    std::vector<unsigned char> pixels(std::size_t(6000) * 3 * 4000, 0);
    for (auto _ : state) {
        spng_ctx* ctx = spng_ctx_new(0);
        spng_set_png_buffer(ctx, bytes.constData(), std::size_t(bytes.size()));
        std::size_t size = 0;
        spng_decoded_image_size(ctx, SPNG_FMT_RGB8, &size);
        if (size > pixels.size()) {
            spng_ctx_free(ctx);
            state.SkipWithError("unexpected picture size");
            break;
        }
        const int error = spng_decode_image(ctx, pixels.data(), size, SPNG_FMT_RGB8, 0);
        spng_ctx_free(ctx);
        if (error) {
            state.SkipWithError(spng_strerror(error));
            break;
        }
        benchmark::DoNotOptimize(pixels.data());
    }
    setPixels(state);
}

void PngDecode_Libpng(benchmark::State& state) {
    // Made once, as the JPEG reference's buffer is (reference_codecs.h).
    std::vector<unsigned char> pixels(std::size_t(6000) * 3 * 4000, 0);
    for (auto _ : state) {
        MemoryReader reader{&pngFile(), 0};
        png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        if (setjmp(png_jmpbuf(png))) {
            state.SkipWithError("libpng failed");
            break;
        }
        png_set_read_fn(png, &reader, readMemory);
        png_read_info(png, info);
        png_read_update_info(png, info);
        const std::size_t stride = png_get_rowbytes(png, info);
        const png_uint_32 height = png_get_image_height(png, info);
        if (stride * height > pixels.size()) {
            png_destroy_read_struct(&png, &info, nullptr);
            state.SkipWithError("unexpected picture size");
            break;
        }
        for (png_uint_32 y = 0; y < height; ++y)
            png_read_row(png, pixels.data() + stride * y, nullptr);
        png_read_end(png, nullptr);
        png_destroy_read_struct(&png, &info, nullptr);
        benchmark::DoNotOptimize(pixels.data());
    }
    setPixels(state);
}

// --- JPEG encode
// --------------------------------------------------------------------------------------------

void JpegEncodeQ25_Vimar(benchmark::State& state) {
    ip::EncodeOptions options;
    options.jpegQuality = 25;
    for (auto _ : state) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        const QString error = jpegCodec().encode(picture(), buffer, options);
        benchmark::DoNotOptimize(bytes.constData());
        if (!error.isEmpty()) state.SkipWithError("encode failed");
    }
    setPixels(state);
}

void JpegEncodeQ25_Libjpeg(benchmark::State& state) {
    const QImage& image = picture();
    for (auto _ : state) {
        jpeg_compress_struct cinfo;
        jpeg_error_mgr err;
        cinfo.err = jpeg_std_error(&err);
        jpeg_create_compress(&cinfo);
        unsigned char* out = nullptr;
        unsigned long size = 0;
        jpeg_mem_dest(&cinfo, &out, &size);
        cinfo.image_width = JDIMENSION(image.width());
        cinfo.image_height = JDIMENSION(image.height());
        cinfo.input_components = 4;
        cinfo.in_color_space = JCS_EXT_BGRX;
        jpeg_set_defaults(&cinfo);
        jpeg_set_quality(&cinfo, 25, TRUE);
        cinfo.optimize_coding = TRUE;
        jpeg_start_compress(&cinfo, TRUE);
        while (cinfo.next_scanline < cinfo.image_height) {
            JSAMPROW row = const_cast<JSAMPROW>(image.constScanLine(int(cinfo.next_scanline)));
            jpeg_write_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_compress(&cinfo);
        jpeg_destroy_compress(&cinfo);
        benchmark::DoNotOptimize(out);
        std::free(out);
    }
    setPixels(state);
}

// Pairs next to each other; the encoded files are made before the first timing. CPU time, not wall time: the
// build machines are shared, and a codec's cost is its own CPU time.
BENCHMARK(JpegDecode_Libjpeg)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(JpegDecode_Vimar)->Unit(benchmark::kMillisecond);
BENCHMARK(JpegDecode_VimarProgress)->Unit(benchmark::kMillisecond);
BENCHMARK(PngDecode_Libpng)->Unit(benchmark::kMillisecond);
BENCHMARK(PngDecode_Spng)->Unit(benchmark::kMillisecond);
BENCHMARK(PngDecode_Vimar)->Unit(benchmark::kMillisecond);
BENCHMARK(PngDecode_VimarLibpng)->Unit(benchmark::kMillisecond);
BENCHMARK(JpegEncodeQ25_Libjpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(JpegEncodeQ25_Vimar)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    std::fprintf(stderr, "picture 6000x4000: JPEG q90 %lld bytes, PNG %lld bytes\n",
                 (long long)jpegQ90().size(), (long long)pngFile().size());
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
