// The File commands that open and save still images.
#include "uvimar.h"

#include "sandbox/client.h"
#include "screen.h"
#include "sysutils.h"
#include "uvimarchild.h"

void TFrame::Open1Click(TObject*) {
    // Pixel memory is made ready while the user chooses, so the picture is decoded into warm pages.
    ip::sandbox::prepareForPicture();
    if (!OpenDialog1->Execute()) return;
    OpenChosenImage();
}

void TFrame::OpenImageNamed(const QString& name) {
    OpenDialog1->FileName = name;
    OpenChosenImage();
}

void TFrame::OpenChosenImage() {
    Screen->SetCursor(crHourGlass);
    // The control gets a name of its own: while it loads it lets other commands run, and an Open Image
    // nested there changes the dialog's name. The later steps read the dialog afresh, so when a nested open
    // has superseded this load, caption and size follow the file that the control now holds.
    Child->PMultiImage1->setImageName(QString(OpenDialog1->FileName));
    if (OpenDialog1->FileName.isEmpty()) Abort();
    Child->SetCaption(ExtractFileName(OpenDialog1->FileName));
    // Centres the window anew on every open; a visible window is centred now, at its old size.
    Child->SetPosition(poScreenCenter);
    // Switching Stretch on turns StretchRatio off; switching it off again leaves the picture at its own size.
    Child->PMultiImage1->SetStretch(true);
    Child->PMultiImage1->SetStretch(false);
    Child->PMultiImage1->SetCenter(true);
    Child->SetPictureClientSize(Child->PMultiImage1->fileWidth(), Child->PMultiImage1->fileHeight());
    if (UpperCase(ExtractFileExt(OpenDialog1->FileName)) == QLatin1String(".BMP")) {
        // The platform's own reader replaces the pack's copy: the file keeps its own pixel format and
        // palette.
        Child->PMultiImage1->loadBitmapFromFile(OpenDialog1->FileName);
        Child->SetPictureClientSize(Child->PMultiImage1->fileWidth(), Child->PMultiImage1->fileHeight());
    }
    Child->Show();
    Gauge1->SetPosition(0);
    Screen->SetCursor(crDefault);
}

void TFrame::SaveAs1Click(TObject*) {
    SaveDialog1->FileName = Child->PMultiImage1->imageName();
    if (!SaveDialog1->Execute()) return;
    Gauge1->SetPosition(0);
    Screen->SetCursor(crHourGlass);
    // Nothing runs between the comparisons, so one reading of the extension serves them all; a writer
    // lets messages run, and the chain keeps a nested command that renames the dialog from starting a
    // second writer.
    const QString name = SaveDialog1->FileName;
    const QString extension = UpperCase(ExtractFileExt(name));
    TPMultiImage* image = Child->PMultiImage1;
    if (extension == QLatin1String(".PNG"))
        image->SaveAsPNG(name);
    else if (extension == QLatin1String(".PCX"))
        image->SaveAsPCX(name);
    else if (extension == QLatin1String(".GIF"))
        image->SaveAsGIF(name);
    else if (extension == QLatin1String(".JPG"))
        image->SaveAsJpg(name);
    else if (extension == QLatin1String(".BMP"))
        image->SaveAsBMP(name);
    else if (extension == QLatin1String(".TIF"))
        image->SaveAsTIF(name);
    Gauge1->SetPosition(0);
    Screen->SetCursor(crDefault);
}
