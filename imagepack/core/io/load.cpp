/*
 * Opens picture files by name. openByName picks the codec from the extension, checks for a regular
 * file and opens its bytes, with a separate message for each failure. readByName decodes those
 * bytes through sandbox::decodeFile, and readFullPicture converts the result to a colour class,
 * turning any exception into a null image.
 */
#include "load.h"

#include "../colorclass.h"
#include "../sandbox/client.h"

#include <QFileInfo>

namespace ip {

const Codec* openByName(const QString& path, FileBytes& file, QString& error) {
    const Codec* codec = codecForFileName(path);
    if (!codec) {
        const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
        // The extension is quoted only when its dot follows the last slash; otherwise the message
        // ends without one.
        const QString ext = dot > path.lastIndexOf(QLatin1Char('/')) ? path.mid(dot) : QString();
        error = QStringLiteral("Unsupported file format %1").arg(ext);
        return nullptr;
    }
    if (!QFileInfo(path).isFile()) {
        error = QStringLiteral("Cannot open file %1").arg(path);
        return nullptr;
    }
    if (!file.open(path)) {
        error = QStringLiteral("Cannot read file %1: %2").arg(path, file.errorString());
        return nullptr;
    }
    return codec;
}

bool loadableByName(const QString& path) {
    const QFileInfo info(path);
    // Applies the same first two checks as openByName, but tests isReadable() instead of opening
    // the file.
    return codecForFileName(path) && info.isFile() && info.isReadable();
}

Decoded readByName(const QString& path, const DecodeOptions& options) {
    FileBytes file;
    Decoded result;
    const Codec* codec = openByName(path, file, result.error);
    // The result then carries only openByName's message, with a null image and zero sizes.
    if (!codec) return result;
    return sandbox::decodeFile(*codec, file, options);
}

QImage readFullPicture(const QString& path, int bits, bool dither) {
    try {
        // Default options: no progress, no reduction and no row sink, so the whole picture comes
        // back as the image.
        return toColorClass(readByName(path).image, bits, dither);
    } catch (...) {
        return QImage();
    }
}

} // namespace ip
