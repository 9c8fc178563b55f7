#include "clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace {

QClipboard* system() {
    return QGuiApplication::clipboard();
}

const QMimeData* contents() {
    QClipboard* clipboard = system();
    return clipboard ? clipboard->mimeData() : nullptr;
}

} // namespace

void TClipboard::Assign(const QImage& picture) {
    if (picture.isNull() || !system()) return;
    // setImage hands other programs the usual raster formats (PNG first on X11), and PNG keeps the colour
    // table of an indexed picture.
    system()->setImage(picture);
}

bool TClipboard::HasBitmap() const {
    const QMimeData* data = contents();
    return data && data->hasImage();
}

bool TClipboard::HasPicture() const {
    const QMimeData* data = contents();
    if (!data) return false;
    if (data->hasImage()) return true;
    for (const QString& format : data->formats())
        if (format.startsWith(QLatin1String("image/"))) return true;
    return false;
}

QImage TClipboard::Bitmap() const {
    if (!HasPicture()) return {};
    const QImage image = system()->image();
    // Advertised as a picture but nothing decodes it: a drawing of a kind we do not read, or a damaged one.
    if (image.isNull()) throw EClipboardException(QStringLiteral("Unsupported clipboard format"));
    return image;
}

TClipboard* Clipboard() {
    static TClipboard clipboard;
    return &clipboard;
}
