// The median of a 3 x 3 or 5 x 5 window by sorting networks over SIMD lanes. Every byte of a register is
// sorted on its own, so the channels of several pixels (alpha too, reset afterwards) go through each
// comparison at once, and the results are exact: the same pixels as the histogram method.
#include "kernels.h"
#include "lanes.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace ip::filters::detail {

namespace {

// One comparison of a network on values held in numbered slots: slot `lo` takes the smaller of slots a
// and b, slot `hi` the larger; -1 where that result is not needed.
struct Step {
    std::int8_t lo, hi, a, b;
};

// Sorting three or five values.
constexpr Step kSort3[] = {{0, 1, 0, 1}, {1, 2, 1, 2}, {0, 1, 0, 1}};
constexpr Step kSort5[] = {{0, 1, 0, 1}, {3, 4, 3, 4}, {2, 4, 2, 4}, {2, 3, 2, 3}, {1, 4, 1, 4},
                           {0, 3, 0, 3}, {0, 2, 0, 2}, {1, 3, 1, 3}, {1, 2, 1, 2}};

// The 13th of 25 values given as five sorted columns of five, column m rank r in slot 5 m + r; the result
// in slot kMedian25Slot. Batcher's odd-even merges of columns 0 and 1, of 2 and 3, of those two, and of
// that with column 4, with every comparison dropped that the 13th value does not depend on (82 of 107 are
// left, 140 minima and maxima) and the slots of values no longer needed reused. It was checked against
// every sorted column of zeros and ones (6^5 cases), which by the 0-1 principle covers all inputs.
constexpr Step kMedian25[] = {
    {0, 5, 0, 5},     {4, 9, 4, 9},     {4, 5, 4, 5},     {2, 7, 2, 7},     {2, 4, 2, 4},
    {7, 5, 7, 5},     {1, 6, 1, 6},     {3, 8, 3, 8},     {3, 6, 3, 6},     {1, 2, 1, 2},
    {3, 4, 3, 4},     {6, 7, 6, 7},     {8, 5, 8, 5},     {10, 15, 10, 15}, {14, 19, 14, 19},
    {14, 15, 14, 15}, {12, 17, 12, 17}, {12, 14, 12, 14}, {17, 15, 17, 15}, {11, 16, 11, 16},
    {13, 18, 13, 18}, {13, 16, 13, 16}, {11, 12, 11, 12}, {13, 14, 13, 14}, {16, 17, 16, 17},
    {18, 15, 18, 15}, {0, 10, 0, 10},   {5, 15, 5, 15},   {5, 10, 5, 10},   {4, 14, 4, 14},
    {4, 5, 4, 5},     {14, 10, 14, 10}, {2, 12, 2, 12},   {7, 17, 7, 17},   {7, 12, 7, 12},
    {2, 4, 2, 4},     {7, 5, 7, 5},     {12, 14, 12, 14}, {17, 10, 17, 10}, {1, 11, 1, 11},
    {9, 19, 9, 19},   {9, 11, 9, 11},   {6, 16, 6, 16},   {6, 9, 6, 9},     {16, 11, 16, 11},
    {3, 13, 3, 13},   {8, 18, 8, 18},   {8, 13, 8, 13},   {3, 6, 3, 6},     {8, 9, 8, 9},
    {13, 16, 13, 16}, {18, 11, 18, 11}, {1, 2, 1, 2},     {3, 4, 3, 4},     {-1, 6, 6, 7},
    {7, 8, 8, 5},     {5, 9, 9, 12},    {12, 13, 13, 14}, {14, -1, 16, 17}, {-1, 16, 18, 10},
    {17, 18, 11, 15}, {-1, 10, 0, 20},  {11, -1, 16, 10}, {-1, 15, 8, 11},  {-1, 0, 4, 24},
    {20, -1, 13, 0},  {16, -1, 20, 15}, {-1, 10, 2, 22},  {8, -1, 18, 10},  {11, -1, 9, 8},
    {-1, 4, 6, 11},   {-1, 24, 4, 16},  {-1, 13, 1, 21},  {0, -1, 17, 13},  {-1, 20, 5, 0},
    {15, -1, 14, 20}, {-1, 2, 3, 23},   {22, -1, 19, 2},  {18, -1, 12, 22}, {-1, 10, 7, 18},
    {9, -1, 10, 15},  {-1, 8, 9, 24}};
constexpr int kMedian25Slot = 8;

namespace base {
using namespace lanes::base;
#include "sortnet.h"
} // namespace base
#if VIMAR_HAS_AVX2
#pragma GCC push_options
#pragma GCC target("avx2")
namespace avx2 {
using namespace lanes::avx2;
#include "sortnet.h"
} // namespace avx2
#pragma GCC pop_options
#endif

template <template <int> class Rows, int R> bool run(const QImage& source, QImage& out, Bands& bands) {
    const Pixels in = Pixels::reading(source), o(out);
    return bands.runWithScratch(
        in.height, 32, [&] { return std::make_unique<Rows<R>>(in.width); },
        [&](Rows<R>& rows, int first, int end) { rows.run(in, o, first, end); });
}

} // namespace

bool networkMedian(const QImage& source, QImage& out, int radius, Bands& bands) {
#if VIMAR_HAS_AVX2
    if (hasAvx2())
        return radius == 1 ? run<avx2::MedianRows, 1>(source, out, bands)
                           : run<avx2::MedianRows, 2>(source, out, bands);
#endif
    return radius == 1 ? run<base::MedianRows, 1>(source, out, bands)
                       : run<base::MedianRows, 2>(source, out, bands);
}

} // namespace ip::filters::detail
