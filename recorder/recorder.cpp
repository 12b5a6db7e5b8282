#include "recorder/recorder.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "engine/conversion_engine.h"
#include "engine/result_codes.h"
#include "recorder/period_clock.h"
#include "recorder/recorder_status.h"
#include "recorder/silence_limit.h"

namespace obsforge::recorder {

namespace {

using Clock = std::chrono::steady_clock;

int64_t steadyMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
        .count();
}

int64_t unixNow() {
    return int64_t(std::time(nullptr));
}

std::string baseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string periodText(int64_t start) {
    return gpsText(start * 1000);
}

// DIR/.obsforge-converting names the period being converted, from before its
// conversion starts until its outcome is handled. Found at a start, it tells
// that a recorder was killed meanwhile, perhaps between committing the
// period's files and releasing its spool: that period's files are then the
// recorder's own and the next conversion of it replaces them.
constexpr const char* kConvertingMarker = ".obsforge-converting";

std::optional<int64_t> readMarker(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (!file) return std::nullopt;
    long long start = 0;
    const bool read = std::fscanf(file, "%lld", &start) == 1;
    std::fclose(file);
    return read ? std::optional<int64_t>(start) : std::nullopt;
}

void writeMarker(const std::string& directory, const std::string& path, int64_t start) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const std::string text = std::to_string(start) + "\n";
    const bool written = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    if (written) ::fsync(fd);
    ::close(fd);
    const int folder = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
}

// Converts one period at a time on a thread of its own, so the reading goes on
// while a large file is written.
class ConversionWorker {
  public:
    explicit ConversionWorker(SettingsMaker makeSettings)
        : makeSettings_(std::move(makeSettings)), thread_([this] { work(); }) {}
    ~ConversionWorker() {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

    bool busy() const {
        std::lock_guard lock(mutex_);
        return job_.has_value() || running_;
    }
    // `replace`: the files under the period's names may be left by an attempt
    // that was killed while committing them; they are replaced.
    void start(PeriodInput input, bool replace) {
        {
            std::lock_guard lock(mutex_);
            job_ = std::move(input);
            replace_ = replace;
        }
        wake_.notify_all();
    }
    // The outcome of the conversion that ended, once.
    std::optional<ConversionOutcome> takeOutcome() {
        std::lock_guard lock(mutex_);
        std::optional<ConversionOutcome> outcome = std::move(done_);
        done_.reset();
        return outcome;
    }
    // Waits until the running conversion (if any) ended; false after `milliseconds`.
    bool waitIdle(int milliseconds) {
        std::unique_lock lock(mutex_);
        return idle_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                              [this] { return !job_ && !running_; });
    }
    // Cancels a running conversion (any thread); the engine leaves no file.
    void cancel() { engine_.requestCancel(); }

  private:
    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return quit_ || job_.has_value(); });
            if (quit_) return;
            PeriodInput input = std::move(*job_);
            job_.reset();
            const bool replace = replace_;
            running_ = true;
            lock.unlock();
            const SettingsMaker make = [this, replace](ConversionSettings& settings) {
                makeSettings_(settings);
                if (replace) settings.overwrite = true;
            };
            ConversionOutcome outcome = convertPeriod(input, make, engine_);

            lock.lock();
            running_ = false;
            done_ = std::move(outcome);
            idle_.notify_all();
        }
    }

    SettingsMaker makeSettings_;
    ConversionEngine engine_;
    mutable std::mutex mutex_;
    std::condition_variable wake_, idle_;
    std::optional<PeriodInput> job_;
    std::optional<ConversionOutcome> done_;
    bool replace_ = false;
    bool running_ = false;
    bool quit_ = false;
    std::thread thread_;  // last: starts once the members above exist
};

class Recorder {
  public:
    Recorder(const RecorderOptions& options, std::atomic<bool>& stop, std::FILE* err)
        : options_(options), stop_(stop), err_(err), worker_(options.makeSettings) {
        status_.source = options.finish ? "(finish)" : options.sourceText;
        status_.directory = options.directory;
        status_.startedAt = unixNow();
        markerPath_ = options.directory + "/" + kConvertingMarker;
    }

    int run();

