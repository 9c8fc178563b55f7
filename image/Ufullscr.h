// The full-screen view: one picture over the whole screen on black.
#pragma once

#include "forms.h"

class TFullSlide : public TForm {
    Q_OBJECT
public:
    TFullSlide();
};

extern TFullSlide* FullSlide;
