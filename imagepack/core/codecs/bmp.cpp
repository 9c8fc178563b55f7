// Windows and OS/2 bitmaps: our own reader (every header version, RLE4/RLE8, bit fields) and a writer for
// 24-bit and palette files. Everything a header says is distrusted: counts are checked in 64-bit arithmetic
// and against the file's length before they index anything.
#include "bmp_reader.h"
#include "registry.h"

#include "../colorclass.h"
#include "../colorprofile.h"
#include "../io/picturesink.h"

#include <QtEndian>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define VIMAR_BMP_SSSE3 1
#endif

namespace ip {
namespace {

enum Compression : std::uint32_t {
    kRgb = 0,
    kRle8 = 1,
    kRle4 = 2,
    kBitfields = 3,
    kJpeg = 4,
    kPng = 5,
    kAlphaBitfields = 6,
};

constexpr std::size_t kFileHeaderSize = 14;
constexpr QRgb kBlack = 0xff000000u;
// A palette never needs more than 256 entries; a header claiming more than this is not a picture.
constexpr std::uint32_t kAbsurdPaletteCount = 1u << 16;

std::uint16_t le16(const std::uint8_t* p) {
    return std::uint16_t(p[0] | p[1] << 8);
}
std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

// One colour channel of a bit-field pixel, scaled to 8 bits. Narrow channels go through a table so that
// full scale maps to 255 (a 5-bit 31 is 255, not 248); wide ones keep their top 8 bits.
struct Channel {
    std::uint32_t mask = 0;
    int shift = 0;
    int bits = 0;
    std::array<std::uint8_t, 256> table{};

