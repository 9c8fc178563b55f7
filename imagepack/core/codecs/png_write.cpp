// PNG writer.
//
// A plain (non-interlaced) file is written here without libpng: the rows are filtered and deflated in bands
// on several threads and the bands joined into the one zlib stream PNG allows, as pigz does it. Each band is
// a deflate stream of its own made by libdeflate, whose last block is turned into one that another may follow
// and ended on a byte boundary with an empty stored block (deflate_join.h), so the bands follow one another
// byte for byte; the last ends the stream, and the Adler-32 of the whole comes from the bands' checksums.
// Any reader takes the result. The band boundaries and the level depend only on the picture, never on the
// number of threads, so the same picture always gives the same bytes.
//
// The rows are filtered as libpng does at its defaults (each row's filter chosen by libpng's rule over all
// five). libdeflate, not zlib, deflates them: on the writer's own rows of a 24-megapixel photo
// (bench_png_save, one thread) zlib's level 6 took 4.3 s for 26.6 MB, libdeflate's level 6 1.6 s for 25.4 MB.
// A band cannot reach back into the one before it, as zlib's preset dictionary allowed: a small loss, for
// bands of 4 MB instead of 1 came out at most 0.2 % smaller on four kinds of picture (bench/png_kinds.sh).
// The level is chosen for each picture on a trial band (encodePlain), so that no kind comes out larger than
// libpng would write it.
//
// Interlaced files, which the program writes only when asked, still go through libpng row by row.
#include "../colorclass.h"
#include "../colorprofile.h"
#include "../progress.h"
#include "deflate_join.h"
#include "device_writer.h"
#include "png_color.h"
#include "registry.h"

#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include <libdeflate.h>
#include <png.h>
#include <zlib.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ip {
namespace {

// --- interlaced files, through libpng ---------------------------------------------------------------------

struct WriteJob {
    const std::uint8_t* first;
    long long stride;
    int width, height;
    int bitDepth; // 8 for RGB; 8, 4 or 1 for palette files
    bool rgb32;   // rows are B,G,R,X; otherwise one index a byte (bitDepth 8 or 4) or packed bits (1)
    bool interlaced;
    png_color palette[256];
    int paletteSize;
    const QByteArray* profile; // the picture's ICC profile, empty when untagged
    void* owner;
    bool (*write)(void* owner, const std::uint8_t* data, std::size_t size);
    bool (*progress)(void* owner, long long done, long long total);
    bool writeFailed = false;
    bool cancelled = false;
    char error[256] = {};
};

extern "C" void writeError(png_structp png, png_const_charp message) {
    auto* job = static_cast<WriteJob*>(png_get_error_ptr(png));
    std::snprintf(job->error, sizeof job->error, "%s", message);
    png_longjmp(png, 1);
}

extern "C" void writeWarning(png_structp, png_const_charp) {}

extern "C" void writeToOwner(png_structp png, png_bytep data, png_size_t length) {
    auto* job = static_cast<WriteJob*>(png_get_io_ptr(png));
    if (!job->write(job->owner, data, length)) png_error(png, "Cannot write the PNG file");
}

extern "C" void flushOwner(png_structp) {}

bool writePng(WriteJob* job) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, job, writeError, writeWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    int passes = 1;

    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        std::snprintf(job->error, sizeof job->error, "Not enough memory to write the PNG file");
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, job, writeToOwner, flushOwner);
    png_set_IHDR(png, info, png_uint_32(job->width), png_uint_32(job->height), job->bitDepth,
                 job->rgb32 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_PALETTE,
                 job->interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!job->rgb32) png_set_PLTE(png, info, job->palette, job->paletteSize);
    if (!job->profile->isEmpty())
        png_set_iCCP(png, info, "ICC Profile", PNG_COMPRESSION_TYPE_BASE,
                     reinterpret_cast<png_const_bytep>(job->profile->constData()),
                     png_uint_32(job->profile->size()));
    png_write_info(png, info);
    if (job->rgb32) {
        png_set_bgr(png);
        png_set_filler(png, 0, PNG_FILLER_AFTER); // on write: drop the X byte
    } else if (job->bitDepth == 4) {
        png_set_packing(png); // one index a byte in, two a byte out
    }
    passes = png_set_interlace_handling(png);

    const long long total = (long long)job->height * passes;
    for (int pass = 0; pass < passes; ++pass)
        for (int y = 0; y < job->height; ++y) {
            png_write_row(png, job->first + job->stride * y);
            if (job->progress && job->progress(job->owner, (long long)pass * job->height + y + 1, total)) {
                job->cancelled = true;
                png_destroy_write_struct(&png, &info);
                return false;
            }
        }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

