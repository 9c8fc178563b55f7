#include "undo.h"

namespace ip {

UndoStack& UndoStack::instance() {
    static UndoStack stack;
    return stack;
}

void UndoStack::push(const QImage& picture) {
    for (std::size_t i = slots_.size() - 1; i > 0; --i)
        slots_[i] = slots_[i - 1];
    slots_[0] = picture; // QImage shares its pixels: a push costs a reference, not a copy
    available_ = true;
}

void UndoStack::pop(QImage& picture) {
    if (!available_) return;
    picture = slots_[0];
    for (std::size_t i = 0; i + 1 < slots_.size(); ++i)
        slots_[i] = slots_[i + 1];
    slots_.back() = QImage();
    available_ = !slots_[0].isNull();
}

void UndoStack::clear() {
    slots_.fill(QImage());
    available_ = false;
}

} // namespace ip
