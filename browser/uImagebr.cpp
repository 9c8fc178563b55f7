#include "uImagebr.h"

TBrowse* Browse = nullptr;

TBrowse::TBrowse() {
    setObjectName(QStringLiteral("Browse"));
    SetCaption(QStringLiteral("Browser"));
    SetPosition(poScreenCenter);
    SetBounds(0, 0, 397, 509);
}
