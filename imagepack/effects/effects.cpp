// The image pack's effects library: border fade, tile maker and brighten over plain pixel buffers.
// Each effect streams through the picture once, so it costs about what a copy of the picture costs.
#include "effects_guard.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <type_traits>
#include <vector>

// The tests build this file twice more, with the vector paths limited (VIMAR_EFFECTS_NO_AVX2) or off
// (VIMAR_EFFECTS_SCALAR), and check that every path gives the same bytes.
#if defined(__SSE2__) && !defined(VIMAR_EFFECTS_SCALAR)
#define VIMAR_EFFECTS_SSE2 1
#include <immintrin.h>
#endif

#define VIMAR_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Reports a percentage only when it rises, so a loop may call step() once a row.
class Progress {
public:
    Progress(VimarProgress fn, void* context, long long total)
        : fn_(fn), context_(context), total_(total > 0 ? total : 1) {}
    bool step(long long done) {
        if (!fn_ || stopped_) return stopped_;
        const int percent = int(std::min(done, total_) * 100 / total_);
        if (percent > last_) {
            last_ = percent;
            stopped_ = fn_(context_, percent) != 0;
        }
        return stopped_;
    }

private:
    VimarProgress fn_;
    void* context_;
    long long total_;
    int last_ = -1;
    bool stopped_ = false;
};

bool hasPixels(const VimarPixels* p) {
    return p && p->bits && p->width > 0 && p->height > 0;
}

std::uint32_t* row(const VimarPixels* p, int y) {
    return reinterpret_cast<std::uint32_t*>(p->bits + p->bytesPerLine * y);
}

// --- border fade

// pixel * w + colour * (256 - w), per channel, w in 0..256; the top byte is the pixel's own.
inline std::uint32_t fadeTowards(std::uint32_t pixel, std::uint32_t weight, const std::uint32_t colour[3]) {
    std::uint32_t out = pixel & 0xff000000u;
    for (int c = 0; c < 3; ++c) {
        const int shift = 8 * c;
        const std::uint32_t p = (pixel >> shift) & 0xff;
        out |= ((p * weight + colour[c] * (256 - weight) + 128) >> 8) << shift;
    }
    return out;
}

int32_t fade(const VimarPixels* p, int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t edge,
             int32_t red, int32_t green, int32_t blue, VimarProgress progressFn, void* context) {
    if (!hasPixels(p)) return VIMAR_EFFECT_OK;
    if (p->layout != VIMAR_XRGB32) return VIMAR_EFFECT_UNSUPPORTED;
    if (right == 0) right = p->width;
    if (bottom == 0) bottom = p->height;
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min(right, p->width);
    bottom = std::min(bottom, p->height);
    if (left >= right || top >= bottom || edge <= 0) return VIMAR_EFFECT_OK;

    const std::uint32_t colour[3] = {std::uint32_t(std::clamp(blue, 0, 255)),
                                     std::uint32_t(std::clamp(green, 0, 255)),
                                     std::uint32_t(std::clamp(red, 0, 255))};
    // Weight by distance d to the nearest side: 0 on the side (the colour itself), rising to 256 at `edge`.
    // No pixel is further than half the area's larger side from a side, which bounds the table.
    const int reach = std::min<long long>(edge, (std::max(right - left, bottom - top) + 1) / 2 + 1);
    std::vector<std::uint32_t> weight(std::size_t(reach) + 1, 256);
    for (int d = 0; d < reach; ++d)
        weight[d] = std::uint32_t((static_cast<long long>(d) * 256 + edge / 2) / edge);
    const auto weightAt = [&](int d) { return d < reach ? weight[d] : 256u; };

    Progress progress(progressFn, context, bottom - top);
    for (int y = top; y < bottom; ++y) {
        std::uint32_t* line = row(p, y);
        const int dy = std::min(y - top, bottom - 1 - y);
        const auto blend = [&](int x) {
            const int d = std::min({dy, x - left, right - 1 - x});
            line[x] = fadeTowards(line[x], weightAt(d), colour);
        };
        if (dy < edge) {
            for (int x = left; x < right; ++x)
                blend(x);
        } else {
            // Away from the top and bottom only the columns near the left and right sides change.
            const int leftEnd = int(std::min<long long>(right, static_cast<long long>(left) + edge));
            const int rightStart = int(std::max<long long>(leftEnd, static_cast<long long>(right) - edge));
            for (int x = left; x < leftEnd; ++x)
                blend(x);
            for (int x = rightStart; x < right; ++x)
                blend(x);
        }
        if (progress.step(y - top + 1)) return VIMAR_EFFECT_CANCELLED;
    }
    return VIMAR_EFFECT_OK;
}

