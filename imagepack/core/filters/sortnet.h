// The median of a small window for one instruction set. median.cpp includes this file once per set, in a
// namespace that uses one of lanes.h (Bytes, kBytes, vmin, vmax). No include guard on purpose.
//
// For each row of results, the 2R + 1 rows of the window are sorted down every column first, into rank
// rows; a window is then 2R + 1 sorted columns side by side, each of which the next 2R windows along the
// row share, and only the last network, which picks the median out of sorted columns, runs per window.

template <std::size_t N> inline void sortSteps(Bytes* v, const Step (&steps)[N]) {
#pragma GCC unroll 128
    for (std::size_t i = 0; i < N; ++i) {
        const Step s = steps[i];
        const Bytes a = v[s.a], b = v[s.b];
        if (s.lo >= 0) v[s.lo] = vmin(a, b);
        if (s.hi >= 0) v[s.hi] = vmax(a, b);
    }
}

template <int R> struct MedianRows {
    static constexpr int kSide = 2 * R + 1;
    int bytes = 0, rounded = 0, length = 0; // of a row; rounded to whole registers; of a padded row
    std::vector<std::uint8_t> ring;         // kSide input rows, each starting R pixels before the picture
    std::vector<std::uint8_t> ranks;        // kSide rank rows for the row of results in hand
    int held[kSide];                        // which picture row each slot of the ring holds (-1: none)

    explicit MedianRows(int width) : bytes(4 * width) {
        rounded = (bytes + kBytes - 1) / kBytes * kBytes;
        length = (rounded + 8 * R + kBytes - 1) / kBytes * kBytes;
        ring.assign(std::size_t(kSide) * std::size_t(length), 0);
        ranks.assign(std::size_t(kSide) * std::size_t(length), 0);
        for (int& h : held)
            h = -1;
    }

    // Row y with its edge pixels repeated R times on either side.
    const std::uint8_t* padded(const Pixels& in, int y) {
        const int slot = y % kSide;
        std::uint8_t* row = ring.data() + std::size_t(slot) * std::size_t(length);
        if (held[slot] == y) return row;
        held[slot] = y;
        std::memcpy(row + 4 * R, in.row(y), std::size_t(bytes));
        for (int e = 0; e < R; ++e) {
            std::memcpy(row + 4 * e, row + 4 * R, 4);
            std::memcpy(row + 4 * R + bytes + 4 * e, row + 4 * R + bytes - 4, 4);
        }
        return row;
    }

    void run(const Pixels& in, const Pixels& out, int first, int end) {
        const Bytes alpha = alphaLanes<Bytes>();
        const std::uint8_t* rows[kSide];
        std::uint8_t* rank[kSide];
        for (int r = 0; r < kSide; ++r)
            rank[r] = ranks.data() + std::size_t(r) * std::size_t(length);
        for (int y = first; y < end; ++y) {
            for (int t = 0; t < kSide; ++t)
                rows[t] = padded(in, std::clamp(y - R + t, 0, in.height - 1));
            for (int j = 0; j < length; j += kBytes) {
                Bytes v[kSide];
                for (int t = 0; t < kSide; ++t)
                    v[t] = load<Bytes>(rows[t] + j);
                if constexpr (R == 1)
                    sortSteps(v, kSort3);
                else
                    sortSteps(v, kSort5);
                for (int r = 0; r < kSide; ++r)
                    store(rank[r] + j, v[r]);
            }
            auto* dst = reinterpret_cast<std::uint8_t*>(out.row(y));
            for (int i = 0; i < rounded; i += kBytes) {
                Bytes m;
                if constexpr (R == 1) {
                    // Of three sorted columns, the median is that of the largest bottom value, the median of
                    // the middle ones and the smallest top value.
                    auto at = [&](int r, int c) { return load<Bytes>(rank[r] + i + 4 * c); };
                    const Bytes lows = vmax(vmax(at(0, 0), at(0, 1)), at(0, 2));
                    const Bytes highs = vmin(vmin(at(2, 0), at(2, 1)), at(2, 2));
                    const Bytes a = at(1, 0), b = at(1, 1), c = at(1, 2);
                    const Bytes mids = vmax(vmin(a, b), vmin(vmax(a, b), c));
                    m = vmax(vmin(lows, mids), vmin(vmax(lows, mids), highs));
                } else {
                    Bytes v[25];
                    for (int c = 0; c < 5; ++c)
                        for (int r = 0; r < 5; ++r)
                            v[5 * c + r] = load<Bytes>(rank[r] + i + 4 * c);
                    sortSteps(v, kMedian25);
                    m = v[kMedian25Slot];
                }
                m |= alpha;
                if (i + kBytes <= bytes)
                    store(dst + i, m);
                else
                    std::memcpy(dst + i, &m, std::size_t(bytes - i));
            }
        }
    }
};
