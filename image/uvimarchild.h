// The image window: the one current image of the program.
#pragma once

#include "forms.h"
#include "tpmultiimage.h"

#include <cstdint>

class TChild : public TForm {
    Q_OBJECT
public:
    TChild();

    TPMultiImage* PMultiImage1;

    // Handlers, in the order the class declares them.
    void MultiImage1Progress(TObject* Sender, std::int16_t Progress, const QString& PMessage,
                             bool& CancelProcess);
    void PMultiImage1Click(TObject* Sender);
    void FormClose(TObject* Sender, TCloseAction& Action);
    void FormShow(TObject* Sender);
};

extern TChild* Child;