QString encodeInterlaced(const QImage& rows, int bits, const std::vector<QRgb>& palette,
                         const EncodeOptions& options, QIODevice& out) {
    RowProgress progress(options.progress, 100);
    WriteOwner owner{&out, &progress};
    WriteJob job;
    job.first = rows.constBits();
    job.stride = rows.bytesPerLine();
    job.width = rows.width();
    job.height = rows.height();
    job.bitDepth = bits == 24 ? 8 : bits;
    job.rgb32 = bits == 24;
    job.interlaced = true;
    job.paletteSize = int(palette.size());
    for (int i = 0; i < job.paletteSize; ++i)
        job.palette[i] = {png_byte(qRed(palette[i])), png_byte(qGreen(palette[i])),
                          png_byte(qBlue(palette[i]))};
    const QByteArray profile = iccProfileOf(rows);
    job.profile = &profile;
    job.owner = &owner;
    job.write = writeToDevice;
    job.progress = options.progress ? writeProgress : nullptr;
    if (writePng(&job)) return {};
    if (job.cancelled) return cancelledMessage();
    return QString::fromLocal8Bit(job.error);
}

// --- plain files, in bands ---------------------------------------------------------------------------------

// About a megabyte of rows a band: enough bands for every thread on a photo, few enough that what each band
// loses (matches cannot reach back into the band before it, and the Huffman tables restart) stays small.
constexpr std::size_t kBandBytes = std::size_t(1) << 20;
// libdeflate's levels: the lazy search for most pictures, the near-optimal one where the trial band finds the
// lazy search no better than libpng (see encodePlain).
constexpr int kLevel = 7;
constexpr int kCloserLevel = 10;
// Not a libdeflate level: zlib as libpng uses it (level 6, Z_FILTERED), each band primed with the 32 KB
// before it, for pictures where a band's loss of its history costs more than libdeflate gains.
constexpr int kZlibAsLibpng = -1;
constexpr std::size_t kWindowBytes = 32768;

enum class Layout { Bgrx, Index8, Index4, Bits1 };

struct BandResult {
    std::vector<std::uint8_t> deflated;
    uLong adler = 1;    // of the band's filtered bytes
    z_off_t length = 0; // how many filtered bytes that is
    bool done = false;
};

enum class BandOutcome { Done, Stopped, OutOfMemory };

// Everything the band workers share. Held by shared_ptr: a worker still finishing its row after a cancel
// keeps the picture and the buffers alive until it notices.
struct Bands {
    QImage picture; // the rows; an implicitly shared copy, so the caller may change its own meanwhile
    Layout layout;
    int width, height;
    std::size_t rowBytes; // a PNG row without its filter byte
    int rowsPerBand, count, level;
    int helpersWanted;
    int window; // bands claimed at most ahead of the one the caller writes next

    std::mutex mutex;
    std::condition_variable changed;
    int nextToClaim = 0;
    int written = 0;
    int helpers = 0; // started and not yet returned
    bool outOfMemory = false;
    std::vector<BandResult> results;

    std::atomic<long long> rowsDone{0}; // rows filtered, and rows deflated: out of work()
    long long work() const { return 2 * (long long)height; }
    std::atomic<bool> stop{false};

    // Under the mutex: the next band a worker may take, or -1.
    int claim() {
        while (nextToClaim < count && results[std::size_t(nextToClaim)].done)
            ++nextToClaim; // the trial's band
        if (nextToClaim >= count || nextToClaim >= written + window) return -1;
        return nextToClaim++;
    }
};

