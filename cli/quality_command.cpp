/*
 * Implements the quality check of receiver logs: options are screened and parsed, each log is
 * converted with RINEX writing switched off so that the conversion only feeds a QualityCheck, and
 * the resulting report is printed as text or as one entry of a JSON array and written as a JSON
 * file, plus a PNG figure when the drawing module is built in. Per log the order is fixed:
 * existing report files are looked for, the quality options are built, a site log may add a
 * position, the log is checked, the receiver may be compared with the site log, then the files are
 * written. One QualityFileClaims map, mapping each JSON path to the log that claimed it, is shared
 * across all logs of a run so that two logs of one name never replace each other's report.
 * writeConversionQuality and printConversionQuality do the same writing and printing for reports
 * gathered during a conversion, and must run in that order.
 */
#include "cli/quality_command.h"

#include <signal.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

#include "cli/log_list.h"
#include "engine/conversion_observer.h"
#include "engine/conversion_summary.h"
#include "engine/engine_state.h"
#include "engine/geodesy.h"
#include "engine/progress_channel.h"
#include "engine/run_names.h"
#include "receiver/gps_time.h"
#include "receiver/log_input.h"
#include "rinex/output_file.h"
#include "rinex/staged_file.h"
#ifdef OBSFORGE_FIGURE_MODULE
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#endif

