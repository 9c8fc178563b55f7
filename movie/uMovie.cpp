#include "uMovie.h"

TMovieShow* MovieShow = nullptr;

TMovieShow::TMovieShow() : TForm(TFormKind::Frame) {
    setObjectName(QStringLiteral("MovieShow"));
    SetCaption(QStringLiteral("MovieShow"));
    SetBorderStyle(bsSingle);
    SetFormStyle(fsStayOnTop);
    SetPosition(poScreenCenter);
    SetColor(Qt::black);
    SetClientWidth(688);
    SetClientHeight(453);

    PMultiMedia1 = new TPMultiMedia(this);
    PMultiMedia1->setObjectName(QStringLiteral("PMultiMedia1"));
    PMultiMedia1->SetBounds(312, 160, 160, 120);
    // Every movie is drawn at 160 x 120. A picture whose name is typed into the movie dialog is read by
    // the control as a picture; sizing the control to it would shrink or grow every later movie, so the
    // control keeps its size. Center only places such a picture.
    PMultiMedia1->SetAutoSize(false);
    PMultiMedia1->SetCenter(true);
    PMultiMedia1->SetColor(Qt::black);
    PMultiMedia1->setFocusPolicy(Qt::NoFocus);
    PMultiMedia1->SetScrolling(true);
    PMultiMedia1->ImageDither = false;
    PMultiMedia1->AutoPlayMultiMedia = false;
    PMultiMedia1->AutoRePlayMultiMedia = false;
    PMultiMedia1->AutoHideMediaPlayer = false;

    MIMediaPlayer1 = new TMIMediaPlayer(this);
    MIMediaPlayer1->setObjectName(QStringLiteral("MIMediaPlayer1"));
    MIMediaPlayer1->SetBounds(288, 376, 253, 30);
    MIMediaPlayer1->SetVisible(false);
    MIMediaPlayer1->AutoRewind = false;
    MIMediaPlayer1->SetDisplay(PMultiMedia1);
    PMultiMedia1->SetMediaPlayer(MIMediaPlayer1);

    OnShow = [this](TObject* s) { FormShow(s); };
    OnClose = [this](TObject* s, TCloseAction& action) { FormClose(s, action); };
}

void TMovieShow::FormShow(TObject*) {}

void TMovieShow::FormClose(TObject*, TCloseAction&) {
    MIMediaPlayer1->Close();
}
