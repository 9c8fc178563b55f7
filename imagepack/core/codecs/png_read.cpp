// The direct PNG reader: the whole zlib stream inflated by libdeflate in one call, then the rows unfiltered
// into the sink. libpng inflates a row at a time through zlib and copies each row twice more (into its own
// buffer, then out through its transforms); here each byte is written once by the inflater and read once by
// the unfilter, and where the sink holds the picture, the rows are made in it.
//
// Anything this reader does not take (other bit depths, grey with alpha, odd chunk orders, bad CRCs, zlib
// streams libpng would judge otherwise) is handed back to the libpng reader, so pixels, messages and
// partial pictures of broken files stay exactly libpng's.
#include "png_read.h"

#include "../io/picturesink.h"
#include "pixel_rows.h"

#include <QtEndian>
#include <cstdlib>
#include <cstring>
#include <emmintrin.h>
#include <libdeflate.h>
#include <memory>
#include <sys/mman.h>
#include <unistd.h>

namespace ip::png {
namespace {

static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "pixels are assembled as 0xffRRGGBB words");

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

constexpr std::uint32_t tag(char a, char b, char c, char d) {
    return std::uint32_t(std::uint8_t(a)) << 24 | std::uint32_t(std::uint8_t(b)) << 16 |
           std::uint32_t(std::uint8_t(c)) << 8 | std::uint8_t(d);
}

bool isLetter(std::uint8_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// What the chunk walk found: the header, the palette and transparency, and where the IDAT data lies.
struct Layout {
    std::uint32_t width = 0, height = 0;
    int colorType = 0;
    int bytesPerPixel = 0;
    int paletteSize = 0;
    std::uint8_t palette[256][3] = {};
    int transCount = -1; // palette alpha entries; -1: no tRNS
    std::uint8_t transAlpha[256] = {};
    bool hasKey = false; // grey or RGB colour key
    std::uint8_t key[3] = {};
    bool interlaced = false; // Adam7
    std::size_t idatChunks = 0;
    std::size_t idatBytes = 0;
    std::size_t firstIdat = 0; // offset of the first IDAT's data
};

// Walks the chunks; false for anything the libpng reader must judge.
bool readLayout(std::span<const std::uint8_t> data, Layout& out) {
    const std::uint8_t* p = data.data();
    const std::size_t size = data.size();
    if (size < 8 + 25 || std::memcmp(p, kSignature, 8) != 0) return false;
    std::size_t pos = 8;
    bool header = false, idatEnded = false, sawEnd = false;
    while (!sawEnd) {
        if (size - pos < 12) return false;
        const std::uint32_t length = be32(p + pos);
        if (length > 0x7fffffffu || length > size - pos - 12) return false;
        const std::uint8_t* type = p + pos + 4;
        const std::uint8_t* body = p + pos + 8;
        if (!isLetter(type[0]) || !isLetter(type[1]) || !isLetter(type[2]) || !isLetter(type[3]))
            return false;
        const std::uint32_t name = be32(type);
        const bool used = name == tag('I', 'H', 'D', 'R') || name == tag('P', 'L', 'T', 'E') ||
                          name == tag('I', 'D', 'A', 'T') || name == tag('t', 'R', 'N', 'S') ||
                          name == tag('I', 'E', 'N', 'D');
        if (!used && !(type[0] & 0x20)) return false; // a critical chunk libpng would refuse
        if (used && libdeflate_crc32(0, type, std::size_t(length) + 4) != be32(body + length)) return false;
        if (!header && name != tag('I', 'H', 'D', 'R')) return false;
        if (out.idatChunks && name != tag('I', 'D', 'A', 'T')) idatEnded = true;

        if (name == tag('I', 'H', 'D', 'R')) {
            if (header || length != 13) return false;
            header = true;
            out.width = be32(body);
            out.height = be32(body + 4);
            const int depth = body[8];
            out.colorType = body[9];
            // Eight bits a sample, deflate, the one filter method; grey with alpha is rare enough to leave
            // to libpng.
            if (depth != 8 || body[10] != 0 || body[11] != 0 || body[12] > 1) return false;
            out.interlaced = body[12] == 1;
            switch (out.colorType) {
            case 0:
            case 3:
                out.bytesPerPixel = 1;
                break;
            case 2:
                out.bytesPerPixel = 3;
                break;
            case 6:
                out.bytesPerPixel = 4;
                break;
            default:
                return false;
            }
            if (!checkDimensions(out.width, out.height).isEmpty()) return false; // libpng refuses it
        } else if (name == tag('P', 'L', 'T', 'E')) {
            // A palette in a true-colour file is only a suggestion; libpng checks it all the same.
            if (out.idatChunks || out.paletteSize || out.transCount >= 0 || out.hasKey || length == 0 ||
                length % 3 || length > 768 || out.colorType == 0)
                return false;
            out.paletteSize = int(length / 3);
            std::memcpy(out.palette, body, length);
        } else if (name == tag('t', 'R', 'N', 'S')) {
            if (out.idatChunks || out.transCount >= 0 || out.hasKey) return false;
            if (out.colorType == 3) {
                if (!out.paletteSize || length == 0 || length > std::uint32_t(out.paletteSize)) return false;
                out.transCount = int(length);
                std::memcpy(out.transAlpha, body, length);
            } else if (out.colorType == 0 || out.colorType == 2) {
                const int samples = out.colorType == 0 ? 1 : 3;
                if (length != std::uint32_t(2 * samples)) return false;
                for (int i = 0; i < samples; ++i) {
                    if (body[2 * i] != 0) return false; // beyond the bit depth: libpng's call
                    out.key[i] = body[2 * i + 1];
                }
                out.hasKey = true;
            } else {
                return false;
            }
        } else if (name == tag('I', 'D', 'A', 'T')) {
            if (idatEnded) return false;
            if (!out.idatChunks) out.firstIdat = pos + 8;
            ++out.idatChunks;
            out.idatBytes += length;
        } else if (name == tag('I', 'E', 'N', 'D')) {
            if (length != 0) return false;
            sawEnd = true;
        }
        pos += std::size_t(length) + 12;
    }
    if (!out.idatChunks || (out.colorType == 3 && !out.paletteSize)) return false;
    return true;
}

// --- unfiltering

// The bytes of one pixel of a row, added lane by lane: four 8-bit sums in one 32-bit word.
inline std::uint32_t addBytes(std::uint32_t x, std::uint32_t y) {
    return ((x & 0x7f7f7f7fu) + (y & 0x7f7f7f7fu)) ^ ((x ^ y) & 0x80808080u);
}
// floor((x + y) / 2) lane by lane.
inline std::uint32_t averageBytes(std::uint32_t x, std::uint32_t y) {
    return (x & y) + (((x ^ y) & 0xfefefefeu) >> 1);
}

// R,G,B bytes as 0x00RRGGBB.
inline std::uint32_t rgbWord(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2];
}

// The Paeth predictor lane by lane, on samples held as 16-bit lanes.
inline __m128i paethLanes(__m128i a, __m128i b, __m128i c) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i bc = _mm_sub_epi16(b, c);
    const __m128i ac = _mm_sub_epi16(a, c);
    const __m128i sum = _mm_add_epi16(bc, ac);
    const __m128i pa = _mm_max_epi16(bc, _mm_sub_epi16(zero, bc));
    const __m128i pb = _mm_max_epi16(ac, _mm_sub_epi16(zero, ac));
    const __m128i pc = _mm_max_epi16(sum, _mm_sub_epi16(zero, sum));
    // a where pa <= pb and pa <= pc; else b where pb <= pc; else c (the format's order for ties).
    const __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
    const __m128i takeC = _mm_cmpgt_epi16(pb, pc);
    const __m128i bOrC = _mm_or_si128(_mm_andnot_si128(takeC, b), _mm_and_si128(takeC, c));
    return _mm_or_si128(_mm_andnot_si128(notA, a), _mm_and_si128(notA, bOrC));
}

