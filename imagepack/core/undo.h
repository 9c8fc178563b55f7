// The image pack's one undo history for the whole process: four picture slots and an availability flag,
// shared by every image control.
#pragma once

#include <QImage>
#include <array>

namespace ip {

class UndoStack {
public:
    static UndoStack& instance();

    // slot 4 := slot 3, 3 := 2, 2 := 1, 1 := a copy of `picture` (shared, no pixels copied); flag on,
    // also for an empty picture.
    void push(const QImage& picture);
    // Flag off: `picture` unchanged. Otherwise picture := slot 1, slots shift up with empties moving in,
    // slot 4 := empty, flag := slot 1 not empty.
    void pop(QImage& picture);

    bool available() const { return available_; }
    const QImage& slot(int n) const { return slots_.at(n - 1); } // 1 = newest
    void clear();                                                // for tests: the state at start-up

private:
    std::array<QImage, 4> slots_;
    bool available_ = false;
};

} // namespace ip
