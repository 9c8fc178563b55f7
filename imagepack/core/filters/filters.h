// The filter library behind the "Filters and Effects" dialog: a catalogue of filters with their parameters,
// and one entry point that runs any of them on a picture. No widgets; safe to call from worker threads.
#pragma once

#include "progress.h"

#include <QImage>
#include <QMap>
#include <QString>
#include <vector>

namespace ip::filters {

struct ParamInfo {
    QString key;   // stable identifier, used in settings files
    QString label; // what the dialog shows
    double minimum = 0;
    double maximum = 100;
    double defaultValue = 0;
    double step = 1;
    int decimals = 0;
    // A length in pixels (a radius, a block size): scaled with the picture when a filter previews on a
    // reduced copy, so that the preview looks like the full-size result.
    bool isLength = false;
};

struct FilterInfo {
    QString id;    // stable identifier
    QString name;  // what the dialog shows
    QString group; // "Adjustments", "Blur and Sharpen", "Artistic", "Distort", "Transform"
    std::vector<ParamInfo> params;
};

using Params = QMap<QString, double>; // key -> value; a missing key takes its default

// Every filter, grouped and in the order the dialog lists them.
const std::vector<FilterInfo>& catalogue();
const FilterInfo* find(const QString& id);

// Runs filter `id` on `image` and returns the result (Format_RGB32; any input format is converted first).
// `strength` in [0, 1] blends the result with the input (1 = the filter alone). `lengthScale` multiplies
// every length parameter (1 at full size; e.g. 0.25 on a quarter-size preview). `progress` may be empty; when
// it asks to stop, apply returns a null QImage. Unknown ids return the input unchanged. Work is split in
// bands over the machine's cores.
// Further:
// - A null image comes back as it is; strength 0 returns the input (converted to Format_RGB32) at once.
// - A quarter turn of a non-square picture has nothing of the same size to blend with: any strength above
//   0 gives the turned picture.
// - Parameter values outside their range are held at the nearest end; missing or non-finite ones take the
//   default. The same settings on the same picture always give the same result ("add-noise" included: its
//   "seed" parameter picks the pattern).
// - `progress` is called only on the calling thread, with rising percentages ending at 100.
// - A null QImage also comes back when memory for the result runs out.
QImage apply(const QString& id, const Params& params, double strength, const QImage& image,
             double lengthScale = 1.0, const ProgressFn& progress = {});

// Results of a few megabytes and more live in buffers that return to a small pool (at most two, 256 MiB)
// when the last copy of the picture goes, so that a run of previews pays no page faults. Hands the pooled
// buffers back to the system; the dialog calls it when it closes. Safe from any thread.
void releaseCachedMemory();

} // namespace ip::filters
