// Small pictures and pixel helpers shared by the filter tests.
#pragma once

#include "filters/filters.h"

#include <QImage>
#include <algorithm>
#include <cstdlib>
#include <random>

namespace fx {

inline QImage noise(int w, int h, unsigned seed = 1) {
    QImage im(w, h, QImage::Format_RGB32);
    std::mt19937 rng(seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            im.setPixel(x, y, qRgb(int(rng() % 256), int(rng() % 256), int(rng() % 256)));
    return im;
}

inline QImage uniform(int w, int h, QRgb c) {
    QImage im(w, h, QImage::Format_RGB32);
    im.fill(c);
    return im;
}

// Gradients plus a patch and a few hard edges: something every kind of filter changes.
inline QImage scene(int w, int h) {
    QImage im(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int r = x * 255 / std::max(1, w - 1), g = y * 255 / std::max(1, h - 1), b = (x * 7 + y * 3) % 256;
            if (x > w / 3 && x < w / 2 && y > h / 4 && y < h / 2) r = 240, g = 30, b = 20;
            im.setPixel(x, y, qRgb(r, g, b));
        }
    return im;
}

// Largest difference of any channel between two pictures of the same size (-1 if the sizes differ).
inline int maxDiff(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return -1;
    int worst = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                              std::abs(qBlue(p) - qBlue(q))});
        }
    return worst;
}

inline QImage run(const char* id, const ip::filters::Params& params, const QImage& image, double strength = 1,
                  double scale = 1) {
    return ip::filters::apply(QString::fromLatin1(id), params, strength, image, scale);
}

} // namespace fx
