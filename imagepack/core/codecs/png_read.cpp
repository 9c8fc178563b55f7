// The direct PNG reader: the whole zlib stream inflated by libdeflate in one call, then the rows unfiltered
// straight into the picture. libpng inflates a row at a time through zlib and copies each row twice more
// (into its own buffer, then out through its transforms); here each byte is written once by the inflater
// and read once by the unfilter.
//
// Where the raw rows are no wider than the picture's (grey, palette, RGB), they are inflated into the tail
// of the picture itself: row y of the output ends at or before raw row y + 1 begins, so turning the rows
// into pixels from the top down never overwrites a raw byte not yet read, and no second buffer of the
// picture's size is ever made (fresh memory costs as much to fault in as the decoding itself).
//
// Anything this reader does not take (other bit depths, interlacing, grey with alpha, odd chunk orders,
// bad CRCs, zlib streams libpng would judge otherwise) is handed back untouched to the libpng reader, so
// pixels, messages and partial pictures of broken files stay exactly libpng's.
#include "png_read.h"

#include "pixel_rows.h"

#include <QtEndian>
#include <cstdlib>
#include <cstring>
#include <emmintrin.h>
#include <libdeflate.h>
#include <memory>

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
            // Eight bits a sample, deflate, the one filter method, no interlacing; grey with alpha is rare
            // enough to leave to libpng.
            if (depth != 8 || body[10] != 0 || body[11] != 0 || body[12] != 0) return false;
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

// The Paeth predictor on the bytes of one pixel at once, in 16-bit lanes; ties go to a, then b, then c,
// as the format prescribes.
inline std::uint32_t paethBytes(std::uint32_t a32, std::uint32_t b32, std::uint32_t c32) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i a = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(a32)), zero);
    const __m128i b = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(b32)), zero);
    const __m128i c = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(c32)), zero);
    const __m128i bc = _mm_sub_epi16(b, c);
    const __m128i ac = _mm_sub_epi16(a, c);
    const __m128i pa = _mm_max_epi16(bc, _mm_sub_epi16(zero, bc));
    const __m128i pb = _mm_max_epi16(ac, _mm_sub_epi16(zero, ac));
    const __m128i sum = _mm_add_epi16(bc, ac);
    const __m128i pc = _mm_max_epi16(sum, _mm_sub_epi16(zero, sum));
    // a where pa <= pb and pa <= pc; else b where pb <= pc; else c.
    const __m128i takeA =
        _mm_andnot_si128(_mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc)), _mm_set1_epi16(-1));
    const __m128i takeB = _mm_andnot_si128(_mm_cmpgt_epi16(pb, pc), _mm_set1_epi16(-1));
    const __m128i bOrC = _mm_or_si128(_mm_and_si128(takeB, b), _mm_andnot_si128(takeB, c));
    const __m128i pred = _mm_or_si128(_mm_and_si128(takeA, a), _mm_andnot_si128(takeA, bOrC));
    return std::uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(pred, zero)));
}

// One RGB row unfiltered and widened in one pass, the prior row read back from the picture's previous
// row (0xffRRGGBB; its filler byte is cleared before use). `in` may overlap `out` from byte 4 * width on
// (the tail layout), which every pixel reads before its own word is written.
void rgbRow(int filter, const std::uint8_t* in, const std::uint32_t* prior, std::uint32_t* out, int width) {
    constexpr std::uint32_t kOpaque = 0xff000000u, kRgb = 0x00ffffffu;
    std::uint32_t a = 0, c = 0;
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
        for (int x = 0; x < width; ++x, in += 3) {
            const std::uint32_t b = prior[x] & kRgb;
            a = addBytes(rgbWord(in), paethBytes(a, b, c)) & kRgb;
            c = b;
            out[x] = kOpaque | a;
        }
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

} // namespace

