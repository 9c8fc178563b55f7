// The about box.
#pragma once

#include "forms.h"

#include <QLabel>

// The constructor creates all six labels as children of the form, which owns them.
class TAbout : public TForm {
    Q_OBJECT
public:
    TAbout();

    QLabel* Image1;
    QLabel* Image2;
    QLabel* StaticText1;
    QLabel* StaticText2;
    QLabel* StaticText3;
    QLabel* StaticText4;
};

extern TAbout* About;
