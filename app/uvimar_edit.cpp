// The Edit commands on the image window's picture: copy, undo, the web effects, the watermark and resize.
#include "uvimar.h"

#include "Bmpdlg.h"
#include "stretch.h"
#include "sysutils.h"
#include "uvimarchild.h"

#include <QLineEdit>

void TFrame::Copy1Click(TObject*) {
    Child->PMultiImage1->CopyToClipboard();
}

void TFrame::Undo1Click(TObject*) {
    TPMultiImage* image = Child->PMultiImage1;
    image->Undo();
    image->ResetView();
    image->repaint();
}

void TFrame::Button1Click(TObject*) {
    Child->PMultiImage1->BorderFade(0, 0, 0, 0, 10, 140, 140, 140);
    Gauge1->SetPosition(0);
}

void TFrame::TileBackground1Click(TObject*) {
    Child->PMultiImage1->TileMaker();
    Gauge1->SetPosition(0);
}

void TFrame::Watermark1Click(TObject*) {
    Child->PMultiImage1->Brightness(190);
    Gauge1->SetPosition(0);
}

void TFrame::Resize1Click(TObject*) {
    TPMultiImage* image = Child->PMultiImage1;
    NewBMPForm->SetActiveControl(NewBMPForm->WidthEdit);
    // The size the file had when it was read, not the picture's size now.
    NewBMPForm->WidthEdit->setText(QString::number(image->fileWidth()));
    NewBMPForm->HeightEdit->setText(QString::number(image->fileHeight()));
    if (NewBMPForm->ShowModal() != mrCancel) {
        const int width = StrToInt(NewBMPForm->WidthEdit->text());
        const int height = StrToInt(NewBMPForm->HeightEdit->text());
        // A negative size or one past the pack's pixel cap is refused before anything is allocated, and
        // leaves the picture, the window and Undo as they were.
        QString error;
        const QImage work = ip::stretchNearest(image->picture(), width, height, error);
        if (!error.isEmpty()) throw Exception(error);
        image->setPicture(work);
        image->SetCenter(true);
        image->SetAlign(alClient);
        Child->SetPictureClientSize(width, height);
    }
    Undo1->SetEnabled(false);
}
