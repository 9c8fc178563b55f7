// Keeps exceptions on the module's side of the C boundary: every exported function runs its body through
// guarded(), which turns anything thrown into VIMAR_EFFECT_EXCEPTION.
#pragma once

#include "vimar_effects.h"

template <class Body> int32_t guarded(Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return VIMAR_EFFECT_EXCEPTION;
    }
}
