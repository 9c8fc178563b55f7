// Pictures of the kinds a PNG writer meets besides photos, for the PNG benchmarks: a screen shot and line
// art. Drawn from a fixed seed, so every run compresses the same bytes.
#pragma once

#include "photo_like.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <cstdint>

namespace bench {

namespace detail {
struct Random {
    std::uint32_t state;
    int below(int n) {
        state = state * 1664525u + 1013904223u;
        return int((state >> 8) % std::uint32_t(n));
    }
};
} // namespace detail

// A desktop: overlapping windows with title bars, flat panels, lines of "words" (dark runs on white, as text
// is to a compressor), toolbar icons, and a few photos shown inside windows.
inline QImage screenshotLike(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(qRgb(58, 110, 165));
    detail::Random random{7};
    const QImage photo = photoLike(900, 600, 3);
    QPainter p(&image);
    for (int w = 0; w < 60; ++w) {
        const int ww = 600 + random.below(1600), wh = 400 + random.below(1200);
        const int x = random.below(width - 200) - 100, y = random.below(height - 200) - 100;
        p.fillRect(x, y, ww, wh, qRgb(240, 240, 240));
        QLinearGradient title(x, y, x + ww, y);
        title.setColorAt(0, qRgb(10, 36, 106));
        title.setColorAt(1, qRgb(166, 202, 240));
        p.fillRect(x, y, ww, 22, title);
        p.setPen(qRgb(128, 128, 128));
        p.drawRect(x, y, ww - 1, wh - 1);
        for (int i = 0; i < 12; ++i) // toolbar icons
            p.fillRect(x + 8 + i * 26, y + 28, 20, 20, QColor::fromHsv(random.below(360), 160, 200));
        const int client = y + 56;
        p.fillRect(x + 6, client, ww - 12, wh - 62, Qt::white);
        if (w % 4 == 0) {
            p.drawImage(x + 20, client + 10, photo, 0, 0, std::min(ww - 40, 900), std::min(wh - 80, 600));
            continue;
        }
        for (int line = client + 8; line + 12 < y + wh - 8; line += 16) { // text
            int at = x + 14;
            while (at < x + ww - 60) {
                const int word = 12 + random.below(60);
                for (int c = 0; c < word; c += 7)
                    p.fillRect(at + c, line + random.below(3), 5, 9 - random.below(3), qRgb(20, 20, 20));
                at += word + 6;
            }
        }
    }
    return image;
}

// A drawing: antialiased black strokes and hatching on white.
inline QImage lineArt(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    detail::Random random{11};
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < 2500; ++i) {
        p.setPen(QPen(Qt::black, 1 + random.below(4)));
        QPainterPath path;
        path.moveTo(random.below(width), random.below(height));
        path.cubicTo(random.below(width), random.below(height), random.below(width), random.below(height),
                     random.below(width), random.below(height));
        if (i % 3 == 0)
            p.drawEllipse(QPoint(random.below(width), random.below(height)), 20 + random.below(300),
                          20 + random.below(300));
        else
            p.drawPath(path);
    }
    p.setPen(QPen(Qt::black, 1));
    for (int h = 0; h < 40; ++h) { // hatched areas
        const int x = random.below(width - 600), y = random.below(height - 600);
        for (int d = 0; d < 600; d += 6)
            p.drawLine(x + d, y, x, y + d);
    }
    return image;
}

} // namespace bench
