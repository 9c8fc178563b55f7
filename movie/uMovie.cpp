#include "uMovie.h"

TMovieShow* MovieShow = nullptr;

TMovieShow::TMovieShow() {
    setObjectName(QStringLiteral("MovieShow"));
    SetCaption(QStringLiteral("MovieShow"));
    SetBorderStyle(bsSingle);
    SetFormStyle(fsStayOnTop);
    SetPosition(poScreenCenter);
    SetColor(Qt::black);
    SetClientWidth(688);
    SetClientHeight(453);
}
