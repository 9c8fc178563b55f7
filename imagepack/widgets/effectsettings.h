// What the effects dialog remembers between runs, kept in "IFiltSet.Ini" in the user's configuration
// folder. A file that is missing, unreadable or full of nonsense gives the defaults, never an error.
#pragma once

#include "filters/filters.h"

#include <QMap>
#include <QRect>
#include <QString>

namespace ip {

struct EffectSettings {
    struct Filter {
        filters::Params params; // only keys the catalogue knows, each within its range
        double strength = 1.0;  // 0..1
    };

    bool saveOnExit = true;
    QRect geometry;               // the frame's top-left and the client's size; null: default, centred
    QMap<QString, Filter> filter; // by filter id; a filter without an entry takes its defaults

    // <configuration folder>/Vimar/IFiltSet.Ini
    static QString path();

    // Reads `file`, keeping only what makes sense for `catalogue`; anything else falls back to the default.
    static EffectSettings load(const QString& file, const std::vector<filters::FilterInfo>& catalogue);
    // Writes the whole file at once (never a half-written file). Returns false when it could not.
    bool save(const QString& file) const;
};

} // namespace ip
