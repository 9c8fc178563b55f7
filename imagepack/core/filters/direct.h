// The Gaussian of a short kernel for one instruction set. blur.cpp includes this file once per set, in a
// namespace that uses one of lanes.h (Bytes, Samples, HalfBytes, kBytes, mulhrs, pack). No include guard
// on purpose.
//
// Fixed point: a sample is a byte times 64, a tap a weight times 2^15 (the taps add up to exactly 2^15),
// and mulhrs rounds each product. Each pass therefore errs by well under a tenth of a level, against half a
// level had the rows been rounded to bytes between the passes, and a pair of samples (at most 2 * 255 * 64
// plus the rounding) still fits in 16 bits, so each pair of taps that mirror each other costs one multiply.
//
// Each worker keeps its own rows filtered along x in a ring of 2K + 1, one per row that the window down the
// columns reaches; moving down by one row filters one more row, so the picture is read once and written
// once, and the ring (under half a megabyte for K = 3 on a 6000-pixel row) stays in the cache.

constexpr int kSamples = kBytes / 2; // lanes of Samples

template <int K> struct DirectRows {
    static constexpr int kRing = 2 * K + 1;
    int width = 0, samples = 0, rounded = 0; // samples of a row: 4 per pixel; rounded to whole steps
    std::vector<std::int16_t> padded;        // the input row being filtered, its edges repeated K times
    std::vector<std::int16_t> ring;          // kRing rows filtered along x
    int held[kRing];                         // which picture row each slot of the ring holds (-1: none)
    Samples taps[K + 1];

    DirectRows(int w, const std::int16_t* weights) : width(w), samples(4 * w) {
        rounded = (samples + kBytes - 1) / kBytes * kBytes;
        padded.assign(std::size_t(rounded + 8 * K + kBytes), 0);
        ring.assign(std::size_t(kRing) * std::size_t(rounded), 0);
        for (int& h : held)
            h = -1;
        for (int t = 0; t <= K; ++t)
            taps[t] = Samples{} + weights[t];
    }

    // Row y of `in` filtered along x into a slot of the ring.
    const std::int16_t* filtered(const Pixels& in, int y) {
        const int slot = y % kRing;
        std::int16_t* out = ring.data() + std::size_t(slot) * std::size_t(rounded);
        if (held[slot] == y) return out;
        held[slot] = y;
        const auto* src = reinterpret_cast<const std::uint8_t*>(in.row(y));
        std::int16_t* s = padded.data() + 4 * K;
        int i = 0;
        for (; i + kSamples <= samples; i += kSamples)
            store(s + i, __builtin_convertvector(load<HalfBytes>(src + i), Samples) << 6);
        for (; i < samples; ++i)
            s[i] = std::int16_t(src[i] << 6);
        for (int e = 1; e <= K; ++e)
            for (int c = 0; c < 4; ++c) {
                s[-4 * e + c] = s[c];
                s[samples - 4 + 4 * e + c] = s[samples - 4 + c];
            }
        for (i = 0; i < rounded; i += kSamples) {
            const std::int16_t* c = s + i;
            Samples acc = mulhrs(load<Samples>(c), taps[0]);
            for (int t = 1; t <= K; ++t)
                acc += mulhrs(load<Samples>(c - 4 * t) + load<Samples>(c + 4 * t), taps[t]);
            store(out + i, acc);
        }
        return out;
    }

    // Rows [first, end) of `out`, from the rows of `in` K above and below them, edges repeated.
    void run(const Pixels& in, const Pixels& out, int first, int end) {
        const int h = in.height;
        const Bytes alpha = alphaLanes<Bytes>();
        const Samples rounding = Samples{} + 32;
        const std::int16_t* rows[kRing];
        for (int y = first; y < end; ++y) {
            for (int t = -K; t <= K; ++t)
                rows[t + K] = filtered(in, std::clamp(y + t, 0, h - 1));
            auto* dst = reinterpret_cast<std::uint8_t*>(out.row(y));
            for (int i = 0; i < rounded; i += kBytes) {
                Samples acc[2];
                for (int part = 0; part < 2; ++part) {
                    const int at = i + part * kSamples;
                    Samples a = mulhrs(load<Samples>(rows[K] + at), taps[0]);
                    for (int t = 1; t <= K; ++t)
                        a += mulhrs(load<Samples>(rows[K - t] + at) + load<Samples>(rows[K + t] + at),
                                    taps[t]);
                    acc[part] = (a + rounding) >> 6;
                }
                const Bytes px = pack(acc[0], acc[1]) | alpha;
                if (i + kBytes <= samples)
                    store(dst + i, px);
                else
                    std::memcpy(dst + i, &px, std::size_t(samples - i));
            }
        }
    }
};