// The Paeth predictor on the bytes of one pixel at once, in 16-bit lanes; ties go to a, then b, then c,
// as the format prescribes.
inline std::uint32_t paethBytes(std::uint32_t a32, std::uint32_t b32, std::uint32_t c32) {
    const __m128i zero = _mm_setzero_si128();
    const auto lanes = [&](std::uint32_t v) { return _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(v)), zero); };
    return std::uint32_t(
        _mm_cvtsi128_si32(_mm_packus_epi16(paethLanes(lanes(a32), lanes(b32), lanes(c32)), zero)));
}

// The Paeth filter of an RGB row, the costliest of the five and the one most encoders choose most: each
// pixel depends on the one before it, so that pixel is carried in a register as three 16-bit lanes from
// one pixel to the next and only packed to bytes to be written out.
void rgbPaethRow(const std::uint8_t* in, const std::uint32_t* prior, std::uint32_t* out, int width) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i low = _mm_set1_epi16(0xff);
    __m128i a = zero, c = zero;
    for (int x = 0; x < width; ++x, in += 3) {
        // The prior row's filler byte lands in a lane of its own and never reaches the R, G, B lanes.
        const __m128i b = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(prior[x])), zero);
        const __m128i raw = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(rgbWord(in))), zero);
        a = _mm_and_si128(_mm_add_epi16(raw, paethLanes(a, b, c)), low);
        c = b;
        out[x] = 0xff000000u | std::uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(a, zero)));
    }
}

