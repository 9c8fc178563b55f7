// Folder conversion: many inputs to one format, on several threads.
#pragma once

#include <QString>
#include <QStringList>

namespace convert {

struct BatchOptions {
    int depth = 24;
    QString extension; // of the outputs, lower case without its dot: "png"
    QString outDir;    // empty: each output beside its input
    int jobs = 0;      // files at a time; 0: as many as processors
    bool recursive = false;
    bool overwrite = false;
    QStringList inputs; // files and folders
};

// Converts every input; returns the exit status (0: nothing failed, 1: something did). An interrupt
// (SIGINT, SIGTERM, SIGHUP) stops the run cleanly and then ends the process by that signal.
int runBatch(const BatchOptions& options);

} // namespace convert
