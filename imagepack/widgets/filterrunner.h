// Runs filter work in a background thread for the effects dialog: the live preview on a reduced copy and
// the full-size apply. Starting a new run cancels the one before it; only the newest run's outcome is
// delivered, on the thread that owns the runner.
#pragma once

#include "progress.h"

#include <QImage>
#include <QObject>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

class FilterRunner : public QObject {
    Q_OBJECT
public:
    struct Outcome {
        QImage image;
        QImage proxy; // a reduced copy for the preview, when the job makes one
        bool cancelled = false;
        bool failed = false; // the work threw (out of memory on a huge picture)
    };
    // The work: report progress through the function given and stop when it answers true.
    using Job = std::function<Outcome(const ip::ProgressFn& progress)>;

    explicit FilterRunner(QObject* parent = nullptr);
    ~FilterRunner() override; // cancels and waits for every run still going

    // Cancels the run in progress, if any, and starts `job`.
    void start(Job job);
    // Asks the run in progress to stop; its outcome comes back marked cancelled.
    void cancel();
    bool busy() const { return busy_; }

signals:
    void progress(int percent);
    void finished(const FilterRunner::Outcome& outcome, qint64 milliseconds);

private:
    struct Run {
        std::atomic<bool> cancel{false};
        std::atomic<bool> done{false};
        std::thread thread;
    };
    void reap(bool all);

    std::vector<std::unique_ptr<Run>> runs_; // the newest last; older ones are winding down
    quint64 generation_ = 0;
    bool busy_ = false;
};
