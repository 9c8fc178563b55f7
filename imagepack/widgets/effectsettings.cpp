/*
 * Reads and writes the effects dialog's remembered settings as a small INI-style text file. parse
 * turns the file into a map of sections, each a map of key to text; load then reads only the
 * "Dialog" section and one "Filter.<id>" section per catalogue filter, validating and clamping
 * every value. save writes the same layout back, with strength stored as a percentage so that
 * load's division by 100 round-trips it.
 */
#include "effectsettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTextStream>
#include <algorithm>
#include <cmath>
#include <optional>

namespace ip {

namespace {

// A settings file is a few hundred bytes; anything this large is not ours.
constexpr qint64 kMaxFileSize = 1 << 20;
const QString kDialogSection = QStringLiteral("Dialog");
const QString kFilterPrefix = QStringLiteral("Filter.");
const QString kStrength = QStringLiteral("Strength");

// Rejects text that is not a number and also infinities and NaN, so "nan" or "1e999" leaves the
// setting at its default.
std::optional<double> number(const QString& text) {
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<int> integer(const QString& text) {
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    if (!ok) return std::nullopt;
    return value;
}

using Sections = QMap<QString, QMap<QString, QString>>;

// Lines before any section header are filed under the empty section name, which load never reads.
// A later duplicate key overwrites an earlier one.
Sections parse(const QString& file) {
    Sections sections;
    QFile in(file);
    // A missing file fails to open, so the result is simply empty sections.
    if (in.size() > kMaxFileSize || !in.open(QIODevice::ReadOnly)) return sections;
    QTextStream text(&in);
    QString section;
    while (!text.atEnd()) {
        const QString line = text.readLine().trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
            continue;
        // "[ Dialog ]" gives the section name "Dialog", since the inner text is trimmed too.
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            section = line.mid(1, line.size() - 2).trimmed();
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // Skips lines with no '=' and lines with an empty key such as "=5".
        if (eq <= 0) continue;
        sections[section][line.left(eq).trimmed()] = line.mid(eq + 1).trimmed();
    }
    return sections;
}

} // namespace

QString EffectSettings::path() {
    // Under the generic folder by the program's name, so that every build of the program, whatever its
    // executable is called, finds the same file.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Vimar/IFiltSet.Ini");
}

EffectSettings EffectSettings::load(const QString& file, const std::vector<filters::FilterInfo>& catalogue) {
    EffectSettings settings;
    const Sections sections = parse(file);

    const auto dialog = sections.value(kDialogSection);
    // Any non-zero integer counts as on; text that is not an integer keeps the default.
    if (const auto save = integer(dialog.value(QStringLiteral("SaveOnExit"))))
        settings.saveOnExit = *save != 0;
    const auto left = integer(dialog.value(QStringLiteral("Left")));
    const auto top = integer(dialog.value(QStringLiteral("Top")));
    const auto width = integer(dialog.value(QStringLiteral("Width")));
    const auto height = integer(dialog.value(QStringLiteral("Height")));
    // Whether the place is on a screen is the dialog's business; here only sizes no window can have go.
    if (left && top && width && height && *width >= 100 && *height >= 100 && *width <= 32767 &&
        *height <= 32767 && std::abs(*left) <= 32767 && std::abs(*top) <= 32767)
        settings.geometry = QRect(*left, *top, *width, *height);

    for (const filters::FilterInfo& info : catalogue) {
        const auto it = sections.constFind(kFilterPrefix + info.id);
        if (it == sections.cend()) continue;
        Filter entry;
        // The file holds strength in percent: 50 gives 0.5, and 150 is clamped to 1.0.
        if (const auto strength = number(it->value(kStrength)))
            entry.strength = std::clamp(*strength / 100.0, 0.0, 1.0);
        // Only keys the catalogue lists for this filter are read, each clamped to its range;
        // unknown keys are dropped.
        for (const filters::ParamInfo& p : info.params) {
            if (const auto value = number(it->value(p.key)))
                entry.params[p.key] = std::clamp(*value, p.minimum, p.maximum);
        }
        // A section with no usable values still gets an entry, with strength 1.0 and no params.
        settings.filter[info.id] = entry;
    }
    return settings;
}

bool EffectSettings::save(const QString& file) const {
    // Creates the folder first, since the configuration subfolder may not exist yet.
    if (!QDir().mkpath(QFileInfo(file).absolutePath())) return false;
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Text)) return false;
    QTextStream text(&out);
    text << "[" << kDialogSection << "]\n";
    text << "SaveOnExit=" << (saveOnExit ? 1 : 0) << "\n";
    // A null geometry writes no position keys, so the next load leaves the geometry null as well.
    if (!geometry.isNull()) {
        text << "Left=" << geometry.left() << "\nTop=" << geometry.top() << "\n";
        text << "Width=" << geometry.width() << "\nHeight=" << geometry.height() << "\n";
    }
    for (auto it = filter.cbegin(); it != filter.cend(); ++it) {
        text << "\n[" << kFilterPrefix << it.key() << "]\n";
        // Ten significant digits keep a value such as 0.37 × 100 reading back as the same
        // strength.
        text << kStrength << "=" << QString::number(it->strength * 100.0, 'g', 10) << "\n";
        for (auto p = it->params.cbegin(); p != it->params.cend(); ++p)
            text << p.key() << "=" << QString::number(p.value(), 'g', 10) << "\n";
    }
    text.flush();
    // The existing file is replaced only here, and only if every write succeeded.
    return out.commit();
}

} // namespace ip
