#pragma once

// The recorder: reads a receiver's stream from a byte source into the durable
// spool of an output directory and converts each period once it is finished,
// beside the reading, into the same files `convert --period` writes.

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/conversion_summary.h"
#include "recorder/period_conversion.h"
#include "recorder/spool.h"
#include "stream/byte_source.h"

namespace obsforge::recorder {

// Exit statuses of `obsforge-cli record`.
enum RecordExit : int {
    kRecordClean = 0,   // stopped by SIGINT/SIGTERM after flushing, or every period converted
    kRecordFailed = 1,  // the spool cannot be used, or (--once, --finish) a period not converted
    kRecordUsage = 2,   // a bad option or value
    kRecordLocked = 3,  // another recorder holds the directory
};

using SourceFactory = std::function<std::unique_ptr<stream::ByteSource>(
    const stream::SourceOptions& options, std::string& error)>;

struct RecorderOptions {
    std::string directory;     // the output directory, which holds the spool
    std::string sourceText;    // as given; empty with `finish`
    SourceFactory openSource;  // empty: stream::openSource(sourceText)
    // The source's silence floor (idleSeconds), reconnect delays and allowed
    // peers; the recorder sets the rest and lengthens the silence limit to
    // a few of the stream's epoch intervals.
    stream::SourceOptions source;
    uint32_t periodSeconds = 3600;
    uint32_t latencySeconds = 60;
    bool once = false;    // end when the source ends, then convert every held period
    bool finish = false;  // no source: convert every held period and end
    std::string statusPath;
    bool json = false;   // operator events as JSON lines
    bool quiet = false;  // only errors
    SettingsMaker makeSettings;
    // The periods' output interval (--interval; 0: the stream's own): the
    // spool keeps the epochs written at it for the next period's lock flags.
    uint32_t writtenIntervalSeconds = 0;
    // Called on the recorder's thread after a period's files were committed
    // (its quality report, say); may add to the outcome's files. A non-empty
    // return says what could not be done; the period counts as committed.
    std::function<std::string(ConversionOutcome&)> afterCommit;
    // Pace of the loop's housekeeping (tests shorten them).
    int readWaitMilliseconds = 200;
    int syncIntervalMilliseconds = 500;
    int statusIntervalMilliseconds = 2000;
    int firstRetrySeconds = 30;  // after a failed write, doubling
    int lastRetrySeconds = 600;
};

// What to do with a held period after its conversion came back.
enum class AfterConversion {
    Release,     // committed: the spool may drop it
    RetryLater,  // a write failed (the disk full, a folder not writable): keep it, try again
    Keep,        // failed for a reason a retry does not mend: keep it and say so
    Stopped,     // cancelled by the stop: kept for the next start
};
AfterConversion afterConversion(const ConversionOutcome& outcome);

// The oldest held period that is not set aside; none when there is none.
std::optional<HeldPeriod> nextToConvert(const std::vector<HeldPeriod>& held,
                                        const std::set<int64_t>& setAside);

// What the operator may do about a period kept after a failure, in one line.
std::string keptPeriodAdvice(int resultCode);

// Runs the recorder until `stop` is set (from a signal handler), or, with
// `once`, the source ends, or, with `finish`, every held period is converted.
// Operator lines go to `err`. Returns a RecordExit.
int runRecorder(const RecorderOptions& options, std::atomic<bool>& stop, std::FILE* err);

}  // namespace obsforge::recorder
