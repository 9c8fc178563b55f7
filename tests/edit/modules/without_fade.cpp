// An effects module that lacks the border fade: the program must go on without a word when it looks for it.
#include "effects_guard.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT int32_t TileBMP(const VimarPixels*, VimarProgress, void*) {
    return VIMAR_EFFECT_OK;
}

EXPORT int32_t ILBrightnessBMP(const VimarPixels*, int32_t, VimarProgress, void*) {
    return VIMAR_EFFECT_OK;
}