  private:
    // --- operator output
    void report(const OperatorEvent& event) {
        if (options_.quiet && !event.error) return;
        const std::string line = eventLine(event, unixNow(), options_.json);
        std::lock_guard lock(outputMutex_);
        std::fputs(line.c_str(), err_);
        std::fflush(err_);
    }
    void error(const std::string& name, const std::string& text,
               std::vector<std::pair<std::string, std::string>> fields = {}) {
        {
            std::lock_guard lock(statusMutex_);
            status_.lastError = text;
            status_.lastErrorTime = unixNow();
        }
        fields.insert(fields.begin(), {"message", jsonString(text)});
        report({name, text, std::move(fields), true});
    }
    void onSourceEvent(const stream::SourceEvent& event);
    void writeStatus();

    // --- the loop's steps
    bool syncSpool();
    void noteEpoch();
    void adaptSilence();
    void reportLateFrames();
    void collectConversion();
    void startDueConversion(bool everything);
    bool convertEverythingHeld();
    void convertDuePeriods();
    void stopConversion();
    void reportRetry(int64_t period, const ConversionOutcome& outcome);
    void noteDisconnected();

    const RecorderOptions& options_;
    std::atomic<bool>& stop_;
    std::FILE* err_;
    std::unique_ptr<StreamSpool> spool_;
    std::unique_ptr<stream::ByteSource> source_;
    ConversionWorker worker_;

    std::mutex outputMutex_;
    std::mutex statusMutex_;
    RecorderStatus status_;
    bool everConnected_ = false;

    std::optional<StreamClockMark> mark_;  // the latest epoch and when it came
    std::optional<StreamClockMark> peak_;  // the highest epoch and when it came
    std::optional<int64_t> converting_;    // the period on the worker
    std::set<int64_t> setAside_;           // kept after a failure a retry does not mend
    std::optional<int64_t> retryPeriod_;   // waiting after a failed write
    int64_t retryAtMilliseconds_ = 0;
    int retryDelaySeconds_ = 0;
    uint64_t lateReported_ = 0;
    uint64_t misdatedReported_ = 0;
    uint64_t lostReported_ = 0;
    void startConversion(int64_t period);

    std::string markerPath_;
    std::optional<int64_t> interruptedPeriod_;  // from the marker a killed run left
    bool spoolFailing_ = false;
    bool statusFailing_ = false;
    int failures_ = 0;  // periods not converted (ends --once and --finish with 1)

    EpochSpacing spacing_;     // of the stream's epochs, for the silence limit
    double silenceLimit_ = 0;  // the one the source was told
    // The end of --once and all of --finish: one try each, no retry to promise.
    bool lastTries_ = false;
    struct FailedWrites {
        int resultCode = 0;
        int attempts = 0;
    };
    std::map<int64_t, FailedWrites> failedWrites_;  // periods waiting after a failed write
};

// The archive directory, made with its parents when missing; empty when it can
// be written, else what is wrong.
std::string archiveDirectoryProblem(const std::string& directory) {
    std::error_code code;
    std::filesystem::create_directories(directory, code);
    if (code) return "cannot make the archive directory " + directory + ": " + code.message();
    if (!std::filesystem::is_directory(directory, code))
        return "the archive directory " + directory + " is not a directory";
    if (::access(directory.c_str(), W_OK | X_OK) != 0)
        return "the archive directory " + directory + " is not writable";
    return {};
}

void Recorder::onSourceEvent(const stream::SourceEvent& event) {
    using Kind = stream::SourceEvent::Kind;
    const char* names[] = {"connected", "disconnected", "connection-failed", "rotated",
                           "connection-refused"};
    const std::string name = names[int(event.kind)];
    {
        std::lock_guard lock(statusMutex_);
        if (event.kind == Kind::Connected) {
            if (everConnected_) ++status_.reconnects;
            everConnected_ = true;
            status_.connected = true;
            status_.connectionChanged = unixNow();
        } else if (event.kind == Kind::Disconnected || event.kind == Kind::Failed) {
            if (status_.connected) status_.connectionChanged = unixNow();
            status_.connected = false;
        }
    }
    if (event.kind == Kind::Failed || event.kind == Kind::Refused) {
        error(name, event.text);
        return;
    }
    report({name, event.text, {{"detail", jsonString(event.text)}}});
}

// The source is let go (SIGTERM, its end): the status says so.
void Recorder::noteDisconnected() {
    source_.reset();
    std::lock_guard lock(statusMutex_);
    if (status_.connected) status_.connectionChanged = unixNow();
    status_.connected = false;
}

