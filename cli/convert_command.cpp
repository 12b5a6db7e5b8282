/*
 * Runs the convert command from the argument list to the exit status. runConvertCommand parses the
 * options, expands the inputs into log entries (regrouped into recordings with --join) and checks
 * or creates the output directory. It then hands the list to convertLogs, which starts a pool of
 * workers. Each worker owns one ConversionEngine and pulls list indexes from a shared atomic
 * counter, running convertOne for each log and writing only that log's FileOutcome. Once the pool
 * has joined, the quality files are written, the summaries are printed as text or JSON, and each
 * file that was not converted is reported. The display, the name registry and the interrupt flag
 * are shared by all workers, and every path through convertOne finishes the log's registry index.
 */
#include "cli/convert_command.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <thread>

#include "cli/quality_command.h"
#include "engine/conversion_observer.h"
#include "engine/log_join.h"
#include "engine/run_names.h"
#include "obsforge/version.h"
#include "receiver/gps_time.h"
#include "receiver/log_input.h"

namespace obsforge {

namespace {

// Prints the message with the help hint on the error stream and returns kExitUsage, so a caller
// can end the command with `return usageError(...)`.
int usageError(const ConsoleStreams& streams, const std::string& message) {
    std::fprintf(streams.err, "obsforge-cli: %s\nTry 'obsforge-cli convert --help'.\n",
                 message.c_str());
    return kExitUsage;
}

// One run date for every file the process writes: SOURCE_DATE_EPOCH when it is
// set (reproducible output), else the time the first file started.
int64_t runTime() {
    // A function-local static is initialised once, on the first call, even when several worker
    // threads call at the same time, so every file of the process gets the same run time.
    // SOURCE_DATE_EPOCH counts only when strtoll consumed the whole text and the value is above
    // zero: an empty value, "0" or "12abc" falls back to the clock.
    static const int64_t time = [] {
        if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH")) {
            char* end = nullptr;
            const long long value = std::strtoll(epoch, &end, 10);
            if (end != epoch && *end == '\0' && value > 0) return int64_t(value);
        }
        return int64_t(std::time(nullptr));
    }();
    return time;
}

// Converts one log into `outcome`, reusing the worker's engine. Every return path calls
// registry.finish(index) and display.fileFinished(slot), so neither a later log's name claim nor
// the display is left waiting on this log.
void convertOne(const ConvertOptions& options, const LogEntry& log, int index, int slot,
                ConversionEngine& engine, RunNameRegistry& registry, ProgressDisplay& display,
                std::atomic<bool>& interrupted, FileOutcome& outcome) {
    outcome.started = true;
    display.fileStarted(slot, log.path);
    std::string error;
    // A log with no joined paths is opened on its own; a joined recording opens all its paths as
    // one input.
    std::unique_ptr<LogInput> input = log.joined.empty() ? LogInput::open(log.path, &error)
                                                         : LogInput::openJoined(log.joined, &error);
    // An input that opens but holds nothing is treated as failed too. The text is then the bare
    // error, while a null input gets the "cannot open the log" prefix.
    if (input && input->size() == 0) error = "Input file size is 0";
    if (!input || !error.empty()) {
        outcome.openError = input ? error : "cannot open the log: " + error;
        outcome.resultCode = kResultMissingInput;
        display.failureText(log.path, outcome.openError);
        // Later files of the run must not wait for this one's names.
        registry.finish(index);
        display.fileFinished(slot);
        return;
    }

    // The quality reports are outputs of the log like its RINEX files: one
    // already there is kept and the log fails, unless --overwrite replaces it.
    if (options.qualityCheck && !options.settings.overwrite) {
        // The existing report is looked for in the directory the RINEX files go to: the -o
        // directory, else the log's own directory.
        const std::string directory =
            options.outputDirectory.empty() ? log.directory : options.outputDirectory;
        if (std::string kept =
                existingQualityFileText(directory, log.fileName, options.qualityFigure);
            !kept.empty()) {
            outcome.resultCode = kResultOutputExists;
            outcome.failureTexts.push_back(kept);
            display.failureText(log.path, kept);
            registry.finish(index);
            display.fileFinished(slot);
            return;
        }
    }

    // The channel and the settings pointing at it are both locals of this call, so the channel
    // outlives runConversion; its failure texts are copied into the outcome afterwards.
    CliProgressChannel channel(display, slot, log.path, engine, interrupted);
    // Each log gets its own copy of the shared settings, so the per-log fields set below never
    // touch the options that other workers read.
    ConversionSettings settings = copySettings(options.settings);
    settings.inputFile = std::move(input);
    settings.inputDirectory = log.directory;
    settings.inputFileName = log.fileName;
    settings.outputDirectory = options.outputDirectory.empty()
                                   ? log.directory
                                   : withTrailingSlash(options.outputDirectory);
    settings.progressWindow = &channel;
    settings.runNames = &registry;
    settings.runIndex = index;
    settings.afterReceiverChange = log.afterReceiverChange;
    if (settings.runTime == 0) settings.runTime = runTime();
    // The check is declared before the observer that forwards to it, so the check is destroyed
    // after the observer. Without --qc neither is built, and settings.observer keeps the value
    // copied from the options.
    std::optional<QualityCheck> check;
    std::optional<ForwardingObserver<QualityCheck>> observer;
    if (options.qualityCheck) {
        check.emplace(qualityOptionsOf(options));
        observer.emplace(*check);
        settings.observer = &*observer;
    }
    outcome.resultCode = engine.runConversion(&settings);
    // Only a converted log gets a quality report; any other result leaves `quality` empty.
    if (check && outcome.resultCode == kResultConverted) {
        outcome.quality = check->finish(log.fileName);
        // The report says what the site log says of the receiver, as the summary does.
        outcome.quality->notes = engine.summary().siteLogNotes;
    }
    registry.finish(index);
    outcome.summary = engine.summary();
    // The log's own notes (from joining) go before the engine's notes in the summary.
    outcome.summary.notes.insert(outcome.summary.notes.begin(), log.notes.begin(), log.notes.end());
    outcome.failureTexts = channel.failureTexts();
    display.fileFinished(slot);
}

// A week of 0 or less means there was no epoch, shown as "-". For example, week 2300 and tow
// 3600.5 give "GPS week 2300, 3600.500 s", with the calendar form appended in parentheses when
// calendarText returns one.
std::string epochText(int week, double tow, int referenceWeek) {
    if (week <= 0) return "-";
    char text[48];
    std::snprintf(text, sizeof text, "GPS week %d, %.3f s", week, tow);
    std::string result = text;
    const std::string calendar = calendarText(week, tow, referenceWeek);
    if (!calendar.empty()) result += "  (" + calendar + " GPS time)";
    return result;
}

// The epochs read but not written, by reason: "none" or "3 not later than the one before, 2 ...".
std::string leftOutText(const ConversionSummary::EpochsLeftOut& left) {
    // The array fixes the order of the reasons in the text, and zero counts are skipped. For
    // example, notLater 3 and offGrid 2 give "3 not later than the one before, 2 off the
    // interval's grid".
    const std::pair<long, const char*> reasons[] = {
        {left.beforeFirst, "before the first epoch"},
        {left.notLater, "not later than the one before"},
        {left.outsideWindow, "outside the time window"},
        {left.offGrid, "off the interval's grid"},
        {left.undecodable, "undecodable"},
        {left.otherReceiver, "from another receiver"},
        {left.noSatellite, "without a satellite to write"},
    };
    std::string text;
    for (const auto& [count, reason] : reasons) {
        if (count == 0) continue;
        text += (text.empty() ? "" : ", ") + std::to_string(count) + " " + reason;
    }
    return text.empty() ? "none" : text;
}

// The logs of a joined run: one entry per recording, then the logs that could
// not be placed in one (they are converted, or reported, on their own).
std::vector<LogEntry> joinedRecordings(const std::vector<LogEntry>& logs, int referenceWeek) {
    // Each recording's entry is built from its first path, and its joined list holds every path.
    // Logs the plan leaves alone keep an empty joined list, so convertOne opens them singly, and
    // they get a note saying why.
    std::vector<std::string> paths;
    for (const LogEntry& log : logs) paths.push_back(log.path);
    const JoinPlan plan = planJoinedLogs(paths, referenceWeek);
    std::vector<LogEntry> entries;
    for (const JoinedRecording& recording : plan.recordings) {
        LogEntry entry = splitLogPath(recording.paths.front());
        entry.joined = recording.paths;
        entry.afterReceiverChange = recording.afterReceiverChange;
        entry.notes = recording.notes;
        entries.push_back(std::move(entry));
    }
    for (const std::string& path : plan.alone) {
        LogEntry entry = splitLogPath(path);
        entry.notes.push_back("Not joined: the log cannot be read or holds no measurement epoch.");
        entries.push_back(std::move(entry));
    }
    return entries;
}

// Holds a reference into a summary, so a row is valid only while that summary lives; formatOutcome
// uses rows only inside its loop.
struct SystemRow {
    const char* name;
    const ConversionSummary::System& counts;
};

}  // namespace

