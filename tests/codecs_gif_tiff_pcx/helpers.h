// Fixtures and measures shared by the GIF/TIFF/PCX tests.
#pragma once

#include "io/codec.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <random>
#include <sys/resource.h>

namespace gtp {

// Looks up the codec for an upper-case extension, such as ".GIF". It throws rather than returning
// null, so a test with an unknown extension fails at once instead of dereferencing nothing.
inline const ip::Codec& codec(const char* upperExtension) {
    const ip::Codec* c = ip::codecForExtension(QString::fromLatin1(upperExtension));
    if (!c) throw std::runtime_error(std::string("no codec for ") + upperExtension);
    return *c;
}

// Smooth gradients, a few hard edges and noise: thousands of colours, like a photograph.
inline QImage photo(int w, int h, unsigned seed = 1) {
    QImage img(w, h, QImage::Format_RGB32);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> noise(-6, 6);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < w; ++x) {
            // Red ramps across the width and green down the height. For w = 120, x = 119 gives
            // 255. max(1, w - 1) avoids a division by zero on a one-pixel-wide picture.
            int r = 255 * x / std::max(1, w - 1);
            int g = 255 * y / std::max(1, h - 1);
            int b = int(127 + 120 * std::sin((x + y) * 0.05));
            // In 37 x 23 cells, every fifth diagonal cell flips red and pins blue to 40, which
            // puts sharp edges into the smooth ramps.
            if ((x / 37 + y / 23) % 5 == 0) // hard-edged patches
                r = 255 - r, b = 40;
            // Noise comes from the seeded generator, so the same seed and size give the same
            // picture on every run.
            auto c = [&](int v) { return std::clamp(v + noise(rng), 0, 255); };
            row[x] = qRgb(c(r), c(g), c(b));
        }
    }
    return img;
}

// Flat areas in a handful of colours: what a drawing or a screenshot looks like.
inline QImage drawing(int w, int h, int colors = 12) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(qRgb(255, 255, 255));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, false);
    // White plus colors - 1 opaque, unantialiased rectangles gives at most `colors` distinct
    // colours. For colors = 12 and i = 1, hue is 30, saturation 220 and value 129.
    for (int i = 1; i < colors; ++i) {
        const QColor c = QColor::fromHsv((i * 360 / colors) % 360, 200 + i % 3 * 20, 120 + i * 9 % 130);
        p.fillRect((i * 13) % std::max(1, w - 5), (i * 7) % std::max(1, h - 5), w / 3 + i, h / 4 + i, c);
    }
    p.end();
    return img;
}

inline QImage rgb32(const QImage& img) {
    return img.convertToFormat(QImage::Format_RGB32);
}

// A failed encode is recorded as a non-fatal expectation, and the bytes are still returned,
// possibly empty.
inline QByteArray encode(const ip::Codec& c, const QImage& img, const ip::EncodeOptions& options) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    const QString error = c.encode(img, buffer, options);
    EXPECT_TRUE(error.isEmpty()) << c.name << ": " << error.toStdString();
    return bytes;
}

inline ip::Decoded decode(const ip::Codec& c, const QByteArray& bytes,
                          const ip::DecodeOptions& options = {}) {
    // The span points into `bytes` without copying, so `bytes` must stay alive for the whole
    // decode.
    return c.decode(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                                  std::size_t(bytes.size())),
                    options);
}

struct Difference {
    double mean = 0; // mean absolute difference per channel
    int max = 0;     // largest absolute difference of any channel
};

inline Difference difference(const QImage& a, const QImage& b) {
    const QImage x = rgb32(a), y = rgb32(b);
    Difference d;
    if (x.size() != y.size()) {
        // A size mismatch sets both fields to 1e9, so every bound a test checks fails.
        d.mean = d.max = 1e9;
        return d;
    }
    double sum = 0;
    for (int j = 0; j < x.height(); ++j) {
        auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(j));
        auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(j));
        for (int i = 0; i < x.width(); ++i) {
            const int dr = std::abs(qRed(p[i]) - qRed(q[i])), dg = std::abs(qGreen(p[i]) - qGreen(q[i])),
                      db = std::abs(qBlue(p[i]) - qBlue(q[i]));
            sum += dr + dg + db;
            d.max = std::max({d.max, dr, dg, db});
        }
    }
    // The mean is taken over three channels per pixel. In a 10 x 10 picture with one red channel
    // off by 30, it is 30 / 300 = 0.1.
    d.mean = sum / (3.0 * x.width() * x.height());
    return d;
}

// Largest resident set so far, in MiB.
inline long maxRssMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // ru_maxrss is treated as KiB here. It is a peak, so it never falls between calls.
    return usage.ru_maxrss / 1024;
}

inline QString corpusDir() {
    return QString::fromLocal8Bit(VIMAR_CORPUS_DIR);
}

} // namespace gtp
