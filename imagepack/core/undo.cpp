/*
 * Keeps one process-wide history of four pictures: a push shifts every slot down and drops the
 * oldest, and a pop takes slot 1, shifts the rest up and only then makes a lazy slot's picture.
 */
#include "undo.h"

namespace ip {

UndoStack& UndoStack::instance() {
    static UndoStack stack;
    return stack;
}

void UndoStack::shiftDown() {
    // Runs from the last slot down so each entry moves before it is overwritten, and the oldest
    // entry is lost.
    for (std::size_t i = slots_.size() - 1; i > 0; --i)
        slots_[i] = std::move(slots_[i - 1]);
}

void UndoStack::push(const QImage& picture) {
    shiftDown();
    slots_[0] = Entry{picture, {}}; // QImage shares its pixels: a push costs a reference, not a copy
    available_ = true;
}

void UndoStack::pushLazy(Producer produce) {
    shiftDown();
    slots_[0] = Entry{QImage(), std::move(produce)};
    available_ = true;
}

void UndoStack::pop(QImage& picture) {
    if (!available_) return;
    Entry top = std::move(slots_[0]);
    for (std::size_t i = 0; i + 1 < slots_.size(); ++i)
        slots_[i] = std::move(slots_[i + 1]);
    slots_.back() = Entry{};
    available_ = !slots_[0].empty();
    picture = top.produce ? top.produce() : top.picture;
}

void UndoStack::clear() {
    slots_.fill(Entry{});
    available_ = false;
}

} // namespace ip
