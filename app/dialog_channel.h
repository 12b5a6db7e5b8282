#pragma once

#include <QObject>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "engine/progress_channel.h"

namespace obsforge {

// Carries the worker's progress messages to the dialog on the interface
// thread. A sent message blocks the worker until the dialog has handled it;
// the job result is posted.
//
// While the dialog asks the user a question it pauses the channel. The worker
// is then held at its next send, message box or cancel poll - never at an
// arbitrary point, where it could hold a lock the interface needs. A modal
// box runs a nested event loop that would still deliver queued messages, so
// messages that arrive during the pause are kept back and handled, in order,
// once the pause ends.
class DialogChannel : public QObject, public ProgressChannel {
    Q_OBJECT
  public:
    struct Handlers {
        std::function<void(const ProgressEvent&)> progress;  // 1026 to 1030
        std::function<void(int code)> jobResult;             // 1025
        std::function<void(const std::string&, MessageBoxKind)> messageBox;
    };

    explicit DialogChannel(Handlers handlers, QObject* parent = nullptr);
    ~DialogChannel() override;

    // Worker side.
    void send(const ProgressEvent& event) override;
    void post(const ProgressEvent& event) override;
    void messageBox(const std::string& text, MessageBoxKind kind) override;
    void pausePoint() override;

    // Interface side. Pauses nest; the worker goes on when the last one ends.
    void pause();
    void resume();
    bool paused() const;

    // Prepares the channel for one worker: clears the cancel request and the
    // posted-result mark; `cancelJob` reaches the running conversion.
    void beginJob(std::function<void()> cancelJob);
    // Marks the job as cancelled and tells the conversion. The request is
    // repeated at every cancel poll, so a conversion that had not yet started
    // (and would clear its own flag) still sees it.
    void requestCancel();
    bool cancelRequested() const { return cancelRequested_; }
    // Whether the running job already posted its result (the worker then
    // posts none of its own).
    bool resultPosted() const { return resultPosted_; }
    // The job's result has been handled: whatever the worker still sends is
    // dropped instead of waited for, so that joining it cannot block.
    void endJob();

    // Releases a worker waiting in the channel for good: later messages are
    // dropped. Used when the dialog goes away with a job still running.
    void shutdown();

  private:
    void deliverAndWait(std::function<void()> work);
    void waitWhilePaused();
    void runOrDefer(std::function<void()> work);
    bool isCurrent(uint64_t generation) const;

    Handlers handlers_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int pauseDepth_ = 0;  // written on the interface thread only
    bool closed_ = false;
    uint64_t generation_ = 0;  // one per job; messages of an ended job are dropped
    bool jobOpen_ = false;     // between beginJob and endJob
    std::deque<std::function<void()>> deferred_;  // interface thread only
    std::atomic<bool> cancelRequested_{false};
    std::atomic<bool> resultPosted_{false};
    std::function<void()> cancelJob_;  // set before the worker starts
};

}  // namespace obsforge
