// Row conversions that more than one reader needs, into 0xffRRGGBB (Format_RGB32).
#pragma once

#include <cstdint>

namespace ip {

// One row of CMYK samples. Photoshop writes Adobe-marked CMYK inverted (0 = full ink), which is what nearly
// every CMYK JPEG in the wild is; plain CMYK is taken at face value.
inline void cmykRowToRgb32(const std::uint8_t* in, std::uint32_t* out, int width, bool inverted) {
    for (int x = 0; x < width; ++x, in += 4) {
        unsigned c = in[0], m = in[1], y = in[2], k = in[3];
        if (!inverted) {
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            k = 255 - k;
        }
        out[x] = 0xff000000u | (c * k / 255) << 16 | (m * k / 255) << 8 | (y * k / 255);
    }
}

// R,G,B,A bytes in place to 0xffRRGGBB over white. The swap to BGR is done here rather than by
// png_set_bgr, which would be one more pass over the row.
inline void compositeOntoWhite(std::uint8_t* row, int width) {
    auto* out = reinterpret_cast<std::uint32_t*>(row);
    for (int x = 0; x < width; ++x, row += 4) {
        std::uint32_t r = row[0], g = row[1], b = row[2];
        const std::uint32_t a = row[3];
        if (a != 255) {
            const std::uint32_t w = 255 * (255 - a) + 127; // white's share, rounded
            r = (r * a + w) / 255;
            g = (g * a + w) / 255;
            b = (b * a + w) / 255;
        }
        out[x] = 0xff000000u | r << 16 | g << 8 | b;
    }
}

} // namespace ip
