#pragma once

#include <atomic>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_progress.h"
#include "cli/convert_options.h"
#include "cli/log_list.h"
#include "engine/conversion_engine.h"
#include "engine/conversion_summary.h"
#include "engine/run_names.h"
#include "qc/quality_check.h"

namespace obsforge {

// Exit statuses of `obsforge-cli convert`.
enum ConvertExit : int {
    kExitConverted = 0,      // every file converted
    kExitFileFailed = 1,     // at least one file was not converted
    kExitUsage = 2,          // bad option or value; nothing converted
    kExitInterrupted = 130,  // 128 + SIGINT; SIGTERM and SIGHUP give 143 and 129
};

struct ConsoleStreams {
    std::FILE* out = stdout;  // summaries, JSON
    std::FILE* err = stderr;  // progress, failure texts
    bool errIsTerminal = false;
};

// What became of one log of the list.
struct FileOutcome : ConversionOutcome {
    LogEntry log;
    std::optional<QualityReport> quality;   // with --qc, for a converted log
    std::vector<std::string> qualityFiles;  // the report's files written
    std::string qualityFailure;             // why they could not all be written
};

// Converts every log of the list with the options, `jobs` files at a time,
// and returns the outcomes in list order. Setting `interrupted` (from any
// thread or a signal handler) cancels the running conversions at their next
// poll and starts no further file.
// `names`: the run's name registry when the run is spread over several calls
// (the logs then claim from index `firstIndex` on); null: a registry of its own.
std::vector<FileOutcome> convertLogs(const ConvertOptions& options,
                                     const std::vector<LogEntry>& logs, ProgressDisplay& display,
                                     std::atomic<bool>& interrupted,
                                     RunNameRegistry* names = nullptr, int firstIndex = 0);

// The summary of one file for a person, and the summaries of a run as JSON.
std::string formatOutcome(const FileOutcome& outcome, int referenceWeek);
std::string outcomesJson(const std::vector<FileOutcome>& outcomes, int referenceWeek);
// Why the output directory cannot take the files; empty when it can.
std::string outputDirectoryProblem(const std::string& directory);
// convert -o: a directory that does not exist yet is created (with its
// parents); then as outputDirectoryProblem.
std::string createOutputDirectory(const std::string& directory);

// The whole command: parses the arguments after "convert", converts, prints
// the summaries and returns the exit status. `interrupted` is the flag the
// caller's signal handler sets, `interruptSignal` (when given) the signal that
// set it: the exit status is then 128 + that signal (130 without one).
int runConvertCommand(const std::vector<std::string>& args, const ConsoleStreams& streams,
                      std::atomic<bool>& interrupted,
                      const std::atomic<int>* interruptSignal = nullptr);

}  // namespace obsforge