    explicit Channel(std::uint32_t m = 0) : mask(m) {
        if (!mask) return;
        shift = std::countr_zero(mask);
        bits = std::bit_width(mask >> shift);
        if (bits <= 8) {
            const unsigned max = (1u << bits) - 1;
            for (unsigned v = 0; v <= max; ++v)
                table[v] = std::uint8_t((v * 255 + max / 2) / max);
        }
    }
    std::uint32_t operator()(std::uint32_t pixel) const {
        const std::uint32_t v = (pixel & mask) >> shift;
        if (bits <= 8) return table[v & 0xff];
        return (v >> (bits - 8)) & 0xff;
    }
};

// What the headers say, after every check: enough to decode the pixels without further validation.
struct Layout {
    std::int64_t width = 0;
    std::int64_t height = 0; // always positive; topDown carries the sign
    bool topDown = false;
    int bits = 0;
    std::uint32_t compression = kRgb;
    std::uint32_t masks[3] = {0, 0, 0};
    std::array<QRgb, 256> palette{}; // entries past paletteCount are black, so a stray index reads black
    int paletteCount = 0;
    std::size_t pixelOffset = 0;
    std::int64_t stride = 0;
};

QString parseHeaders(std::span<const std::uint8_t> data, Layout& L, int& fileWidth, int& fileHeight) {
    const std::size_t size = data.size();
    const std::uint8_t* d = data.data();
    if (size < kFileHeaderSize + 4 || d[0] != 'B' || d[1] != 'M') return QStringLiteral("Not a BMP file");
    const std::uint32_t offBits = le32(d + 10);
    const std::uint32_t headerSize = le32(d + 14);
    // 12: OS/2 1.x core header; 16..64: OS/2 2.x (which may be cut short) and Windows v3 (40) with the
    // Adobe mask extensions (52, 56); 108 and 124: Windows v4 and v5.
    const bool core = headerSize == 12;
    const bool windows =
        headerSize == 40 || headerSize == 52 || headerSize == 56 || headerSize == 108 || headerSize == 124;
    const bool os2v2 = !windows && headerSize >= 16 && headerSize <= 64;
    if (!core && !windows && !os2v2) return QStringLiteral("Unsupported BMP header size %1").arg(headerSize);
    if (kFileHeaderSize + headerSize > size) return QStringLiteral("BMP file is truncated in its header");
    const std::uint8_t* h = d + kFileHeaderSize;

    std::int64_t width, height;
    std::uint16_t planes;
    std::uint32_t clrUsed = 0;
    if (core) {
        width = le16(h + 4);
        height = le16(h + 6);
        planes = le16(h + 8);
        L.bits = le16(h + 10);
    } else {
        width = std::int32_t(le32(h + 4));
        height = std::int32_t(le32(h + 8));
        planes = le16(h + 12);
        L.bits = le16(h + 14);
        if (headerSize >= 20) L.compression = le32(h + 16);
        if (headerSize >= 36) clrUsed = le32(h + 32);
    }
    fileWidth = int(std::clamp<std::int64_t>(width, INT32_MIN, INT32_MAX));
    fileHeight = int(std::clamp<std::int64_t>(height < 0 ? -height : height, 0, INT32_MAX));
    if (planes != 1) return QStringLiteral("Invalid BMP file: %1 colour planes").arg(planes);
    switch (L.bits) {
    case 1:
    case 2:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32:
        break;
    default:
        return QStringLiteral("Invalid BMP file: %1 bits per pixel").arg(L.bits);
    }
    L.topDown = height < 0;
    L.width = width;
    L.height = height < 0 ? -height : height;

    std::size_t paletteStart = kFileHeaderSize + headerSize;
    if (os2v2 && L.compression == kBitfields)
        return QStringLiteral("Huffman-compressed OS/2 bitmaps are not supported");
    if (os2v2 && L.compression == kJpeg)
        return QStringLiteral("RLE24-compressed OS/2 bitmaps are not supported");
    switch (L.compression) {
    case kRgb:
        break;
    case kRle8:
    case kRle4:
        if (L.bits != (L.compression == kRle8 ? 8 : 4))
            return QStringLiteral("Invalid BMP file: RLE compression with %1 bits per pixel").arg(L.bits);
        // Run-length data is laid out from the bottom row; a top-down RLE file has no defined meaning.
        if (L.topDown) return QStringLiteral("Invalid BMP file: top-down RLE bitmap");
        break;
    case kBitfields:
    case kAlphaBitfields: {
        if (L.bits != 16 && L.bits != 32)
            return QStringLiteral("Invalid BMP file: bit fields with %1 bits per pixel").arg(L.bits);
        const std::uint8_t* m = h + 40;
        if (headerSize < 52) {
            // The v3 header keeps its masks just after itself, where a palette would otherwise start.
            const std::size_t maskBytes = L.compression == kAlphaBitfields ? 16 : 12;
            if (paletteStart + maskBytes > size)
                return QStringLiteral("BMP file is truncated in its colour masks");
            m = d + paletteStart;
            paletteStart += maskBytes;
        }
        for (int c = 0; c < 3; ++c)
            L.masks[c] = le32(m + 4 * c);
        break;
    }
    case kJpeg:
    case kPng:
        return QStringLiteral("BMP files with embedded %1 data are not supported")
            .arg(L.compression == kJpeg ? QStringLiteral("JPEG") : QStringLiteral("PNG"));
    default:
        return QStringLiteral("Unsupported BMP compression %1").arg(L.compression);
    }
    if (L.compression == kRgb && L.bits == 16) {
        L.masks[0] = 0x7c00;
        L.masks[1] = 0x03e0;
        L.masks[2] = 0x001f;
    } else if (L.compression == kRgb && L.bits == 32) {
        L.masks[0] = 0xff0000;
        L.masks[1] = 0x00ff00;
        L.masks[2] = 0x0000ff;
    }

    const std::size_t entrySize = core ? 3 : 4;
    std::size_t paletteEnd = paletteStart;
    L.palette.fill(kBlack);
    if (L.bits <= 8) {
        const std::uint32_t maxEntries = 1u << L.bits;
        if (clrUsed > kAbsurdPaletteCount)
            return QStringLiteral("Invalid BMP file: %1 palette entries").arg(clrUsed);
        std::uint32_t count = clrUsed == 0 || clrUsed > maxEntries ? maxEntries : clrUsed;
        // Old OS/2 writers store fewer entries than the depth allows; the pixel offset tells how many.
        if (offBits > paletteStart && (offBits - paletteStart) / entrySize < count)
            count = std::uint32_t((offBits - paletteStart) / entrySize);
        if (paletteStart + std::uint64_t(count) * entrySize > size)
            return QStringLiteral("BMP file is truncated in its palette");
        if (count == 0) return QStringLiteral("Invalid BMP file: palette bitmap without a palette");
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint8_t* e = d + paletteStart + i * entrySize;
            L.palette[i] = qRgb(e[2], e[1], e[0]);
        }
        L.paletteCount = int(count);
        paletteEnd = paletteStart + count * entrySize;
    }
    // An offset into the headers themselves is a writer's bug; the pixels then most likely follow the
    // palette. Any other offset is taken as it is and bounds-checked when rows are read.
    L.pixelOffset = offBits < kFileHeaderSize + headerSize ? paletteEnd : offBits;

