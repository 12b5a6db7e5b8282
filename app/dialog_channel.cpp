/*
 * Hands the worker's messages to the dialog as queued calls on this object, which run on the
 * interface thread it lives on. A queued call runs its handler at once, unless the channel is
 * paused or older calls still wait; then it joins deferred_ and runs after the last resume. A
 * generation number, raised by beginJob and endJob, tags every call so that calls of an ended job
 * are dropped. All worker waits share mutex_ and one condition variable, which is woken when a
 * delivery finishes, a pause ends, the job ends or the channel shuts down.
 */
#include "app/dialog_channel.h"

#include <memory>

namespace obsforge {

DialogChannel::DialogChannel(Handlers handlers, QObject* parent)
    : QObject(parent), handlers_(std::move(handlers)) {}

DialogChannel::~DialogChannel() {
    shutdown();
}

void DialogChannel::send(const ProgressEvent& event) {
    waitWhilePaused();
    // The event is copied: the worker's text is valid only during the send.
    deliverAndWait([this, event] {
        if (handlers_.progress) handlers_.progress(event);
    });
}

void DialogChannel::post(const ProgressEvent& event) {
    // Marked before the checks, so a result dropped because the job ended or the channel closed
    // still counts as posted.
    if (event.message == kJobResultMessage) resultPosted_ = true;
    uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        if (closed_ || !jobOpen_) return;
        generation = generation_;
    }
    QMetaObject::invokeMethod(
        this,
        [this, event, generation] {
            runOrDefer([this, event, generation] {
                // A call queued before endJob finds a newer generation and does nothing.
                if (!isCurrent(generation)) return;
                if (event.message == kJobResultMessage) {
                    if (handlers_.jobResult) handlers_.jobResult(event.value);
                } else if (handlers_.progress) {
                    handlers_.progress(event);
                }
            });
        },
        Qt::QueuedConnection);
}

void DialogChannel::messageBox(const std::string& text, MessageBoxKind kind) {
    waitWhilePaused();
    deliverAndWait([this, text, kind] {
        if (handlers_.messageBox) handlers_.messageBox(text, kind);
    });
}

void DialogChannel::pausePoint() {
    waitWhilePaused();
    // Waiting comes first, so a cancel asked for during a pause takes effect as soon as the pause
    // ends.
    if (cancelRequested_ && cancelJob_) cancelJob_();
}

void DialogChannel::pause() {
    std::lock_guard lock(mutex_);
    ++pauseDepth_;
}

void DialogChannel::resume() {
    {
        std::lock_guard lock(mutex_);
        if (pauseDepth_ > 0) --pauseDepth_;
        if (pauseDepth_ > 0) return;
    }
    changed_.notify_all();
    // Messages kept back during the pause are handled after the handler that
    // paused has finished (it may still act on the user's answer).
    if (!deferred_.empty()) {
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Stops as soon as a handler pauses again; the rest stays queued, in order, for
                // the next resume.
                while (!deferred_.empty() && !paused()) {
                    auto work = std::move(deferred_.front());
                    deferred_.pop_front();
                    work();
                }
            },
            Qt::QueuedConnection);
    }
}

bool DialogChannel::paused() const {
    std::lock_guard lock(mutex_);
    return pauseDepth_ > 0;
}

void DialogChannel::beginJob(std::function<void()> cancelJob) {
    {
        std::lock_guard lock(mutex_);
        // The new generation lets this job's messages through and drops any still queued from the
        // previous job.
        ++generation_;
        jobOpen_ = true;
    }
    cancelJob_ = std::move(cancelJob);
    cancelRequested_ = false;
    resultPosted_ = false;
}

void DialogChannel::requestCancel() {
    cancelRequested_ = true;
    if (cancelJob_) cancelJob_();
}

void DialogChannel::endJob() {
    {
        std::lock_guard lock(mutex_);
        // Raising the generation drops calls still queued for this job. It also ends a worker's
        // wait in deliverAndWait, whose predicate watches for a changed generation. With jobOpen_
        // false, later sends return at once.
        ++generation_;
        jobOpen_ = false;
    }
    changed_.notify_all();
}

bool DialogChannel::isCurrent(uint64_t generation) const {
    std::lock_guard lock(mutex_);
    return generation == generation_;
}

void DialogChannel::shutdown() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
}

void DialogChannel::waitWhilePaused() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return pauseDepth_ == 0 || closed_ || !jobOpen_; });
}

void DialogChannel::runOrDefer(std::function<void()> work) {
    // Also defers while older work is waiting, so a message never overtakes one kept back during a
    // pause.
    if (paused() || !deferred_.empty()) {
        deferred_.push_back(std::move(work));
        return;
    }
    work();
}

void DialogChannel::deliverAndWait(std::function<void()> work) {
    // Shared with the queued call, which may run after a shut-down worker left.
    auto done = std::make_shared<bool>(false);
    uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        if (closed_ || !jobOpen_) return;
        generation = generation_;
    }
    QMetaObject::invokeMethod(
        this,
        [this, done, generation, work = std::move(work)] {
            runOrDefer([this, done, generation, work] {
                // done is set even when the work was dropped, so the worker is never left waiting
                // for a handler that will not run.
                if (isCurrent(generation)) work();
                {
                    std::lock_guard lock(mutex_);
                    *done = true;
                }
                changed_.notify_all();
            });
        },
        Qt::QueuedConnection);
    std::unique_lock lock(mutex_);
    // The predicate is checked under mutex_, the same lock the queued call holds while it sets
    // done, so the wake-up cannot be missed.
    changed_.wait(lock, [&] { return *done || closed_ || generation != generation_; });
}

}  // namespace obsforge
