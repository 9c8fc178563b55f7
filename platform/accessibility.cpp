#include "accessibility.h"

#include "forms.h"

#include <QAccessibleWidget>
#include <QMessageBox>

namespace {

class FormInterface : public QAccessibleWidget {
public:
    explicit FormInterface(TForm* form)
        : QAccessibleWidget(form,
                            form->Kind() == TFormKind::Frame ? QAccessible::Window : QAccessible::Dialog) {}

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        if (const auto* form = qobject_cast<const TForm*>(object())) state.modal = form->Modal();
        return state;
    }
};

// The box's caption is the program's title; its message is what a screen reader reads out after it.
class AlertInterface : public QAccessibleWidget {
public:
    explicit AlertInterface(QMessageBox* box) : QAccessibleWidget(box, QAccessible::AlertMessage) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Description) return static_cast<const QMessageBox*>(widget())->text();
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.modal = widget()->isModal();
        return state;
    }
};

QAccessibleInterface* roleFactory(const QString&, QObject* object) {
    // Asked for every class of an object's chain, most derived first: the answer depends on the object
    // alone, so it is the same whichever name comes first.
    if (!object || !object->isWidgetType()) return nullptr;
    if (auto* form = qobject_cast<TForm*>(object)) return new FormInterface(form);
    if (auto* box = qobject_cast<QMessageBox*>(object)) return new AlertInterface(box);
    return nullptr;
}

} // namespace

void InstallAccessibleRoles() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    QAccessible::installFactory(roleFactory);
}
