// Colour reduction for the 4- and 8-bit colour classes and the palette writers (GIF, PCX, TIFF):
// an exact palette when a picture has few colours, Wu's quantizer otherwise, and a mapper that puts
// pixels onto a palette with or without Floyd-Steinberg error diffusion.
#pragma once

#include "progress.h"

#include <QImage>
#include <QList>
#include <QRgb>
#include <optional>

namespace ip {

// The distinct colours of an RGB32 picture when there are at most `limit` of them; nullopt as soon as a
// colour beyond `limit` shows up (so a photograph costs only the first few rows).
std::optional<QList<QRgb>> distinctColors(const QImage& rgb32, int limit);

// Wu's variance-minimising palette of at most `maxColors` (1..256) entries for an RGB32 picture.
QList<QRgb> wuPalette(const QImage& rgb32, int maxColors);

// Puts an RGB32 picture onto `palette` (1..256 entries) and returns a Format_Indexed8 picture with that
// colour table. `dither` diffuses the error (Floyd-Steinberg, serpentine rows); otherwise each pixel takes
// its nearest colour. Returns a null image when `progress` asks to stop.
QImage mapToPalette(const QImage& rgb32, const QList<QRgb>& palette, bool dither,
                    const ProgressFn& progress = {});

// Any picture to Format_Indexed8 with at most `maxColors` colours: exact when the picture already has that
// few (no dithering noise on a picture that does not need it), quantized and mapped otherwise.
// Returns a null image when `progress` asks to stop.
QImage quantize(const QImage& image, int maxColors, bool dither, const ProgressFn& progress = {});

} // namespace ip
