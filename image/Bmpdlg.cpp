#include "Bmpdlg.h"

TNewBMPForm* NewBMPForm = nullptr;

TNewBMPForm::TNewBMPForm() {
    setObjectName(QStringLiteral("NewBMPForm"));
    SetCaption(QStringLiteral("Bitmap Dimensions"));
    SetBorderStyle(bsDialog);
    SetBorderIcons(biSystemMenu | biMinimize);
    SetPosition(poScreenCenter);
    SetClientWidth(225);
    SetClientHeight(114);
}
