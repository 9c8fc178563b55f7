/*
 * Holds the codec table and the browser's own ordering of the same codecs, and finds a codec for
 * an extension or file name by a linear scan of the table. codecForFileName takes the text from
 * the name's last dot, upper-cases only its ASCII letters and hands it to codecForExtension, which
 * compares it exactly against each stored ".JPG"-style extension.
 */
#include "codec.h"

#include "../codecs/registry.h"

#include <iterator>

namespace ip {

namespace {
// The central table: one row per format.
const Codec* const kCodecs[] = {
    &kJpegCodec, &kBmpCodec, &kGifCodec, &kPcxCodec, &kPngCodec, &kTiffCodec,
};
// The browser has always had an order of its own.
const Codec* const kBrowserOrder[] = {
    &kJpegCodec, &kBmpCodec, &kTiffCodec, &kPngCodec, &kPcxCodec, &kGifCodec,
};
// Only the counts are compared: a codec added to one table and not the other stops the build.
static_assert(std::size(kBrowserOrder) == std::size(kCodecs));
} // namespace

std::span<const Codec* const> codecs() {
    return kCodecs;
}

std::span<const Codec* const> browserCodecs() {
    return kBrowserOrder;
}

QString extensionList(QStringView separator) {
    QString list;
    for (const Codec* codec : kCodecs) {
        if (!list.isEmpty()) list += separator;
        // Adding one skips the leading dot, so ".JPG" becomes "jpg".
        list += QLatin1String(codec->extension + 1).toString().toLower();
    }
    return list;
}

const Codec* codecForExtension(QStringView upperExtension) {
    for (const Codec* codec : kCodecs)
        if (upperExtension == QLatin1String(codec->extension)) return codec;
    return nullptr;
}

const Codec* codecForFileName(const QString& fileName) {
    const qsizetype slash = fileName.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    // A dot before the last slash belongs to a directory, as in "a.b/c", so the name has no
    // extension; with no slash, slash is -1 and any dot passes.
    if (dot < 0 || dot < slash) return nullptr;
    QString ext = fileName.mid(dot);
    for (QChar& c : ext)
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z')) c = QChar(c.unicode() - 'a' + 'A');
    return codecForExtension(ext);
}

} // namespace ip
