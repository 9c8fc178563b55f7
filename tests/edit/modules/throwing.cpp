// An effects module whose effects fail inside after writing part of the picture, as a real failure would;
// the exception stays on the module's side of the boundary.
#include "effects_guard.h"

#include <cstring>
#include <stdexcept>

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {
int32_t scribbleAndThrow(const VimarPixels* p) {
    return guarded([&]() -> int32_t {
        if (p && p->bits && p->height > 0) std::memset(p->bits, 0x5a, std::size_t(p->bytesPerLine));
        if (p && p->palette && p->paletteSize > 0) p->palette[0] = 0xff5a5a5a;
        throw std::runtime_error("effect failed");
    });
}
} // namespace

EXPORT int32_t FadeBMP(const VimarPixels* p, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                       int32_t, VimarProgress, void*) {
    return scribbleAndThrow(p);
}

EXPORT int32_t TileBMP(const VimarPixels* p, VimarProgress, void*) {
    return scribbleAndThrow(p);
}

EXPORT int32_t ILBrightnessBMP(const VimarPixels* p, int32_t, VimarProgress, void*) {
    return scribbleAndThrow(p);
}
