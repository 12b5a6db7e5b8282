#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace obsforge {

// The six messages a conversion sends to whoever shows its progress; the
// numbers are part of the interface (user message base 1024 plus 1 to 6).
enum ProgressMessage : int {
    kJobResultMessage = 1025,      // posted: value = result code
    kProgressMessage = 1026,       // value = percent 0..100, 0 resets the display
    kProgressLabelMessage = 1027,  // text = an error text for the progress label
    kProgressTypeMessage = 1028,   // text = name of the stage that starts now
    kLeapSecondsMessage = 1029,    // text = "%d" of the leap seconds chosen
    kOutputFileMessage = 1030,     // text = the RINEX 3.04 observation file name
};

struct ProgressEvent {
    int message = 0;
    int value = 0;     // result code or percent
    std::string text;  // the text of 1027 to 1030

    bool operator==(const ProgressEvent&) const = default;
};

enum class MessageBoxKind { Information, Error };

// Carries the worker's messages to the user interface. send() and
// messageBox() are synchronous: they return once the receiver has handled the
// message (a dialog answers it on its own thread). post() only queues the job
// result; the worker ends right after it.
class ProgressChannel {
  public:
    virtual ~ProgressChannel() = default;
    virtual void send(const ProgressEvent& event) = 0;
    virtual void post(const ProgressEvent& event) = 0;
    // A box with an OK button; returns when the user has closed it.
    virtual void messageBox(const std::string& text, MessageBoxKind kind) = 0;
    // Called by the worker at every cancel poll, before the cancel flag is read.
    // A dialog that asks the user a question holds the worker here (or in
    // send()) until the question is answered, never at an arbitrary point.
    virtual void pausePoint() {}
};

// Keeps every message in order; for tests and for summaries.
class RecordingProgressChannel : public ProgressChannel {
  public:
    struct Entry {
        enum class Kind { Sent, Posted, MessageBox } kind;
        ProgressEvent event;  // for a message box: message 0, text = the box text
    };

    void send(const ProgressEvent& event) override { add(Entry::Kind::Sent, event); }
    void post(const ProgressEvent& event) override { add(Entry::Kind::Posted, event); }
    void messageBox(const std::string& text, MessageBoxKind) override {
        add(Entry::Kind::MessageBox, ProgressEvent{0, 0, text});
    }

    std::vector<Entry> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    // The events of one message number, in order.
    std::vector<ProgressEvent> events(int message) const;
    std::vector<std::string> messageBoxes() const;
    void clear() {
        std::lock_guard lock(mutex_);
        entries_.clear();
    }

  private:
    void add(Entry::Kind kind, const ProgressEvent& event) {
        std::lock_guard lock(mutex_);
        entries_.push_back({kind, event});
    }
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

}  // namespace obsforge
