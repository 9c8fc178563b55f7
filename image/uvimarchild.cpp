#include "uvimarchild.h"

#include "Ufullscr.h"
#include "devicepixels.h"
#include "uvimar.h"

#include <QEvent>

TChild* Child = nullptr;

TChild::TChild() : TForm(TFormKind::Frame) {
    setObjectName(QStringLiteral("Child"));
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(11);
    setFont(font);
    SetBorderStyle(bsSingle);
    SetBorderIcons(biSystemMenu);
    SetFormStyle(fsStayOnTop);
    SetPosition(poScreenCenter);
    SetColor(Qt::black);
    SetClientWidth(403);
    SetClientHeight(285);

    PMultiImage1 = new TPMultiImage(this);
    PMultiImage1->setObjectName(QStringLiteral("PMultiImage1"));
    PMultiImage1->setAccessibleName(QStringLiteral("Image"));
    PMultiImage1->SetAlign(alClient);
    PMultiImage1->SetAutoSize(true);
    PMultiImage1->SetCenter(true);
    PMultiImage1->SetStretchRatio(true);
    PMultiImage1->SetScrolling(false);
    PMultiImage1->SetColor(Qt::white);
    PMultiImage1->ImageReadRes = ip::lAutoMatic;
    PMultiImage1->ImageDither = true;
    PMultiImage1->ImageWriteRes = ip::sAutoMatic;
    PMultiImage1->JPegSaveQuality = 25;
    PMultiImage1->JPegSaveSmooth = 0;
    PMultiImage1->TifSaveCompress = ip::sNONE;
    PMultiImage1->TiffPage = 1;
    PMultiImage1->TiffAppend = false;
    PMultiImage1->BlitMode = sLight;
    PMultiImage1->GrabHandCursor = 5;
    PMultiImage1->OnClick = [this](TObject* sender) { PMultiImage1Click(sender); };
    PMultiImage1->OnProgress = [this](std::int16_t progress, const QString& message, bool& cancel) {
        MultiImage1Progress(PMultiImage1, progress, message, cancel);
    };

    OnClose = [this](TObject* sender, TCloseAction& action) { FormClose(sender, action); };
    OnShow = [this](TObject* sender) { FormShow(sender); };
}

void TChild::MultiImage1Progress(TObject*, std::int16_t Progress, const QString&, bool& CancelProcess) {
    // Read before any message runs: a quit taken by one of the pumps below is answered at the next report,
    // never lost between two of them.
    CancelProcess = Application->Terminated();
    const int progress = Progress; // signed: a negative report is below every position and is dropped
    if (progress == 0) {
        Frame->Gauge1->SetPosition(0);
        Application->ProcessMessages();
    }
    if (progress >= 100) {
        Frame->Gauge1->SetPosition(progress);
        Application->ProcessMessages();
    } else if (Frame->Gauge1->Position() + 5 < progress) {
        // Steps of 5 points or fewer cost one comparison: a decoder reporting every row stays cheap.
        Frame->Gauge1->SetPosition(progress);
        Application->ProcessMessages();
    }
}

// Shows the picture in the full-screen view.
void TChild::PMultiImage1Click(TObject*) {
    // A copy of the bitmap: the view and the image window never share edits (QImage copies on write).
    FullSlide->MultiImage1->setPicture(PMultiImage1->picture());
    FullSlide->MultiImage1->SetTileWindow(PMultiImage1->TileWindow());
    FullSlide->ShowModal();
    FullSlide->MultiImage1->SetTileWindow(false);
}

void TChild::FormClose(TObject*, TCloseAction&) {
    PMultiImage1->setImageName(QString());
}

void TChild::FormShow(TObject*) {
    for (TMenuItem* item : Frame->ImageCommands())
        item->SetEnabled(true);
}

void TChild::SetPictureClientSize(int width, int height) {
    pictureClient_ = QSize(width, height);
    const double s = devicePixelRatioF();
    SetClientHeight(ip::holding(height, s));
    SetClientWidth(ip::holding(width, s));
}

bool TChild::event(QEvent* event) {
    const bool result = TForm::event(event);
    // The window has moved to a screen of another scale (or the scale changed): the picture keeps its
    // pixels, so the client area takes the new scale's size for them.
    if (event->type() == QEvent::ScreenChangeInternal && pictureClient_.isValid() && isVisible() &&
        ClientWidth() != ip::holding(pictureClient_.width(), devicePixelRatioF()))
        SetPictureClientSize(pictureClient_.width(), pictureClient_.height());
    return result;
}
