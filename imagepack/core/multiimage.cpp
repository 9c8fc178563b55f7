#include "multiimage.h"

#include "codecs/bmp_reader.h"
#include "colorclass.h"
#include "environment.h"
#include "filebytes.h"
#include "io/load.h"
#include "sandbox/client.h"
#include "savetarget.h"
#include "undo.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <new>
#include <stdexcept>

namespace ip {

namespace {

const QString kLoading = QStringLiteral("loading");
const QString kSaving = QStringLiteral("saving");

} // namespace

MultiImageModel::MultiImageModel() = default;
MultiImageModel::~MultiImageModel() = default;

void MultiImageModel::replaced() {
    ++generation_;
    pictureChanged();
}

void MultiImageModel::setPicture(const QImage& picture) {
    picture_ = picture;
    replaced();
}

bool MultiImageModel::reportProgress(int percent, const QString& message) {
    bool cancel = false;
    if (OnProgress) OnProgress(std::int16_t(percent), message, cancel);
    return cancel;
}

void MultiImageModel::setImageName(const QString& name) {
    imageName_ = name;
    // Progress reports let other commands run in the middle of a load; one of them may set another name or
    // picture (a second open, a paste, closing the window). The newest wins: an older load still running
    // stops at its next report and drops what it read, so it never overwrites the newer picture or size.
    const std::uint64_t generation = ++generation_;
    const auto superseded = [this, generation] { return generation != generation_; };
    if (name.isEmpty() || !QFileInfo(name).isFile()) {
        picture_ = QImage();
        replaced();
        return;
    }
    // Asked to stop before anything was read: the old picture stays, as if the load had not begun.
    if (reportProgress(0, kLoading) || superseded()) return;
    try {
        FileBytes file;
        QString error;
        const Codec* codec = openByName(name, file, error);
        if (!codec) {
            picture_ = QImage();
            replaced();
            reportError(error);
            return;
        }
        DecodeOptions options;
        options.tiffPage = TiffPage;
        options.progress = [this, &superseded](int percent) {
            return reportProgress(percent, kLoading) || superseded();
        };
        Decoded decoded = sandbox::decodeFile(*codec, file, options);
        if (superseded()) return;
        // A cancelled load keeps the rows decoded so far: the user asked to stop, not to lose the picture.
        QImage converted = toColorClass(decoded.image, readColorClass(), ImageDither);
        if (ILUndo) UndoStack::instance().push(picture_);
        picture_ = std::move(converted);
        // The recorded size is a pair of 16-bit signed integers: a side over 32767 wraps around exactly as
        // the conversion to int16_t truncates it, and callers rely on that width, not on the true one.
        fileWidth_ = std::int16_t(decoded.fileWidth);
        fileHeight_ = std::int16_t(decoded.fileHeight);
        replaced();
        pictureLoaded();
        if (!decoded.error.isEmpty() && !decoded.cancelled) reportError(decoded.error);
    } catch (...) {
        // Out of memory or any other failure around the reader: an empty picture and no message; the
        // recorded size keeps the previous file's values.
        if (superseded()) return;
        picture_ = QImage();
        replaced();
    }
}

int MultiImageModel::readColorClass() const {
    switch (ImageReadRes) {
    case lColor16:
        return 4;
    case lColor256:
        return 8;
    case lColor24:
        return 24;
    case lAutoMatic:
        break;
    }
    return colorClassForScreen(screenBitsPerPixel());
}

int MultiImageModel::writeColorClass(const Codec& codec) const {
    int bits = 24;
    switch (ImageWriteRes) {
    case sColor16:
        bits = 4;
        break;
    case sColor256:
        bits = 8;
        break;
    case sColor24:
        bits = 24;
        break;
    case sAutoMatic:
        bits = colorClassForScreen(screenBitsPerPixel());
        break;
    }
    return std::clamp(bits, codec.minWriteBits, codec.maxWriteBits);
}

void MultiImageModel::save(const QString& fileName, const char* upperExtension, bool reportStart) {
    const Codec* codec = codecForExtension(QString::fromLatin1(upperExtension));
    if (!codec) return;
    bool cancelled = reportStart && reportProgress(0, kSaving);
    if (cancelled) return;
    try {
        EncodeOptions options;
        options.bits = writeColorClass(*codec);
        options.dither = ImageDither;
        options.jpegQuality = JPegSaveQuality;
        options.jpegSmooth = JPegSaveSmooth;
        switch (TifSaveCompress) {
        case sNONE:
            options.tiffCompression = TiffCompression::None;
            break;
        case sLZW:
            options.tiffCompression = TiffCompression::LZW;
            break;
        case sPACKBITS:
            options.tiffCompression = TiffCompression::PackBits;
            break;
        case sDEFLATE:
            options.tiffCompression = TiffCompression::Deflate;
            break;
        case sJPEG:
            options.tiffCompression = TiffCompression::JPEG;
            break;
        }
        options.tiffAppend = TiffAppend;
        options.pngInterlaced = PNGInterLaced;
        options.progress = [this, &cancelled](int percent) {
            cancelled = reportProgress(percent, kSaving);
            return cancelled;
        };

        // Written beside the target and renamed over it only when complete, so a failed or cancelled save
        // never leaves a half-written file where a good one was.
        SaveTarget file(fileName);
        if (!file.open()) {
            reportError(saveFailureMessage(fileName, file.cause()));
            return;
        }
        const QString error = codec->encode(picture_, file, options);
        if (file.failed() || !error.isEmpty()) {
            // When the file refused bytes, the codec's own message only follows from that: the system's
            // reason is the one that tells the user what to do. A user who stopped the save needs no box.
            if (!cancelled) reportError(saveFailureMessage(fileName, file.failed() ? file.cause() : error));
            return;
        }
        if (!file.commit()) reportError(saveFailureMessage(fileName, file.cause()));
    } catch (...) {
        // A failure around the writer itself is swallowed; the target's destructor drops the new file.
    }
}

void MultiImageModel::SaveAsPNG(const QString& fileName) {
    save(fileName, ".PNG", true);
}
void MultiImageModel::SaveAsPCX(const QString& fileName) {
    save(fileName, ".PCX", true);
}
void MultiImageModel::SaveAsGIF(const QString& fileName) {
    save(fileName, ".GIF", false);
}
void MultiImageModel::SaveAsJpg(const QString& fileName) {
    save(fileName, ".JPG", true);
}
void MultiImageModel::SaveAsBMP(const QString& fileName) {
    save(fileName, ".BMP", true);
}
void MultiImageModel::SaveAsTIF(const QString& fileName) {
    save(fileName, ".TIF", true);
}

void MultiImageModel::loadBitmapFromFile(const QString& fileName) {
    picture_ = readPlatformBitmap(fileName);
    replaced();
}

void MultiImageModel::undo() {
    UndoStack::instance().pop(picture_);
    replaced();
}

QImage readPlatformBitmap(const QString& fileName) {
    FileBytes file;
    if (!QFileInfo(fileName).isFile() || !file.open(fileName))
        throw std::runtime_error(QStringLiteral("Cannot open file %1").arg(fileName).toStdString());
    Decoded decoded = sandbox::decodePlatformBitmap(file);
    if (!decoded.error.isEmpty() || decoded.image.isNull())
        throw std::runtime_error("Bitmap image is not valid");
    return decoded.image;
}

} // namespace ip
