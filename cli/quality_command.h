#pragma once

#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli/convert_command.h"
#include "qc/quality_check.h"
#include "sitelog/site_log.h"

namespace obsforge {

// The report files written so far in a run, each with the log it belongs to.
using QualityFileClaims = std::map<std::string, std::string>;

// Writes LOG.qc.json and, where figures can be drawn, LOG.qc.png into
// `directory` (LOG: the log's name without its extension). Returns the paths
// written; a file that cannot be written, or whose name an earlier log of the
// run (`claims`) already wrote, sets `error` and stops.
// An entry already at a name is replaced only with `overwrite` (a link itself,
// never its target); otherwise that file fails.
std::vector<std::string> writeQualityFiles(const QualityReport& report,
                                           const std::string& directory,
                                           const std::string& logFileName,
                                           const std::string& logPath, bool figure, bool overwrite,
                                           QualityFileClaims& claims, std::string* error);

// The report files of a log: LOG.qc.json and, with a figure, LOG.qc.png.
std::vector<std::string> qualityFilePaths(const std::string& directory,
                                          const std::string& logFileName, bool figure);
// The failure text (as a RINEX file's, naming the file) when one of them already
// exists; empty when none does.
std::string existingQualityFileText(const std::string& directory, const std::string& logFileName,
                                    bool figure);

// The quality checks of a convert run: writes each checked log's files beside
// its RINEX files and keeps in its outcome what was written or why not (the
// reason also on `streams.err`). Returns the number of logs whose files could
// not be written.
int writeConversionQuality(std::vector<FileOutcome>& outcomes, const ConvertOptions& options,
                           const ConsoleStreams& streams);
// Their one-screen summaries on `streams.out`, with the files written.
void printConversionQuality(const std::vector<FileOutcome>& outcomes,
                            const ConsoleStreams& streams);

// The check's options as `obsforge-cli qc` takes them: elevation mask, reference
// week, leap seconds and marker position.
QualityOptions qualityOptionsOf(const ConvertOptions& options);

// The check of one log, fed by a conversion that writes no file: it sees the
// epochs, satellites and signals `convert --qc` writes and reaches the same
// report. Returns the conversion's result code; on kResultConverted `report`
// holds the report, otherwise `failure` says why (one line). A `stop` that
// becomes true cuts the reading of the log short (an interrupt). The site log,
// if any, is the caller's (`qualitySiteLog`, `checkQualityReceiver`).
int checkLogAsConverted(const LogEntry& log, const ConvertOptions& options,
                        const QualityOptions& quality, std::optional<QualityReport>* report,
                        std::string* failure, const std::atomic<bool>* stop = nullptr);

// --sitelog for a quality check of one log: the site log of its station (the site
// code from its name), whose approximate position places the receiver for the
// elevations unless --marker-position does. Empty, or the reason it cannot be used.
struct QualitySiteLog {
    std::optional<SiteLog> log;
    std::string error;
};
QualitySiteLog qualitySiteLog(const ConvertOptions& options, const std::string& logFileName,
                              QualityOptions& quality);
// After the check: the receiver the log names against the site log's at its first
// epoch, as notes of the report. The failure text when --sitelog-strict and they
// disagree (or nothing is installed), else empty.
std::string checkQualityReceiver(const SiteLog& log, const ConvertOptions& options,
                                 const QualityOptions& quality, QualityReport& report);

// `obsforge-cli qc [OPTIONS] LOG...`: checks logs without writing RINEX. When
// `interrupted` becomes true the log being checked is cut short and gets no
// report files; the run ends with 128 + the signal (`interruptSignal`, else SIGINT).
int runQualityCommand(const std::vector<std::string>& args, const ConsoleStreams& streams,
                      const std::atomic<bool>& interrupted,
                      const std::atomic<int>* interruptSignal = nullptr);
const char* qualityHelpText();

}  // namespace obsforge
