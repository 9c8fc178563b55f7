// The image pack's effects library: border fade, tile maker and brighten over plain pixel buffers.
// Each effect streams through the picture once, so it costs about what a copy of the picture costs.
#include "effects_guard.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <type_traits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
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
// unshifted ones count. The two axes blend one after the other with 7-bit weights, which fits 16-bit lanes.

// 0 on both ends of a side of n pixels, 128 in its middle.
std::vector<std::uint16_t> tent(int n) {
    std::vector<std::uint16_t> w(static_cast<std::size_t>(n), 128);
    const long long span = n - 1; // twice the distance from an end to the middle
    if (span <= 0) return w;
    for (int i = 0; i < n; ++i) {
        const long long d = std::min(i, n - 1 - i);
        w[i] = std::uint16_t(std::min<long long>(128, (d * 256 + span / 2) / span));
    }
    return w;
}

inline std::uint32_t mix7(std::uint32_t p, std::uint32_t q, std::uint32_t w) {
    return (p * w + q * (128 - w) + 64) >> 7;
}

// out[i] = vertical mix (weight ay) of the horizontal mixes (weight ax[i]) of a/b and of c/d.
void tileBlend(std::uint32_t* out, const std::uint32_t* a, const std::uint32_t* b, const std::uint32_t* c,
               const std::uint32_t* d, const std::uint16_t* ax, int ay, int n) {
    int i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i full = _mm_set1_epi16(128);
    const __m128i half = _mm_set1_epi16(64);
    const __m128i ayv = _mm_set1_epi16(short(ay));
    const __m128i ayInv = _mm_sub_epi16(full, ayv);
    const auto mix = [&](__m128i p, __m128i q, __m128i w, __m128i wInv) {
        return _mm_srli_epi16(
            _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(p, w), _mm_mullo_epi16(q, wInv)), half), 7);
    };
    const auto load = [](const std::uint32_t* p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    };
    for (; i + 4 <= n; i += 4) {
        __m128i w = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(ax + i));
        w = _mm_unpacklo_epi16(w, w);
        const __m128i wLo = _mm_unpacklo_epi32(w, w); // pixels 0 and 1, each weight in four lanes
        const __m128i wHi = _mm_unpackhi_epi32(w, w); // pixels 2 and 3
        const __m128i wLoInv = _mm_sub_epi16(full, wLo);
        const __m128i wHiInv = _mm_sub_epi16(full, wHi);
        const __m128i va = load(a + i), vb = load(b + i), vc = load(c + i), vd = load(d + i);
        const __m128i top = mix(_mm_unpacklo_epi8(va, zero), _mm_unpacklo_epi8(vb, zero), wLo, wLoInv);
        const __m128i bottom = mix(_mm_unpacklo_epi8(vc, zero), _mm_unpacklo_epi8(vd, zero), wLo, wLoInv);
        const __m128i top2 = mix(_mm_unpackhi_epi8(va, zero), _mm_unpackhi_epi8(vb, zero), wHi, wHiInv);
        const __m128i bottom2 = mix(_mm_unpackhi_epi8(vc, zero), _mm_unpackhi_epi8(vd, zero), wHi, wHiInv);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                         _mm_packus_epi16(mix(top, bottom, ayv, ayInv), mix(top2, bottom2, ayv, ayInv)));
    }
#endif
    for (; i < n; ++i) {
        std::uint32_t result = 0;
        for (int shift = 0; shift < 32; shift += 8) {
            const auto at = [shift](const std::uint32_t* p, int k) { return (p[k] >> shift) & 0xff; };
            const std::uint32_t top = mix7(at(a, i), at(b, i), ax[i]);
            const std::uint32_t bottom = mix7(at(c, i), at(d, i), ax[i]);
            result |= mix7(top, bottom, std::uint32_t(ay)) << shift;
        }
        out[i] = result;
    }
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
    const std::size_t rowBytes = std::size_t(w) * 4;
    // Row y needs the original rows y and y + ky. Walking each cycle of y -> y + ky (mod h) in order, only
    // the cycle's first row is overwritten before its last use, so it alone is kept aside; the row being
    // written is copied first, since its pixels are read half a row away.
    std::vector<std::uint32_t> saved(static_cast<std::size_t>(w));
    std::vector<std::uint32_t> current(static_cast<std::size_t>(w));
    const int cycles = std::gcd(ky, h);
    const int length = h / cycles;
    Progress progress(progressFn, context, h);
    long long done = 0;
    for (int start = 0; start < cycles; ++start) {
        std::memcpy(saved.data(), row(p, start), rowBytes);
        int y = start;
        for (int i = 0; i < length; ++i) {
            const int next = (y + ky) % h;
            const std::uint32_t* other = next == start ? saved.data() : row(p, next);
            std::uint32_t* own = row(p, y);
            std::memcpy(current.data(), own, rowBytes);
            const std::uint32_t* mine = current.data();
            // Columns x take column x + kx, wrapping once.
            tileBlend(own, mine, mine + kx, other, other + kx, ax.data(), ay[y], w - kx);
            tileBlend(own + (w - kx), mine + (w - kx), mine, other + (w - kx), other, ax.data() + (w - kx),
                      ay[y], kx);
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
#if defined(__SSE2__)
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
