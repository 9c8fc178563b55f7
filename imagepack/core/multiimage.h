// The image control's model: its picture, the file it was read from, the recorded size, the read and write
// settings, and the file operations. No widgets: the control TPMultiImage (imagepack/widgets) paints it.
#pragma once

#include "io/codec.h"
#include "picture.h"

#include <QImage>
#include <QString>
#include <cstdint>
#include <functional>

namespace ip {

enum TImageReadRes { lAutoMatic, lColor16, lColor256, lColor24 };  // read colour class
enum TImageWriteRes { sAutoMatic, sColor16, sColor256, sColor24 }; // write colour class
enum TTifCompress { sNONE, sLZW, sPACKBITS, sDEFLATE, sJPEG };
// How a picture loaded by name is revealed on screen.
enum TFXMethod { FXNone, FXHorizontal, FXVertical, FXDiagonal, FXDiagonalSquares, FXRectangles };

class MultiImageModel {
public:
    MultiImageModel();
    virtual ~MultiImageModel();

    // --- settings, at the image pack's defaults
    TImageReadRes ImageReadRes = lAutoMatic;
    bool ImageDither = true;
    TImageWriteRes ImageWriteRes = sAutoMatic;
    int JPegSaveQuality = 25;
    int JPegSaveSmooth = 0;
    TTifCompress TifSaveCompress = sNONE;
    int TiffPage = 1;
    bool TiffAppend = false;
    bool PNGInterLaced = false;
    bool ILUndo = true;

    // --- transition of a picture loaded by name: strips or squares of FXColRowThick pixels, paced by
    // FXDelay (milliseconds between steps); FXNone shows the picture at once.
    TFXMethod FXMethod = FXNone;
    int FXDelay = 25;
    int FXColRowThick = 4;

    // --- events
    // Progress: percentage done, the operation's name in lower case, and the answer: set `cancel` to
    // true to stop the running operation. Fired with 0 at the start of each load of an existing file and
    // each save but a GIF save.
    std::function<void(std::int16_t progress, const QString& message, bool& cancel)> OnProgress;

    // --- the picture
    const QImage& picture() const { return picture_; }
    // Replaces the picture without touching the undo stack or the recorded size.
    void setPicture(const QImage& picture);
    bool empty() const { return picture_.isNull(); }

    // --- loading by name
    // Stores the name. No such file (or an empty name): the picture is cleared, nothing is reported, the
    // recorded size is kept. Otherwise: progress 0; the reader chosen by the upper-cased extension; the old
    // picture pushed onto the undo stack when ILUndo is on; the new picture taken at the read colour class;
    // the file's width and height recorded. A reader's error goes to the error box and the control keeps
    // whatever the reader produced.
    void setImageName(const QString& name);
    const QString& imageName() const { return imageName_; }

    // The recorded width and height of the file last read by name (0 before any).
    std::int16_t fileWidth() const { return fileWidth_; }
    std::int16_t fileHeight() const { return fileHeight_; }

    // --- saving: never change the picture, the name or the recorded size. The file is written beside the
    // target and renamed over it only when complete; errors go to the error box.
    void SaveAsPNG(const QString& fileName);
    void SaveAsPCX(const QString& fileName);
    void SaveAsGIF(const QString& fileName);
    void SaveAsJpg(const QString& fileName);
    void SaveAsBMP(const QString& fileName);
    void SaveAsTIF(const QString& fileName);

    // The platform's own bitmap reader (TBitmap.LoadFromFile) into the picture: the file in its own pixel
    // format and palette. Throws std::runtime_error "Cannot open file <name>" or "Bitmap image is not valid".
    // Leaves the recorded size alone and pushes nothing.
    void loadBitmapFromFile(const QString& fileName);

    // Pops the undo stack into the picture (unchanged when nothing is available).
    void undo();

    // The colour class reads and writes use now: from ImageReadRes/ImageWriteRes and the screen.
    int readColorClass() const;
    int writeColorClass(const Codec& codec) const;

protected:
    // Counts every replacement of the picture and every load begun. Progress reports let other commands run
    // in the middle of long work (a load, an effect); work that began before the count moved finishes
    // superseded, and drops its result so the newer picture stays.
    std::uint64_t pictureGeneration() const { return generation_; }
    // Called whenever the picture has been replaced; the control repaints.
    virtual void pictureChanged() {}
    // Called after pictureChanged() when the new picture was read from a file by name (the control reveals
    // it with the transition of FXMethod).
    virtual void pictureLoaded() {}

private:
    bool reportProgress(int percent, const QString& message);
    // The picture was replaced: counted, then pictureChanged().
    void replaced();
    void save(const QString& fileName, const char* upperExtension, bool reportStart);

    QImage picture_;
    QString imageName_;
    std::uint64_t generation_ = 0;
    std::int16_t fileWidth_ = 0;
    std::int16_t fileHeight_ = 0;
};

// Reads a BMP file the way the platform's bitmap class does (see loadBitmapFromFile); throws on failure.
QImage readPlatformBitmap(const QString& fileName);

} // namespace ip
