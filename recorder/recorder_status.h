#pragma once

// What a recorder tells its operator: one line per event on standard error
// (plain and time-stamped, or one JSON object per line), and the status file
// a monitor reads.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace obsforge::recorder {

// "2026-12-13T11:15:06Z" of seconds since 1970 (UTC).
std::string utcText(int64_t unixSeconds);
// "2024-02-04 10:00:00 GPS" of milliseconds since the GPS time origin (the
// receiver's time scale, not UTC: no leap seconds are taken off).
std::string gpsText(int64_t gpsMilliseconds);

// One thing that happened, for the operator. `name` is the event's kind
// ("committed", "connected", ...), `text` the plain line's words after it, and
// `fields` the same facts named, for the JSON line (values already JSON).
struct OperatorEvent {
    std::string name;
    std::string text;
    std::vector<std::pair<std::string, std::string>> fields;  // key, JSON value
    bool error = false;                                       // shown even with --quiet
};

// JSON text of a string value.
std::string jsonString(const std::string& text);

// The event's line, ending in a line feed: "2026-12-13T11:15:06Z record: committed ..."
// or {"time":"2026-12-13T11:15:06Z","event":"committed",...}.
std::string eventLine(const OperatorEvent& event, int64_t unixSeconds, bool json);

// The recorder's state as the status file shows it.
struct RecorderStatus {
    std::string source;
    std::string directory;
    bool connected = false;
    std::optional<int64_t> connectionChanged;  // unix seconds of the last connect or disconnect
    uint64_t bytesReceived = 0;
    uint64_t framesReceived = 0;
    std::optional<int64_t> lastEpochMilliseconds;  // GPS
    uint64_t periodsCommitted = 0;
    uint64_t periodsHeld = 0;
    uint64_t lateFrames = 0;
    uint64_t reconnects = 0;
    std::string lastError;
    std::optional<int64_t> lastErrorTime;  // unix seconds
    uint64_t spoolBytesHeld = 0;           // on disk, in held periods
    uint64_t spoolBytesInMemory = 0;       // the disk refused them so far
    uint64_t bytesLost = 0;                // the disk full and the memory bound reached
    int64_t startedAt = 0;                 // unix seconds
};

// The status file's JSON object (one line, ending in a line feed).
std::string statusJson(const RecorderStatus& status, int64_t unixSecondsNow);

// Replaces `path` with `text` atomically: a temporary beside it, flushed, then
// renamed over it, so a reader sees the old or the new file, never a part.
bool writeFileAtomically(const std::string& path, const std::string& text, std::string& error);

}  // namespace obsforge::recorder