// symlink_status does not follow links, so anything already at the path (a directory, a file, even
// a dangling link) skips creation and goes straight to the checks. Only a path reported as not
// found is created, together with its parents, and is then checked like any other.
std::string createOutputDirectory(const std::string& directory) {
    std::error_code code;
    if (std::filesystem::symlink_status(directory, code).type() !=
        std::filesystem::file_type::not_found)
        return outputDirectoryProblem(directory);
    std::filesystem::create_directories(directory, code);
    if (code) return "cannot create the output directory '" + directory + "': " + code.message();
    return outputDirectoryProblem(directory);
}

// Checked before anything is converted, so a typing error costs no half-done run.
std::string outputDirectoryProblem(const std::string& directory) {
    // The checks run in order: a path that cannot be examined reads as missing. Writing new files
    // needs both write and search permission on the directory, hence W_OK | X_OK.
    std::error_code code;
    if (!std::filesystem::exists(directory, code)) {
        return "the output directory '" + directory + "' does not exist";
    }
    if (!std::filesystem::is_directory(directory, code)) {
        return "the output directory '" + directory + "' is not a directory";
    }
    if (access(directory.c_str(), W_OK | X_OK) != 0) {
        return "the output directory '" + directory + "' is not writable";
    }
    return {};
}

// The outcomes are sized up front and each worker writes only the element of its index, so workers
// share no element and the list order is kept.
std::vector<FileOutcome> convertLogs(const ConvertOptions& options,
                                     const std::vector<LogEntry>& logs, ProgressDisplay& display,
                                     std::atomic<bool>& interrupted, RunNameRegistry* names,
                                     int firstIndex) {
    std::vector<FileOutcome> outcomes(logs.size());
    for (size_t i = 0; i < logs.size(); ++i) {
        outcomes[i].log = logs[i];
        outcomes[i].input = logs[i].path;
        // A log that is never started keeps this code and `started` false, which runConvertCommand
        // reports as interrupted before it started.
        outcomes[i].resultCode = kResultCancelled;  // until the log starts
    }
    // One registry per run: two logs that would get the same short names take
    // them in list order, however the threads are scheduled.
    RunNameRegistry ownRegistry;
    RunNameRegistry& registry = names ? *names : ownRegistry;
    // fetch_add gives each index to exactly one worker, and indexes are handed out in list order.
    std::atomic<size_t> next{0};
    auto worker = [&](int slot) {
        ConversionEngine engine;
        for (;;) {
            const size_t index = next.fetch_add(1);
            if (index >= logs.size()) return;
            // After an interrupt the remaining indexes are still taken and finished in the
            // registry without converting, so a running conversion never waits for a name claim
            // that will not come.
            if (interrupted.load()) {
                registry.finish(firstIndex + int(index));
                continue;
            }
            convertOne(options, logs[index], firstIndex + int(index), slot, engine, registry,
                       display, interrupted, outcomes[index]);
        }
    };
    // The job count is clamped to 1 through the number of logs: 8 jobs for 3 logs start 3 threads
    // with display slots 0 to 2. An empty list still gets one worker, which returns at once.
    const int threads = std::max(1, std::min(options.jobs, int(logs.size())));
    if (threads == 1) {
        // One worker runs on the calling thread, with no pool.
        worker(0);
    } else {
        std::vector<std::thread> pool;
        for (int slot = 0; slot < threads; ++slot) pool.emplace_back(worker, slot);
        for (std::thread& thread : pool) thread.join();
    }
    // Called only after every worker has finished, so the bar is gone before the summaries are
    // printed.
    display.close();
    return outcomes;
}

