// The image control's effects-dialog operation: the hand-over of a working copy to the dialog and the
// take-back of its result.
#include "colorclass.h"
#include "colorprofile.h"
#include "effectform.h"
#include "quantize.h"
#include "screen.h"
#include "tpmultiimage.h"
#include "undo.h"

#include <memory>

namespace {

// The dialog edits in true colour; the result comes back at the colour class the copy was handed in at,
// so that a palette picture stays a palette picture. Palettes are rebuilt by the pack's quantizer:
// exact when the result still has few enough colours, Wu's palette with optional dithering otherwise.
QImage atColorClass(const QImage& result, int colorClass, bool dither) {
    if (result.isNull() || colorClass == 24) return result;
    if (colorClass != 1) return ip::toColorClass(result, colorClass, dither);
    const QImage twoColors = ip::quantize(result, 2, dither);
    QList<QRgb> table = twoColors.colorTable();
    while (table.size() < 2)
        table.append(table.isEmpty() ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
    // Every pixel is one of the two table colours, so Qt's nearest-colour mapping is exact here.
    return twoColors.convertToFormat(QImage::Format_Mono, table, Qt::ThresholdDither);
}

} // namespace

bool TPMultiImage::ShowEffectsDialog() {
    if (ILUndo) ip::UndoStack::instance().push(picture());
    if (Application)
        Application->ProcessMessages();
    else
        QCoreApplication::processEvents();

    const QImage& source = picture();
    const int colorClass = source.isNull() ? 24 : ip::colorClassOf(source) == 1 ? 1 : readColorClass();
    const QImage working = colorClass == 1 ? source.convertToFormat(QImage::Format_Mono)
                                           : ip::toColorClass(source, colorClass, ImageDither);
    const TCursor cursor = Screen->Cursor();
    Screen->SetCursor(crHourGlass);

    // Owned by the control while it lives; freed after this use whatever happens.
    std::unique_ptr<TEffectForm> dialog(new TEffectForm(this));
    dialog->SetImage(working);
    dialog->SetFXDelay(FXDelay);
    dialog->SetFXColRowThick(FXColRowThick);
    dialog->SetFXMethod(FXMethod);
    // The hourglass belongs to the preparation; inside the dialog the user works with the normal cursor.
    Screen->SetCursor(cursor);

    const bool ok = dialog->ShowModal() == mrOk;
    if (ok) {
        Screen->SetCursor(crHourGlass);
        FXDelay = dialog->FXDelay();
        FXMethod = dialog->FXMethod();
        QImage result = dialog->Modified() ? atColorClass(dialog->Image(), colorClass, ImageDither) : working;
        ip::copyIccProfile(source, result); // the filters' pictures are new ones: the file's profile holds
        setPicture(result);
        Screen->SetCursor(cursor);
    }
    dialog.reset();
    // The previews and the dialog's history are gone: the filter library's pooled buffers are idle now.
    ip::filters::releaseCachedMemory();
    return ok;
}