bool decodeDirect(std::span<const std::uint8_t> data, const DecodeOptions& options, Decoded& result) {
    Layout layout;
    if (!readLayout(data, layout)) return false;
    const int width = int(layout.width), height = int(layout.height);
    const int bpp = layout.bytesPerPixel;
    const std::size_t rowBytes = std::size_t(width) * bpp;
    const std::size_t rawStride = rowBytes + 1;
    const std::size_t rawBytes = rawStride * std::size_t(height);
    QString refusal;
    QImage image = allocatePicture(width, height, QImage::Format_RGB32, refusal);
    if (image.isNull()) return false; // libpng's path refuses it with the same message
    const std::size_t stride = std::size_t(image.bytesPerLine());
    std::uint8_t* const first = image.bits();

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

    const bool inTail = rawStride <= stride;
    LargeBuffer separate;
    std::uint8_t* raw;
    if (inTail) {
        raw = first + stride * std::size_t(height) - rawBytes;
    } else {
        separate = allocateLargeBuffer(rawBytes);
        if (!separate) return false;
        raw = separate.get();
    }
    std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> inflater(libdeflate_alloc_decompressor());
    if (!inflater) return false;
    std::size_t usedIn = 0, madeOut = 0;
    if (libdeflate_zlib_decompress_ex(inflater.get(), compressed, layout.idatBytes, raw, rawBytes, &usedIn,
                                      &madeOut) != LIBDEFLATE_SUCCESS ||
        usedIn != layout.idatBytes || madeOut != rawBytes)
        return false; // short, long, damaged or trailing data: libpng's messages and partial pictures
    gathered.reset();
    inflater.reset();

    // Inflating is the first half of the work; the rows are the second.
    RowProgress progress(options.progress, 2LL * height);
    const auto fillWhite = [&](int fromRow) {
        for (int y = fromRow; y < height; ++y)
            std::memset(first + stride * y, 0xff, std::size_t(width) * 4);
    };
    result.fileWidth = width;
    result.fileHeight = height;
    if (progress.step(height)) {
        fillWhite(0);
        result.image = image;
        result.cancelled = true;
        result.error = cancelledMessage();
        return true;
    }

    // Unfiltered rows for the layouts converted from a row of their own; the prior row starts as zeros.
    std::unique_ptr<std::uint8_t[]> rows;
    std::uint8_t* current = nullptr;
    std::uint8_t* prior = nullptr;
    if (layout.colorType != 2 || layout.hasKey) {
        rows.reset(new std::uint8_t[2 * rowBytes]());
        current = rows.get();
        prior = rows.get() + rowBytes;
    }
    std::uint32_t table[256];
    bool beyondPalette = false;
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
    std::unique_ptr<std::uint32_t[]> zeroRow;
    if (layout.colorType == 2 && !layout.hasKey) zeroRow.reset(new std::uint32_t[std::size_t(width)]());

    for (int y = 0; y < height; ++y) {
        const std::uint8_t* in = raw + rawStride * std::size_t(y);
        int filter = in[0];
        ++in;
        if (filter > 4) {
            // libpng stops at the same row with its own message.
            return false;
        }
        auto* out = reinterpret_cast<std::uint32_t*>(first + stride * std::size_t(y));
        if (!current) {
            const std::uint32_t* above =
                y ? reinterpret_cast<const std::uint32_t*>(first + stride * std::size_t(y - 1))
                  : zeroRow.get();
            rgbRow(filter, in, above, out, width);
        } else {
            unfilterRow(filter, in, prior, current, rowBytes, bpp);
            switch (layout.colorType) {
            case 0:
                for (int x = 0; x < width; ++x)
                    out[x] = table[current[x]];
                break;
            case 3: {
                unsigned highest = 0;
                for (int x = 0; x < width; ++x) {
                    highest |= current[x] >= layout.paletteSize;
                    out[x] = table[current[x]];
                }
                beyondPalette |= highest != 0;
                break;
            }
            case 2: // with a colour key
                for (int x = 0; x < width; ++x) {
                    const std::uint8_t* p = current + 3 * x;
                    out[x] = p[0] == layout.key[0] && p[1] == layout.key[1] && p[2] == layout.key[2]
                                 ? 0xffffffffu
                                 : 0xff000000u | rgbWord(p);
                }
                break;
            case 6:
                for (int x = 0; x < width; ++x) {
                    const std::uint8_t* p = current + 4 * x;
                    out[x] = onWhite(p[0], p[1], p[2], p[3]);
                }
                break;
            }
            std::swap(current, prior);
        }
        if (progress.step(std::int64_t(height) + y + 1)) {
            fillWhite(y + 1);
            result.image = image;
            result.cancelled = true;
            result.error = cancelledMessage();
            return true;
        }
    }
    // libpng's handling of indices past the palette is its own; such files are rare enough to read twice.
    if (beyondPalette) return false;
    result.image = std::move(image);
    return true;
}

} // namespace ip::png
