// The movie window.
#pragma once

#include "forms.h"

class TMovieShow : public TForm {
    Q_OBJECT
public:
    TMovieShow();
};

extern TMovieShow* MovieShow;