// Two successive RGB rows both filtered with Paeth, unfiltered together. Each pixel waits on the one to
// its left, so one row leaves the processor idle most of the time; the second row runs one pixel behind
// the first in the upper half of the same registers, where the pixels above it and above-left of it are
// the ones the first row has just made, and two pixels cost about what one did. Neither input may
// overlap an output.
void rgbPaethRowPair(const std::uint8_t* in0, const std::uint8_t* in1, const std::uint32_t* prior,
                     std::uint32_t* out0, std::uint32_t* out1, int width) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i low = _mm_set1_epi16(0xff);
    const __m128i firstRowOnly = _mm_set_epi32(0, 0, -1, -1);
    // a: the pixels to the left, [row 0 at x - 1 | row 1 at x - 2]; c: above-left, [prior at x - 1 | row 0
    // at x - 2]. Each is zero where the format has no pixel.
    __m128i a = zero, c = zero;
    for (int x = 0; x <= width; ++x) {
        const std::uint32_t above = x < width ? prior[x] : 0;
        const std::uint32_t raw0 = x < width ? rgbWord(in0 + 3 * x) : 0;
        const std::uint32_t raw1 = x > 0 ? rgbWord(in1 + 3 * (x - 1)) : 0;
        // Above: [prior at x | row 0 at x - 1], the latter being a's lower half.
        const __m128i b = _mm_unpacklo_epi64(_mm_unpacklo_epi8(_mm_cvtsi32_si128(int(above)), zero), a);
        const __m128i raw = _mm_unpacklo_epi8(
            _mm_unpacklo_epi32(_mm_cvtsi32_si128(int(raw0)), _mm_cvtsi32_si128(int(raw1))), zero);
        a = _mm_and_si128(_mm_add_epi16(raw, paethLanes(a, b, c)), low);
        if (x == 0) a = _mm_and_si128(a, firstRowOnly); // row 1 has no pixel left of its first
        c = b;
        const __m128i packed = _mm_packus_epi16(a, zero);
        if (x < width) out0[x] = 0xff000000u | std::uint32_t(_mm_cvtsi128_si32(packed));
        if (x > 0) out1[x - 1] = 0xff000000u | std::uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(packed, 4)));
    }
}

