// Placeholder conversion through Qt until the image pack's own quantizer lands.
#include "colorclass.h"

namespace ip {

int colorClassForScreen(int bitsPerPixel) {
    if (bitsPerPixel <= 4)
        return 4;
    if (bitsPerPixel <= 15)
        return 8;
    return 24;
}

QImage toColorClass(const QImage& image, int bits, bool dither) {
    if (image.isNull())
        return image;
    if (bits >= 24)
        return image.format() == QImage::Format_RGB32 ? image : image.convertToFormat(QImage::Format_RGB32);
    const int maxColors = bits <= 4 ? 16 : 256;
    if (image.format() == QImage::Format_Indexed8 && image.colorCount() <= maxColors)
        return image;
    const auto flags = dither ? Qt::DiffuseDither : Qt::ThresholdDither;
    QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    return rgb.convertToFormat(QImage::Format_Indexed8, flags | Qt::AutoColor);
}

} // namespace ip
