#include "bands.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace ip::filters::detail {

QImage newImage(int width, int height) {
    return QImage(width, height, QImage::Format_RGB32);
}

Bands::Bands(const ProgressFn& progress)
    : progress_(progress), workers_(int(std::max(1u, std::thread::hardware_concurrency()))) {}

bool Bands::run(int rows, const std::function<void(int, int, int)>& work, int bandRows) {
    if (cancelled_) return false;
    const int total = planned_ + after_;
    const int from = std::min(100, pass_ * 100 / total), to = std::min(100, (pass_ + 1) * 100 / total);
    ++pass_;
    bandRows = std::max(1, bandRows);
    // A pass with nothing to do still reports, so that every pass can be stopped and the bar reaches 100.
    const int bands = rows > 0 ? (rows + bandRows - 1) / bandRows : 0;

    std::atomic<int> next{0}, done{0};
    std::atomic<bool> stop{false};
    RowProgress report(progress_, std::max(1, bands), from, to);
    auto loop = [&](int worker) {
        for (;;) {
            if (stop.load(std::memory_order_relaxed)) return;
            const int band = next.fetch_add(1);
            if (band >= bands) return;
            const int first = band * bandRows;
            work(first, std::min(rows, first + bandRows), worker);
            const int finished = done.fetch_add(1) + 1;
            if (worker == 0 && report.step(finished)) stop = true;
        }
    };
    {
        std::vector<std::jthread> helpers;
        for (int w = 1; w < std::min(workers_, bands); ++w)
            helpers.emplace_back(loop, w);
        loop(0);
    }
    if (!stop && report.step(std::max(1, bands))) stop = true;
    cancelled_ = stop;
    return !cancelled_;
}

} // namespace ip::filters::detail