// --- tile maker
//
// The picture is blended with copies of itself shifted by half its width and half its height: across the
// picture a pixel (x, y) mixes the pixels at (x, y), (x + w/2, y), (x, y + h/2) and (x + w/2, y + h/2)
// (wrapping), with weights by distance to the centre along each axis. On the left and right edges only the
// copies shifted sideways count, so the pixels that meet across those edges were neighbours in the picture;
// likewise top and bottom. At the centre lines, where the shifted copies have their own seams, only the
// unshifted ones count. The two axes blend one after the other with 6-bit weights: a weight and its
// complement fit signed bytes, so a multiply-add of byte pairs does a whole blend where AVX2 is there.

constexpr int kFull = 64;

// 0 on both ends of a side of n pixels, kFull in its middle.
std::vector<std::uint16_t> tent(int n) {
    std::vector<std::uint16_t> w(static_cast<std::size_t>(n), kFull);
    const long long span = n - 1; // twice the distance from an end to the middle
    if (span <= 0) return w;
    for (int i = 0; i < n; ++i) {
        const long long d = std::min(i, n - 1 - i);
        w[i] = std::uint16_t(std::min<long long>(kFull, (d * 2 * kFull + span / 2) / span));
    }
    return w;
}

// (p * w + q * (64 - w) + 32) >> 6 per channel: every path below computes exactly this.
inline std::uint32_t mixPixel(std::uint32_t p, std::uint32_t q, std::uint32_t w) {
    std::uint32_t result = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const std::uint32_t a = (p >> shift) & 0xff;
        const std::uint32_t b = (q >> shift) & 0xff;
        result |= ((a * w + b * (kFull - w) + kFull / 2) >> 6) << shift;
    }
    return result;
}

// The weights of a run of pixels in the layouts the vector paths load: one per pixel, and for AVX2 the
// byte pairs (w, 64 - w) per channel in the order its unpacking leaves the pixels of each group of eight
// (0, 1, 4, 5 then 2, 3, 6, 7).
struct Weights {
    const std::uint16_t* perPixel = nullptr;
    const std::int8_t* pairs = nullptr;
};

std::vector<std::int8_t> weightPairs(const std::uint16_t* w, int n) {
    static constexpr int order[8] = {0, 1, 4, 5, 2, 3, 6, 7};
    std::vector<std::int8_t> pairs(std::size_t(n / 8) * 64);
    for (int g = 0; g < n / 8; ++g)
        for (int k = 0; k < 8; ++k)
            for (int c = 0; c < 4; ++c) {
                const int weight = w[g * 8 + order[k]];
                pairs[std::size_t(g) * 64 + k * 8 + c * 2] = std::int8_t(weight);
                pairs[std::size_t(g) * 64 + k * 8 + c * 2 + 1] = std::int8_t(kFull - weight);
            }
    return pairs;
}

#if defined(VIMAR_EFFECTS_SSE2)
// b + (((a - b) * w + 32) >> 6) with an arithmetic shift: the same number as mixPixel, one multiply.
int mixSse2(std::uint32_t* out, const std::uint32_t* a, const std::uint32_t* b, const std::uint16_t* weights,
            int weight, int n) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i half = _mm_set1_epi16(kFull / 2);
    const auto mix = [&](__m128i p, __m128i q, __m128i w) {
        return _mm_add_epi16(q,
                             _mm_srai_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_sub_epi16(p, q), w), half), 6));
    };
    __m128i wLo = _mm_set1_epi16(short(weight));
    __m128i wHi = wLo;
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        if (weights) {
            __m128i w = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(weights + i));
            w = _mm_unpacklo_epi16(w, w);
            wLo = _mm_unpacklo_epi32(w, w); // pixels 0 and 1, each weight in its four lanes
            wHi = _mm_unpackhi_epi32(w, w); // pixels 2 and 3
        }
        const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        const __m128i lo = mix(_mm_unpacklo_epi8(va, zero), _mm_unpacklo_epi8(vb, zero), wLo);
        const __m128i hi = mix(_mm_unpackhi_epi8(va, zero), _mm_unpackhi_epi8(vb, zero), wHi);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(lo, hi));
    }
    return i;
}