// Row y as PNG stores it, written after 3 bytes the caller keeps zero so that the left neighbours of the
// first pixel read as zero, as the filters require.
void pngRow(const Bands& b, int y, std::uint8_t* out) {
    const std::uint8_t* in = b.picture.constScanLine(y);
    switch (b.layout) {
    case Layout::Bgrx: {
        const auto* px = reinterpret_cast<const QRgb*>(in);
        for (int x = 0; x < b.width; ++x, out += 3) {
            out[0] = std::uint8_t(px[x] >> 16);
            out[1] = std::uint8_t(px[x] >> 8);
            out[2] = std::uint8_t(px[x]);
        }
        break;
    }
    case Layout::Index8:
    case Layout::Bits1: // Format_Mono rows are already packed most significant bit first, as PNG wants
        std::memcpy(out, in, b.rowBytes);
        break;
    case Layout::Index4:
        for (int x = 0; x + 1 < b.width; x += 2)
            *out++ = std::uint8_t(in[x] << 4 | (in[x + 1] & 0x0f));
        if (b.width & 1) *out = std::uint8_t(in[b.width - 1] << 4);
        break;
    }
}

inline unsigned magnitude(int residual) {
    const int v = std::int8_t(residual);
    return unsigned(v < 0 ? -v : v);
}

#if defined(__SSE2__)
// 16 residuals as signed bytes: the sum of their magnitudes, added to the two halves of `sum`.
inline __m128i addMagnitudes(__m128i sum, __m128i residuals) {
    // |r| of a signed byte is the smaller of r and -r read unsigned (-128 gives 128 either way).
    const __m128i zero = _mm_setzero_si128();
    const __m128i magnitudes = _mm_min_epu8(residuals, _mm_sub_epi8(zero, residuals));
    return _mm_add_epi64(sum, _mm_sad_epu8(magnitudes, zero));
}

inline std::uint64_t total(__m128i sum) {
    alignas(16) std::uint64_t halves[2];
    _mm_store_si128(reinterpret_cast<__m128i*>(halves), sum);
    return halves[0] + halves[1];
}

// Paeth's predictor for 8 samples widened to 16 bits.
inline __m128i paethPredictor(__m128i a, __m128i b, __m128i c) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i bc = _mm_sub_epi16(b, c), ac = _mm_sub_epi16(a, c), abc = _mm_add_epi16(bc, ac);
    const __m128i pa = _mm_max_epi16(bc, _mm_sub_epi16(zero, bc));
    const __m128i pb = _mm_max_epi16(ac, _mm_sub_epi16(zero, ac));
    const __m128i pc = _mm_max_epi16(abc, _mm_sub_epi16(zero, abc));
    // a where pa <= pb and pa <= pc; else b where pb <= pc; else c.
    const __m128i takeA =
        _mm_andnot_si128(_mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc)), _mm_set1_epi16(-1));
    const __m128i takeB = _mm_andnot_si128(_mm_cmpgt_epi16(pb, pc), _mm_set1_epi16(-1));
    const __m128i bOrC = _mm_or_si128(_mm_and_si128(takeB, b), _mm_andnot_si128(takeB, c));
    return _mm_or_si128(_mm_and_si128(takeA, a), _mm_andnot_si128(takeA, bOrC));
}
#endif

// Filters one true-colour row (`cur` and `prev` start 3 zero bytes into their buffers) into `out`: the
// filter byte, then the residuals. libpng's rule: of None, Sub, Up, Average and Paeth, the one whose
// residuals, read as signed bytes, have the smallest sum, the first of them on a tie. Leaving None and
// Average out (as this writer once did) saves a little time but costs 4-11 % on plasma and drawings.
// Sixteen bytes at a time where the processor has SSE2: the scalar loop was a tenth of the processor time of
// a photo's save (perf, beside zlib's nine tenths); this takes about 1 %.
void filterTrueColourRow(const std::uint8_t* cur, const std::uint8_t* prev, std::size_t n, std::uint8_t* out,
                         std::uint8_t* scratch) {
    std::uint8_t* const filtered[5] = {nullptr, scratch, scratch + n, scratch + 2 * n, scratch + 3 * n};
    std::uint64_t sums[5] = {};
    std::size_t i = 0;
#if defined(__SSE2__)
    {
        const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi8(1);
        __m128i vsums[5] = {zero, zero, zero, zero, zero};
        for (; i + 16 <= n; i += 16) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + i));
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + i - 3));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + i));
            const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + i - 3));
            // (a + b) >> 1: the rounded-up mean less the bit it rounded.
            const __m128i mean = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));
            const __m128i predicted =
                _mm_packus_epi16(paethPredictor(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero),
                                                _mm_unpacklo_epi8(c, zero)),
                                 paethPredictor(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero),
                                                _mm_unpackhi_epi8(c, zero)));
            const __m128i residuals[5] = {x, _mm_sub_epi8(x, a), _mm_sub_epi8(x, b), _mm_sub_epi8(x, mean),
                                          _mm_sub_epi8(x, predicted)};
            for (int f = 0; f < 5; ++f) {
                if (f > 0) _mm_storeu_si128(reinterpret_cast<__m128i*>(filtered[f] + i), residuals[f]);
                vsums[f] = addMagnitudes(vsums[f], residuals[f]);
            }
        }
        for (int f = 0; f < 5; ++f)
            sums[f] = total(vsums[f]);
    }
