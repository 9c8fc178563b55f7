// libFuzzer target for the ICC profile check and what follows an accepted profile: its description, and a
// conversion of a small picture through it. (The containers' profile walks, APP2 segments, iCCP and the
// TIFF and BMP fields, are reached by the format targets.)
#include "colorprofile.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray profile = ip::acceptedIccProfile(std::span(data, size));
    if (profile.isEmpty()) return 0;
    if (std::size_t(profile.size()) > size) std::abort(); // accepted bytes come from the input
    (void)ip::iccProfileDescription(profile);
    QImage picture(16, 4, QImage::Format_RGB32);
    for (int x = 0; x < 16; ++x)
        for (int y = 0; y < 4; ++y)
            picture.setPixel(x, y, qRgb(x * 17, y * 85, 255 - x * 17));
    ip::setIccProfile(picture, profile);
    const QImage converted = ip::convertedToSrgb(picture);
    if (converted.size() != picture.size() || !ip::iccProfileOf(converted).isEmpty()) std::abort();
    return 0;
}