// Eight pixels at a time where the processor has AVX2 (asked at run time): the pixels' bytes interleaved
// with the other run's, multiplied by the weight pairs and summed in one instruction.
__attribute__((target("avx2"))) int mixAvx2(std::uint32_t* out, const std::uint32_t* a,
                                            const std::uint32_t* b, const std::int8_t* pairs, int weight,
                                            int n) {
    const __m256i half = _mm256_set1_epi16(kFull / 2);
    const __m256i constant = _mm256_set1_epi16(short(((kFull - weight) << 8) | weight));
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
        const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
        const auto* group = reinterpret_cast<const __m256i*>(pairs + std::size_t(i) * 8);
        const __m256i wLo = pairs ? _mm256_loadu_si256(group) : constant;
        const __m256i wHi = pairs ? _mm256_loadu_si256(group + 1) : constant;
        const __m256i lo = _mm256_srli_epi16(
            _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_unpacklo_epi8(va, vb), wLo), half), 6);
        const __m256i hi = _mm256_srli_epi16(
            _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_unpackhi_epi8(va, vb), wHi), half), 6);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_packus_epi16(lo, hi));
    }
    return i;
}

bool haveAvx2() {
#if defined(VIMAR_EFFECTS_NO_AVX2)
    return false;
#endif
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}
#endif

// Mixes n pixels of a with n of b by the weights of the run, or by one weight for all when it has none.
void mixRow(std::uint32_t* out, const std::uint32_t* a, const std::uint32_t* b, const Weights& weights,
            int weight, int n) {
    int i = 0;
#if defined(VIMAR_EFFECTS_SSE2)
    if (haveAvx2())
        i = mixAvx2(out, a, b, weights.pairs, weight, n);
    else
        i = mixSse2(out, a, b, weights.perPixel, weight, n);
#endif
    for (; i < n; ++i)
        out[i] = mixPixel(a[i], b[i], weights.perPixel ? weights.perPixel[i] : std::uint32_t(weight));
}

int32_t tile(const VimarPixels* p, VimarProgress progressFn, void* context) {
    if (!hasPixels(p)) return VIMAR_EFFECT_OK;
    if (p->layout != VIMAR_XRGB32) return VIMAR_EFFECT_UNSUPPORTED;
    const int w = p->width;
    const int h = p->height;
    const int kx = w / 2;
    const int ky = h / 2;
    const std::vector<std::uint16_t> ax = tent(w);
    const std::vector<std::uint16_t> ay = tent(h);
    // Columns x take column x + kx, wrapping once: two runs, each with its weights.
    const std::vector<std::int8_t> leftPairs = weightPairs(ax.data(), w - kx);
    const std::vector<std::int8_t> rightPairs = weightPairs(ax.data() + (w - kx), kx);
    const Weights left{ax.data(), leftPairs.data()};
    const Weights right{ax.data() + (w - kx), rightPairs.data()};
    const auto across = [&](std::uint32_t* out, const std::uint32_t* in) {
        mixRow(out, in, in + kx, left, 0, w - kx);
        mixRow(out + (w - kx), in + (w - kx), in, right, 0, kx);
    };
    // Row y is the mix of rows y and y + ky (mod h) mixed across. Walking each cycle of y -> y + ky in order,
    // the mix across of the next row serves two output rows, and only the cycle's first row is overwritten
    // before its last use, so its mix across alone is kept aside.
    std::vector<std::uint32_t> first(static_cast<std::size_t>(w));
    std::vector<std::uint32_t> scratch[2] = {std::vector<std::uint32_t>(first.size()),
                                             std::vector<std::uint32_t>(first.size())};
    const int cycles = std::gcd(ky, h);
    const int length = h / cycles;
    Progress progress(progressFn, context, h);
    long long done = 0;
    for (int start = 0; start < cycles; ++start) {
        across(first.data(), row(p, start));
        const std::uint32_t* mine = first.data();
        int y = start;
        int spare = 0;
        for (int i = 0; i < length; ++i) {
            const int next = (y + ky) % h;
            const std::uint32_t* theirs = first.data();
            if (next != start) {
                // Never the buffer `mine` is in: the two spares take turns.
                across(scratch[spare].data(), row(p, next));
                theirs = scratch[spare].data();
                spare ^= 1;
            }
            mixRow(row(p, y), mine, theirs, Weights{}, ay[y], w);
            mine = theirs;
            y = next;
            if (progress.step(++done)) return VIMAR_EFFECT_CANCELLED;
        }
    }
    return VIMAR_EFFECT_OK;
}

