// The Edit menu's effects command.
#include "uvimar.h"

#include "uvimarchild.h"

void TFrame::Effects1Click(TObject*) {
    Child->PMultiImage1->ShowEffectsDialog();
}