#endif
    for (; i < n; ++i) {
        const int x = cur[i], a = cur[i - 3], b = prev[i], c = prev[i - 3];
        const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
        const int predicted = (pa <= pb && pa <= pc) ? a : pb <= pc ? b : c;
        filtered[1][i] = std::uint8_t(x - a);
        filtered[2][i] = std::uint8_t(x - b);
        filtered[3][i] = std::uint8_t(x - ((a + b) >> 1));
        filtered[4][i] = std::uint8_t(x - predicted);
        sums[0] += magnitude(x);
        sums[1] += magnitude(x - a);
        sums[2] += magnitude(x - b);
        sums[3] += magnitude(x - ((a + b) >> 1));
        sums[4] += magnitude(x - predicted);
    }
    int best = 0;
    for (int f = 1; f < 5; ++f)
        if (sums[f] < sums[best]) best = f;
    out[0] = std::uint8_t(best);
    std::memcpy(out + 1, best == 0 ? cur : filtered[best], n);
}

// Produces filtered rows in order from row `from` on. Palette rows go unfiltered, as libpng leaves them.
class RowFilter {
public:
    RowFilter(const Bands& b, int from)
        : b_(b), y_(from), cur_(b.rowBytes + 3), prev_(b.rowBytes + 3), out_(b.rowBytes + 1) {
        if (b.layout == Layout::Bgrx) {
            scratch_.resize(4 * b.rowBytes);
            if (from > 0) pngRow(b, from - 1, prev_.data() + 3);
        }
    }
    // The next row, filter byte first; rowBytes + 1 bytes.
    const std::uint8_t* next() {
        const std::size_t n = b_.rowBytes;
        if (b_.layout != Layout::Bgrx) {
            out_[0] = 0;
            pngRow(b_, y_++, out_.data() + 1);
            return out_.data();
        }
        pngRow(b_, y_++, cur_.data() + 3);
        filterTrueColourRow(cur_.data() + 3, prev_.data() + 3, n, out_.data(), scratch_.data());
        cur_.swap(prev_);
        return out_.data();
    }

private:
    const Bands& b_;
    int y_;
    std::vector<std::uint8_t> cur_, prev_, out_, scratch_;
};

// The compressor of the calling thread for `level`, kept for the next band: its tables are a megabyte, which
// a fresh allocation would fault in again for every band.
libdeflate_compressor* compressorFor(int level) {
    struct Kept {
        libdeflate_compressor* compressor = nullptr;
        int level = -1;
        ~Kept() { libdeflate_free_compressor(compressor); }
    };
    thread_local Kept kept;
    if (kept.level != level) {
        libdeflate_free_compressor(kept.compressor);
        kept.compressor = libdeflate_alloc_compressor(level);
        kept.level = kept.compressor ? level : -1;
    }
    return kept.compressor;
}

