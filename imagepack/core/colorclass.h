// Colour classes: the automatic choice from the screen's depth, and conversion of a picture to a class.
#pragma once

#include "picture.h"

namespace ip {

// The class a screen of `bitsPerPixel` shows: up to 4 bits -> 4, 5 to 15 -> 8, 16 and more -> 24.
int colorClassForScreen(int bitsPerPixel);

// Converts `image` to colour class `bits` (4, 8 or 24): 24 gives Format_RGB32; 8 and 4 give Format_Indexed8
// with at most 256 or 16 colours, dithered when `dither` is true. A picture already at the class is
// returned as is (shared, not copied).
QImage toColorClass(const QImage& image, int bits, bool dither);

} // namespace ip
