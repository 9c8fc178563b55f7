// PCX (ZSoft PC Paintbrush) reader and writer, our own: the format is a 128-byte header, run-length
// coded scan lines of one or more planes, and for 256-colour files a palette at the end.
//
// Every header field is checked before it sizes anything: the layouts accepted are the ones real
// programs wrote (1-bit mono, 2-bit CGA, 1-bit x 2..4 planes EGA, 4-bit packed, 8-bit with the VGA
// palette, 8-bit x 3 or 4 planes true colour); others are refused with a message.
#include "../colorprofile.h"
#include "../io/picturesink.h"
#include "../quantize.h"
#include "registry.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace ip {
namespace {

const QString kCancelled = cancelledMessage();
constexpr std::size_t kHeaderSize = 128;
constexpr std::size_t kVgaPaletteSize = 769; // the 0x0C marker and 256 RGB triples

// The palette of the IBM EGA at power-on; version 3 files ("no palette information") and headers whose
// palette is all zero mean this one.
constexpr std::array<QRgb, 16> kEgaPalette = {
    0xff000000, 0xff0000aa, 0xff00aa00, 0xff00aaaa, 0xffaa0000, 0xffaa00aa, 0xffaa5500, 0xffaaaaaa,
    0xff555555, 0xff5555ff, 0xff55ff55, 0xff55ffff, 0xffff5555, 0xffff55ff, 0xffffff55, 0xffffffff,
};

unsigned le16(const std::uint8_t* p) {
    return unsigned(p[0]) | unsigned(p[1]) << 8;
}

// Run-length decoding as one stream over all scan lines: real encoders let a run cross the end of a
// plane's line or of a whole row, so the unfinished part of a run is carried to the next call.
class RleStream {
public:
    RleStream(const std::uint8_t* begin, const std::uint8_t* end, bool compressed)
        : p_(begin), end_(end), compressed_(compressed) {}

