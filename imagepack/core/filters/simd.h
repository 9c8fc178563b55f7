// Internal to the filter library: the vector types its kernels compute with. GCC and Clang turn these into
// SSE2 on x86-64 (and NEON elsewhere) without a scalar fallback to keep in step, and at -O2, where loops of
// unknown length are not vectorised on their own.
#pragma once

#include <cstdint>

namespace ip::filters::detail {

typedef float v4sf __attribute__((vector_size(16)));
typedef std::int32_t v4si __attribute__((vector_size(16)));
typedef std::uint32_t v4su __attribute__((vector_size(16)));
typedef std::int16_t v8hi __attribute__((vector_size(16)));
typedef std::uint8_t v8qu __attribute__((vector_size(8)));
typedef std::uint8_t v4qu __attribute__((vector_size(4)));

// One pixel's four bytes (B, G, R, A in memory) as four lanes, and back.
inline v4si widen(std::uint32_t pixel) {
    v4qu bytes;
    __builtin_memcpy(&bytes, &pixel, 4);
    return __builtin_convertvector(bytes, v4si);
}
inline std::uint32_t narrow(v4si lanes) { // lanes already within 0..255
    const v4qu bytes = __builtin_convertvector(lanes, v4qu);
    std::uint32_t pixel;
    __builtin_memcpy(&pixel, &bytes, 4);
    return pixel | 0xff000000u;
}

} // namespace ip::filters::detail