void Recorder::writeStatus() {
    if (options_.statusPath.empty()) return;
    std::string text;
    {
        std::lock_guard lock(statusMutex_);
        if (spool_) {
            const SpoolCounts counts = spool_->counts();
            status_.bytesReceived = counts.bytesReceived;
            status_.framesReceived = counts.framesReceived;
            status_.lateFrames = counts.lateFrames;
            status_.spoolBytesInMemory = counts.bytesHeldInMemory;
            status_.bytesLost = counts.bytesLost;
            status_.lastEpochMilliseconds = spool_->lastEpochMilliseconds();
            uint64_t held = 0;
            const std::vector<HeldPeriod> periods = spool_->heldPeriods();
            for (const HeldPeriod& period : periods) held += period.bytes;
            status_.spoolBytesHeld = held;
            status_.periodsHeld = periods.size();
        }
        if (source_) status_.connected = source_->connected();
        text = statusJson(status_, unixNow());
    }
    std::string problem;
    if (!writeFileAtomically(options_.statusPath, text, problem)) {
        // Said once per spell of failing, not every few seconds.
        if (!statusFailing_) error("status-failed", problem);
        statusFailing_ = true;
    } else {
        statusFailing_ = false;
    }
}

bool Recorder::syncSpool() {
    std::string problem;
    const std::string token = source_ ? source_->resumeToken() : spool_->resumeToken();
    if (spool_->sync(token, problem)) {
        if (spoolFailing_) {
            report({"spool-resumed", "the spool is written to disk again", {}});
            spoolFailing_ = false;
            // Space came back: a conversion that failed to write tries again now.
            retryAtMilliseconds_ = steadyMilliseconds();
        }
        return true;
    }
    if (!spoolFailing_) {
        error("spool-failed",
              "cannot write the spool: " + problem +
                  "; received bytes are held in memory (up to a bound) until the disk takes "
                  "them again");
    }
    spoolFailing_ = true;
    return false;
}

void Recorder::noteEpoch() {
    const int64_t now = steadyMilliseconds();
    const std::optional<int64_t> epoch = spool_->lastEpochMilliseconds();
    mark_ = updatedMark(mark_, epoch, now);
    if (epoch && (!peak_ || *epoch > peak_->epochMilliseconds)) peak_ = mark_;
    if (epoch) spacing_.observe(*epoch);
}

void Recorder::adaptSilence() {
    const double limit =
        silenceSeconds(options_.source.idleSeconds, spacing_.intervalMilliseconds());
    if (limit == silenceLimit_) return;
    silenceLimit_ = limit;
    source_->setIdleSeconds(limit);
}

void Recorder::reportLateFrames() {
    const SpoolCounts counts = spool_->counts();
    if (counts.bytesLost > lostReported_) {
        const uint64_t batch = counts.bytesLost - lostReported_;
        lostReported_ = counts.bytesLost;
        error("bytes-lost",
              std::to_string(batch) +
                  " received bytes lost: the disk is full and the memory set aside "
                  "for them is used up",
              {{"bytes", std::to_string(batch)}, {"total", std::to_string(counts.bytesLost)}});
    }
    if (counts.misdatedFrames > misdatedReported_) {
        const uint64_t batch = counts.misdatedFrames - misdatedReported_;
        misdatedReported_ = counts.misdatedFrames;
        report({"misdated-frames",
                std::to_string(batch) +
                    " measurement frame(s) dated far ahead of the stream, which went on from "
                    "the epoch before: kept apart in the spool, written into no file (" +
                    std::to_string(counts.misdatedFrames) + " in all)",
                {{"frames", std::to_string(batch)},
                 {"total", std::to_string(counts.misdatedFrames)}}});
    }
    const uint64_t late = counts.lateFrames;
    if (late <= lateReported_) return;
    const uint64_t batch = late - lateReported_;
    lateReported_ = late;
    report({"late-frames",
            std::to_string(batch) +
                " measurement frame(s) came for periods already converted; kept apart in the "
                "spool, written into no file (" +
                std::to_string(late) + " in all)",
            {{"frames", std::to_string(batch)}, {"total", std::to_string(late)}}});
}

