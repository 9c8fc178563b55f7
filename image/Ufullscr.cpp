#include "Ufullscr.h"

#include "screen.h"

TFullSlide* FullSlide = nullptr;

TFullSlide::TFullSlide() : TForm(TFormKind::Frame) {
    setObjectName(QStringLiteral("FullSlide"));
    SetCaption(QStringLiteral("FullSlide"));
    SetBorderStyle(bsSingle);
    SetBorderIcons(biSystemMenu);
    SetFormStyle(fsStayOnTop);
    SetPosition(poScreenCenter);
    SetColor(Qt::black);
    SetClientWidth(624);
    SetClientHeight(433);
    QFont font(QStringLiteral("System"));
    font.setPixelSize(13);
    setFont(font);

    MultiImage1 = new TPMultiImage(this);
    MultiImage1->setObjectName(QStringLiteral("MultiImage1"));
    MultiImage1->setAccessibleName(QStringLiteral("Full-screen picture"));
    MultiImage1->SetBounds(8, 10, 609, 396);
    MultiImage1->SetStretchRatio(true); // the scaled path at the control's scale factor, 1: natural size
    MultiImage1->SetCenter(true);
    MultiImage1->SetScrolling(true);
    MultiImage1->SetColor(Qt::black);
    MultiImage1->GrabHandCursor = 5;
    MultiImage1->ImageReadRes = ip::lColor256;
    MultiImage1->ImageWriteRes = ip::sColor256;
    MultiImage1->ImageDither = true;
    MultiImage1->BlitMode = sLight;
    MultiImage1->TifSaveCompress = ip::sNONE;
    MultiImage1->TiffPage = 0;
    MultiImage1->TiffAppend = false;
    MultiImage1->JPegSaveQuality = 25;
    MultiImage1->JPegSaveSmooth = 0;
    // A name that finds no file: the control starts empty.
    MultiImage1->setImageName(QStringLiteral("file not found"));

    OnShow = [this](TObject* s) { FormShow(s); };
}

void TFullSlide::FormShow(TObject*) {
    // The outer rectangle, frame and caption bar included, covers the screen; the control has the screen's
    // full size from the client's top-left corner, so it reaches past the client area on the right and at
    // the bottom by the frame and caption, and the picture's centre lies off the screen's centre by as much.
    SetBounds(0, 0, Screen->Width(), Screen->Height());
    MultiImage1->move(MultiImage1->x(), 0);
    MultiImage1->move(0, MultiImage1->y());
    MultiImage1->resize(MultiImage1->width(), Screen->Height());
    MultiImage1->resize(Screen->Width(), MultiImage1->height());
}
