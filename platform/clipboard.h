// The desktop's clipboard as the program uses it: pictures only.
#pragma once

#include "sysutils.h"

#include <QImage>

// A paste found a picture it cannot turn into a bitmap.
class EClipboardException : public Exception {
public:
    using Exception::Exception;
};

class TClipboard {
public:
    // Replaces the clipboard's whole contents with the picture as a bitmap; a palette picture keeps its
    // palette. A null picture leaves the clipboard as it was.
    void Assign(const QImage& picture);
    // A bitmap another program (or this one) can paste.
    bool HasBitmap() const;
    // Any kind of picture: a bitmap, or a format such as a vector drawing that is not one.
    bool HasPicture() const;
    // The bitmap the clipboard holds. Throws EClipboardException "Unsupported clipboard format" when it
    // holds a picture of another kind, and returns a null image when it holds no picture at all.
    QImage Bitmap() const;
};

TClipboard* Clipboard();
