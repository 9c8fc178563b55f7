#include "Ufullscr.h"

TFullSlide* FullSlide = nullptr;

TFullSlide::TFullSlide() {
    setObjectName(QStringLiteral("FullSlide"));
    SetCaption(QStringLiteral("FullSlide"));
    SetBorderStyle(bsSingle);
    SetBorderIcons(biSystemMenu);
    SetFormStyle(fsStayOnTop);
    SetPosition(poScreenCenter);
    SetColor(Qt::black);
    SetClientWidth(624);
    SetClientHeight(433);
}
