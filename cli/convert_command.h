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
#include "qc/quality_check.h"

namespace obsforge {

// Exit statuses of `obsforge-cli convert`.
enum ConvertExit : int {
    kExitConverted = 0,   // every file converted
    kExitFileFailed = 1,  // at least one file was not converted
    kExitUsage = 2,       // bad option or value; nothing converted
    kExitInterrupted = 130,
};

struct ConsoleStreams {
    std::FILE* out = stdout;  // summaries, JSON
    std::FILE* err = stderr;  // progress, failure texts
    bool errIsTerminal = false;
};

// What became of one log of the list.
struct FileOutcome {
    LogEntry log;
    bool started = false;   // false: the run was interrupted before this file
    std::string openError;  // the log could not be opened or is empty
    int resultCode = 0;
    ConversionSummary summary;
    std::vector<std::string> failureTexts;  // labels and message boxes, in order
    std::optional<QualityReport> quality;   // with --qc, for a converted log

    bool converted() const {
        return started && openError.empty() && resultCode == kResultConverted;
    }
};

// Converts every log of the list with the options, `jobs` files at a time,
// and returns the outcomes in list order. Setting `interrupted` (from any
// thread or a signal handler) cancels the running conversions at their next
// poll and starts no further file.
std::vector<FileOutcome> convertLogs(const ConvertOptions& options,
                                     const std::vector<LogEntry>& logs, ProgressDisplay& display,
                                     std::atomic<bool>& interrupted);

// The summary of one file for a person, and the summaries of a run as JSON.
std::string formatOutcome(const FileOutcome& outcome, int referenceWeek);
std::string outcomesJson(const std::vector<FileOutcome>& outcomes, int referenceWeek);
// Why the output directory cannot take the files; empty when it can.
std::string outputDirectoryProblem(const std::string& directory);
// A short description of a result code.
std::string resultCodeText(int code);

// The whole command: parses the arguments after "convert", converts, prints
// the summaries and returns the exit status. `interrupted` is the flag the
// caller's Ctrl-C handler sets.
int runConvertCommand(const std::vector<std::string>& args, const ConsoleStreams& streams,
                      std::atomic<bool>& interrupted);

}  // namespace obsforge
