// Small BMP files made in the tests, each header field settable, so a fixture can carry exactly the fault
// a test is about.
#pragma once

#include "core/codecs/registry.h"
#include "core/io/codec.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <cstdint>
#include <vector>

namespace fixtures {

struct BmpSpec {
    std::uint32_t headerSize = 40;
    std::int32_t width = 1;
    std::int32_t height = 1;
    std::uint16_t planes = 1;
    std::uint16_t bits = 24;
    std::uint32_t compression = 0;
    std::uint32_t clrUsed = 0;
    std::vector<QRgb> palette;        // written as 4-byte entries (3-byte for a 12-byte header)
    std::vector<std::uint32_t> masks; // written after a 40-byte header, or inside a longer one
    std::vector<std::uint8_t> pixels; // the pixel data exactly as stored
    std::int64_t offBits = -1;        // -1: just after the palette
};

inline void put16(QByteArray& b, qsizetype at, std::uint32_t v) {
    b[at] = char(v & 0xff);
    b[at + 1] = char(v >> 8 & 0xff);
}
inline void put32(QByteArray& b, qsizetype at, std::uint32_t v) {
    put16(b, at, v & 0xffff);
    put16(b, at + 2, v >> 16);
}

inline QByteArray makeBmp(const BmpSpec& s) {
    const bool core = s.headerSize == 12;
    // A hostile header size is only a number in the file; the bytes behind it need not exist.
    QByteArray b(14 + qsizetype(s.headerSize > 124 ? 40 : s.headerSize), '\0');
    b[0] = 'B';
    b[1] = 'M';
    put32(b, 14, s.headerSize);
    if (core) {
        put16(b, 18, std::uint32_t(s.width));
        put16(b, 20, std::uint32_t(s.height));
        put16(b, 22, s.planes);
        put16(b, 24, s.bits);
    } else {
        put32(b, 18, std::uint32_t(s.width));
        put32(b, 22, std::uint32_t(s.height));
        put16(b, 26, s.planes);
        put16(b, 28, s.bits);
        put32(b, 30, s.compression);
        put32(b, 46, s.clrUsed);
    }
    for (std::size_t i = 0; i < s.masks.size(); ++i) {
        if (s.headerSize >= 52)
            put32(b, 54 + qsizetype(4 * i), s.masks[i]);
        else
            b.append(QByteArray(4, '\0')), put32(b, b.size() - 4, s.masks[i]);
    }
    for (QRgb c : s.palette) {
        b.append(char(qBlue(c)));
        b.append(char(qGreen(c)));
        b.append(char(qRed(c)));
        if (!core) b.append('\0');
    }
    put32(b, 10, std::uint32_t(s.offBits >= 0 ? s.offBits : b.size()));
    b.append(reinterpret_cast<const char*>(s.pixels.data()), qsizetype(s.pixels.size()));
    put32(b, 2, std::uint32_t(b.size()));
    return b;
}

inline std::span<const std::uint8_t> bytes(const QByteArray& b) {
    return {reinterpret_cast<const std::uint8_t*>(b.constData()), std::size_t(b.size())};
}

inline ip::Decoded decodeBmp(const QByteArray& file, ip::ProgressFn progress = {}) {
    ip::DecodeOptions options;
    options.progress = std::move(progress);
    return ip::kBmpCodec.decode(bytes(file), options);
}

inline QString encodeBmp(const QImage& image, int bits, QByteArray& out, ip::ProgressFn progress = {}) {
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    ip::EncodeOptions options;
    options.bits = bits;
    options.progress = std::move(progress);
    return ip::kBmpCodec.encode(image, buffer, options);
}

// A true-colour picture whose every pixel differs from its neighbours, odd-sized so rows need padding.
inline QImage gradient(int w = 13, int h = 7) {
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgb(x * 19 % 256, y * 37 % 256, (x * 7 + y * 11) % 256));
    return image;
}

// A palette picture of `colors` distinct entries, each used.
inline QImage indexed(int colors, int w = 13, int h = 7) {
    QImage image(w, h, QImage::Format_Indexed8);
    QList<QRgb> table;
    for (int i = 0; i < colors; ++i)
        table.append(qRgb(i * 53 % 256, i * 97 % 256, 255 - i));
    image.setColorTable(table);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, uint((x + y * w) % colors));
    return image;
}

} // namespace fixtures
