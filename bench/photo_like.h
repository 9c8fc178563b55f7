// The photo-like picture the codec benchmarks share.
#pragma once

#include <QImage>
#include <cstdint>

namespace bench {

// Smooth gradients (what JPEG is for), sensor-like noise (what makes it work) and hard-edged blocks (what
// makes ringing): a codec's cost on this is close to its cost on a camera picture. The seed moves the noise
// and the blocks, so that a folder of them is not forty copies; seed 0 is the picture the benchmarks use.
inline QImage photoLike(int width, int height, std::uint32_t seed = 0) {
    QImage image(width, height, QImage::Format_RGB32);
    std::uint32_t state = 12345 + seed;
    const int shiftX = int(seed * 97 % 400), shiftY = int(seed * 61 % 300);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            const int noise = int(state >> 28) - 8;
            int r = 30 + 190 * x / width + noise, g = 50 + 160 * y / height + noise,
                b = 120 + ((x / 7 + y / 5) & 63) + noise;
            if ((((x + shiftX) / 400) + ((y + shiftY) / 300)) % 5 == 0) {
                r = 240 - r / 4;
                b = b / 3;
            }
            row[x] = qRgb(qBound(0, r, 255), qBound(0, g, 255), qBound(0, b, 255));
        }
    }
    return image;
}

} // namespace bench
