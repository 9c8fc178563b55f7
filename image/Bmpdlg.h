// The image size dialog: a width and a height, OK and Cancel. It has no handlers of its own; its buttons
// close it with the modal result.
#pragma once

#include "forms.h"

#include <QPointer>

class QLabel;
class QLineEdit;
class QPushButton;

class TNewBMPForm : public TForm {
    Q_OBJECT
public:
    TNewBMPForm();

    QLabel* Label1;
    QLabel* Label2;
    QLineEdit* WidthEdit;
    QLineEdit* HeightEdit;
    QPushButton* BitBtn1; // OK, the default button
    QPushButton* BitBtn2; // Cancel, answers Escape

    // The control that has the focus, its text selected, when the dialog is next shown.
    QWidget* ActiveControl() const { return activeControl_; }
    void SetActiveControl(QWidget* control);

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QPointer<QWidget> activeControl_;
};

extern TNewBMPForm* NewBMPForm;
