// The image window: the one current image of the program.
#pragma once

#include "forms.h"
#include "tpmultiimage.h"

#include <QSize>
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

    // Sizes the client area for a picture of width x height pixels, each drawn on one pixel of the screen:
    // on a screen scaled by s, the picture's size divided by s (rounded up where the scale does not divide
    // it). Moved to a screen of another scale, the window takes its size for that scale.
    void SetPictureClientSize(int width, int height);

protected:
    bool event(QEvent* event) override;

private:
    QSize pictureClient_; // the last picture size the client area was set for; invalid: none
};

extern TChild* Child;