// One RGB row unfiltered and widened in one pass, the prior row read back from the picture's previous
// row (0xffRRGGBB; its filler byte is cleared before use). `in` may overlap `out` from byte 4 * width on
// (the tail layout), which every pixel reads before its own word is written.
void rgbRow(int filter, const std::uint8_t* in, const std::uint32_t* prior, std::uint32_t* out, int width) {
    constexpr std::uint32_t kOpaque = 0xff000000u, kRgb = 0x00ffffffu;
    std::uint32_t a = 0;
    switch (filter) {
    case 0:
        for (int x = 0; x < width; ++x, in += 3)
            out[x] = kOpaque | rgbWord(in);
        break;
    case 1:
        for (int x = 0; x < width; ++x, in += 3) {
            a = addBytes(rgbWord(in), a) & kRgb;
            out[x] = kOpaque | a;
        }
        break;
    case 2:
        for (int x = 0; x < width; ++x, in += 3)
            out[x] = kOpaque | addBytes(rgbWord(in), prior[x] & kRgb);
        break;
    case 3:
        for (int x = 0; x < width; ++x, in += 3) {
            a = addBytes(rgbWord(in), averageBytes(a, prior[x] & kRgb)) & kRgb;
            out[x] = kOpaque | a;
        }
        break;
    case 4:
        rgbPaethRow(in, prior, out, width);
        break;
    }
}

// A row of `bpp`-byte pixels unfiltered byte by byte from `in` into `out`, against the unfiltered prior row.
void unfilterRow(int filter, const std::uint8_t* in, const std::uint8_t* prior, std::uint8_t* out,
                 std::size_t bytes, int bpp) {
    switch (filter) {
    case 0:
        std::memcpy(out, in, bytes);
        break;
    case 1:
        for (std::size_t i = 0; i < bytes; ++i)
            out[i] = std::uint8_t(in[i] + (i >= std::size_t(bpp) ? out[i - bpp] : 0));
        break;
    case 2:
        for (std::size_t i = 0; i < bytes; ++i)
            out[i] = std::uint8_t(in[i] + prior[i]);
        break;
    case 3:
        for (std::size_t i = 0; i < bytes; ++i)
            out[i] = std::uint8_t(in[i] + ((i >= std::size_t(bpp) ? out[i - bpp] : 0) + prior[i]) / 2);
        break;
    case 4:
        if (bpp == 4) {
            // Four lanes at once, as for RGB.
            std::uint32_t a = 0, c = 0;
            for (std::size_t i = 0; i < bytes; i += 4) {
                std::uint32_t f, b;
                std::memcpy(&f, in + i, 4);
                std::memcpy(&b, prior + i, 4);
                a = addBytes(f, paethBytes(a, b, c));
                c = b;
                std::memcpy(out + i, &a, 4);
            }
            break;
        }
        for (std::size_t i = 0; i < bytes; ++i) {
            const int a = i >= std::size_t(bpp) ? out[i - bpp] : 0;
            const int b = prior[i];
            const int c = i >= std::size_t(bpp) ? prior[i - bpp] : 0;
            const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
            const int pred = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
            out[i] = std::uint8_t(in[i] + pred);
        }
        break;
    }
}

// Composites like compositeOntoWhite, for one pixel.
std::uint32_t onWhite(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
    if (a != 255) {
        const std::uint32_t w = 255 * (255 - a) + 127;
        r = (r * a + w) / 255;
        g = (g * a + w) / 255;
        b = (b * a + w) / 255;
    }
    return 0xff000000u | r << 16 | g << 8 | b;
}

