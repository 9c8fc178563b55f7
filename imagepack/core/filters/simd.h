// Internal to the filter library: the vector types its kernels compute with. GCC and Clang turn these into
// SSE2 on x86-64 (and NEON elsewhere) without a scalar fallback to keep in step, and at -O2, where loops of
// unknown length are not vectorised on their own.
#pragma once

#include <cstdint>
#include <cstdlib>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// Clang ignores `#pragma GCC target`, so without -mavx2 it cannot compile the AVX2 forms: a Clang build
// (the fuzzing one) runs the SSE2 forms, which give the same pixels.
#if defined(__x86_64__) && defined(__GNUC__) && (!defined(__clang__) || defined(__AVX2__))
#include <immintrin.h>
#define VIMAR_HAS_AVX2 1
#else
#define VIMAR_HAS_AVX2 0
#endif

namespace ip::filters::detail {

typedef float v4sf __attribute__((vector_size(16)));
typedef std::int32_t v4si __attribute__((vector_size(16)));
typedef std::uint32_t v4su __attribute__((vector_size(16)));
typedef std::int16_t v8hi __attribute__((vector_size(16)));
typedef std::uint8_t v8qu __attribute__((vector_size(8)));
typedef std::uint8_t v4qu __attribute__((vector_size(4)));

// One pixel's four bytes (B, G, R, A in memory) as four lanes, and back. GCC spells the generic form out
// byte by byte, which costs more than the box filter it feeds, so SSE2 (always there on x86-64) does the
// unpacking and the saturating packs.
inline v4si widen(std::uint32_t pixel) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i v = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(pixel)), zero);
    return v4si(_mm_unpacklo_epi16(v, zero));
#else
    v4qu bytes;
    __builtin_memcpy(&bytes, &pixel, 4);
    return __builtin_convertvector(bytes, v4si);
#endif
}
inline std::uint32_t narrow(v4si lanes) { // lanes already within 0..255
#if defined(__SSE2__)
    const __m128i words = _mm_packs_epi32(__m128i(lanes), __m128i(lanes));
    return std::uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(words, words))) | 0xff000000u;
#else
    const v4qu bytes = __builtin_convertvector(lanes, v4qu);
    std::uint32_t pixel;
    __builtin_memcpy(&pixel, &bytes, 4);
    return pixel | 0xff000000u;
#endif
}

// Whether the kernels that have an AVX2 form may take it: the processor runs it and VIMAR_NO_AVX2 is not
// set in the environment (which lets the SSE2 forms be checked on any machine).
inline bool hasAvx2() {
#if VIMAR_HAS_AVX2
    static const bool yes = __builtin_cpu_supports("avx2") && !std::getenv("VIMAR_NO_AVX2");
    return yes;
#else
    return false;
#endif
}

} // namespace ip::filters::detail