    // Fills `n` bytes; returns false when the data ran out first (the rest of `out` is zero).
    bool fill(std::uint8_t* out, std::size_t n) {
        std::size_t done = 0;
        while (done < n) {
            if (pending_ > 0) {
                const std::size_t k = std::min<std::size_t>(pending_, n - done);
                std::memset(out + done, value_, k);
                done += k;
                pending_ -= k;
                continue;
            }
            if (p_ >= end_) {
                std::memset(out + done, 0, n - done);
                return false;
            }
            const std::uint8_t c = *p_++;
            if (compressed_ && (c & 0xc0) == 0xc0) {
                if (p_ >= end_) {
                    std::memset(out + done, 0, n - done);
                    return false;
                }
                pending_ = c & 0x3f;
                value_ = *p_++;
            } else {
                out[done++] = c;
            }
        }
        return true;
    }

private:
    const std::uint8_t* p_;
    const std::uint8_t* end_;
    bool compressed_;
    std::size_t pending_ = 0;
    std::uint8_t value_ = 0;
};

enum class Layout { Indexed, Vga, TrueColor };

Decoded decodeInto(std::span<const std::uint8_t> data, const DecodeOptions& options, RowSink& sink) {
    Decoded result;
    if (data.size() < kHeaderSize || data[0] != 0x0a) {
        result.error = QStringLiteral("PCX: not a PCX file");
        return result;
    }
    const std::uint8_t* h = data.data();
    const int version = h[1];
    const int encoding = h[2];
    const int bpp = h[3];
    const unsigned xmin = le16(h + 4), ymin = le16(h + 6), xmax = le16(h + 8), ymax = le16(h + 10);
    const int planes = h[65];
    const std::size_t bytesPerLine = le16(h + 66);

    if (xmax < xmin || ymax < ymin) {
        result.error = QStringLiteral("PCX: invalid image bounds (%1,%2)-(%3,%4)")
                           .arg(xmin)
                           .arg(ymin)
                           .arg(xmax)
                           .arg(ymax);
        return result;
    }
    const int width = int(xmax - xmin + 1), height = int(ymax - ymin + 1);
    result.fileWidth = width;
    result.fileHeight = height;
    if (encoding > 1) {
        result.error = QStringLiteral("PCX: unknown encoding %1").arg(encoding);
        return result;
    }

    Layout layout;
    if (bpp == 8 && planes == 1)
        layout = Layout::Vga;
    else if (bpp == 8 && (planes == 3 || planes == 4))
        layout = Layout::TrueColor; // a fourth plane is alpha, which the picture does not keep
    else if ((bpp == 1 || bpp == 2 || bpp == 4) && planes >= 1 && bpp * planes <= 4)
        layout = Layout::Indexed;
    else {
        result.error = QStringLiteral("PCX: unsupported layout (%1 bits x %2 planes)").arg(bpp).arg(planes);
        return result;
    }
    // A line shorter than the pixels it must hold is what read overflows in other decoders came from.
    const std::size_t needed = (std::size_t(width) * std::size_t(bpp) + 7) / 8;
    if (bytesPerLine < needed) {
        result.error =
            QStringLiteral("PCX: %1 bytes per line cannot hold %2 pixels").arg(bytesPerLine).arg(width);
        return result;
    }
    if (QString e = checkDimensions(width, height); !e.isEmpty()) {
        result.error = QStringLiteral("PCX: %1").arg(e);
        return result;
    }
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
    if (std::int64_t(width) * height > kFuzzMaxPixels) {
        result.error = QStringLiteral("PCX: too large for the fuzzing build");
        return result;
    }
#endif

    // Colours.
    std::array<QRgb, 256> palette{};
    const std::uint8_t* dataEnd = data.data() + data.size();
    if (layout == Layout::Vga) {
        // The VGA palette sits 769 bytes from the end behind a 0x0C marker. Without it, a grey ramp is the
        // best guess (8-bit PCX without a palette were grey scans); with it, pixel data ends there.
        if (data.size() >= kHeaderSize + kVgaPaletteSize && data[data.size() - kVgaPaletteSize] == 0x0c) {
            const std::uint8_t* p = dataEnd - 768;
            for (int i = 0; i < 256; ++i)
                palette[std::size_t(i)] = qRgb(p[3 * i], p[3 * i + 1], p[3 * i + 2]);
            dataEnd -= kVgaPaletteSize;
        } else {
            for (int i = 0; i < 256; ++i)
                palette[std::size_t(i)] = qRgb(i, i, i);
        }
    } else if (layout == Layout::Indexed) {
        if (bpp == 1 && planes == 1) {
            // Monochrome files are black and white whatever the header palette says (that field holds
            // leftovers in many of them).
            palette[0] = qRgb(0, 0, 0);
            palette[1] = qRgb(255, 255, 255);
        } else {
            const bool headerEmpty = std::all_of(h + 16, h + 64, [](std::uint8_t b) { return b == 0; });
            if (version == 3 || headerEmpty)
                std::copy(kEgaPalette.begin(), kEgaPalette.end(), palette.begin());
            else
                for (int i = 0; i < 16; ++i)
                    palette[std::size_t(i)] = qRgb(h[16 + 3 * i], h[17 + 3 * i], h[18 + 3 * i]);
        }
    }

    RleStream stream(data.data() + kHeaderSize, dataEnd, encoding == 1);
    std::vector<std::uint8_t> line(bytesPerLine * std::size_t(planes)); // <= 65535 * 4 bytes
    // Small pictures are begun before decoding, so that even a file that fails in its first row shows
    // its size in white. Large ones are begun once a first row has decoded: a few bytes that claim 10^8
    // pixels and hold no image data cost a message, not half a gigabyte.
    bool began = false;
    auto begin = [&] { return began = sink.begin(width, height, qRgb(255, 255, 255), result.error); };
    constexpr std::int64_t kEagerPixels = std::int64_t(1) << 24;
    if (std::int64_t(width) * height <= kEagerPixels && !begin()) return result;
    RowProgress progress(options.progress, height);
    for (int y = 0; y < height; ++y) {
        if (!stream.fill(line.data(), line.size())) {
            result.error = QStringLiteral("PCX: the file ends after %1 of %2 rows").arg(y).arg(height);
            break;
        }
        if (!began && !begin()) return result;
        QRgb* dst = sink.rowBuffer(y);
        switch (layout) {
        case Layout::Vga:
            for (int x = 0; x < width; ++x)
                dst[x] = palette[line[std::size_t(x)]];
            break;
        case Layout::TrueColor: {
            const std::uint8_t* r = line.data();
            const std::uint8_t* g = r + bytesPerLine;
            const std::uint8_t* b = g + bytesPerLine;
            for (int x = 0; x < width; ++x)
                dst[x] = qRgb(r[x], g[x], b[x]);
            break;
        }
        case Layout::Indexed: {
            const int perByte = 8 / bpp;
            const unsigned mask = (1u << bpp) - 1;
            for (int x = 0; x < width; ++x) {
                const std::size_t byte = std::size_t(x / perByte);
                const int shift = 8 - bpp * (x % perByte + 1);
                unsigned index = 0;
                for (int p = 0; p < planes; ++p)
                    index |= ((line[std::size_t(p) * bytesPerLine + byte] >> shift) & mask) << (p * bpp);
                dst[x] = palette[index];
            }
            break;
        }
        }
        sink.row(y, dst);
        if (progress.step(y + 1)) {
            result.cancelled = true;
            result.error = kCancelled;
            break;
        }
    }
    return result;
}

Decoded decode(std::span<const std::uint8_t> data, const DecodeOptions& options) {
    return readThrough(options.rows, [&](RowSink& sink) { return decodeInto(data, options, sink); });
}

// ---- writing

// Appends one plane's line, run-length coded. Runs stop at the end of the line: some readers decode line
// by line and would lose a run that crosses it.
void encodeLine(const std::uint8_t* src, std::size_t n, QByteArray& out) {
    std::size_t i = 0;
    while (i < n) {
        const std::uint8_t v = src[i];
        std::size_t run = 1;
        while (i + run < n && src[i + run] == v && run < 63)
            ++run;
        if (run > 1 || (v & 0xc0) == 0xc0) out.append(char(0xc0 | run));
        out.append(char(v));
        i += run;
    }
}

QString encode(const QImage& tagged, QIODevice& out, const EncodeOptions& options) {
    // PCX has no place for a profile: the numbers are converted to sRGB, which readers assume.
    const QImage image = convertedToSrgb(tagged);
    if (image.isNull()) return QStringLiteral("No image to save");
    if (image.width() > 65535 || image.height() > 65535)
        return QStringLiteral("PCX: a picture larger than 65535 x 65535 cannot be written");
    const int w = image.width(), height = image.height();

    int bpp, planes;
    QImage src;
    ProgressFn firstHalf = [&](int p) { return options.progress ? options.progress(p / 2) : false; };
    int from = 0;
    if (options.bits >= 24) {
        bpp = 8, planes = 3;
        src = image.convertToFormat(QImage::Format_RGB32);
    } else if (options.bits >= 4) {
        const int maxColors = options.bits >= 8 ? 256 : 16;
        bpp = options.bits >= 8 ? 8 : 1;
        planes = options.bits >= 8 ? 1 : 4;
        if (image.format() == QImage::Format_Indexed8 && image.colorCount() <= maxColors) {
            src = image;
        } else {
            src = quantize(image, maxColors, options.dither, firstHalf);
            from = 50;
        }
    } else {
        bpp = 1, planes = 1;
        if (image.format() == QImage::Format_Mono || image.format() == QImage::Format_MonoLSB) {
            src = image.convertToFormat(QImage::Format_Mono);
        } else {
            const auto flags = options.dither ? Qt::DiffuseDither : Qt::ThresholdDither;
            src = image.convertToFormat(QImage::Format_RGB32).convertToFormat(QImage::Format_Mono, flags);
        }
    }
    if (src.isNull()) return kCancelled;

    const std::size_t bytesPerLine = ((std::size_t(w) * std::size_t(bpp) + 7) / 8 + 1) & ~std::size_t(1);
    std::array<std::uint8_t, kHeaderSize> header{};
    header[0] = 0x0a;
    header[1] = 5;
    header[2] = 1;
    header[3] = std::uint8_t(bpp);
    header[8] = std::uint8_t((w - 1) & 0xff), header[9] = std::uint8_t((w - 1) >> 8);
    header[10] = std::uint8_t((height - 1) & 0xff), header[11] = std::uint8_t((height - 1) >> 8);
    header[12] = 72, header[14] = 72;
    header[65] = std::uint8_t(planes);
    header[66] = std::uint8_t(bytesPerLine & 0xff), header[67] = std::uint8_t(bytesPerLine >> 8);
    header[68] = 1; // colour
    const QList<QRgb> table = src.format() == QImage::Format_Indexed8 ? src.colorTable() : QList<QRgb>{};
    if (bpp == 1 && planes == 4) {
        for (int i = 0; i < 16; ++i) {
            const QRgb c = i < table.size() ? table[i] : qRgb(0, 0, 0);
            header[std::size_t(16 + 3 * i)] = std::uint8_t(qRed(c));
            header[std::size_t(17 + 3 * i)] = std::uint8_t(qGreen(c));
            header[std::size_t(18 + 3 * i)] = std::uint8_t(qBlue(c));
        }
    } else if (bpp == 1) {
        std::memset(header.data() + 19, 0xff, 3); // entry 1 white, for readers that take the header palette
    }
    if (out.write(reinterpret_cast<const char*>(header.data()), kHeaderSize) != qint64(kHeaderSize))
        return out.errorString();

    // Monochrome: which colour-table index is the white one.
    std::uint8_t whiteBit = 1;
    if (src.format() == QImage::Format_Mono && src.colorCount() >= 2)
        whiteBit = qGray(src.color(1)) >= qGray(src.color(0)) ? 1 : 0;

    std::vector<std::uint8_t> planeLine(bytesPerLine);
    QByteArray encoded;
    RowProgress progress(options.progress, height, from, 100);
    for (int y = 0; y < height; ++y) {
        encoded.clear();
        const std::uint8_t* row = src.constScanLine(y);
        for (int p = 0; p < planes; ++p) {
            std::fill(planeLine.begin(), planeLine.end(), 0);
            if (bpp == 8 && planes == 3) {
                const auto* px = reinterpret_cast<const QRgb*>(row);
                const int shift = 16 - 8 * p; // red, green, blue
                for (int x = 0; x < w; ++x)
                    planeLine[std::size_t(x)] = std::uint8_t(px[x] >> shift);
            } else if (bpp == 8) {
                std::memcpy(planeLine.data(), row, std::size_t(w));
            } else if (planes == 4) {
                for (int x = 0; x < w; ++x)
                    if ((row[x] >> p) & 1) planeLine[std::size_t(x / 8)] |= std::uint8_t(0x80 >> (x % 8));
            } else {
                const std::size_t n = (std::size_t(w) + 7) / 8;
                for (std::size_t i = 0; i < n; ++i)
                    planeLine[i] = whiteBit ? row[i] : std::uint8_t(~row[i]);
                if (w % 8) // bits past the last pixel stay 0
                    planeLine[n - 1] &= std::uint8_t(0xff00 >> (w % 8));
            }
            encodeLine(planeLine.data(), bytesPerLine, encoded);
        }
        if (out.write(encoded) != encoded.size()) return out.errorString();
        if (progress.step(y + 1)) return kCancelled;
    }
    if (bpp == 8 && planes == 1) {
        QByteArray pal(int(kVgaPaletteSize), '\0');
        pal[0] = 0x0c;
        for (int i = 0; i < 256 && i < table.size(); ++i) {
            pal[1 + 3 * i] = char(qRed(table[i]));
            pal[2 + 3 * i] = char(qGreen(table[i]));
            pal[3 + 3 * i] = char(qBlue(table[i]));
        }
        if (out.write(pal) != pal.size()) return out.errorString();
    }
    return {};
}

} // namespace
const Codec kPcxCodec{".PCX", "PCX", "PC Paintbrush", decode, encode};
} // namespace ip