void Recorder::collectConversion() {
    std::optional<ConversionOutcome> outcome = worker_.takeOutcome();
    if (!outcome || !converting_) return;
    const int64_t period = *converting_;
    converting_.reset();
    const AfterConversion after = afterConversion(*outcome);
    // The marker goes only once the outcome is handled (the spool released):
    // a kill before that finds it and the period's files are replaced. It
    // stays while a period whose earlier attempt was killed is unresolved.
    struct MarkerRemoval {
        const std::string& path;
        bool keep;
        ~MarkerRemoval() {
            if (!keep) ::unlink(path.c_str());
        }
    } markerRemoval{markerPath_, interruptedPeriod_ == period && after != AfterConversion::Release};
    const std::string when = periodText(period);
    switch (after) {
        case AfterConversion::Release: {
            spool_->release(period);
            if (interruptedPeriod_ == period) interruptedPeriod_.reset();
            {
                std::lock_guard lock(statusMutex_);
                ++status_.periodsCommitted;
            }
            if (retryPeriod_ == period) {
                retryPeriod_.reset();
                retryDelaySeconds_ = 0;
            }
            failedWrites_.erase(period);
            // On this thread: drawing a figure wants the program's main thread.
            if (options_.afterCommit) {
                if (const std::string problem = options_.afterCommit(*outcome); !problem.empty())
                    error("quality-failed", "period " + when + ": " + problem,
                          {{"period", jsonString(when)}});
            }
            std::string names, list;
            for (const std::string& file : outcome->summary.filesWritten) {
                names += " " + baseName(file);
                list += (list.empty() ? "" : ",") + jsonString(file);
            }
            report({"committed",
                    "period " + when + ": " + std::to_string(outcome->summary.epochs) +
                        " epochs, " + std::to_string(outcome->summary.filesWritten.size()) +
                        " files:" + names,
                    {{"period", jsonString(when)},
                     {"epochs", std::to_string(outcome->summary.epochs)},
                     {"gaps", std::to_string(outcome->summary.gaps)},
                     {"files", "[" + list + "]"}}});
            return;
        }
        case AfterConversion::Stopped:
            report({"conversion-stopped",
                    "period " + when +
                        ": conversion cancelled, no file written; its spool is "
                        "kept for the next start",
                    {{"period", jsonString(when)}}});
            return;
        case AfterConversion::RetryLater:
            ++failures_;
            reportRetry(period, *outcome);
            return;
        case AfterConversion::Keep:
            setAside_.insert(period);
            ++failures_;
            error("conversion-failed",
                  "period " + when + ": " + failureReason(*outcome) + " (result code " +
                      std::to_string(outcome->resultCode) +
                      "); its spool is kept: " + keptPeriodAdvice(outcome->resultCode),
                  {{"period", jsonString(when)},
                   {"resultCode", std::to_string(outcome->resultCode)}});
            return;
    }
}

// A period whose files could not be written: said with its first failure (and
// when the reason changes), then only counted, in the status file. The last
// tries of --once and --finish promise no retry.
void Recorder::reportRetry(int64_t period, const ConversionOutcome& outcome) {
    const std::string when = periodText(period);
    FailedWrites& failed = failedWrites_[period];
    const bool news = failed.attempts == 0 || failed.resultCode != outcome.resultCode;
    failed.resultCode = outcome.resultCode;
    ++failed.attempts;
    const std::string reason = "period " + when + ": " + failureReason(outcome);
    if (lastTries_) {
        error("conversion-failed",
              reason +
                  "; its spool is kept: once the files can be written, run "
                  "'obsforge-cli record -o DIR --finish' or start the recorder again",
              {{"period", jsonString(when)}, {"resultCode", std::to_string(outcome.resultCode)}});
        return;
    }
    retryDelaySeconds_ = retryDelaySeconds_ == 0
                             ? options_.firstRetrySeconds
                             : std::min(options_.lastRetrySeconds, retryDelaySeconds_ * 2);
    retryPeriod_ = period;
    retryAtMilliseconds_ = steadyMilliseconds() + int64_t(retryDelaySeconds_) * 1000;
    const std::string retry = "tried again in " + std::to_string(retryDelaySeconds_) + " s";
    // With --once the end of the source brings the last try, which says how it went.
    if (!news || options_.once) {
        std::lock_guard lock(statusMutex_);
        status_.lastError =
            reason + "; failed " + std::to_string(failed.attempts) + " times, " + retry;
        status_.lastErrorTime = unixNow();
        return;
    }
    error("conversion-failed", reason + "; its spool is kept and the conversion is " + retry,
          {{"period", jsonString(when)},
           {"resultCode", std::to_string(outcome.resultCode)},
           {"retrySeconds", std::to_string(retryDelaySeconds_)}});
}