std::string formatOutcome(const FileOutcome& outcome, int referenceWeek) {
    std::string text;
    char line[256];
    // Three lines for a log that was not converted: its path, the result code, and the reason
    // indented below.
    if (!outcome.converted()) {
        text = outcome.log.path + ": not converted";
        text += " (result code " + std::to_string(outcome.resultCode) + ")";
        text += "\n  " + failureReason(outcome) + "\n";
        return text;
    }
    const ConversionSummary& s = outcome.summary;
    text = outcome.log.path + ": converted\n";
    if (s.filesWritten.empty()) text += "  Files written   none\n";
    for (size_t i = 0; i < s.filesWritten.size(); ++i) {
        // The labels fill an 18-character column; further files written are indented to that
        // column.
        text += (i == 0 ? "  Files written   " : "                  ") + s.filesWritten[i] + "\n";
    }
    std::snprintf(line, sizeof line, "  Epochs          %ld, interval %.3f s, %ld gap%s\n",
                  s.epochs, s.interval, s.gaps, s.gaps == 1 ? "" : "s");
    text += line;
    text += "  Left out        " + leftOutText(s.leftOut) + "\n";
    text += "  First epoch     " + epochText(s.firstWeek, s.firstTow, referenceWeek) + "\n";
    text += "  Last epoch      " + epochText(s.lastWeek, s.lastTow, referenceWeek) + "\n";
    text += "  Leap seconds    " + std::to_string(s.leapSeconds) + "\n";
    for (const SystemRow& row : {SystemRow{"GPS", s.gps}, SystemRow{"GLONASS", s.glonass},
                                 SystemRow{"Galileo", s.galileo}}) {
        // The ephemeris count takes "is" for 1 ("1 ephemeris") and "ides" otherwise; the
        // observation types follow space-separated in parentheses.
        std::snprintf(line, sizeof line,
                      "  %-15s %d satellite%s, %ld satellite epoch%s, %ld signal observation%s, "
                      "%d ephemer%s",
                      row.name, row.counts.satellites, row.counts.satellites == 1 ? "" : "s",
                      row.counts.satelliteEpochs, row.counts.satelliteEpochs == 1 ? "" : "s",
                      row.counts.signalObservations, row.counts.signalObservations == 1 ? "" : "s",
                      row.counts.ephemerides, row.counts.ephemerides == 1 ? "is" : "ides");
        text += line;
        if (!row.counts.observationTypes.empty()) {
            text += " (";
            for (size_t i = 0; i < row.counts.observationTypes.size(); ++i) {
                text += (i ? " " : "") + row.counts.observationTypes[i];
            }
            text += ")";
        }
        text += "\n";
    }
    // Notes are flattened onto one line each so that the label column stays intact.
    for (const std::string& note : s.notes) text += "  Note            " + singleLine(note) + "\n";
    return text;
}