// Band `index` (its filtered rows at `rows`) deflated by zlib as libpng deflates, primed with the filtered
// rows before it so that matches reach back across the boundary as in one stream, and ended with a sync
// flush (or the stream's end, for the last band).
bool deflateWithZlib(const Bands& b, int index, const std::uint8_t* rows, std::size_t length,
                     std::vector<std::uint8_t>& out) {
    z_stream z{};
    if (deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_FILTERED) != Z_OK) return false;
    struct End {
        z_stream* z;
        ~End() { deflateEnd(z); }
    } end{&z};
    const int first = index * b.rowsPerBand;
    const std::size_t filtered = b.rowBytes + 1;
    if (first > 0) {
        const int primeRows = int(std::min<std::size_t>(first, (kWindowBytes + filtered - 1) / filtered));
        std::vector<std::uint8_t> dictionary;
        dictionary.reserve(primeRows * filtered);
        RowFilter before(b, first - primeRows);
        for (int i = 0; i < primeRows; ++i) {
            const std::uint8_t* row = before.next();
            dictionary.insert(dictionary.end(), row, row + filtered);
        }
        const std::size_t keep = std::min(dictionary.size(), kWindowBytes);
        deflateSetDictionary(&z, dictionary.data() + dictionary.size() - keep, uInt(keep));
    }
    out.resize(deflateBound(&z, uLong(length)) + 64);
    z.next_in = const_cast<Bytef*>(rows);
    z.avail_in = uInt(length);
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    const bool last = index + 1 == b.count;
    const int rc = ::deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
    if (rc != (last ? Z_STREAM_END : Z_OK) || z.avail_in != 0) return false;
    out.resize(out.size() - z.avail_out);
    return true;
}

// Counts `rows` more done; false once the save is to stop. Each row counts twice: when it is filtered and
// when its band is deflated, which libdeflate does in one call that cannot report; so a picture of one band
// still reports as it goes, and a cancel is heard within a row while filtering.
bool report(Bands& b, long long rows, RowProgress* progress) {
    const long long done = b.rowsDone.fetch_add(rows, std::memory_order_relaxed) + rows;
    // 100 is kept for the moment the file is complete.
    if (progress && progress->step(std::min<long long>(done, b.work() - 1))) b.stop = true;
    return !b.stop.load(std::memory_order_relaxed);
}

// Filters and deflates band `index` into `result`. `progress`, given on the calling thread only, is told of
// each row filtered and of the band deflated. Each band is a deflate stream of its own, so a band needs
// nothing from the ones before but the row above its first.
BandOutcome deflateBand(Bands& b, int index, BandResult& result, RowProgress* progress, int level) try {
    const int first = index * b.rowsPerBand;
    const int last = std::min(b.height, first + b.rowsPerBand);
    const std::size_t filtered = b.rowBytes + 1;
    const std::size_t length = filtered * std::size_t(last - first);

    thread_local std::vector<std::uint8_t> rows;
    rows.resize(length);
    RowFilter filter(b, first);
    for (int y = first; y < last; ++y) {
        std::memcpy(rows.data() + filtered * std::size_t(y - first), filter.next(), filtered);
        if (!report(b, 1, progress)) return BandOutcome::Stopped;
    }

    std::vector<std::uint8_t>& out = result.deflated;
    if (level == kZlibAsLibpng) {
        if (!deflateWithZlib(b, index, rows.data(), length, out)) return BandOutcome::OutOfMemory;
    } else {
        libdeflate_compressor* compressor = compressorFor(level);
        if (!compressor) return BandOutcome::OutOfMemory;
        out.resize(libdeflate_deflate_compress_bound(compressor, length) + 5);
        std::size_t produced =
            libdeflate_deflate_compress(compressor, rows.data(), length, out.data(), out.size());
        // The last band ends the stream; every other one is made to run on into the next.
        if (produced == 0 || (index + 1 < b.count && !deflate::continueAfter(out.data(), produced)))
            return BandOutcome::OutOfMemory; // cannot happen: the bound leaves room, and the stream is whole
        out.resize(produced);
    }
    result.adler = libdeflate_adler32(1, rows.data(), length);
    result.length = z_off_t(length);

    return report(b, last - first, progress) ? BandOutcome::Done : BandOutcome::Stopped;
} catch (const std::bad_alloc&) {
    return BandOutcome::OutOfMemory;
}

