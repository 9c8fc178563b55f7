#include "colorclass.h"

#include "colorprofile.h"
#include "quantize.h"

namespace ip {

int colorClassForScreen(int bitsPerPixel) {
    if (bitsPerPixel <= 4) return 4;
    if (bitsPerPixel <= 15) return 8;
    return 24;
}

QImage toColorClass(const QImage& image, int bits, bool dither) {
    if (image.isNull()) return image;
    if (bits >= 24)
        return image.format() == QImage::Format_RGB32 ? image : image.convertToFormat(QImage::Format_RGB32);
    const int maxColors = bits <= 4 ? 16 : 256;
    if (image.format() == QImage::Format_Indexed8 && image.colorCount() <= maxColors) return image;
    // A palette picture with too many table entries may still use few of them; quantize() finds out
    // and maps it exactly when so.
    QImage palette = quantize(image, maxColors, dither);
    copyIccProfile(image,
                   palette); // the palette's colours are the same numbers, seen through the same profile
    return palette;
}

} // namespace ip
