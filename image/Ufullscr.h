// The full-screen view: one picture over the whole screen on black.
#pragma once

#include "forms.h"
#include "tpmultiimage.h"

class TFullSlide : public TForm {
    Q_OBJECT
public:
    TFullSlide();

    TPMultiImage* MultiImage1;

    void FormShow(TObject* Sender);
};

extern TFullSlide* FullSlide;
