// The File commands that open and save still images.
#include "uvimar.h"

void TFrame::Open1Click(TObject*) {}

void TFrame::SaveAs1Click(TObject*) {}