void Recorder::startDueConversion(bool everything) {
    if (converting_ || worker_.busy()) return;
    const std::vector<HeldPeriod> held = spool_->heldPeriods();
    const std::optional<HeldPeriod> next = nextToConvert(held, setAside_);
    if (!next) return;
    const int64_t now = steadyMilliseconds();
    if (retryPeriod_ == next->start && now < retryAtMilliseconds_) return;
    if (!everything) {
        // The open period by the latest epoch's mapping; one the stream has
        // left also by the highest epoch's (a receiver whose time went back
        // does not hold a finished period back).
        const bool due =
            periodIsDue(next->start, options_.periodSeconds, options_.latencySeconds, mark_, now) ||
            (!next->open &&
             periodIsDue(next->start, options_.periodSeconds, options_.latencySeconds, peak_, now));
        if (!due) return;
    }
    if (next->open) spool_->closeOpenPeriod();
    // The chunk files are whole on disk before the conversion reads them.
    if (!syncSpool()) return;
    startConversion(next->start);
}

// Converts every held period, the open one included, one after the other:
// the end of --once and all of --finish. False when one was not converted.
bool Recorder::convertEverythingHeld() {
    lastTries_ = true;
    std::set<int64_t> tried;
    while (!stop_.load()) {
        collectConversion();
        if (converting_) {
            worker_.waitIdle(100);
            continue;
        }
        const std::optional<HeldPeriod> next = nextToConvert(spool_->heldPeriods(), tried);
        if (!next) break;
        tried.insert(next->start);
        // One try each: a failed write is reported, its spool kept for later.
        retryPeriod_.reset();
        setAside_.erase(next->start);
        if (next->open) spool_->closeOpenPeriod();
        if (!syncSpool()) {
            ++failures_;
            break;
        }
        startConversion(next->start);
    }
    if (stop_.load()) stopConversion();
    collectConversion();
    return failures_ == 0 && !stop_.load();
}

// The end of standard input without --once: the periods already due are
// converted (a running conversion is let finish); the open one stays in the
// spool, as at SIGTERM, for the next run to continue.
void Recorder::convertDuePeriods() {
    while (!stop_.load()) {
        collectConversion();
        if (converting_) {
            worker_.waitIdle(100);
            continue;
        }
        startDueConversion(false);
        if (!converting_) break;
    }
}

void Recorder::startConversion(int64_t period) {
    writeMarker(options_.directory, markerPath_, period);
    converting_ = period;
    worker_.start(spool_->inputOf(period), interruptedPeriod_ == period);
}

void Recorder::stopConversion() {
    while (worker_.busy()) {
        worker_.cancel();
        worker_.waitIdle(50);
    }
}

