#include "uvimarchild.h"

TChild* Child = nullptr;

TChild::TChild() {
    setObjectName(QStringLiteral("Child"));
    SetBorderStyle(bsSingle);
    SetBorderIcons(biSystemMenu);
    SetFormStyle(fsStayOnTop);
    SetPosition(poScreenCenter);
    SetColor(Qt::black);
    SetClientWidth(403);
    SetClientHeight(285);
}
