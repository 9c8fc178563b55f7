#include "picture.h"

namespace ip {

QString checkDimensions(std::int64_t width, std::int64_t height) {
    if (width <= 0 || height <= 0)
        return QStringLiteral("Invalid image size %1 x %2").arg(width).arg(height);
    if (width > kMaxSide || height > kMaxSide || width * height > kMaxPixels)
        return QStringLiteral("Image too large (%1 x %2 pixels); the limit is %3 megapixels")
            .arg(width)
            .arg(height)
            .arg(kMaxPixels >> 20);
    return {};
}

QImage allocatePicture(std::int64_t width, std::int64_t height, QImage::Format format, QString& error) {
    error = checkDimensions(width, height);
    if (!error.isEmpty())
        return {};
    QImage image(int(width), int(height), format);
    if (image.isNull())
        error = QStringLiteral("Not enough memory for a %1 x %2 image").arg(width).arg(height);
    return image;
}

int colorClassOf(const QImage& image) {
    switch (image.format()) {
    case QImage::Format_Invalid:
        return 0;
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB:
        return 1;
    case QImage::Format_Indexed8:
        return image.colorCount() <= 16 ? 4 : 8;
    default:
        return 24;
    }
}

} // namespace ip
