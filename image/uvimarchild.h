// The image window: the one current image of the program.
#pragma once

#include "forms.h"

class TChild : public TForm {
    Q_OBJECT
public:
    TChild();
};

extern TChild* Child;
