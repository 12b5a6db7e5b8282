/*
 * Plans how several receiver logs are joined. Each log is probed for its first measurement epoch
 * and its receiver identity, and the placed logs are sorted by that epoch. Consecutive logs are
 * grouped into recordings that break only where two named identities differ. Logs that fail to
 * open or hold no decodable measurement go to the plan's alone list. Each recording of two or more
 * logs gets a note naming its first and last file.
 */
#include "engine/log_join.h"

#include <algorithm>
#include <cstdint>

#include "receiver/framing.h"
#include "receiver/gps_time.h"
#include "receiver/log_input.h"
#include "receiver/meas1b.h"

namespace obsforge {

namespace {

// Receivers write their product and version lines when logging starts; a log
// that shows none within this many bytes after its first epoch names no receiver.
constexpr int64_t kIdentitySearchBytes = 1 << 20;

// firstEpochMs holds a value only when placed is set.
struct ProbedLog {
    std::string path;
    bool placed = false;  // opened and holds a measurement epoch
    int64_t firstEpochMs = 0;
    ReceiverIdentity identity;
};

bool named(const ReceiverIdentity& identity) {
    return !identity.serial.empty() || !identity.type.empty() || !identity.version.empty();
}

bool sameReceiver(const ReceiverIdentity& a, const ReceiverIdentity& b) {
    return a.serial == b.serial && a.type == b.type && a.version == b.version;
}

std::string describe(const ReceiverIdentity& identity) {
    std::string text;
    for (const std::string* part : {&identity.type, &identity.serial, &identity.version}) {
        if (part->empty()) continue;
        if (!text.empty()) text += ' ';
        text += *part;
    }
    return text;
}

std::string baseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

ProbedLog probe(const std::string& path, int referenceWeek) {
    ProbedLog log;
    log.path = path;
    std::unique_ptr<LogInput> input = LogInput::open(path);
    if (!input) return log;
    GlonassChannelTable channels;
    CVelaMEAS1B measurement(channels);
    std::vector<uint8_t> buffer(kMessageBufferSize);
    int64_t identityLimit = -1;
    for (;;) {
        const int length = ReadNextMessage(*input, buffer.data(), int(buffer.size()), log.identity);
        if (length == 0) break;
        // Once a log is placed, reading goes on only to learn the receiver. It stops at the first
        // named identity, or once the input passes the limit set at placement.
        if (log.placed && (named(log.identity) || input->position() > identityLimit)) break;
        if (length < 0 || log.placed) continue;
        if (!frameHasTag(buffer.data(), size_t(length), CVelaMEAS1B::kTag)) continue;
        if (!measurement.SetMessage(buffer.data(), size_t(length))) continue;
        const int week = widenWeek(measurement.GetWeek(), referenceWeek);
        // Counts milliseconds from week zero. For example, widened week 2300 and 1000 ms into the
        // week give 1,391,040,001,000.
        log.firstEpochMs = int64_t(week) * 604800000 + int64_t(measurement.GetTimeOfWeekMs());
        log.placed = true;
        identityLimit = input->position() + kIdentitySearchBytes;
        if (named(log.identity)) break;
    }
    return log;
}

}  // namespace

JoinPlan planJoinedLogs(const std::vector<std::string>& paths, int referenceWeek) {
    if (referenceWeek <= 0) referenceWeek = currentReferenceWeek();
    std::vector<ProbedLog> logs;
    JoinPlan plan;
    for (const std::string& path : paths) {
        ProbedLog log = probe(path, referenceWeek);
        if (log.placed) {
            logs.push_back(std::move(log));
        } else {
            plan.alone.push_back(path);
        }
    }
    // The sort is stable, so logs with the same first epoch keep the order they were given in.
    std::stable_sort(logs.begin(), logs.end(), [](const ProbedLog& a, const ProbedLog& b) {
        return a.firstEpochMs < b.firstEpochMs;
    });

    ReceiverIdentity receiver;
    for (const ProbedLog& log : logs) {
        // A change needs both identities named, so a log that names none joins the recording
        // before it.
        const bool changes =
            named(log.identity) && named(receiver) && !sameReceiver(log.identity, receiver);
        if (plan.recordings.empty() || changes) {
            plan.recordings.emplace_back();
            if (changes) {
                plan.recordings.back().afterReceiverChange = true;
                plan.recordings.back().notes.push_back(
                    "The receiver changes from " + describe(receiver) + " to " +
                    describe(log.identity) + " with " + baseName(log.path) +
                    ": its logs are joined into a file set of their own.");
            }
        }
        // Unnamed logs leave the last known identity in place, so a later named log is compared
        // with the receiver last seen.
        if (named(log.identity)) receiver = log.identity;
        plan.recordings.back().paths.push_back(log.path);
    }
    for (JoinedRecording& recording : plan.recordings) {
        if (recording.paths.size() < 2) continue;
        // Inserted first so the join note comes before any receiver change note.
        recording.notes.insert(recording.notes.begin(),
                               "Joined " + std::to_string(recording.paths.size()) +
                                   " logs in the order of their first epochs, " +
                                   baseName(recording.paths.front()) + " to " +
                                   baseName(recording.paths.back()) + ".");
    }
    return plan;
}

}  // namespace obsforge
