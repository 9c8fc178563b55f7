// The movie window: a black, stay-on-top window that plays one movie at a time in a fixed rectangle.
#pragma once

#include "forms.h"
#include "tmimediaplayer.h"
#include "tpmultimedia.h"

class TMovieShow : public TForm {
    Q_OBJECT
public:
    TMovieShow();

    TPMultiMedia* PMultiMedia1;
    TMIMediaPlayer* MIMediaPlayer1;

    void FormShow(TObject* Sender);
    void FormClose(TObject* Sender, TCloseAction& Action);
};

extern TMovieShow* MovieShow;