struct DecompressorDeleter {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// The whole compressed stream inflated into `raw`, which it must fill exactly; false for anything libpng
// must judge (short, long, damaged or trailing data, a window the rows do not fit in).
bool inflateStream(std::span<const std::uint8_t> data, const Layout& layout, std::uint8_t* raw,
                   std::size_t rawBytes) {
    // The compressed stream in one piece: the file's own bytes when it has one IDAT.
    LargeBuffer gathered;
    const std::uint8_t* compressed = data.data() + layout.firstIdat;
    if (layout.idatChunks > 1) {
        gathered = allocateLargeBuffer(layout.idatBytes);
        if (!gathered) return false;
        std::size_t pos = layout.firstIdat - 8, filled = 0;
        for (std::size_t i = 0; i < layout.idatChunks; ++i) {
            const std::uint32_t length = be32(data.data() + pos);
            std::memcpy(gathered.get() + filled, data.data() + pos + 8, length);
            filled += length;
            pos += std::size_t(length) + 12;
        }
        compressed = gathered.get();
    }

    // The zlib header: deflate, with a window that every distance fits in. libdeflate does not check
    // distances against the declared window, so a small window is taken only where the whole image fits
    // in it (libpng writes such windows for small images); any other stream is libpng's to judge.
    if (layout.idatBytes < 2 || (compressed[0] & 0x0f) != 8 || (compressed[0] >> 4) > 7) return false;
    if ((compressed[0] >> 4) < 7 && rawBytes > (std::size_t(1) << ((compressed[0] >> 4) + 8))) return false;

    std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> inflater(libdeflate_alloc_decompressor());
    if (!inflater) return false;
    std::size_t usedIn = 0, madeOut = 0;
    return libdeflate_zlib_decompress_ex(inflater.get(), compressed, layout.idatBytes, raw, rawBytes, &usedIn,
                                         &madeOut) == LIBDEFLATE_SUCCESS &&
           usedIn == layout.idatBytes && madeOut == rawBytes;
}

// The raw rows of a reduced read, kept by each thread from one file to the next. The browser's workers read
// file after file, and a fresh buffer of the rows' size costs the kernel as long to clear as the rows take
// to unfilter (36 MB for a 12-megapixel RGB picture); between files the pages are handed back lazily
// (MADV_FREE), so the kernel takes them whenever it needs memory, and until then they cost nothing to use
// again.
class RawRows {
public:
    // A buffer of at least `bytes`; null when out of memory.
    std::uint8_t* get(std::size_t bytes) {
        if (bytes > size_) {
            buffer_.reset();
            size_ = 0;
            buffer_ = allocateLargeBuffer(bytes);
            if (buffer_) size_ = bytes;
        }
        return buffer_.get();
    }
    // The pages wholly inside the buffer, given back lazily.
    void release() {
        const std::uintptr_t page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
        const std::uintptr_t begin = (std::uintptr_t(buffer_.get()) + page - 1) / page * page;
        const std::uintptr_t end = (std::uintptr_t(buffer_.get()) + size_) / page * page;
        if (buffer_ && end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_FREE);
    }

private:
    LargeBuffer buffer_;
    std::size_t size_ = 0;
};

// 0xffRRGGBB for each grey level or palette index, transparency composited onto white.
void pixelTable(const Layout& layout, std::uint32_t (&table)[256]) {
    if (layout.colorType == 0) {
        for (std::uint32_t g = 0; g < 256; ++g)
            table[g] = 0xff000000u | g * 0x010101u;
        if (layout.hasKey) table[layout.key[0]] = 0xffffffffu; // fully transparent over white
    } else if (layout.colorType == 3) {
        for (int i = 0; i < 256; ++i) {
            const std::uint8_t* rgb = layout.palette[i];
            const std::uint32_t alpha = i < layout.transCount ? layout.transAlpha[i] : 255;
            table[i] = onWhite(rgb[0], rgb[1], rgb[2], alpha);
        }
    }
}

// An unfiltered row of grey, palette, keyed RGB or RGBA into 0xffRRGGBB; true when a palette index lies
// past the palette.
bool toPixels(const Layout& layout, const std::uint32_t (&table)[256], const std::uint8_t* row,
              std::uint32_t* out, int width) {
    switch (layout.colorType) {
    case 0:
        for (int x = 0; x < width; ++x)
            out[x] = table[row[x]];
        break;
    case 3: {
        unsigned highest = 0;
        for (int x = 0; x < width; ++x) {
            highest |= row[x] >= layout.paletteSize;
            out[x] = table[row[x]];
        }
        return highest != 0;
    }
    case 2: // with a colour key
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* p = row + 3 * x;
            out[x] = p[0] == layout.key[0] && p[1] == layout.key[1] && p[2] == layout.key[2]
                         ? 0xffffffffu
                         : 0xff000000u | rgbWord(p);
        }
        break;
    case 6:
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* p = row + 4 * x;
            out[x] = onWhite(p[0], p[1], p[2], p[3]);
        }
        break;
    }
    return false;
}

