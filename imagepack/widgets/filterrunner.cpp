#include "filterrunner.h"

#include <QElapsedTimer>
#include <QMetaObject>
#include <QPointer>

FilterRunner::FilterRunner(QObject* parent) : QObject(parent) {}

FilterRunner::~FilterRunner() {
    for (auto& run : runs_)
        run->cancel = true;
    reap(true);
}

void FilterRunner::reap(bool all) {
    for (auto it = runs_.begin(); it != runs_.end();) {
        if (all || (*it)->done) {
            (*it)->thread.join();
            it = runs_.erase(it);
        } else {
            ++it;
        }
    }
}

void FilterRunner::cancel() {
    if (!runs_.empty()) runs_.back()->cancel = true;
}

void FilterRunner::start(Job job) {
    cancel();
    reap(false);
    const quint64 generation = ++generation_;
    busy_ = true;
    auto run = std::make_unique<Run>();
    Run* const state = run.get();
    // Posted events die with the runner, and the destructor joins every thread before the runner goes:
    // the worker may always post to it.
    state->thread = std::thread([this, state, generation, job = std::move(job)] {
        QElapsedTimer timer;
        timer.start();
        int last = -1;
        const ip::ProgressFn progress = [this, state, &last, generation](int percent) {
            if (percent != last) {
                last = percent;
                QMetaObject::invokeMethod(
                    this,
                    [this, percent, generation] {
                        if (generation == generation_) emit this->progress(percent);
                    },
                    Qt::QueuedConnection);
            }
            return state->cancel.load();
        };
        Outcome outcome;
        try {
            outcome = job(progress);
        } catch (...) {
            // Out of memory on a huge picture: no result, and the picture stays as it was.
            outcome = Outcome{};
            outcome.failed = true;
        }
        if (state->cancel) {
            outcome.cancelled = true;
            outcome.failed = false; // a stop that was asked for is no failure
        }
        if (outcome.cancelled || outcome.failed) outcome.image = outcome.proxy = QImage();
        const qint64 elapsed = timer.elapsed();
        QMetaObject::invokeMethod(
            this,
            [this, outcome, elapsed, generation] {
                if (generation != generation_) return; // superseded: a newer run owns the display
                busy_ = false;
                emit finished(outcome, elapsed);
                reap(false);
            },
            Qt::QueuedConnection);
        state->done = true;
    });
    runs_.push_back(std::move(run));
}
