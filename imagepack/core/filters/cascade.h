// The Gaussian's three boxes for one instruction set. blur.cpp includes this file once per set, inside a
// namespace that first defines the vector types `Vec` (32-bit lanes) and `VecF` (floats of the same
// width), kPix (pixels per vector) and the helpers
//   Vec pixels(const std::uint32_t* a, const std::uint32_t* b)  widens *a (and *b, into the upper half),
//   Vec run(const std::uint32_t* p)                             widens kPix pixels from p,
//   void store(Vec v, std::uint32_t* a, std::uint32_t* b)       narrows back, the inverse of pixels().
// No include guard on purpose.

constexpr int kRowVecs = 4;            // vectors per step of a row group
constexpr int kRows = kRowVecs * kPix; // rows filtered side by side
constexpr int kGroup = 16;             // columns in a strip: one 64-byte cache line of a row
constexpr int kStripVecs = kGroup / kPix;

// The boxes as one pipeline of running sums kept in integers, with no division between the boxes: each
// step takes one new sample, and the first box's sums and the second's wait in small rings until the next
// box drops them. The rings hold a few hundred samples whatever the line's length, so a row group, or a
// strip of columns, passes once through the cache. sample(i, k) gives vector k of sample i in [0, n), the
// edges being repeated; put(i, k, value) takes the results, within 0..255. Result i comes after samples
// up to i + r[0] + r[1] + r[2] were read, and after sample n - 1 only when i = n - 1, so a line may be
// written in place.
template <int kVecs, bool kScaled, typename Sample, typename Put>
inline void cascadeSteps(const Cascade& c, std::vector<v4si>& ring, int n, Sample sample, Put put) {
    const int r1 = c.r[0], r2 = c.r[1], r3 = c.r[2];
    const int size1 = Cascade::ringSize(r2), m1 = size1 - 1, m2 = Cascade::ringSize(r3) - 1;
    ring.resize(std::size_t(size1 + m2 + 1) * kVecs * kPix);
    Vec* ring1 = reinterpret_cast<Vec*>(ring.data());
    Vec* ring2 = ring1 + std::size_t(size1) * kVecs;
    const Vec half1 = Vec{} + ((1 << c.shift[0]) >> 1), half2 = Vec{} + ((1 << c.shift[1]) >> 1);
    const int shift1 = c.shift[0], shift2 = c.shift[1];
    const VecF scale = VecF{} + c.scale;
    Vec s1[kVecs], s2[kVecs], s3[kVecs];
    // Before the line every box sees only its first sample, repeated.
    for (int k = 0; k < kVecs; ++k) {
        s1[k] = sample(0, k) * (2 * r1 + 1);
        const Vec q1 = (s1[k] + half1) >> shift1;
        s2[k] = q1 * (2 * r2 + 1);
        const Vec q2 = (s2[k] + half2) >> shift2;
        s3[k] = q2 * (2 * r3 + 1);
        for (int i = 0; i <= m1; ++i)
            ring1[i * kVecs + k] = q1;
        for (int i = 0; i <= m2; ++i)
            ring2[i * kVecs + k] = q2;
    }
    const int last = n - 1;
    for (int t = 1 - r1; t <= last + r2 + r3; ++t) {
        const int in = std::min(t + r1, last), out = std::clamp(t - r1 - 1, 0, last);
        Vec* a = ring1 + (t & m1) * kVecs;
        const Vec* da = ring1 + ((t - 2 * r2 - 1) & m1) * kVecs;
        Vec* b = ring2 + ((t - r2) & m2) * kVecs;
        const Vec* db = ring2 + ((t - r2 - 2 * r3 - 1) & m2) * kVecs;
        for (int k = 0; k < kVecs; ++k) {
            s1[k] += sample(in, k) - sample(out, k);
            const Vec q1 = kScaled ? (s1[k] + half1) >> shift1 : s1[k];
            a[k] = q1;
            s2[k] += q1 - da[k];
            const Vec q2 = kScaled ? (s2[k] + half2) >> shift2 : s2[k];
            s3[k] += q2 - db[k];
            b[k] = q2;
        }
        const int v = t - r2 - r3;
        if (v >= 0)
            for (int k = 0; k < kVecs; ++k)
                put(v, k, __builtin_convertvector(__builtin_convertvector(s3[k], VecF) * scale + 0.5f, Vec));
    }
}

