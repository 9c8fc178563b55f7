#include "effecthistory.h"

#include <cstdlib>

namespace ip {

void EffectHistory::reset(const QImage& original) {
    original_ = original;
    steps_.clear();
    position_ = 0;
}

void EffectHistory::push(const FilterStep& step, const QImage& result) {
    steps_.resize(position_);
    steps_.push_back({step, result});
    position_ = size();
    trim();
}

EffectHistory::Route EffectHistory::routeTo(int target) const {
    Route route;
    // The current picture is always held, so a redo starts from it at worst.
    int from = target;
    while (from > 0 && steps_[from - 1].snapshot.isNull())
        --from;
    route.from = from;
    route.base = from == 0 ? original_ : steps_[from - 1].snapshot;
    for (int n = from + 1; n <= target; ++n)
        route.replay.push_back(steps_[n - 1].step);
    return route;
}

void EffectHistory::arrive(int target, const QImage& picture) {
    position_ = target;
    if (target > 0) steps_[target - 1].snapshot = picture;
    trim();
}

QImage EffectHistory::current() const {
    return position_ == 0 ? original_ : steps_[position_ - 1].snapshot;
}

bool EffectHistory::holds(int position) const {
    return position == 0 || !steps_.at(position - 1).snapshot.isNull();
}

qint64 EffectHistory::bytesHeld() const {
    qint64 bytes = 0;
    for (const Entry& e : steps_)
        bytes += e.snapshot.sizeInBytes();
    return bytes;
}

void EffectHistory::trim() {
    // Drop the snapshots farthest from where the user is: undo and redo mostly move one step at a time.
    qint64 held = bytesHeld();
    while (held > budget_) {
        int farthest = -1;
        for (int n = 1; n <= size(); ++n) {
            if (n == position_ || steps_[n - 1].snapshot.isNull()) continue;
            if (farthest < 0 || std::abs(n - position_) > std::abs(farthest - position_)) farthest = n;
        }
        if (farthest < 0) break; // only the current picture is left, and it is always kept
        held -= steps_[farthest - 1].snapshot.sizeInBytes();
        steps_[farthest - 1].snapshot = QImage();
    }
}

} // namespace ip
