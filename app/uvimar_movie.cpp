// The Open Movie command.
#include "uvimar.h"

#include "screen.h"
#include "sysutils.h"
#include "uMovie.h"

void TFrame::OpenMovie1Click(TObject*) {
    // Stops what plays now, before the dialog shows.
    MovieShow->MIMediaPlayer1->Close();
    if (!OpenDialog2->Execute()) return;
    OpenChosenMovie();
}

void TFrame::OpenMovieNamed(const QString& name) {
    MovieShow->MIMediaPlayer1->Close();
    OpenDialog2->FileName = name;
    OpenChosenMovie();
}

void TFrame::OpenChosenMovie() {
    Screen->SetCursor(crHourGlass);
    MovieShow->PMultiMedia1->SetMediaName(OpenDialog2->FileName);
    if (OpenDialog2->FileName.isEmpty()) Abort();
    MovieShow->SetCaption(ExtractFileName(OpenDialog2->FileName));
    MovieShow->MIMediaPlayer1->Play();
    // Loading showed the player bar; this window offers no controls.
    MovieShow->MIMediaPlayer1->SetVisible(false);
    MovieShow->Show();
    Screen->SetCursor(crDefault);
}
