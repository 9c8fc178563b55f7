#include "dir_form.h"

TForm2* Form2 = nullptr;

TForm2::TForm2() {
    setObjectName(QStringLiteral("Form2"));
    SetCaption(QStringLiteral("Directory"));
    SetPosition(poScreenCenter);
    SetBounds(0, 0, 362, 209);
}
