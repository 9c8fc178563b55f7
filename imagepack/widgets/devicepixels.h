// Device pixels and logical pixels. On a screen scaled by `ratio` (1.25, 1.5, 2 ...), Qt lays widgets out in
// logical pixels and paints each of them onto ratio x ratio device pixels. Pictures are drawn in device
// pixels instead, so that one picture pixel lands on one pixel of the screen.
#pragma once

#include <QPainter>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QTransform>
#include <cmath>

namespace ip {

// How many device pixels `logical` pixels cover; Qt rounds a window's size to the nearest, and so does this.
inline int toDevice(int logical, double ratio) {
    return static_cast<int>(std::lround(logical * ratio));
}
inline QSize toDevice(QSize logical, double ratio) {
    return {toDevice(logical.width(), ratio), toDevice(logical.height(), ratio)};
}

// The fewest logical pixels that hold `device` device pixels: at a fractional ratio the logical grid cannot
// always hold a length exactly, and a picture is better given one device pixel of room than cut by one.
inline int holding(int device, double ratio) {
    return static_cast<int>(std::ceil(device / ratio - 1e-9));
}
inline QSize holding(QSize device, double ratio) {
    return {holding(device.width(), ratio), holding(device.height(), ratio)};
}

// The device pixels that a logical rectangle touches, and the logical pixels that a device rectangle touches.
inline QRect toDeviceRect(const QRect& logical, double ratio) {
    if (ratio == 1.0) return logical;
    const QRectF r(logical);
    return QRectF(r.topLeft() * ratio, r.size() * ratio).toAlignedRect();
}
inline QRect toLogicalRect(const QRect& device, double ratio) {
    if (ratio == 1.0) return device;
    const QRectF r(device);
    return QRectF(r.topLeft() / ratio, r.size() / ratio).toAlignedRect();
}

// From here on the painter's unit is one device pixel: an image drawn at its own size is copied, never
// resampled, and coordinates given are where the pixels land.
inline void paintInDevicePixels(QPainter& painter, double ratio) {
    if (ratio != 1.0) painter.setWorldTransform(QTransform::fromScale(1.0 / ratio, 1.0 / ratio));
}

} // namespace ip
