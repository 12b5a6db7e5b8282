/*
 * Queries over the recorded entries: each holds the mutex for its whole scan and returns copies in
 * recorded order.
 */
#include "engine/progress_channel.h"

namespace obsforge {

std::vector<ProgressEvent> RecordingProgressChannel::events(int message) const {
    std::lock_guard lock(mutex_);
    std::vector<ProgressEvent> found;
    for (const Entry& entry : entries_) {
        // Message boxes carry message 0, so the kind test keeps them out even of a query for 0.
        if (entry.kind != Entry::Kind::MessageBox && entry.event.message == message)
            found.push_back(entry.event);
    }
    return found;
}

std::vector<std::string> RecordingProgressChannel::messageBoxes() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> texts;
    for (const Entry& entry : entries_) {
        if (entry.kind == Entry::Kind::MessageBox) texts.push_back(entry.event.text);
    }
    return texts;
}

}  // namespace obsforge
