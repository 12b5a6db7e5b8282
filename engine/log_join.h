#pragma once

#include <string>
#include <vector>

namespace obsforge {

// One recording made of several logs, read one after the other as one stream.
struct JoinedRecording {
    std::vector<std::string> paths;  // in the order of their first epochs
    std::vector<std::string> notes;  // for the user
    // Started by a change of receiver: its files are named so that they do
    // not take the names of the recording before it.
    bool afterReceiverChange = false;
};

struct JoinPlan {
    std::vector<JoinedRecording> recordings;
    // Logs that cannot take part: unreadable, or without a measurement epoch
    // to place them by. They are converted on their own.
    std::vector<std::string> alone;
};

// Orders logs by their first measurement epoch and joins consecutive logs of
// one receiver. A log of another receiver (product, serial number or firmware
// differ) starts a new recording; a log that names no receiver joins the one
// before it. `referenceWeek` widens 10-bit receiver weeks (0: the current week).
JoinPlan planJoinedLogs(const std::vector<std::string>& paths, int referenceWeek);

}  // namespace obsforge
