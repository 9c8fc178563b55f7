// The filter library behind the "Filters and Effects" dialog: a catalogue of filters with their parameters,
// and one entry point that runs any of them on a picture. No widgets; safe to call from worker threads.
#pragma once

#include "progress.h"

#include <QImage>
#include <QMap>
#include <QString>
#include <vector>

namespace ip::filters {

struct ParamSpec {
    QString key;    // stable identifier, used in settings files
    QString label;  // what the dialog shows
    double minimum = 0;
    double maximum = 100;
    double defaultValue = 0;
    double step = 1;
    int decimals = 0;
    // A length in pixels (a radius, a block size): scaled with the picture when a filter previews on a
    // reduced copy, so that the preview looks like the full-size result.
    bool isLength = false;
};

struct FilterSpec {
    QString id;    // stable identifier
    QString name;  // what the dialog shows
    QString group; // "Adjustments", "Blur and Sharpen", "Artistic", "Distort", "Transform"
    std::vector<ParamSpec> params;
};

using Params = QMap<QString, double>; // key -> value; a missing key takes its default

// Every filter, grouped and in the order the dialog lists them.
const std::vector<FilterSpec>& catalogue();
const FilterSpec* find(const QString& id);

// Runs filter `id` on `image` and returns the result (Format_RGB32; any input format is converted first).
// `strength` in [0, 1] blends the result with the input (1 = the filter alone). `lengthScale` multiplies
// every length parameter (1 at full size; e.g. 0.25 on a quarter-size preview). `progress` may be empty; when
// it asks to stop, apply returns a null QImage. Unknown ids return the input unchanged. Work is split in
// bands over the machine's cores.
QImage apply(const QString& id, const Params& params, double strength, const QImage& image,
             double lengthScale = 1.0, const ProgressFn& progress = {});

} // namespace ip::filters