// A pool thread's share: bands taken one after another until none is left within the window. It never
// waits for anything, so a pool whose threads all run savers of their own still makes progress.
void helpWith(const std::shared_ptr<Bands>& b) {
    for (;;) {
        int index;
        {
            std::lock_guard lock(b->mutex);
            index = b->stop || b->outOfMemory ? -1 : b->claim();
            if (index < 0) {
                --b->helpers;
                return;
            }
        }
        BandResult result;
        const BandOutcome outcome = deflateBand(*b, index, result, nullptr, b->level);
        {
            std::lock_guard lock(b->mutex);
            if (outcome == BandOutcome::Done) {
                b->results[index] = std::move(result);
                b->results[index].done = true;
            } else if (outcome == BandOutcome::OutOfMemory) {
                b->outOfMemory = true;
            }
        }
        b->changed.notify_all();
    }
}

class ChunkWriter {
public:
    explicit ChunkWriter(QIODevice& out) : out_(out) {}

    void begin(const char* type, std::size_t length) {
        std::uint8_t head[8];
        putBigEndian(head, std::uint32_t(length));
        std::memcpy(head + 4, type, 4);
        put(head, 8);
        crc_ = crc32(0, head + 4, 4);
    }
    void data(const void* bytes, std::size_t size) {
        put(bytes, size);
        crc_ = crc32_z(crc_, static_cast<const Bytef*>(bytes), size);
    }
    void end() {
        std::uint8_t tail[4];
        putBigEndian(tail, std::uint32_t(crc_));
        put(tail, 4);
    }
    bool failed() const { return failed_; }

    static void putBigEndian(std::uint8_t* at, std::uint32_t v) {
        at[0] = std::uint8_t(v >> 24);
        at[1] = std::uint8_t(v >> 16);
        at[2] = std::uint8_t(v >> 8);
        at[3] = std::uint8_t(v);
    }

private:
    void put(const void* bytes, std::size_t size) {
        if (!failed_ && size > 0)
            failed_ = out_.write(static_cast<const char*>(bytes), qint64(size)) != qint64(size);
    }
    QIODevice& out_;
    uLong crc_ = 0;
    bool failed_ = false;
};