int Recorder::run() {
    std::string problem = archiveDirectoryProblem(options_.directory);
    if (!problem.empty()) {
        error("spool-unusable", problem);
        return kRecordFailed;
    }
    spool_ = StreamSpool::open(options_.directory, options_.periodSeconds, problem,
                               options_.writtenIntervalSeconds);
    if (!spool_) {
        // The spool says so when another recorder holds the directory's lock.
        const bool locked = problem.find("another recorder") != std::string::npos;
        error(locked ? "locked" : "spool-unusable", problem);
        return locked ? kRecordLocked : kRecordFailed;
    }
    // Read only once the lock is ours: another recorder's marker is its own.
    interruptedPeriod_ = readMarker(markerPath_);
    const std::vector<HeldPeriod> resumed = spool_->heldPeriods();
    if (!resumed.empty()) {
        report({"resumed",
                "the spool holds " + std::to_string(resumed.size()) +
                    " period(s) from an earlier run, the first " + periodText(resumed[0].start),
                {{"periods", std::to_string(resumed.size())},
                 {"first", jsonString(periodText(resumed[0].start))}}});
    }
    noteEpoch();
    lateReported_ = spool_->counts().lateFrames;  // earlier runs reported theirs
    misdatedReported_ = spool_->counts().misdatedFrames;
    lostReported_ = spool_->counts().bytesLost;

    if (options_.finish) {
        const bool all = convertEverythingHeld();
        syncSpool();
        writeStatus();
        report({"finished",
                all ? "every held period converted" : "not every period converted",
                {{"complete", all ? "true" : "false"}}});
        if (stop_.load()) return kRecordClean;
        return all ? kRecordClean : kRecordFailed;
    }

    stream::SourceOptions sourceOptions = options_.source;
    sourceOptions.once = options_.once;
    sourceOptions.events = [this](const stream::SourceEvent& event) { onSourceEvent(event); };
    source_ = options_.openSource ? options_.openSource(sourceOptions, problem)
                                  : stream::openSource(options_.sourceText, sourceOptions, problem);
    if (!source_) {
        error("source-unusable", problem);
        return kRecordUsage;
    }
    if (const std::string token = spool_->resumeToken(); !token.empty()) {
        if (!source_->resumeFrom(token, problem)) {
            error("resume-failed", "cannot resume " + source_->description() +
                                       " where the last run stopped (" + problem +
                                       "); reading it from its start");
        }
    }
    report({"started",
            "recording " + source_->description() + " into " + options_.directory,
            {{"source", jsonString(source_->description())},
             {"directory", jsonString(options_.directory)}}});

    std::vector<uint8_t> buffer(1 << 16);
    int64_t lastSync = steadyMilliseconds();
    int64_t lastStatus = 0;
    bool ended = false;
    while (!stop_.load()) {
        const stream::ReadOutcome read = source_->read(buffer, options_.readWaitMilliseconds);
        if (read.kind == stream::ReadOutcome::Kind::Data && read.count > 0) {
            spool_->append(std::span<const uint8_t>(buffer.data(), read.count));
            noteEpoch();
            adaptSilence();
        } else if (read.kind == stream::ReadOutcome::Kind::Ended) {
            ended = true;
            break;
        }
        const int64_t now = steadyMilliseconds();
        if (now - lastSync >= options_.syncIntervalMilliseconds) {
            syncSpool();
            reportLateFrames();
            lastSync = now;
        }
        collectConversion();
        startDueConversion(false);
        if (now - lastStatus >= options_.statusIntervalMilliseconds) {
            writeStatus();
            lastStatus = now;
        }
    }

    int exit = kRecordClean;
    if (ended && !stop_.load() && !options_.once) {
        syncSpool();
        reportLateFrames();
        report({"source-ended",
                source_->description() +
                    " ended; the unfinished period stays in the spool for the next run",
                {{"source", jsonString(source_->description())}}});
        convertDuePeriods();
    } else if (ended && !stop_.load()) {
        syncSpool();
        reportLateFrames();
        const std::string source = source_->description();
        // Nothing new from the source is a failure only when the spool holds
        // nothing either: a restarted source that has caught up is not one.
        const bool nothingNew = spool_->counts().measurementsThisRun == 0;
        const bool held = !spool_->heldPeriods().empty();
        const bool nothing = nothingNew && !held;
        if (nothing) {
            error("source-ended",
                  source + " ended and nothing was recorded: it delivered no measurement",
                  {{"source", jsonString(source)}});
        } else if (nothingNew) {
            report(
                {"source-ended",
                 source + " ended with no new measurement; converting what the spool held before",
                 {{"source", jsonString(source)}}});
        } else {
            report({"source-ended",
                    source + " ended; converting every held period",
                    {{"source", jsonString(source)}}});
        }
        // A conversion started in the loop finishes (or fails) first.
        while (worker_.busy() && !stop_.load()) worker_.waitIdle(100);
        collectConversion();
        failures_ = 0;
        if (!convertEverythingHeld() || nothing) exit = kRecordFailed;
    }
    if (stop_.load()) {
        stopConversion();
        collectConversion();
        exit = kRecordClean;
    }
    const bool synced = syncSpool();
    reportLateFrames();
    noteDisconnected();
    writeStatus();
    report({"stopped",
            std::string(synced ? "the spool is on disk" : "the spool could not be written"),
            {{"spoolSynced", synced ? "true" : "false"}}});
    if (!synced && exit == kRecordClean) exit = kRecordFailed;
    return exit;
}

}  // namespace

int runRecorder(const RecorderOptions& options, std::atomic<bool>& stop, std::FILE* err) {
    Recorder recorder(options, stop, err);
    return recorder.run();
}

}  // namespace obsforge::recorder