    if (width <= 0 || height == 0)
        return QStringLiteral("Invalid BMP image size %1 x %2").arg(width).arg(height);
    if (QString error = checkDimensions(L.width, L.height); !error.isEmpty()) return error;
    L.stride = (L.width * L.bits + 31) / 32 * 4;
    return {};
}

// Where decoded rows go: the image pack's RGB32, or the platform reader's own layout (a palette file's
// indices, with its colour table).
enum class Target { Rgb32, Native };

// Row `src` of the file into `dst`: RGB32 pixels, or where the target keeps the file's palette one index a
// byte (1-bit rows stay packed, as Format_Mono holds them).
void convertRow(const Layout& L, const std::uint8_t* src, std::uint8_t* dst, Target target,
                const std::vector<QRgb>& lut16, const Channel* ch) {
    const int w = int(L.width);
    if (L.bits <= 8 && target == Target::Native) {
        if (L.bits == 1 || L.bits == 8) {
            std::memcpy(dst, src, size_t(L.bits == 1 ? (w + 7) / 8 : w));
            return;
        }
        const int perByte = 8 / L.bits;
        const unsigned mask = (1u << L.bits) - 1;
        for (int x = 0; x < w; ++x)
            dst[x] = std::uint8_t(src[x / perByte] >> (8 - L.bits * (x % perByte + 1)) & mask);
        return;
    }
    QRgb* out = reinterpret_cast<QRgb*>(dst);
    switch (L.bits) {
    case 1:
    case 2:
    case 4: {
        const int perByte = 8 / L.bits;
        const unsigned mask = (1u << L.bits) - 1;
        for (int x = 0; x < w; ++x)
            out[x] = L.palette[src[x / perByte] >> (8 - L.bits * (x % perByte + 1)) & mask];
        break;
    }
    case 8:
        for (int x = 0; x < w; ++x)
            out[x] = L.palette[src[x]];
        break;
    case 16:
        for (int x = 0; x < w; ++x)
            out[x] = lut16[le16(src + 2 * x)];
        break;
    case 24:
        for (int x = 0; x < w; ++x, src += 3)
            out[x] = kBlack | QRgb(src[2]) << 16 | QRgb(src[1]) << 8 | src[0];
        break;
    case 32:
        if (L.masks[0] == 0xff0000 && L.masks[1] == 0xff00 && L.masks[2] == 0xff) {
            for (int x = 0; x < w; ++x)
                out[x] = kBlack | le32(src + 4 * x);
        } else {
            for (int x = 0; x < w; ++x) {
                const std::uint32_t p = le32(src + 4 * x);
                out[x] = kBlack | ch[0](p) << 16 | ch[1](p) << 8 | ch[2](p);
            }
        }
        break;
    }
}

// A row of the sink to write into, as bytes, and its handing over: indices where the sink was begun with
// the file's palette, RGB32 pixels otherwise.
struct SinkRows {
    RowSink& sink;
    bool indexed;
    std::uint8_t* at(int y) const {
        return indexed ? sink.indexBuffer(y) : reinterpret_cast<std::uint8_t*>(sink.rowBuffer(y));
    }
    void hand(int y, const std::uint8_t* row) const {
        if (indexed)
            sink.indexRow(y, row);
        else
            sink.row(y, reinterpret_cast<const QRgb*>(row));
    }
};

// Uncompressed pixels. Returns false when the file ends before the last row.
bool decodeRows(std::span<const std::uint8_t> data, const Layout& L, Target target, const SinkRows& out,
                RowProgress& progress, int& rowsDone) {
    const Channel ch[3] = {Channel(L.masks[0]), Channel(L.masks[1]), Channel(L.masks[2])};
    std::vector<QRgb> lut16;
    if (L.bits == 16) {
        lut16.resize(65536);
        for (std::uint32_t p = 0; p < 65536; ++p)
            lut16[p] = kBlack | ch[0](p) << 16 | ch[1](p) << 8 | ch[2](p);
    }
    const std::int64_t available =
        L.pixelOffset < data.size() ? std::int64_t(data.size() - L.pixelOffset) / L.stride : 0;
    const int h = int(L.height);
    const int rows = int(std::min<std::int64_t>(available, h));
    for (int y = 0; y < rows; ++y) {
        const int dy = L.topDown ? y : h - 1 - y;
        std::uint8_t* row = out.at(dy);
        convertRow(L, data.data() + L.pixelOffset + std::size_t(y) * std::size_t(L.stride), row, target,
                   lut16, ch);
        out.hand(dy, row);
        rowsDone = y + 1;
        if (progress.step(y + 1)) return true;
    }
    return rows == h;
}

// RLE4 and RLE8. Runs and deltas that reach past the image are clipped; pixels the data never touches keep
// palette entry 0. Each row the data leaves is handed over, whether or not a pixel was written in it.
// Returns false when the data ends before the end-of-bitmap code or the last row.
bool decodeRle(std::span<const std::uint8_t> data, const Layout& L, const SinkRows& out,
               RowProgress& progress, int& rowsDone) {
    const std::uint8_t* d = data.data();
    const std::size_t size = data.size();
    const std::int64_t w = L.width, h = L.height;
    const bool rle8 = L.compression == kRle8;
    std::size_t p = L.pixelOffset;
    std::int64_t x = 0, y = 0;
    std::uint8_t* row = nullptr; // row y once written to, filled with entry 0 first
    const auto current = [&] {
        if (row) return row;
        row = out.at(int(h - 1 - y));
        if (out.indexed)
            std::memset(row, 0, std::size_t(w));
        else
            std::fill_n(reinterpret_cast<QRgb*>(row), w, L.palette[0]);
        return row;
    };
    const auto put = [&](std::int64_t px, unsigned index) {
        std::uint8_t* r = current();
        if (out.indexed)
            r[px] = std::uint8_t(index);
        else
            reinterpret_cast<QRgb*>(r)[px] = L.palette[index];
    };
    const auto leaveRow = [&] {
        if (y >= h) return;
        out.hand(int(h - 1 - y), current());
        row = nullptr;
    };
    const auto advanceRows = [&](std::int64_t to) {
        y = to;
        rowsDone = int(std::min(y, h));
        return progress.step(rowsDone);
    };
    while (y < h) {
        if (p + 2 > size) {
            leaveRow();
            return false;
        }
        const unsigned count = d[p], value = d[p + 1];
        p += 2;
        if (count) {
            const std::int64_t end = std::min<std::int64_t>(x + count, w);
            for (std::int64_t i = x; i < end; ++i)
                put(i, rle8 ? value : ((i - x) & 1 ? value & 15 : value >> 4));
            x += count;
        } else if (value == 0) {
            x = 0;
            leaveRow();
            if (advanceRows(y + 1)) return true;
        } else if (value == 1) {
            leaveRow();
            rowsDone = int(h);
            return true;
        } else if (value == 2) {
            if (p + 2 > size) {
                leaveRow();
                return false;
            }
            x += d[p];
            const unsigned dy = d[p + 1];
            p += 2;
            if (dy) leaveRow();
            if (dy && advanceRows(y + dy)) return true;
        } else {
            const std::size_t bytes = rle8 ? value : (value + 1) / 2;
            const bool complete = p + bytes <= size;
            const std::int64_t n = complete ? value : std::int64_t(rle8 ? size - p : (size - p) * 2);
            const std::int64_t end = std::min<std::int64_t>(x + n, w);
            for (std::int64_t i = x; i < end; ++i) {
                const std::size_t k = std::size_t(i - x);
                put(i, rle8 ? d[p + k] : (k & 1 ? d[p + k / 2] & 15 : d[p + k / 2] >> 4));
            }
            if (!complete) {
                leaveRow();
                return false;
            }
            x += value;
            p += (bytes + 1) & ~std::size_t(1); // absolute runs are padded to a 16-bit boundary
        }
    }
    return true;
}

// Rows the file does not hold (a truncated file, a cancelled load) are black, or palette entry 0 in the
// platform's layout and in a run-length file, whose untouched pixels are entry 0 anyway.
Decoded decodeAs(std::span<const std::uint8_t> data, const ProgressFn& fn, Target target, RowSink& sink) {
    Decoded result;
    Layout L;
    result.error = parseHeaders(data, L, result.fileWidth, result.fileHeight);
    if (!result.error.isEmpty()) return result;
    const bool rle = L.compression == kRle8 || L.compression == kRle4;
    const SinkRows out{sink, target == Target::Native && L.bits <= 8};
    const bool began =
        out.indexed ? sink.beginIndexed(int(L.width), int(L.height),
                                        std::span(L.palette.data(), std::size_t(L.paletteCount)),
                                        L.bits == 1 ? 1 : 8, result.error)
                    : sink.begin(int(L.width), int(L.height), rle ? L.palette[0] : kBlack, result.error);
    if (!began) return result;

    RowProgress progress(fn, L.height);
    int rowsDone = 0;
    const bool complete = rle ? decodeRle(data, L, out, progress, rowsDone)
                              : decodeRows(data, L, target, out, progress, rowsDone);
    result.cancelled = progress.cancelled();
    if (!complete && !result.cancelled)
        result.error =
            QStringLiteral("BMP file is truncated: %1 of %2 rows read").arg(rowsDone).arg(L.height);
    return result;
}

// The profile a V5 header embeds (bV5CSType PROFILE_EMBEDDED). A linked profile is a file name on the
// machine that wrote the file, never followed; sRGB and the Windows colour space are what an untagged
// picture is taken as anyway; calibrated RGB (end points and gammas) is left out, as most writers fill
// it with zeros.
QByteArray embeddedProfile(std::span<const std::uint8_t> data) {
    const std::uint8_t* d = data.data();
    if (data.size() < kFileHeaderSize + 124 || le32(d + 14) != 124) return {};
    const std::uint8_t* h = d + 14;
    if (le32(h + 56) != 0x4D424544) return {}; // 'MBED'
    const std::uint64_t at = std::uint64_t(le32(h + 112)) + 14, size = le32(h + 116);
    if (size == 0 || at > data.size() || size > data.size() - at || size > kMaxIccProfileBytes) return {};
    return QByteArray(reinterpret_cast<const char*>(d + at), qsizetype(size));
}

Decoded decode(std::span<const std::uint8_t> data, const DecodeOptions& options) {
    Decoded result = readThrough(
        options.rows, [&](RowSink& sink) { return decodeAs(data, options.progress, Target::Rgb32, sink); });
    if (!result.image.isNull() || (options.rows && result.error.isEmpty()))
        attachIccProfile(result, embeddedProfile(data));
    return result;
}

// ---- writer

void putLe16(std::uint8_t* p, std::uint32_t v) {
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
}
void putLe32(std::uint8_t* p, std::uint32_t v) {
    putLe16(p, v);
    putLe16(p + 2, v >> 16);
}

// The picture in the layout the chosen depth writes: RGB32 for 24 bits, Mono for 1 bit, Indexed8 else.
QImage prepareForDepth(const QImage& image, int& depth, bool dither) {
    const bool mono = image.format() == QImage::Format_Mono || image.format() == QImage::Format_MonoLSB;
    if (depth == 24) return toColorClass(image, 24, dither);
    if (mono || depth == 1) {
        depth = 1;
        const auto flags = dither ? Qt::DiffuseDither : Qt::ThresholdDither;
        return image.convertToFormat(QImage::Format_Mono, flags | Qt::MonoOnly);
    }
    QImage indexed = toColorClass(image, depth, dither);
    if (indexed.format() != QImage::Format_Indexed8)
        indexed = indexed.convertToFormat(QImage::Format_Indexed8, Qt::AutoColor);
    // A class conversion that could not get down to 16 colours still must not lose any: write 8 bits.
    if (indexed.colorCount() > (1 << depth)) depth = 8;
    return indexed;
}

// ---- 24-bit rows: RGB32 pixels (B, G, R, X in memory on a little-endian machine) to packed B, G, R.

// Four pixels into three words: byte stores one at a time make the save several times slower than the copy
// it essentially is. Packs pixels x to w - 1 into r, the tail one byte at a time.
void packBgrWords(const QRgb* px, std::uint8_t* r, std::int64_t x, std::int64_t w) {
    for (; x + 4 <= w; x += 4, r += 12) {
        const std::uint32_t p0 = px[x] & 0xffffff, p1 = px[x + 1] & 0xffffff, p2 = px[x + 2] & 0xffffff,
                            p3 = px[x + 3] & 0xffffff;
        // One store per word: packing them into an array first makes the compiler reload it with a wider
        // load that cannot be forwarded from the narrower stores, which stalls every iteration.
        const std::uint32_t w0 = qToLittleEndian(p0 | p1 << 24), w1 = qToLittleEndian(p1 >> 8 | p2 << 16),
                            w2 = qToLittleEndian(p2 >> 16 | p3 << 8);
        std::memcpy(r, &w0, 4);
        std::memcpy(r + 4, &w1, 4);
        std::memcpy(r + 8, &w2, 4);
    }
    for (; x < w; ++x, r += 3) {
        r[0] = std::uint8_t(px[x]);
        r[1] = std::uint8_t(px[x] >> 8);
        r[2] = std::uint8_t(px[x] >> 16);
    }
}

#if defined(VIMAR_BMP_SSSE3)
// Sixteen pixels per round with byte shuffles: even the word packing above leaves the save well behind the
// memory traffic it needs. Four 16-byte loads become exactly three 16-byte stores, so nothing is written
// past the row and its zero padding stays intact. Returns the first pixel left for the scalar tail.
__attribute__((target("ssse3"))) std::int64_t packBgrSsse3(const QRgb* px, std::uint8_t* r, std::int64_t w) {
    // Bytes 0-11 of the result are B, G, R of the four pixels; -1 clears bytes 12-15.
    const __m128i drop = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const __m128i* in = reinterpret_cast<const __m128i*>(px);
    std::int64_t x = 0;
    for (; x + 16 <= w; x += 16, r += 48) {
        // (A lambda here would not inherit the target attribute, and the intrinsics would not inline.)
        const __m128i a = _mm_shuffle_epi8(_mm_loadu_si128(in + x / 4), drop),
                      b = _mm_shuffle_epi8(_mm_loadu_si128(in + x / 4 + 1), drop),
                      c = _mm_shuffle_epi8(_mm_loadu_si128(in + x / 4 + 2), drop),
                      d = _mm_shuffle_epi8(_mm_loadu_si128(in + x / 4 + 3), drop);
        // Splice the 12-byte groups together: a+b[0..3] | b[4..11]+c[0..7] | c[8..11]+d.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(r), _mm_or_si128(a, _mm_slli_si128(b, 12)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(r + 16),
                         _mm_or_si128(_mm_srli_si128(b, 4), _mm_slli_si128(c, 8)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(r + 32),
                         _mm_or_si128(_mm_srli_si128(c, 8), _mm_slli_si128(d, 4)));
    }
    return x;
}
#endif

// Decided once per save rather than once per process, so that VIMAR_NO_SIMD (set to compare against, or to
// rule out, the vector path) takes effect in a running program and in the tests of the scalar path.
bool useSsse3() {
#if defined(VIMAR_BMP_SSSE3)
    static const bool supported = __builtin_cpu_supports("ssse3");
    return supported && !qEnvironmentVariableIsSet("VIMAR_NO_SIMD");
#else
    return false;
#endif
}

void packBgrRow(const QRgb* px, std::uint8_t* r, std::int64_t w, bool simd) {
    std::int64_t x = 0;
#if defined(VIMAR_BMP_SSSE3)
    if (simd) x = packBgrSsse3(px, r, w);
#else
    (void)simd;
#endif
    packBgrWords(px, r + 3 * x, x, w);
}

QString encode(const QImage& tagged, QIODevice& out, const EncodeOptions& options) {
    // BMP could hold a profile only in a V5 header, which this writer does not write (a V3 header is what
    // every reader takes) and which many readers that do take it ignore: the numbers are converted to
    // sRGB, the colour space every reader assumes of a BMP, so the picture looks the same everywhere.
    const QImage image = convertedToSrgb(tagged);
    if (image.isNull()) return QStringLiteral("No image to save");
    int depth = options.bits <= 1 ? 1 : options.bits <= 4 ? 4 : options.bits <= 8 ? 8 : 24;
    const QImage src = prepareForDepth(image, depth, options.dither);
    if (src.isNull()) return QStringLiteral("Not enough memory to convert the picture for saving");

    QList<QRgb> table;
    if (depth < 24) {
        table = src.colorTable();
        if (table.isEmpty()) {
            // A palette picture without a table is grey by index; Qt's monochrome default is white first.
            if (depth == 1)
                table = {qRgb(255, 255, 255), qRgb(0, 0, 0)};
            else
                for (int i = 0; i < (1 << depth); ++i)
                    table.append(qRgb(i * 255 / ((1 << depth) - 1), i * 255 / ((1 << depth) - 1),
                                      i * 255 / ((1 << depth) - 1)));
        }
        table.resize(std::min<qsizetype>(table.size(), 1 << depth));
    }
    const std::int64_t w = src.width(), h = src.height();
    const std::int64_t stride = (w * depth + 31) / 32 * 4;
    const std::int64_t headers = kFileHeaderSize + 40 + 4 * table.size();
    const std::int64_t fileSize = headers + stride * h;
    if (fileSize > INT32_MAX) return QStringLiteral("Picture too large for a BMP file");

    std::vector<std::uint8_t> head(std::size_t(headers), 0);
    std::uint8_t* p = head.data();
    p[0] = 'B';
    p[1] = 'M';
    putLe32(p + 2, std::uint32_t(fileSize));
    putLe32(p + 10, std::uint32_t(headers));
    putLe32(p + 14, 40);
    putLe32(p + 18, std::uint32_t(w));
    putLe32(p + 22, std::uint32_t(h));
    putLe16(p + 26, 1);
    putLe16(p + 28, std::uint32_t(depth));
    putLe32(p + 34, std::uint32_t(stride * h));
    putLe32(p + 38, 2835); // 72 dpi
    putLe32(p + 42, 2835);
    putLe32(p + 46, std::uint32_t(table.size()));
    for (qsizetype i = 0; i < table.size(); ++i) {
        std::uint8_t* e = p + 54 + 4 * i;
        e[0] = std::uint8_t(qBlue(table[i]));
        e[1] = std::uint8_t(qGreen(table[i]));
        e[2] = std::uint8_t(qRed(table[i]));
    }
    if (out.write(reinterpret_cast<const char*>(head.data()), qint64(head.size())) != qint64(head.size()))
        return out.errorString();

    // Rows are gathered into chunks that stay in the cache, so the device sees a few hundred large writes
    // instead of one per row. The chunk starts zeroed and no row writes past its pixels: the padding stays 0.
    constexpr std::int64_t kChunkBytes = 256 * 1024;
    const std::int64_t rowsPerChunk =
        std::clamp<std::int64_t>(kChunkBytes / std::max<std::int64_t>(stride, 1), 1, h);
    std::vector<std::uint8_t> chunk(std::size_t(rowsPerChunk * stride), 0);
    const bool simd = depth == 24 && useSsse3();
    RowProgress progress(options.progress, h);
    for (std::int64_t done = 0; done < h;) {
        const std::int64_t rows = std::min(rowsPerChunk, h - done);
        // The file is bottom-up, but within a chunk the picture is read top-down, in memory order: walking it
        // backwards row by row defeats the hardware prefetcher and made the save half again as slow.
        const std::int64_t top = h - done - rows;
        for (std::int64_t k = 0; k < rows; ++k) {
            const std::uint8_t* s = src.constScanLine(int(top + k));
            std::uint8_t* r = chunk.data() + (rows - 1 - k) * stride;
            switch (depth) {
            case 24:
                packBgrRow(reinterpret_cast<const QRgb*>(s), r, w, simd);
                break;
            case 8:
                std::memcpy(r, s, std::size_t(w));
                break;
            case 4:
                for (std::int64_t x = 0; x < w; x += 2)
                    r[x / 2] = std::uint8_t((s[x] & 15) << 4 | (x + 1 < w ? s[x + 1] & 15 : 0));
                break;
            case 1: {
                const std::size_t bytes = std::size_t((w + 7) / 8);
                std::memcpy(r, s, bytes);
                if (w % 8) // padding bits are whatever QImage left there; keep files reproducible
                    r[bytes - 1] &= std::uint8_t(0xff << (8 - w % 8));
                break;
            }
            }
            if (progress.step(done + k + 1)) return cancelledMessage();
        }
        done += rows;
        const qint64 bytes = rows * stride;
        if (out.write(reinterpret_cast<const char*>(chunk.data()), bytes) != bytes) return out.errorString();
    }
    return {};
}

} // namespace

namespace bmp {
Decoded decodeNative(std::span<const std::uint8_t> data, const ProgressFn& progress, RowSink* rows) {
    return readThrough(rows, [&](RowSink& sink) { return decodeAs(data, progress, Target::Native, sink); });
}
} // namespace bmp

const Codec kBmpCodec{".BMP", "BMP", "Windows BMP", decode, encode};
} // namespace ip