// --- brighten

inline std::uint32_t brightenPixel(std::uint32_t pixel, int amount) {
    std::uint32_t out = pixel & 0xff000000u;
    for (int shift = 0; shift < 24; shift += 8)
        out |= std::uint32_t(std::clamp(int((pixel >> shift) & 0xff) + amount, 0, 255)) << shift;
    return out;
}

int32_t brightness(const VimarPixels* p, int32_t amount, VimarProgress, void*) {
    if (!p) return VIMAR_EFFECT_OK;
    amount = std::clamp(amount, -255, 255);
    if (p->layout == VIMAR_INDEXED) {
        // The colours live in the palette: brightening them keeps every index and the colour class.
        if (!p->palette) return VIMAR_EFFECT_OK;
        for (int i = 0; i < p->paletteSize; ++i)
            p->palette[i] = brightenPixel(p->palette[i], amount);
        return VIMAR_EFFECT_OK;
    }
    if (p->layout != VIMAR_XRGB32) return VIMAR_EFFECT_UNSUPPORTED;
    if (!hasPixels(p) || amount == 0) return VIMAR_EFFECT_OK;
    for (int y = 0; y < p->height; ++y) {
        std::uint32_t* line = row(p, y);
        int x = 0;
#if defined(VIMAR_EFFECTS_SSE2)
        // Saturating byte arithmetic on the three colour bytes; the fourth lane adds nothing.
        const std::uint8_t a = std::uint8_t(amount < 0 ? -amount : amount);
        const __m128i step = _mm_set1_epi32(int(a | (a << 8) | (a << 16)));
        for (; x + 4 <= p->width; x += 4) {
            auto* at = reinterpret_cast<__m128i*>(line + x);
            const __m128i v = _mm_loadu_si128(at);
            _mm_storeu_si128(at, amount > 0 ? _mm_adds_epu8(v, step) : _mm_subs_epu8(v, step));
        }
#endif
        for (; x < p->width; ++x)
            line[x] = brightenPixel(line[x], amount);
    }
    return VIMAR_EFFECT_OK;
}

} // namespace

VIMAR_EXPORT int32_t FadeBMP(const VimarPixels* pixels, int32_t left, int32_t top, int32_t right,
                             int32_t bottom, int32_t edge, int32_t red, int32_t green, int32_t blue,
                             VimarProgress progress, void* context) {
    return guarded(
        [&] { return fade(pixels, left, top, right, bottom, edge, red, green, blue, progress, context); });
}

VIMAR_EXPORT int32_t TileBMP(const VimarPixels* pixels, VimarProgress progress, void* context) {
    return guarded([&] { return tile(pixels, progress, context); });
}

VIMAR_EXPORT int32_t ILBrightnessBMP(const VimarPixels* pixels, int32_t amount, VimarProgress progress,
                                     void* context) {
    return guarded([&] { return brightness(pixels, amount, progress, context); });
}

// The exported functions must match the types the program looks them up as.
static_assert(std::is_same_v<decltype(&FadeBMP), VimarFadeFn>);
static_assert(std::is_same_v<decltype(&TileBMP), VimarTileFn>);
static_assert(std::is_same_v<decltype(&ILBrightnessBMP), VimarBrightnessFn>);
