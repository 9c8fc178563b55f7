// The image pack's one undo history for the whole process: four picture slots and an availability flag,
// shared by every image control.
#pragma once

#include <QImage>
#include <array>
#include <functional>

namespace ip {

class UndoStack {
public:
    static UndoStack& instance();

    // Makes a picture when an undo needs it: a control that only shows a small rendition of a file pushes
    // the way to read the whole picture instead of holding it.
    using Producer = std::function<QImage()>;

    // slot 4 := slot 3, 3 := 2, 2 := 1, 1 := a copy of `picture` (shared, no pixels copied); flag on,
    // also for an empty picture.
    void push(const QImage& picture);
    // As push, with a slot whose picture is made by `produce` only if a pop reaches it. The slot counts as
    // not empty.
    void pushLazy(Producer produce);
    // Flag off: `picture` unchanged. Otherwise picture := slot 1, slots shift up with empties moving in,
    // slot 4 := empty, flag := slot 1 not empty.
    void pop(QImage& picture);

    bool available() const { return available_; }
    // The picture of slot n (1 = newest); a null image for a lazy slot not yet made.
    const QImage& slot(int n) const { return slots_.at(n - 1).picture; }
    bool lazy(int n) const { return bool(slots_.at(n - 1).produce); }
    void clear(); // for tests: the state at start-up

private:
    struct Entry {
        QImage picture;
        Producer produce;
        bool empty() const { return !produce && picture.isNull(); }
    };
    void shiftDown();

    std::array<Entry, 4> slots_;
    bool available_ = false;
};

} // namespace ip