template <int kVecs, typename Sample, typename Put>
inline void cascadeLine(const Cascade& c, std::vector<v4si>& ring, int n, Sample sample, Put put) {
    if (c.shift[0] || c.shift[1])
        cascadeSteps<kVecs, true>(c, ring, n, sample, put);
    else
        cascadeSteps<kVecs, false>(c, ring, n, sample, put);
}

// Rows [first, end) of `in` into `o`, kRows at a time; a last group that is short repeats its last row.
inline void boxRows(const Cascade& c, const Pixels& in, const Pixels& o, int first, int end) {
    std::vector<v4si> ring;
    const std::ptrdiff_t step = in.stride / 4; // pixels from one row to the next
    int y = first;
    for (; y + kRows <= end; y += kRows) {
        const std::uint32_t* src = in.row(y);
        std::uint32_t* dst = o.row(y);
        cascadeLine<kRowVecs>(
            c, ring, in.width,
            [&](int x, int k) {
                const std::uint32_t* p = src + x + k * kPix * step;
                // The rows are read side by side, more streams than the hardware prefetcher follows.
                if (k == 0 && (x & 15) == 0)
                    for (int l = 0; l < kRows; ++l)
                        __builtin_prefetch(src + x + l * step + 32);
                return pixels(p, p + (kPix - 1) * step);
            },
            [&](int x, int k, Vec v) {
                std::uint32_t* p = dst + x + k * kPix * step;
                store(v, p, p + (kPix - 1) * step);
            });
    }
    if (y == end) return;
    const int count = end - y;
    std::uint32_t spare[kRows];
    auto row = [&](const Pixels& p, int l) { return p.row(y + std::min(l, count - 1)); };
    auto at = [&](int l, int x) { return l < count ? row(o, l) + x : spare + l; };
    cascadeLine<kRowVecs>(
        c, ring, in.width,
        [&](int x, int k) { return pixels(row(in, k * kPix) + x, row(in, k * kPix + kPix - 1) + x); },
        [&](int x, int k, Vec v) { store(v, at(k * kPix, x), at(k * kPix + kPix - 1, x)); });
}

// Columns x0 .. x0 + kGroup - 1 of `o`, in place. Where the picture ends sooner, the spare lanes repeat
// its last column and are dropped.
inline void boxStrip(const Cascade& c, std::vector<v4si>& ring, const Pixels& o, int x0) {
    const int width = std::min(kGroup, o.width - x0), h = o.height;
    const int reach = c.r[0] + c.r[1] + c.r[2] + 12; // rows ahead that the prefetch asks for
    if (width == kGroup) {
        cascadeLine<kStripVecs>(
            c, ring, h, [&](int y, int k) { return run(o.row(y) + x0 + k * kPix); },
            [&](int y, int k, Vec v) {
                // Rows lie far apart, beyond what the hardware prefetcher follows: ask ahead.
                if (k == 0) __builtin_prefetch(o.row(std::min(h - 1, y + reach)) + x0);
                std::uint32_t* p = o.row(y) + x0 + k * kPix;
                store(v, p, p + kPix - 1);
            });
        return;
    }
    std::uint32_t spare[2];
    cascadeLine<kStripVecs>(
        c, ring, h,
        [&](int y, int k) {
            const std::uint32_t* row = o.row(y) + x0;
            return pixels(row + std::min(k * kPix, width - 1),
                          row + std::min(k * kPix + kPix - 1, width - 1));
        },
        [&](int y, int k, Vec v) {
            std::uint32_t* row = o.row(y) + x0;
            store(v, k * kPix < width ? row + k * kPix : spare,
                  k * kPix + kPix - 1 < width ? row + k * kPix + kPix - 1 : spare + 1);
        });
}

// Strips [first, end) of kGroup columns.
inline void boxColumns(const Cascade& c, const Pixels& o, int first, int end) {
    std::vector<v4si> ring;
    for (int s = first; s < end; ++s)
        boxStrip(c, ring, o, s * kGroup);
}