QString encodePlain(const QImage& rows, int bits, const std::vector<QRgb>& palette,
                    const EncodeOptions& options, QIODevice& out) {
    static const QString kCancelled = cancelledMessage();
    static const QString kNoMemory = QStringLiteral("Not enough memory to write the PNG file");
    static const QString kCannotWrite = QStringLiteral("Cannot write the PNG file");

    auto b = std::make_shared<Bands>();
    b->picture = rows;
    b->width = rows.width();
    b->height = rows.height();
    b->layout = bits == 24  ? Layout::Bgrx
                : bits == 8 ? Layout::Index8
                : bits == 4 ? Layout::Index4
                            : Layout::Bits1;
    const std::size_t w = std::size_t(b->width);
    b->rowBytes = bits == 24 ? 3 * w : bits == 8 ? w : bits == 4 ? (w + 1) / 2 : (w + 7) / 8;
    b->rowsPerBand = int(std::clamp<std::size_t>(kBandBytes / (b->rowBytes + 1), 1, std::size_t(b->height)));
    b->count = (b->height + b->rowsPerBand - 1) / b->rowsPerBand;
    b->level = kLevel;
    // The caller deflates too, so one pool thread fewer than the pool has; a program that runs several
    // saves side by side lowers the pool's count to keep to its own share of the processors.
    b->helpersWanted =
        std::max(0, std::min(QThreadPool::globalInstance()->maxThreadCount() - 1, b->count - 1));
    b->window = 2 * (b->helpersWanted + 1);
    b->results.resize(std::size_t(b->count));

    if (b->count > 1) {
        // libdeflate's lazy search beats libpng's zlib by 2-20 % on photos, drawings and screens, but loses
        // on noise-like pictures (0.4 % on ImageMagick's plasma), where short matches cost more than the
        // literals they replace (zlib's Z_FILTERED, libpng's choice, drops them), and on narrow pictures
        // that repeat every few rows, where each band's first rows cannot reach back into the band before.
        // So the middle band is deflated both ways first, side by side when a pool thread is free, zlib's
        // band primed as in one stream: the lazy search is kept when clearly smaller (by 1 %, for the rest
        // of the picture may differ a little); else libdeflate's near-optimal search, which weighs each
        // match against its literals (0.4 % under libpng on plasma, in about twice the time), when it is no
        // larger than zlib's band; else zlib as libpng has it. The chosen way's band is kept.
        const int middle = b->count / 2;
        auto zlibBand = std::make_shared<BandResult>();
        auto zlibOutcome = std::make_shared<std::atomic<int>>(-1);
        const auto tryZlib = [b, middle, zlibBand, zlibOutcome] {
            zlibOutcome->store(int(deflateBand(*b, middle, *zlibBand, nullptr, kZlibAsLibpng)));
            zlibOutcome->notify_all();
        };
        const bool aside = QThreadPool::globalInstance()->tryStart(tryZlib);
        BandResult lazy;
        const BandOutcome outcome = deflateBand(*b, middle, lazy, nullptr, kLevel);
        if (!aside) tryZlib();
        zlibOutcome->wait(-1);
        if (outcome != BandOutcome::Done || BandOutcome(zlibOutcome->load()) != BandOutcome::Done)
            return kNoMemory;
        const double zlibSize = double(zlibBand->deflated.size());
        BandResult kept = std::move(lazy);
        if (double(kept.deflated.size()) > 0.99 * zlibSize) {
            b->level = kCloserLevel;
            if (deflateBand(*b, middle, kept, nullptr, kCloserLevel) != BandOutcome::Done) return kNoMemory;
            if (double(kept.deflated.size()) > zlibSize) {
                b->level = kZlibAsLibpng;
                kept = std::move(*zlibBand);
            }
        }
        b->results[std::size_t(middle)] = std::move(kept);
        b->results[std::size_t(middle)].done = true;
        // Each trial counted the band's rows; it is done once.
        b->rowsDone = 2LL * (std::min(b->height, (middle + 1) * b->rowsPerBand) - middle * b->rowsPerBand);
    }

    RowProgress progress(options.progress, b->work());
    const auto stopWith = [&b](const QString& message) {
        {
            std::lock_guard lock(b->mutex);
            b->stop = true;
        }
        return message;
    };

    ChunkWriter chunks(out);
    static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (out.write(reinterpret_cast<const char*>(kSignature), 8) != 8) return kCannotWrite;
    std::uint8_t ihdr[13];
    ChunkWriter::putBigEndian(ihdr, std::uint32_t(b->width));
    ChunkWriter::putBigEndian(ihdr + 4, std::uint32_t(b->height));
    ihdr[8] = std::uint8_t(bits == 24 ? 8 : bits);
    ihdr[9] = bits == 24 ? 2 : 3;       // RGB or palette
    ihdr[10] = ihdr[11] = ihdr[12] = 0; // deflate, adaptive filtering, not interlaced
    chunks.begin("IHDR", sizeof ihdr);
    chunks.data(ihdr, sizeof ihdr);
    chunks.end();
    if (const QByteArray profile = iccProfileOf(rows); !profile.isEmpty()) {
        const QByteArray iccp = png::iccpChunk(profile);
        chunks.begin("iCCP", std::size_t(iccp.size())); // before PLTE, as PNG requires
        chunks.data(reinterpret_cast<const std::uint8_t*>(iccp.constData()), std::size_t(iccp.size()));
        chunks.end();
    }
    if (bits != 24) {
        std::vector<std::uint8_t> plte;
        for (QRgb c : palette)
            plte.insert(plte.end(), {std::uint8_t(qRed(c)), std::uint8_t(qGreen(c)), std::uint8_t(qBlue(c))});
        chunks.begin("PLTE", plte.size());
        chunks.data(plte.data(), plte.size());
        chunks.end();
    }
    if (chunks.failed()) return kCannotWrite;

    // The zlib header: a 32 KB window and the level class zlib itself would declare for this level.
    const unsigned levelClass = kLevel < 2 ? 0 : kLevel < 6 ? 1 : kLevel == 6 ? 2 : 3;
    unsigned header = 0x78u << 8 | levelClass << 6;
    header += 31 - header % 31;
    const std::uint8_t zlibHeader[2] = {std::uint8_t(header >> 8), std::uint8_t(header)};
    uLong adler = adler32(0, nullptr, 0);

    for (int index = 0; index < b->count; ++index) {
        BandResult band;
        for (;;) {
            std::unique_lock lock(b->mutex);
            if (b->outOfMemory) {
                lock.unlock();
                return stopWith(kNoMemory);
            }
            if (b->results[index].done) {
                band = std::move(b->results[index]);
                b->written = index + 1;
                break;
            }
            while (b->helpers < b->helpersWanted && b->nextToClaim < b->count &&
                   b->nextToClaim < b->written + b->window) {
                ++b->helpers;
                QThreadPool::globalInstance()->start([b] { helpWith(b); });
            }
            // Rather than wait, the caller takes a band itself when one is free: a save makes progress even
            // when every pool thread is busy elsewhere.
            const int mine = b->claim();
            if (mine >= 0) {
                lock.unlock();
                BandResult result;
                const BandOutcome outcome = deflateBand(*b, mine, result, &progress, b->level);
                if (outcome == BandOutcome::Stopped) return stopWith(kCancelled);
                if (outcome == BandOutcome::OutOfMemory) return stopWith(kNoMemory);
                lock.lock();
                b->results[mine] = std::move(result);
                b->results[mine].done = true;
                continue;
            }
            b->changed.wait_for(lock, std::chrono::milliseconds(25));
            lock.unlock();
            if (progress.step(std::min<long long>(b->rowsDone, b->work() - 1))) return stopWith(kCancelled);
        }

        const bool first = index == 0, last = index + 1 == b->count;
        adler = adler32_combine(adler, band.adler, band.length);
        std::uint8_t trailer[4];
        ChunkWriter::putBigEndian(trailer, std::uint32_t(adler));
        chunks.begin("IDAT", (first ? 2 : 0) + band.deflated.size() + (last ? 4 : 0));
        if (first) chunks.data(zlibHeader, 2);
        chunks.data(band.deflated.data(), band.deflated.size());
        if (last) chunks.data(trailer, 4);
        chunks.end();
        if (chunks.failed()) return stopWith(kCannotWrite);
    }
    chunks.begin("IEND", 0);
    chunks.end();
    if (chunks.failed()) return kCannotWrite;
    if (progress.step(b->work())) return kCancelled;
    return {};
}

