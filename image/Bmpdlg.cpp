#include "Bmpdlg.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

TNewBMPForm* NewBMPForm = nullptr;

namespace {

// The buttons' glyphs, drawn here: a green tick for OK and a red cross for Cancel, greyed when disabled.
QIcon glyph(bool tick) {
    QIcon icon;
    for (const QIcon::Mode mode : {QIcon::Normal, QIcon::Disabled}) {
        QPixmap pixmap(16, 16);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor colour = mode == QIcon::Disabled ? QColor(150, 150, 150)
                              : tick                  ? QColor(0, 128, 0)
                                                      : QColor(192, 0, 0);
        painter.setPen(QPen(colour, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        QPainterPath path;
        if (tick) {
            path.moveTo(3, 8.5);
            path.lineTo(6.5, 12);
            path.lineTo(13, 4);
        } else {
            path.moveTo(4, 4);
            path.lineTo(12, 12);
            path.moveTo(12, 4);
            path.lineTo(4, 12);
        }
        painter.drawPath(path);
        painter.end();
        icon.addPixmap(pixmap, mode);
    }
    return icon;
}

} // namespace

TNewBMPForm::TNewBMPForm() : TForm(TFormKind::Dialog) {
    setObjectName(QStringLiteral("NewBMPForm"));
    SetCaption(QStringLiteral("Bitmap Dimensions"));
    SetBorderStyle(bsDialog);
    SetBorderIcons(biSystemMenu | biMinimize);
    SetPosition(poScreenCenter);
    // Modal above every window of the program: the image window it sizes stays on top of the others.
    SetFormStyle(fsStayOnTop);
    SetClientWidth(225);
    SetClientHeight(114);
    QFont font(QStringLiteral("System"));
    font.setPixelSize(13);
    setFont(font);

    WidthEdit = new QLineEdit(QStringLiteral("WidthEdit"), this);
    WidthEdit->setObjectName(QStringLiteral("WidthEdit"));
    WidthEdit->setGeometry(88, 4, 121, 24);
    HeightEdit = new QLineEdit(QStringLiteral("HeightEdit"), this);
    HeightEdit->setObjectName(QStringLiteral("HeightEdit"));
    HeightEdit->setGeometry(88, 36, 121, 24);

    Label1 = new QLabel(QStringLiteral("&Width"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(24, 8, 38, 16);
    Label1->setBuddy(WidthEdit);
    Label2 = new QLabel(QStringLiteral("&Height"), this);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setGeometry(24, 40, 42, 16);
    Label2->setBuddy(HeightEdit);

    BitBtn1 = new QPushButton(glyph(true), QStringLiteral("OK"), this);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn1->setGeometry(16, 72, 89, 33);
    BitBtn1->setDefault(true);
    BitBtn2 = new QPushButton(glyph(false), QStringLiteral("Cancel"), this);
    BitBtn2->setObjectName(QStringLiteral("BitBtn2"));
    BitBtn2->setGeometry(120, 72, 89, 33);
    connect(BitBtn1, &QPushButton::clicked, this, [this] { SetModalResult(mrOk); });
    connect(BitBtn2, &QPushButton::clicked, this, [this] { SetModalResult(mrCancel); });

    setTabOrder(WidthEdit, HeightEdit);
    setTabOrder(HeightEdit, BitBtn1);
    setTabOrder(BitBtn1, BitBtn2);
    SetActiveControl(WidthEdit);
}

void TNewBMPForm::SetActiveControl(QWidget* control) {
    activeControl_ = control;
    if (control && isVisible()) control->setFocus(Qt::TabFocusReason);
}

void TNewBMPForm::showEvent(QShowEvent* event) {
    TForm::showEvent(event);
    if (!activeControl_) return;
    // As the platform does for a control that gets the focus this way, an edit box's text is selected.
    activeControl_->setFocus(Qt::TabFocusReason);
    if (auto* edit = qobject_cast<QLineEdit*>(activeControl_.data())) edit->selectAll();
}

void TNewBMPForm::keyPressEvent(QKeyEvent* event) {
    // A plain window has no default or cancel button of its own: Enter presses the focused button, or OK
    // from anywhere else; Escape is Cancel.
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (auto* button = qobject_cast<QPushButton*>(focusWidget()))
            button->click();
        else
            BitBtn1->click();
        return;
    case Qt::Key_Escape:
        BitBtn2->click();
        return;
    default:
        TForm::keyPressEvent(event);
    }
}
