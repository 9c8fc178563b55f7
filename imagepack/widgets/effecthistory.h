// The effects dialog's own history of applied filters, for undo and redo inside the dialog.
//
// Memory stays bounded: every step records the filter that made it, and keeps the picture it produced only
// while the snapshots together fit a byte budget. The picture the dialog opened with is always held (the
// caller holds it anyway). A step whose snapshot was dropped is rebuilt by replaying the recorded filters
// from the nearest earlier picture still held, so the depth of undo is unlimited while its memory is not.
#pragma once

#include "filters/filters.h"

#include <QImage>
#include <QString>
#include <vector>

namespace ip {

struct FilterStep {
    QString id;
    filters::Params params;
    double strength = 1.0;
};

class EffectHistory {
public:
    // 384 MiB: four snapshots of a 24-megapixel photograph.
    static constexpr qint64 kDefaultBudget = qint64(384) << 20;

    explicit EffectHistory(qint64 budgetBytes = kDefaultBudget) : budget_(budgetBytes) {}

    // Starts afresh from `original`, with nothing to undo or redo.
    void reset(const QImage& original);

    // Records `step`, which turned the current picture into `result`; drops whatever could be redone.
    void push(const FilterStep& step, const QImage& result);

    int position() const { return position_; } // 0: the original; n: after n steps
    int size() const { return int(steps_.size()); }
    bool canUndo() const { return position_ > 0; }
    bool canRedo() const { return position_ < size(); }
    const QImage& original() const { return original_; }
    const FilterStep& step(int n) const { return steps_.at(n - 1).step; } // 1-based, as positions

    // What it takes to reach position `target`: the picture at `from`, held, and the steps to run on it.
    struct Route {
        QImage base;
        int from = 0;
        std::vector<FilterStep> replay; // empty: `base` is the picture at the target
    };
    Route routeTo(int target) const;
    // The picture at `target` now known (rebuilt or held): it becomes the current position.
    void arrive(int target, const QImage& picture);
    // The picture at the current position (held: the current one is never dropped).
    QImage current() const;

    qint64 bytesHeld() const; // snapshots only, the original not counted
    bool holds(int position) const;

private:
    struct Entry {
        FilterStep step;
        QImage snapshot; // the picture after this step, or null once dropped
    };
    void trim();

    qint64 budget_;
    QImage original_;
    std::vector<Entry> steps_;
    int position_ = 0;
};

} // namespace ip