// One Adam7 pass, or the whole picture of a file that is not interlaced: the pixels at columns x0, x0 +
// xStep, ... of rows y0, y0 + yStep, ...
struct Pass {
    int x0 = 0, xStep = 1, y0 = 0, yStep = 1;
    int columns = 0, rows = 0;
    std::size_t rawBytes(int bpp) const {
        return columns && rows ? (std::size_t(columns) * bpp + 1) * std::size_t(rows) : 0;
    }
};

// The passes of `layout`'s stream in their order; returns how many.
int passesOf(const Layout& layout, Pass (&passes)[7]) {
    const int width = int(layout.width), height = int(layout.height);
    if (!layout.interlaced) {
        passes[0] = {0, 1, 0, 1, width, height};
        return 1;
    }
    static constexpr int kAdam7[7][4] = {{0, 8, 0, 8}, {4, 8, 0, 8}, {0, 4, 4, 8}, {2, 4, 0, 4},
                                         {0, 2, 2, 4}, {1, 2, 0, 2}, {0, 1, 1, 2}};
    for (int p = 0; p < 7; ++p) {
        const auto& a = kAdam7[p];
        passes[p] = {a[0],
                     a[1],
                     a[2],
                     a[3],
                     width > a[0] ? (width - a[0] + a[1] - 1) / a[1] : 0,
                     height > a[2] ? (height - a[2] + a[3] - 1) / a[3] : 0};
    }
    return 7;
}

} // namespace

