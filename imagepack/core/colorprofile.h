// The ICC profile a picture's file embeds: read by the codecs, kept beside the pixels, honoured where the
// picture is drawn, written back by the formats that can hold it. Pixels always stay the file's numbers;
// only drawing (and saving to a format without profiles) converts them.
#pragma once

#include "io/codec.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <cstdint>
#include <span>

namespace ip {

// --- the profile of a picture

// The profile travels in the picture's metadata, which QImage copies with every copy, conversion, scaling
// and detach: the undo stack, resizes and effects that work on a copy keep it without knowing of it. A
// picture made afresh from another (a new QImage filled by hand) must take it over with copyIccProfile.
// Empty when the picture is untagged, which means sRGB and is drawn unconverted.
QByteArray iccProfileOf(const QImage& picture);
void setIccProfile(QImage& picture, const QByteArray& profile); // empty: untagged
inline void copyIccProfile(const QImage& from, QImage& to) {
    setIccProfile(to, iccProfileOf(from));
}

// What a reader keeps of the profile bytes it found: the bytes themselves when they are a usable RGB
// profile no larger than kMaxIccProfileBytes, otherwise nothing (the picture is then drawn untagged). A
// truncated or broken profile, a CMYK or grey one, or one lcms cannot make a transform from, is dropped.
QByteArray acceptedIccProfile(std::span<const std::uint8_t> bytes);

// A reader's last step: keeps acceptedIccProfile(bytes) in `result.iccProfile` and on `result.image`.
void attachIccProfile(Decoded& result, std::span<const std::uint8_t> bytes);
inline void attachIccProfile(Decoded& result, const QByteArray& bytes) {
    attachIccProfile(result, std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                       std::size_t(bytes.size())));
}

// The profile's description tag ("Adobe RGB (1998)"); empty when it has none.
QString iccProfileDescription(const QByteArray& profile);

// A profile with the given white point and primaries (CIE xy; null for sRGB's) and a pure power curve
// of exponent 1 / `gamma` (PNG's gAMA value is the encoding exponent, 0.45455 for the usual 2.2).
QByteArray makeRgbProfile(double gamma, const double* whiteAndPrimaries /* wx wy rx ry gx gy bx by */);

// --- converting

// The picture with its pixels (or palette) converted from its profile to sRGB, untagged; an untagged
// picture is returned as it is. For the formats and the clipboard that carry no profile.
QImage convertedToSrgb(const QImage& picture);

// lcms's own sRGB profile, as bytes (made once). Thumbnails hold sRGB numbers (the shared thumbnail
// cache's convention, and what the program makes of a tagged file's reduction): tagged with this, they are
// converted to a screen that has a profile of its own.
QByteArray srgbIccProfile();

// What a screen's profile is taken as: the bytes when they are an RGB profile that sRGB's colours can be
// converted into, otherwise empty, which means sRGB.
QByteArray acceptedScreenProfile(const QByteArray& profile);

// The screen profile where the window system names none per screen (no X display: the offscreen and
// Wayland platforms), as acceptedScreenProfile takes it; empty means sRGB. On X each screen's own is read
// where the picture is drawn (colormanaged.h).
void setScreenIccProfile(const QByteArray& profile);
QByteArray screenIccProfile();

// Converts `height` rows of `width` 32-bit pixels (QImage's RGB32 or non-premultiplied ARGB32 layout,
// alpha kept) from `profile` to `screen` (a profile acceptedScreenProfile kept; empty: sRGB), in place.
// The transform is made once per pair of profiles and kept; false when the profile cannot be used
// (nothing is changed).
bool convertToScreen(const QByteArray& profile, const QByteArray& screen, std::uint8_t* first,
                     qsizetype stride, int width, int height);
// The same to screenIccProfile().
bool convertToScreen(const QByteArray& profile, std::uint8_t* first, qsizetype stride, int width, int height);

} // namespace ip