namespace obsforge {

namespace {

#ifdef OBSFORGE_FIGURE_MODULE
using SaveFigure = bool (*)(const QualityReport&, std::FILE*, std::string*);

// The figure module: beside the program, then where an installation puts it
// (relative to the program, so that any prefix works), else where the build
// put it. Loaded once; null with the reason in `error` when it cannot be.
SaveFigure figureFunction(std::string* error) {
    // These three statics keep the outcome of the first call, so the places are searched only once
    // per process and a failure keeps its reason for every later call.
    static SaveFigure function = nullptr;
    static std::string failure;
    static bool tried = false;
    if (!tried) {
        tried = true;
        std::vector<std::string> places;
        char self[PATH_MAX];
        // readlink does not end its buffer with a zero, so one byte is held back and the returned
        // length builds the string; when it fails, only the build path is tried.
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        if (n > 0) {
            const std::string program(self, size_t(n));
            // Keeps everything up to and including the last slash, e.g. "/usr/bin/prog" gives
            // "/usr/bin/".
            const std::string directory = program.substr(0, program.rfind('/') + 1);
            places.push_back(directory + OBSFORGE_FIGURE_MODULE_NAME);
            places.push_back(directory + OBSFORGE_FIGURE_MODULE_INSTALLED);
        }
        places.push_back(OBSFORGE_FIGURE_MODULE);
        for (const std::string& place : places) {
            // RTLD_NOW resolves every symbol at load, so a module with unresolved dependencies
            // fails here rather than at the first drawing.
            void* module = dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (!module) {
                // Only the latest failure is kept, so the reason reported is the one from the last
                // place tried.
                failure = dlerror();
                continue;
            }
            // A module that loads but lacks the symbol is left loaded and the search moves on to
            // the next place.
            function = reinterpret_cast<SaveFigure>(dlsym(module, "obsforgeWriteQualityFigure"));
            if (function) break;
            failure = "the figure module has no drawing function";
        }
    }
    // `error` is written only when no function was found, so callers must always pass a valid
    // pointer.
    if (!function) *error = "no figure: " + failure;
    return function;
}

// Draws the figure into a staged file beside `pngPath`; its temporary name, or
// empty with the reason in `error`.
std::string drawStagedFigure(const QualityReport& report, const std::string& pngPath,
                             std::string* error) {
    const SaveFigure save = figureFunction(error);
    if (!save) return {};
    std::string staged;
    // The descriptor is negative on failure; `staged` receives the temporary name that cleanup and
    // the later rename both need.
    const int descriptor = createStagedFile(pngPath, &staged);
    std::FILE* file = descriptor >= 0 ? fdopen(descriptor, "wb") : nullptr;
    if (!file) {
        *error = "cannot create a file beside " + pngPath + ": " + std::strerror(errno);
        // When fdopen fails the descriptor is still open and is closed here; once fdopen succeeds,
        // fclose owns it.
        if (descriptor >= 0) ::close(descriptor);
        removeStagedFile(staged);
        return {};
    }
    std::string reason;
    const bool drawn = save(report, file, &reason);
    // The stream is closed even after a failed drawing, so the descriptor is released before the
    // staged file is removed.
    const bool closed = std::fclose(file) == 0;
    if (!drawn || !closed) {
        *error = "cannot write " + pngPath + ": " + (drawn ? std::strerror(errno) : reason);
        removeStagedFile(staged);
        return {};
    }
    return staged;
}
#endif

// Drops the last extension: "site0010.log" gives "site0010" and "a.b.c" gives "a.b".
std::string stemOf(const std::string& fileName) {
    const size_t dot = fileName.rfind('.');
    // A dot at position 0, as in ".log", counts as no extension, so the stem is never empty for a
    // non-empty name.
    return dot == std::string::npos || dot == 0 ? fileName : fileName.substr(0, dot);
}

}  // namespace

// The JSON path always comes first and the PNG path second, which is why callers take front() as
// the claims key and [1] as the figure; e.g. "site.log" gives "site.qc.json" and "site.qc.png" in
// the directory.
std::vector<std::string> qualityFilePaths(const std::string& directory,
                                          const std::string& logFileName, bool figure) {
    const std::string base = withTrailingSlash(directory) + stemOf(logFileName) + ".qc";
    std::vector<std::string> paths = {base + ".json"};
#ifdef OBSFORGE_FIGURE_MODULE
    if (figure) paths.push_back(base + ".png");
#else
    (void)figure;
#endif
    return paths;
}

// Empty when none of the report paths exists; otherwise the message names the first path found.
std::string existingQualityFileText(const std::string& directory, const std::string& logFileName,
                                    bool figure) {
    for (const std::string& path : qualityFilePaths(directory, logFileName, figure))
        if (pathEntryExists(path))
            return "Output file " + path +
                   " already exists and is kept - No valid files can be generated.";
    return {};
}

// Returns the paths that took their names, JSON first and then PNG; on any failure `error` is set
// and the list returned is empty, even when the JSON had already been put in place.
std::vector<std::string> writeQualityFiles(const QualityReport& report,
                                           const std::string& directory,
                                           const std::string& logFileName,
                                           const std::string& logPath, bool figure, bool overwrite,
                                           QualityFileClaims& claims, std::string* error) {
    std::vector<std::string> written;
    const std::vector<std::string> paths = qualityFilePaths(directory, logFileName, figure);
    const std::string& jsonPath = paths.front();
    // Two logs of one name checked into one directory: the first keeps its report.
    if (const auto earlier = claims.find(jsonPath); earlier != claims.end()) {
        *error = jsonPath + " was already written for " + earlier->second +
                 " in this run; not replaced (check the logs into separate directories)";
        return written;
    }
    // The name is claimed before anything is written, so a log whose report failed still keeps a
    // later log of the same name from using it.
    claims.emplace(jsonPath, logPath);
    // Staged like the RINEX files: whole under its name or not there at all; an
    // entry at the name (a link too) is replaced only with --overwrite. Both
    // files are complete before either takes its name, so that a failure or an
    // interrupt never leaves a report without its figure.
    OutputFile json;
    // When openStaged fails nothing is written and close reports that failure, so one check covers
    // opening, writing and closing.
    if (json.openStaged(jsonPath)) json.write(qualityJson(report));
    if (!json.close()) {
        *error = "cannot write " + jsonPath + ": " + json.errorText();
        // abandon drops the staged file, so no partial report appears under the name.
        json.abandon();
        return written;
    }
#ifdef OBSFORGE_FIGURE_MODULE
    std::string stagedFigure;
    if (paths.size() > 1) {
        // drawStagedFigure fills `error` itself when it fails.
        stagedFigure = drawStagedFigure(report, paths[1], error);
        if (stagedFigure.empty()) {
            // The figure could not be made, so the finished report is dropped without taking its
            // name.
            json.abandon();
            return written;
        }
    }
#endif
    // Without `overwrite` an entry already at the name makes the commit fail, reported as EEXIST.
    if (!json.commit(overwrite)) {
        // Falls back to EIO when the commit left no error number, so the strerror text always
        // describes a failure.
        const int cause = json.errorNumber() != 0 ? json.errorNumber() : EIO;
        *error = cause == EEXIST ? json.errorText()
                                 : "cannot write " + jsonPath + ": " + std::strerror(cause);
#ifdef OBSFORGE_FIGURE_MODULE
        // The figure was staged but the report never took its name, so the figure goes too.
        if (!stagedFigure.empty()) removeStagedFile(stagedFigure);
#endif
        return written;
    }
    written.push_back(jsonPath);
#ifdef OBSFORGE_FIGURE_MODULE
    if (stagedFigure.empty()) return written;
    const std::string& pngPath = paths[1];
    // Called only after the report has its name; errno tells an existing entry (EEXIST) apart from
    // other rename failures.
    if (!commitStagedFile(stagedFigure, pngPath, overwrite)) {
        *error = std::string(errno == EEXIST ? "will not replace the existing "
                                             : "cannot rename into ") +
                 pngPath + ": " + std::strerror(errno);
        removeStagedFile(stagedFigure);
        // The report just put in place goes too: no report without its figure.
        ::unlink(jsonPath.c_str());
        written.clear();
        return written;
    }
    written.push_back(pngPath);
#endif
    return written;
}

// Writes the report of each outcome that has one, into the output directory or beside its log,
// with one claims map across all outcomes; each failure is printed and stored in the outcome, and
// the count of failures is returned.
int writeConversionQuality(std::vector<FileOutcome>& outcomes, const ConvertOptions& options,
                           const ConsoleStreams& streams) {
    int failed = 0;
    QualityFileClaims claims;
    for (FileOutcome& outcome : outcomes) {
        if (!outcome.quality) continue;
        const std::string directory =
            options.outputDirectory.empty() ? outcome.log.directory : options.outputDirectory;
        outcome.qualityFiles = writeQualityFiles(
            *outcome.quality, directory, outcome.log.fileName, outcome.log.path,
            options.qualityFigure, options.settings.overwrite, claims, &outcome.qualityFailure);
        // A non-empty failure text marks the write as failed, because writeQualityFiles sets it
        // only then.
        if (!outcome.qualityFailure.empty()) {
            std::fprintf(streams.err, "obsforge-cli: %s: %s\n", outcome.log.path.c_str(),
                         outcome.qualityFailure.c_str());
            ++failed;
        }
    }
    return failed;
}

// Lists each outcome's written files, so writeConversionQuality must have filled them first; every
// report is preceded by a blank line.
void printConversionQuality(const std::vector<FileOutcome>& outcomes,
                            const ConsoleStreams& streams) {
    for (const FileOutcome& outcome : outcomes) {
        if (!outcome.quality) continue;
        std::fputc('\n', streams.out);
        std::fputs(qualityText(*outcome.quality).c_str(), streams.out);
        for (const std::string& path : outcome.qualityFiles)
            std::fprintf(streams.out, "Written   %s\n", path.c_str());
    }
    std::fflush(streams.out);
}

int checkLogAsConverted(const LogEntry& log, const ConvertOptions& options,
                        const QualityOptions& quality, std::optional<QualityReport>* report,
                        std::string* failure, const std::atomic<bool>* stop) {
    std::string error;
    // An unopenable log returns kResultMissingInput with failure text starting "cannot open the
    // log: ", a prefix runQualityCommand looks for to word its message.
    std::unique_ptr<LogInput> input = LogInput::open(log.path, &error);
    if (!input) {
        *failure = "cannot open the log: " + error;
        return kResultMissingInput;
    }
    // The input is given the stop flag so that a signal can cut reading short.
    input->stopWhen(stop);
    QualityCheck check(quality);
    ForwardingObserver<QualityCheck> observer(check);
    RecordingProgressChannel channel;
    // `settings` is a local value, so the changes below alter only this run and not the options
    // shared by every log.
    ConversionSettings settings = copySettings(options.settings);
    // The caller checks the receiver against the site log itself; the
    // conversion only feeds the check.
    settings.siteLogPath.clear();
    settings.siteLogStrict = false;
    settings.writeRinex2 = false;
    settings.writeRinex3 = false;
    // The settings take the input over; `input` is empty from here on.
    settings.inputFile = std::move(input);
    settings.inputDirectory = log.directory;
    settings.inputFileName = log.fileName;
    settings.outputDirectory = log.directory;
    settings.observer = &observer;
    // The channel records every label and message box, the source of the failure text below.
    settings.progressWindow = &channel;
    ConversionEngine engine;
    const int code = engine.runConversion(&settings);
    if (code == kResultConverted) {
        *report = check.finish(log.fileName);
        // The receiver the log names, for the caller's check against a site log.
        (*report)->receiver = engine.state().identity;
        return code;
    }
    // The last label or message box the conversion showed says why.
    std::string text;
    // Each matching entry overwrites `text`, so the last label or message box wins.
    for (const RecordingProgressChannel::Entry& entry : channel.entries()) {
        if (entry.event.message == kProgressLabelMessage ||
            entry.kind == RecordingProgressChannel::Entry::Kind::MessageBox)
            text = entry.event.text;
    }
    // Fallbacks in order: the last shown text, then the summary's failure text, then the generic
    // text for the code.
    if (text.empty()) text = engine.summary().failureText;
    if (text.empty()) text = resultCodeText(code);
    *failure = singleLine(text);
    return code;
}

// Maps the options shared with convert; fields not set here keep QualityOptions' defaults.
QualityOptions qualityOptionsOf(const ConvertOptions& options) {
    QualityOptions quality;
    quality.elevationMaskDeg = options.elevationMaskDeg;
    // A week that is not positive means none was given, so the current week is used.
    quality.referenceWeek = options.settings.referenceWeek > 0 ? options.settings.referenceWeek
                                                               : currentReferenceWeek();
    if (options.settings.leapSeconds > 0) quality.leapSeconds = options.settings.leapSeconds;
    if (options.settings.useMarkerPosition) {
        // The marker position is given in degrees-minutes-seconds form and converted to radians;
        // height passes through unchanged.
        quality.receiverPosition =
            Geodetic{dmsToRadians(options.settings.markerLatitude),
                     dmsToRadians(options.settings.markerLongitude), options.settings.markerHeight};
    }
    return quality;
}

// Returns an empty result, with neither a log nor an error, when no site log was asked for; on
// failure only `error` is set.
QualitySiteLog qualitySiteLog(const ConvertOptions& options, const std::string& logFileName,
                              QualityOptions& quality) {
    QualitySiteLog result;
    const std::string& path = options.settings.siteLogPath;
    if (path.empty()) return result;
    // The site code "XXXX" or an empty one counts as unset, and the code is then taken from the
    // log's file name.
    const bool site = options.settings.siteCode != "XXXX" && !options.settings.siteCode.empty();
    const SiteLogFound found =
        resolveSiteLog(path, site ? options.settings.siteCode : siteCodeFromLogName(logFileName));
    if (found.path.empty()) {
        result.error = "no site log: " + found.reason;
        return result;
    }
    SiteLogRead read = readSiteLog(found.path);
    if (!read.log) {
        result.error = read.error.text();
        return result;
    }
    // An empty StationEquipment is passed, so only the site log's own values decide the result.
    const SiteHeaderResult station = siteHeaderValues(*read.log, StationEquipment{});
    if (!station.values) {
        result.error = station.error.text();
        return result;
    }
    // The site log's position is used only when none is set yet, so a --marker-position set by
    // qualityOptionsOf wins; that is why qualityOptionsOf must run first.
    if (station.values->hasPosition && !quality.receiverPosition) {
        const GeodeticPosition position =
            ecefToGeodetic({station.values->x, station.values->y, station.values->z});
        quality.receiverPosition = Geodetic{position.latitude, position.longitude, position.height};
    }
    result.log = std::move(*read.log);
    return result;
}

std::string checkQualityReceiver(const SiteLog& log, const ConvertOptions& options,
                                 const QualityOptions& quality, QualityReport& report) {
    // A report with no epochs has no time to look the equipment up at, so nothing is checked and
    // no notes are added.
    if (report.epochsPresent == 0) return {};
    // Continuous GPS seconds to UTC seconds since 1970.
    constexpr int64_t kGpsOriginUtc = 315964800;
    // For example, first = 1000.6 and leapSeconds = 18 give 315964800 + 1000 - 18 = 315965782.
    const UtcSeconds time =
        kGpsOriginUtc + int64_t(std::floor(report.first)) - int64_t(quality.leapSeconds);
    const ReceiverIdentity& own = report.receiver;
    const EquipmentCheck check = checkEquipment(log, time, own.serial, own.version, own.type);
    // Notes from the site log and from the check are added to the report even when the check is
    // not strict.
    report.notes.insert(report.notes.end(), log.notes.begin(), log.notes.end());
    report.notes.insert(report.notes.end(), check.notes.begin(), check.notes.end());
    // A mismatch fails the log only under --sitelog-strict; otherwise it survives only as a note.
    if (!check.disagrees || !options.settings.siteLogStrict) return {};
    std::string text = resultCodeText(kResultSiteLogMismatch) + ":";
    for (const std::string& note : check.notes) text += " " + note;
    return text;
}

namespace {

// A log that could not be checked, as an entry of the --json array: its name as
// a report gives it, where it is, and why (with the result code).
std::string failedQualityJson(const LogEntry& log, int code, const std::string& failure) {
    // ordered_json keeps insertion order, so the keys print as log, path, checked, result_code,
    // failure.
    nlohmann::ordered_json entry;
    entry["log"] = log.fileName;
    entry["path"] = log.path;
    entry["checked"] = false;
    entry["result_code"] = code;
    entry["failure"] = failure;
    // Two-space indentation; `replace` swaps invalid UTF-8 in names for a replacement character
    // instead of throwing.
    return entry.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

const char* signalName(int signal) {
    // Any signal other than SIGTERM or SIGHUP is named SIGINT.
    return signal == SIGTERM ? "SIGTERM" : signal == SIGHUP ? "SIGHUP" : "SIGINT";
}

}  // namespace

// Returns the usage status for bad options or arguments, 128 plus the signal number after an
// interrupt, the file-failure status when any log failed, and the success status otherwise.
int runQualityCommand(const std::vector<std::string>& args, const ConsoleStreams& streams,
                      const std::atomic<bool>& interrupted,
                      const std::atomic<int>* interruptSignal) {
    // The options the check shares with convert are read the same way; the rest
    // of convert's options mean nothing here and are refused.
    static const char* const kValueOptions[] = {"--mask",   "--marker-position", "--output-dir",
                                                "-o",       "--reference-week",  "--leap-seconds",
                                                "--sitelog"};
    // This pre-scan runs before the shared parser so that convert-only options are refused here;
    // it stops at "--" and acts on the first help or unknown option it meets.
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--") break;
        if (arg == "--help" || arg == "-h") {
            std::fputs(qualityHelpText(), streams.out);
            return kExitConverted;
        }
        // Non-option arguments such as log names, and a lone "-", are passed over.
        if (arg.size() < 2 || arg[0] != '-') continue;
        // "--mask=5" gives the name "--mask"; an argument without '=' is its own name.
        const std::string name = arg.substr(0, arg.find('='));
        bool takesValue = false;
        for (const char* option : kValueOptions) takesValue = takesValue || name == option;
        if (takesValue) {
            // In "--mask -5" the value is skipped so that it is not taken for an option.
            if (name == arg) ++i;  // the value follows
            continue;
        }
        // The flags are compared whole, so a flag with a value attached, such as "--json=1", is
        // refused as unknown.
        if (arg != "--json" && arg != "--quiet" && arg != "--no-figure" && arg != "--overwrite" &&
            arg != "--sitelog-strict") {
            std::fprintf(streams.err,
                         "obsforge-cli: qc: unknown option '%s'\nTry 'obsforge-cli qc --help'.\n",
                         arg.c_str());
            return kExitUsage;
        }
    }
    ConvertParse parse = parseConvertOptions(args);
    if (!parse.options) {
        // The shared parser words a missing log for convert.
        std::string message = parse.error;
        // A message such as "convert needs a log" loses its "convert " prefix.
        if (const std::string convertWord = "convert "; message.starts_with(convertWord))
            message.erase(0, convertWord.size());
        std::fprintf(streams.err, "obsforge-cli: qc: %s\nTry 'obsforge-cli qc --help'.\n",
                     message.c_str());
        return kExitUsage;
    }
    const ConvertOptions& options = *parse.options;
    std::vector<LogEntry> logs;
    std::string error;
    std::vector<std::string> skipped;
    if (!expandLogArguments(options.inputs, &logs, &error, &skipped)) {
        std::fprintf(streams.err, "obsforge-cli: qc: %s\n", error.c_str());
        return kExitUsage;
    }
    for (const std::string& note : skipped)
        std::fprintf(streams.err, "obsforge-cli: %s\n", note.c_str());
    int failed = 0;
    size_t checkedLogs = 0;
    bool firstJson = true;
    QualityFileClaims claims;
    // Entries are joined by ",\n" between "[\n" and "\n]\n", so the output is a JSON array even
    // with no entries at all.
    auto printJson = [&](std::string json) {
        while (!json.empty() && json.back() == '\n') json.pop_back();
        std::fputs(firstJson ? "" : ",\n", streams.out);
        std::fputs(json.c_str(), streams.out);
        firstJson = false;
    };
    // Prints why a log was not checked (the JSON entry too) and counts it.
    auto fail = [&](const LogEntry& log, int code, const std::string& message,
                    const std::string& failure) {
        std::fprintf(streams.err, "%s\n", message.c_str());
        if (options.json) printJson(failedQualityJson(log, code, failure));
        ++failed;
    };
    if (options.json) std::fputs("[\n", streams.out);
    for (const LogEntry& log : logs) {
        // Checked before each log, so an interrupt never lets a new log begin.
        if (interrupted.load()) break;
        const std::string directory =
            options.outputDirectory.empty() ? log.directory : options.outputDirectory;
        // Report files already there are kept, as RINEX files are: the log fails
        // before it is checked. One written earlier in this run is refused below.
        const bool claimed =
            claims.contains(qualityFilePaths(directory, log.fileName, false).front());
        // The existence check is skipped with --overwrite, and for a name this run already
        // claimed, whose file exists because of this run; writeQualityFiles then refuses it with
        // its own message.
        if (const std::string kept =
                options.settings.overwrite || claimed
                    ? std::string()
                    : existingQualityFileText(directory, log.fileName, options.qualityFigure);
            !kept.empty()) {
            fail(log, kResultOutputExists,
                 "obsforge-cli: " + log.path + ": not checked (result code " +
                     std::to_string(int(kResultOutputExists)) + "): " + kept,
                 kept);
            continue;
        }
        // Built afresh for each log, because qualitySiteLog may set the position from that log's
        // site log.
        QualityOptions logQuality = qualityOptionsOf(options);
        const QualitySiteLog siteLog = qualitySiteLog(options, log.fileName, logQuality);
        if (!siteLog.error.empty()) {
            fail(log, kResultSiteLogUnusable, "obsforge-cli: " + log.path + ": " + siteLog.error,
                 siteLog.error);
            continue;
        }
        std::optional<QualityReport> checked;
        std::string failure;
        const int code =
            checkLogAsConverted(log, options, logQuality, &checked, &failure, &interrupted);
        // A check cut short by the signal is no report of the log: nothing is written.
        if (interrupted.load()) break;
        if (code != kResultConverted) {
            const std::string unopened = "cannot open the log: ";
            // The prefix set by checkLogAsConverted marks an input that could not be opened.
            if (failure.starts_with(unopened)) {
                const std::string reason = failure.substr(unopened.size());
                fail(log, code, "obsforge-cli: cannot read '" + log.path + "': " + reason, failure);
            } else {
                fail(log, code, "obsforge-cli: " + log.path + ": not checked: " + failure, failure);
            }
            continue;
        }
        QualityReport& report = *checked;
        std::string strictFailure;
        if (siteLog.log)
            strictFailure = checkQualityReceiver(*siteLog.log, options, logQuality, report);
        std::string writeError;
        const std::vector<std::string> files =
            writeQualityFiles(report, directory, log.fileName, log.path, options.qualityFigure,
                              options.settings.overwrite, claims, &writeError);
        // Counted as checked even when its files fail below, since the check itself completed.
        ++checkedLogs;
        if (options.json) {
            printJson(qualityJson(report));
        } else if (!options.quiet) {
            // A blank line goes before every summary except that of the first log in the list.
            if (&log != &logs.front()) std::fputc('\n', streams.out);
            std::fputs(qualityText(report).c_str(), streams.out);
            for (const std::string& path : files)
                std::fprintf(streams.out, "Written   %s\n", path.c_str());
        }
        if (!writeError.empty()) {
            std::fprintf(streams.err, "obsforge-cli: %s: %s\n", log.path.c_str(),
                         writeError.c_str());
            // `failed` only chooses the exit status, so a log counted twice changes nothing.
            ++failed;
        }
        if (!strictFailure.empty()) {
            std::fprintf(streams.err, "obsforge-cli: %s: %s\n", log.path.c_str(),
                         strictFailure.c_str());
            ++failed;
        }
    }
    // The closing bracket is printed even after an interrupt, so the array stays well formed.
    if (options.json) std::fputs("\n]\n", streams.out);
    std::fflush(streams.out);
    if (interrupted.load()) {
        const int signal =
            interruptSignal && interruptSignal->load() > 0 ? interruptSignal->load() : SIGINT;
        std::fprintf(streams.err,
                     "obsforge-cli: interrupted by %s; %zu of %zu logs checked, the log cut "
                     "short has no report files\n",
                     signalName(signal), checkedLogs, logs.size());
        // For example, SIGTERM (15) gives exit status 143.
        return 128 + signal;
    }
    return failed ? kExitFileFailed : kExitConverted;
}

// A string literal has static storage, so callers print it and keep nothing.
const char* qualityHelpText() {
    return R"(Usage: obsforge-cli qc [OPTIONS] LOG...

Checks the data quality of receiver logs without writing RINEX: epochs and
gaps, observations expected above the elevation mask and present, cycle
slips, code multipath, signal strength, receiver clock and position spread.
Prints a summary per log and writes LOG.qc.json and LOG.qc.png.

      --mask DEG          elevation mask, 0 to 90 degrees (default: 10)
      --marker-position LAT,LON,HEIGHT
                          the receiver position for the elevations (default:
                          the log's first position solution)
      --sitelog FILE|DIR  the station's IGS site log (or the newest of the log's
                          site in DIR): its approximate position places the
                          receiver unless --marker-position does, and the
                          receiver the log names is checked against the site
                          log's (a note in the report)
      --sitelog-strict    a receiver other than the site log's, or no equipment
                          installed, fails the log (exit status 1)
  -o, --output-dir DIR    write the files into DIR (default: next to each log)
      --leap-seconds N    GPS minus UTC when the log gives none (GLONASS times)
      --reference-week W  GPS week against which 10-bit weeks are read
      --no-figure         write no LOG.qc.png
      --overwrite         replace report files (or links) already there (default:
                          they are kept and the log fails)
      --json              the reports as a JSON array on standard output
      --quiet             no summary
  -h, --help              this text

Exit status: 0 every log checked, 1 a log could not be read or its files not
written (or they exist already, without --overwrite), 2 a bad option or value.
)";
}

}  // namespace obsforge