bool decodeDirect(std::span<const std::uint8_t> data, const DecodeOptions& options, RowSink& sink,
                  Decoded& result) {
    Layout layout;
    if (!readLayout(data, layout)) return false;
    const int width = int(layout.width), height = int(layout.height);
    const int bpp = layout.bytesPerPixel;
    Pass passes[7];
    const int passCount = passesOf(layout, passes);
    std::size_t rawBytes = 0;
    std::int64_t rowCount = 0;
    for (int p = 0; p < passCount; ++p) {
        rawBytes += passes[p].rawBytes(bpp);
        if (passes[p].columns) rowCount += passes[p].rows;
    }

    // Begun before inflating: a sink holding the whole picture lends it to the compressed rows.
    result.fileWidth = width;
    result.fileHeight = height;
    if (!sink.begin(width, height, qRgb(255, 255, 255), result.error)) return true;
    // Rows handed over whole are written in the picture itself where the sink lends it; an interlaced file's
    // passes are scattered over many rows, so they are made in rows of the reader's own.
    std::uint32_t* const held = passCount == 1 ? sink.pictureRows() : nullptr;
    // Where the raw rows are no wider than the picture's (grey, palette, RGB), they are inflated into the
    // tail of the picture: row y of the output ends at or before raw row y + 1 begins, so turning the rows
    // into pixels from the top down never overwrites a raw byte not yet read, and no second buffer of the
    // picture's size is made (fresh memory costs as much to fault in as the decoding itself).
    const bool inTail = held && std::size_t(width) * bpp + 1 <= std::size_t(width) * 4;
    // Otherwise the thread's kept buffer. A sink that averages the rows as they come never holds the picture,
    // and its reader should not either: larger pictures stream through libpng. One holding the picture
    // already has memory of that size, and gets a buffer for the one file.
    if (!inTail && !held && rawBytes > kMaxPngInflateBytes) return false;
    thread_local RawRows rawRows;
    struct Release {
        RawRows& rows;
        ~Release() { rows.release(); }
    } release{rawRows};
    LargeBuffer oneFile;
    std::uint8_t* raw = nullptr;
    if (inTail)
        raw = reinterpret_cast<std::uint8_t*>(held) + std::size_t(width) * 4 * std::size_t(height) - rawBytes;
    else if (rawBytes <= kMaxPngInflateBytes)
        raw = rawRows.get(rawBytes);
    else
        raw = (oneFile = allocateLargeBuffer(rawBytes)).get();
    if (!raw || !inflateStream(data, layout, raw, rawBytes)) return false;

    // Inflating is the first half of the work; the rows are the second.
    RowProgress progress(options.progress, 2 * rowCount);
    if (progress.step(rowCount)) {
        result.cancelled = true;
        result.error = cancelledMessage();
        return true;
    }
    // RGB rows are unfiltered straight into pixels, the row above read back from them, two rows at once
    // where both are filtered with Paeth and neither's raw bytes lie under the rows being made (which rules
    // out the tail). Other layouts go through two unfiltered rows of bytes, this one and the one above.
    const bool rgb = layout.colorType == 2 && !layout.hasKey;
    const bool pairs = !inTail;
    const std::size_t rowBytes = std::size_t(width) * bpp;
    std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[rgb ? 0 : 2 * rowBytes]);
    // A row of zeros, the row above every pass's first; then, where the sink lends no rows, three rows of
    // pixels taken in turn: the one above and the one or two being made.
    std::unique_ptr<std::uint32_t[]> own(new std::uint32_t[std::size_t(width) * (held ? 1 : 4)]());
    const std::uint32_t* const zeros = own.get();
    std::uint32_t table[256];
    pixelTable(layout, table);

    const std::uint8_t* in = raw;
    std::int64_t done = rowCount;
    for (int p = 0; p < passCount; ++p) {
        const Pass& pass = passes[p];
        if (!pass.columns || !pass.rows) continue;
        const std::size_t passBytes = std::size_t(pass.columns) * bpp;
        const auto out = [&](int r) {
            return held ? held + std::size_t(r) * std::size_t(width)
                        : own.get() + std::size_t(r % 3 + 1) * width;
        };
        const auto above = [&](int r) -> const std::uint32_t* { return r ? out(r - 1) : zeros; };
        const auto hand = [&](int r) {
            const int y = pass.y0 + r * pass.yStep;
            if (passCount == 1)
                sink.row(y, out(r));
            else
                sink.pixels(y, pass.x0, pass.xStep, pass.columns,
                            reinterpret_cast<const std::uint8_t*>(out(r)), 4, true);
        };
        // Each pass starts against a row of zeros.
        std::uint8_t* current = bytes.get();
        std::uint8_t* prior = current + rowBytes;
        if (!rgb) std::memset(prior, 0, passBytes);
        for (int r = 0; r < pass.rows; ++r, in += passBytes + 1) {
            const int filter = in[0];
            if (filter > 4) return false; // libpng reads it again, with its own message
            if (rgb) {
                const std::uint8_t* next = in + passBytes + 1;
                if (pairs && filter == 4 && r + 1 < pass.rows && next[0] == 4) {
                    rgbPaethRowPair(in + 1, next + 1, above(r), out(r), out(r + 1), pass.columns);
                    hand(r);
                    hand(r + 1);
                    ++r, in = next, ++done;
                } else {
                    rgbRow(filter, in + 1, above(r), out(r), pass.columns);
                    hand(r);
                }
            } else {
                unfilterRow(filter, in + 1, prior, current, passBytes, bpp);
                // libpng's handling of indices past the palette is its own: it reads such a file again.
                if (toPixels(layout, table, current, out(r), pass.columns)) return false;
                std::swap(current, prior);
                hand(r);
            }
            if (progress.step(++done)) {
                result.cancelled = true;
                result.error = cancelledMessage();
                return true;
            }
        }
    }
    return true;
}

bool decodeDirect(std::span<const std::uint8_t> data, const DecodeOptions& options, Decoded& result) {
    if (options.rows) return decodeDirect(data, options, *options.rows, result);
    PictureSink picture;
    if (!decodeDirect(data, options, picture, result)) return false;
    result.image = picture.take();
    return true;
}

} // namespace ip::png