// The picture as the rows the writer takes for `bits` (1, 4, 8 or 24).
QImage prepareForDepth(const QImage& image, int bits, bool dither) {
    if (bits == 24) return toColorClass(image, 24, dither);
    if (bits == 1) {
        if (image.format() == QImage::Format_Mono) return image;
        return image.convertToFormat(QImage::Format_Mono, dither ? Qt::DiffuseDither : Qt::ThresholdDither);
    }
    return toColorClass(image, bits, dither); // an Indexed8 picture that fits is returned as it is
}

} // namespace

QString encodePng(const QImage& image, QIODevice& out, const EncodeOptions& options) {
    if (image.isNull()) return QStringLiteral("No image to save");
    const int bits = options.bits <= 1 ? 1 : options.bits <= 4 ? 4 : options.bits <= 8 ? 8 : 24;
    QImage rows = prepareForDepth(image, bits, options.dither);
    copyIccProfile(image, rows); // a palette made afresh carries no metadata
    const bool rgb32 = bits == 24;
    if (rows.isNull() ||
        (rgb32 ? rows.format() != QImage::Format_RGB32
               : rows.format() != (bits == 1 ? QImage::Format_Mono : QImage::Format_Indexed8)))
        return QStringLiteral("Cannot convert the picture to %1-bit colour").arg(bits);

    std::vector<QRgb> palette;
    if (!rgb32) {
        QList<QRgb> table = rows.colorTable();
        // A palette shorter than the indices used would make the file invalid; a Mono picture without a
        // table is black on white by Qt's convention.
        const int needed = bits == 1 ? 2 : 1;
        if (table.size() < needed)
            table = bits == 1 ? QList<QRgb>{0xff000000, 0xffffffff} : QList<QRgb>{0xff000000};
        palette.assign(table.begin(), table.begin() + qMin<qsizetype>(table.size(), qsizetype(1) << bits));
    }
    if (options.pngInterlaced) return encodeInterlaced(rows, bits, palette, options, out);
    return encodePlain(rows, bits, palette, options, out);
}

} // namespace ip
