/*
 * Builds the user-visible format lists from the codec table, alternating label and pattern
 * separated by '|'. The Open filter puts every mask together in table order, then adds one "JPG
 * (description)|*.jpg" line for each format. The Save filter uses the combined masks as both label
 * and pattern, then adds "mask|mask" for each codec whose saveFilterLine is set. Browser masks
 * follow browserCodecs() order instead.
 */
#include "formats.h"

namespace ip {
namespace {

QString extensionOf(const Codec& codec) {
    return QLatin1String(codec.extension + 1).toString().toLower();
}

QString allMasks(QStringView separator) {
    QStringList masks;
    for (const Codec* codec : codecs())
        masks << fileMask(*codec);
    return masks.join(separator);
}

} // namespace

QString fileMask(const Codec& codec) {
    return QStringLiteral("*.") + extensionOf(codec);
}

QStringList browserMasks(const Codec* except) {
    QStringList masks;
    for (const Codec* codec : browserCodecs())
        if (codec != except) masks << fileMask(*codec);
    return masks;
}

QString openDialogFilter() {
    // The list of every format ends with its separator, as it always has.
    QString filter = QStringLiteral("All File Formats|") + allMasks(u";") + QStringLiteral(";");
    for (const Codec* codec : codecs())
        filter += QStringLiteral("|%1 (%2)|%3")
                      .arg(QLatin1String(codec->extension + 1), QLatin1String(codec->description),
                           fileMask(*codec));
    return filter;
}

QString saveDialogFilter() {
    const QString all = allMasks(u";");
    // The label is the pattern itself, giving "*.jpg;*.bmp;...|*.jpg;*.bmp;...".
    QString filter = all + QLatin1Char('|') + all;
    for (const Codec* codec : codecs())
        if (codec->saveFilterLine) filter += QStringLiteral("|%1|%1").arg(fileMask(*codec));
    return filter;
}

} // namespace ip
