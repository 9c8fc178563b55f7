// Progress reporting and cancellation for long loops (decoders, encoders, effects).
#pragma once

#include <QString>
#include <functional>

namespace ip {

// What every operation stopped by its caller reports, in the reader's message or the writer's error.
inline QString cancelledMessage() {
    return QStringLiteral("Operation cancelled");
}

// Called with the percentage done; returns true when the caller asks the operation to stop.
using ProgressFn = std::function<bool(int percent)>;

// Turns "row y of n done" into percentage reports at a steady cadence: the callback runs only when the
// percentage rises, so a loop may call step() every row at the cost of one multiply and compare.
// Once the callback has asked to stop, the answer sticks.
class RowProgress {
public:
    RowProgress(const ProgressFn& fn, long long total, int from = 0, int to = 100)
        : fn_(fn), total_(total > 0 ? total : 1), from_(from), span_(to - from) {}

    // Reports `done` units out of total; returns true when the operation must stop.
    bool step(long long done) {
        if (cancelled_ || !fn_) return cancelled_;
        // Held within the range and never reported lower than before: a decoder whose estimate of the
        // work grows mid-way (a progressive JPEG finding more scans) must not move the bar backwards.
        const long long clamped = done < 0 ? 0 : done > total_ ? total_ : done;
        const int percent = from_ + int(clamped * span_ / total_);
        if (percent > last_) {
            last_ = percent;
            cancelled_ = fn_(percent);
        }
        return cancelled_;
    }
    bool cancelled() const { return cancelled_; }

private:
    const ProgressFn& fn_;
    long long total_;
    int from_, span_;
    int last_ = -1;
    bool cancelled_ = false;
};

} // namespace ip