std::string outcomesJson(const std::vector<FileOutcome>& outcomes, int referenceWeek) {
    // ordered_json keeps the keys in insertion order. The "replace" error handler of dump
    // substitutes invalid UTF-8 in paths or texts instead of throwing.
    nlohmann::ordered_json json = nlohmann::ordered_json::array();
    for (const FileOutcome& outcome : outcomes) {
        nlohmann::ordered_json summary = conversionSummaryJson(outcome, referenceWeek);
        // Only with --qc: a checked log's report files, or why they are missing.
        if (outcome.quality) {
            summary["qualityFiles"] = outcome.qualityFiles;
            // An empty failure text becomes JSON null, so "qualityFailure" is either null or a
            // reason.
            summary["qualityFailure"] = outcome.qualityFailure.empty()
                                            ? nlohmann::ordered_json()
                                            : nlohmann::ordered_json(outcome.qualityFailure);
        }
        json.push_back(std::move(summary));
    }
    return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

int runConvertCommand(const std::vector<std::string>& args, const ConsoleStreams& streams,
                      std::atomic<bool>& interrupted, const std::atomic<int>* interruptSignal) {
    ConvertParse parse = parseConvertOptions(args);
    if (!parse.options) return usageError(streams, parse.error);
    const ConvertOptions& options = *parse.options;
    // Help and version return before any other check, and help wins when both are given.
    if (options.help) {
        std::fputs(convertHelpText(), streams.out);
        return kExitConverted;
    }
    if (options.version) {
        std::fprintf(streams.out, "obsforge-cli %s\n", kVersionText);
        return kExitConverted;
    }
    // Taken silently, they would leave the user waiting for a check that never comes.
    if (options.qualityOptionGiven && !options.qualityCheck)
        return usageError(streams, "--mask and --no-figure belong to the quality check; add --qc");
    std::vector<LogEntry> logs;
    std::string error;
    std::vector<std::string> skipped;
    if (!expandLogArguments(options.inputs, &logs, &error, &skipped))
        return usageError(streams, error);
    // Skipped arguments are reported but do not stop the run.
    for (const std::string& note : skipped)
        std::fprintf(streams.err, "obsforge-cli: %s\n", note.c_str());
    if (options.join) logs = joinedRecordings(logs, options.settings.referenceWeek);
    if (!options.outputDirectory.empty()) {
        if (std::string problem = createOutputDirectory(options.outputDirectory);
            !problem.empty()) {
            return usageError(streams, problem);
        }
    }

    // --quiet wins; the bar is drawn only when standard error is a terminal.
    const ProgressDisplay::Mode mode = options.quiet           ? ProgressDisplay::Mode::Quiet
                                       : streams.errIsTerminal ? ProgressDisplay::Mode::Bar
                                                               : ProgressDisplay::Mode::Lines;
    ProgressDisplay display(streams.err, mode, int(logs.size()));
    std::vector<FileOutcome> outcomes = convertLogs(options, logs, display, interrupted);
    // The quality files first, so that the summaries can tell what became of them.
    const int qualityFailures =
        options.qualityCheck ? writeConversionQuality(outcomes, options, streams) : 0;

    const int referenceWeek = options.settings.referenceWeek > 0 ? options.settings.referenceWeek
                                                                 : currentReferenceWeek();
    // JSON is written even with --quiet; --quiet without --json prints nothing on standard output.
    if (options.json) {
        std::fputs(outcomesJson(outcomes, referenceWeek).c_str(), streams.out);
    } else if (!options.quiet) {
        for (size_t i = 0; i < outcomes.size(); ++i) {
            if (i) std::fputc('\n', streams.out);
            std::fputs(formatOutcome(outcomes[i], referenceWeek).c_str(), streams.out);
        }
        printConversionQuality(outcomes, streams);
    }
    std::fflush(streams.out);
    int failed = 0;
    for (const FileOutcome& outcome : outcomes) {
        if (outcome.converted()) continue;
        ++failed;
        // The failure texts themselves were printed while the file ran.
        std::string reason = !outcome.started             ? "interrupted before it started"
                             : !outcome.openError.empty() ? "the log could not be read"
                                                          : resultCodeText(outcome.resultCode);
        std::fprintf(streams.err, "obsforge-cli: %s: not converted (%s)\n",
                     outcome.log.path.c_str(), reason.c_str());
    }
    if (interrupted.load()) {
        // The exit status is 128 plus the recorded signal when it is positive, else 128 + SIGINT =
        // 130. Only SIGTERM and SIGHUP get their own name in the text.
        const int signal =
            interruptSignal && interruptSignal->load() > 0 ? interruptSignal->load() : SIGINT;
        const char* name = signal == SIGTERM ? "SIGTERM" : signal == SIGHUP ? "SIGHUP" : "SIGINT";
        std::fprintf(
            streams.err,
            "obsforge-cli: interrupted by %s; %zu of %zu files converted, the files of the logs "
            "cut short were removed\n",
            name, outcomes.size() - size_t(failed), outcomes.size());
        return 128 + signal;
    }
    // Without an interrupt, a failed file or a failed quality file gives 1, and otherwise 0.
    return failed || qualityFailures ? kExitFileFailed : kExitConverted;
}

}  // namespace obsforge
