/* The effects library's C interface: the program loads the module at run time and looks its functions up
 * by name, so everything that crosses the boundary is plain C. No exception may cross it: each function
 * catches inside and answers with a result code. */
#ifndef VIMAR_EFFECTS_H
#define VIMAR_EFFECTS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* How the pixels are laid out. */
enum VimarPixelLayout {
    VIMAR_XRGB32 = 0,  /* 32-bit pixels 0xAARRGGBB in native order; the top byte is kept as it is */
    VIMAR_INDEXED = 1, /* one palette index per pixel (1, 4 or 8 bits); `palette` holds the colours */
};

/* A picture the effect changes in place. */
struct VimarPixels {
    uint8_t* bits; /* first row */
    int32_t width;
    int32_t height;
    ptrdiff_t bytesPerLine;
    int32_t layout;    /* VimarPixelLayout */
    uint32_t* palette; /* VIMAR_INDEXED: 0xAARRGGBB entries */
    int32_t paletteSize;
};

/* Called with the percentage done; a non-zero answer stops the effect. May be null. */
typedef int (*VimarProgress)(void* context, int32_t percent);

enum VimarEffectResult {
    VIMAR_EFFECT_OK = 0,
    VIMAR_EFFECT_CANCELLED = 1,   /* stopped by the progress answer; the pixels are partly changed */
    VIMAR_EFFECT_UNSUPPORTED = 2, /* a layout the effect does not take; nothing changed */
    VIMAR_EFFECT_EXCEPTION = 3,   /* the effect failed inside; the pixels may be partly changed */
};

/* Border fade: each pixel of the area [left, right) x [top, bottom) closer than `edge` pixels to the area's
 * nearest side is blended towards the colour, reaching it on the side itself. A right or bottom of 0 means
 * the picture's width or height. XRGB32 only. */
typedef int32_t (*VimarFadeFn)(const struct VimarPixels* pixels, int32_t left, int32_t top, int32_t right,
                               int32_t bottom, int32_t edge, int32_t red, int32_t green, int32_t blue,
                               VimarProgress progress, void* context);

/* Tile maker: a picture whose opposite edges meet without a seam. XRGB32 only. */
typedef int32_t (*VimarTileFn)(const struct VimarPixels* pixels, VimarProgress progress, void* context);

/* Brighten: `amount` (held within -255..255) added to each colour channel, clamped to 0..255. An indexed
 * picture has its palette brightened and keeps its indices. */
typedef int32_t (*VimarBrightnessFn)(const struct VimarPixels* pixels, int32_t amount, VimarProgress progress,
                                     void* context);

#ifdef __cplusplus
}
#endif

#endif
