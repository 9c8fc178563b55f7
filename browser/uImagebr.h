// The thumbnail browser: a folder's images in a grid of four by four.
#pragma once

#include "forms.h"

class TBrowse : public TForm {
    Q_OBJECT
public:
    TBrowse();
};

extern TBrowse* Browse;
