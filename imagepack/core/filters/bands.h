// Internal to the filter library: how a filter reaches pixels from worker threads and spreads its rows
// over the machine's cores with progress and cancellation.
#pragma once

#include "progress.h"

#include <QImage>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace ip::filters::detail {

// The rows of a 32-bit picture. Workers go through this instead of QImage::scanLine(), which may detach
// and so must not run on several threads at once.
struct Pixels {
    uchar* bits = nullptr;
    qsizetype stride = 0; // bytes per row
    int width = 0, height = 0;

    Pixels() = default;
    explicit Pixels(QImage& image) // the image must not be shared: its bits are written
        : bits(image.bits()), stride(image.bytesPerLine()), width(image.width()), height(image.height()) {}
    static Pixels reading(const QImage& image) {
        Pixels p;
        p.bits = const_cast<uchar*>(image.constBits());
        p.stride = image.bytesPerLine();
        p.width = image.width();
        p.height = image.height();
        return p;
    }
    std::uint32_t* row(int y) const { return reinterpret_cast<std::uint32_t*>(bits + y * stride); }
};

// A Format_RGB32 picture whose pixels are left for the caller to fill; null when memory runs out.
QImage newImage(int width, int height);

inline std::uint32_t opaque(std::uint32_t rgb) {
    return rgb | 0xff000000u;
}
inline int clampByte(int v) {
    return v < 0 ? 0 : v > 255 ? 255 : v;
}

// Runs the passes of one filter. Each pass is split in bands of rows that the workers take in turn; the
// calling thread works too and is the only one that reports progress, so a caller's callback never runs
// on a thread of ours. Progress is shared evenly between the passes announced with plan().
class Bands {
public:
    explicit Bands(const ProgressFn& progress);

    // How many run() calls the filter makes; call before the first. `after` passes are added by apply().
    void plan(int passes) { planned_ = passes > 0 ? passes : 1; }
    void reserveAfter(int passes) { after_ = passes; }
    int workers() const { return workers_; }
    bool cancelled() const { return cancelled_; }

    // Calls work(first, end, worker) over consecutive bands covering [0, rows), `worker` being below
    // workers(). Returns false when the caller asked to stop (also for every later pass).
    bool run(int rows, const std::function<void(int first, int end, int worker)>& work, int bandRows = 16);

    // A run() in which each worker keeps scratch of its own, made by make() at the worker's first band;
    // work(scratch, first, end).
    template <typename Make, typename Work>
    bool runWithScratch(int rows, int bandRows, Make make, Work work) {
        std::vector<decltype(make())> scratch(static_cast<std::size_t>(workers()));
        return run(
            rows,
            [&](int first, int end, int worker) {
                auto& s = scratch[std::size_t(worker)];
                if (!s) s = make();
                work(*s, first, end);
            },
            bandRows);
    }

private:
    const ProgressFn& progress_;
    int workers_;
    int planned_ = 1, after_ = 0, pass_ = 0;
    bool cancelled_ = false;
};

} // namespace ip::filters::detail
