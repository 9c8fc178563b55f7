// Internal to the filter library: whole registers of bytes and of 16-bit samples, for the kernels that are
// written once and compiled for each instruction set (direct.h, sortnet.h). lanes::base is SSE2 on x86-64
// (and the compiler's generic vectors elsewhere); lanes::avx2 is compiled for AVX2 and must only run where
// hasAvx2().
#pragma once

#include "simd.h"

#include <cstring>

namespace ip::filters::detail {

// Unaligned loads and stores of any of the vectors, and the alpha byte of every pixel set. Kept inside
// each set, so that the AVX2 forms are compiled for it.
#define VIMAR_LANE_HELPERS                                                                                   \
    template <typename V> inline V load(const void* p) {                                                     \
        V v;                                                                                                 \
        std::memcpy(&v, p, sizeof v);                                                                        \
        return v;                                                                                            \
    }                                                                                                        \
    template <typename V> inline void store(void* p, V v) {                                                  \
        std::memcpy(p, &v, sizeof v);                                                                        \
    }                                                                                                        \
    template <typename V> inline V alphaLanes() {                                                            \
        V v = {};                                                                                            \
        for (int i = 3; i < int(sizeof v); i += 4)                                                           \
            v[i] = 0xff;                                                                                     \
        return v;                                                                                            \
    }

namespace lanes::base {
VIMAR_LANE_HELPERS
constexpr int kBytes = 16;
typedef std::uint8_t Bytes __attribute__((vector_size(16)));
typedef std::int16_t Samples __attribute__((vector_size(16)));
typedef std::uint8_t HalfBytes __attribute__((vector_size(8))); // as many bytes as Samples has lanes

#if defined(__SSE2__)
inline Bytes vmin(Bytes a, Bytes b) {
    return Bytes(_mm_min_epu8(__m128i(a), __m128i(b)));
}
inline Bytes vmax(Bytes a, Bytes b) {
    return Bytes(_mm_max_epu8(__m128i(a), __m128i(b)));
}
// (a * b + 2^14) >> 15 in each lane, as SSSE3's pmulhrsw rounds it, so both sets give the same pixels.
// SSE2 has the high and the low halves of the products: with lo taken as unsigned,
// (hi * 2^16 + lo + 2^14) >> 15 = 2 hi + (lo >> 15) + ((lo & 0x7fff) + 2^14) >> 15.
inline Samples mulhrs(Samples a, Samples b) {
    const __m128i hi = _mm_mulhi_epi16(__m128i(a), __m128i(b)), lo = _mm_mullo_epi16(__m128i(a), __m128i(b));
    const __m128i low15 = _mm_and_si128(lo, _mm_set1_epi16(0x7fff));
    const __m128i carry = _mm_add_epi16(_mm_srli_epi16(lo, 15),
                                        _mm_srli_epi16(_mm_add_epi16(low15, _mm_set1_epi16(0x4000)), 15));
    return Samples(_mm_add_epi16(_mm_add_epi16(hi, hi), carry));
}
// The lanes of lo, then those of hi, each held within 0..255.
inline Bytes pack(Samples lo, Samples hi) {
    return Bytes(_mm_packus_epi16(__m128i(lo), __m128i(hi)));
}
#else
inline Bytes vmin(Bytes a, Bytes b) {
    return a < b ? a : b;
}
inline Bytes vmax(Bytes a, Bytes b) {
    return a < b ? b : a;
}
inline Samples mulhrs(Samples a, Samples b) {
    typedef std::int32_t Wide __attribute__((vector_size(32)));
    const Wide p = __builtin_convertvector(a, Wide) * __builtin_convertvector(b, Wide);
    return __builtin_convertvector((p + (1 << 14)) >> 15, Samples);
}
inline Bytes pack(Samples lo, Samples hi) {
    const Samples zero = {}, top = zero + 255;
    lo = lo < zero ? zero : lo > top ? top : lo;
    hi = hi < zero ? zero : hi > top ? top : hi;
    return Bytes(__builtin_shufflevector(__builtin_convertvector(lo, HalfBytes),
                                         __builtin_convertvector(hi, HalfBytes), 0, 1, 2, 3, 4, 5, 6, 7, 8, 9,
                                         10, 11, 12, 13, 14, 15));
}
#endif
} // namespace lanes::base

#if VIMAR_HAS_AVX2
#pragma GCC push_options
#pragma GCC target("avx2")
namespace lanes::avx2 {
VIMAR_LANE_HELPERS
constexpr int kBytes = 32;
typedef std::uint8_t Bytes __attribute__((vector_size(32)));
typedef std::int16_t Samples __attribute__((vector_size(32)));
typedef std::uint8_t HalfBytes __attribute__((vector_size(16)));

inline Bytes vmin(Bytes a, Bytes b) {
    return Bytes(_mm256_min_epu8(__m256i(a), __m256i(b)));
}
inline Bytes vmax(Bytes a, Bytes b) {
    return Bytes(_mm256_max_epu8(__m256i(a), __m256i(b)));
}
inline Samples mulhrs(Samples a, Samples b) {
    return Samples(_mm256_mulhrs_epi16(__m256i(a), __m256i(b)));
}
inline Bytes pack(Samples lo, Samples hi) {
    // packus works within each 128-bit half; the permutation puts the quarters back in order.
    return Bytes(_mm256_permute4x64_epi64(_mm256_packus_epi16(__m256i(lo), __m256i(hi)), 0xd8));
}
} // namespace lanes::avx2
#pragma GCC pop_options
#endif

} // namespace ip::filters::detail

#undef VIMAR_LANE_HELPERS
