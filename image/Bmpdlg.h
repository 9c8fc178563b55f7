// The image size dialog.
#pragma once

#include "forms.h"

class TNewBMPForm : public TForm {
    Q_OBJECT
public:
    TNewBMPForm();
};

extern TNewBMPForm* NewBMPForm;
