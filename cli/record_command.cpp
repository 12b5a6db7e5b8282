/*
 * Runs the record command: it parses the arguments, answers --help and --version, and otherwise
 * fills the recorder's options and hands it two callbacks before running it. makeSettings turns
 * the settings the recorder makes for each period into a full conversion, adding everything of the
 * command line. With --qc, afterCommit finishes that period's quality check and writes its report
 * files beside the period's own. Both callbacks share one PeriodQuality, and afterCommit reads the
 * check that makeSettings emplaced for the same period.
 */
#include "cli/record_command.h"

#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>

#include "cli/log_list.h"
#include "cli/quality_command.h"
#include "cli/record_options.h"
#include "engine/conversion_observer.h"
#include "obsforge/version.h"
#include "recorder/recorder.h"

namespace obsforge {

namespace {

// One run date for every period: SOURCE_DATE_EPOCH when set (reproducible
// output), else the time each period is converted.
int64_t fixedRunTime() {
    // Only a string made wholly of decimal digits with a positive value is taken. Text such as
    // "12x", or a value of 0, falls through to 0, which makeSettings reads as "use the clock".
    if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH")) {
        char* end = nullptr;
        const long long value = std::strtoll(epoch, &end, 10);
        if (end != epoch && *end == '\0' && value > 0) return int64_t(value);
    }
    return 0;
}

// The quality check of the period being converted (--qc): fed by its
// conversion, its report written beside the period's files.
struct PeriodQuality {
    std::optional<QualityCheck> check;
    std::optional<ForwardingObserver<QualityCheck>> observer;
    // Kept for the whole run, so a report name that an earlier period already wrote is refused by
    // writeQualityFiles.
    QualityFileClaims claims;
};

// The report's name: the period's first file's, up to its first dot.
std::string reportName(const ConversionOutcome& outcome) {
    const std::vector<std::string>& files = outcome.summary.filesWritten;
    // A period that wrote no file still gets a report name.
    if (files.empty()) return "period.dat";
    // With no slash, rfind gives npos, and npos + 1 wraps to 0, so the whole name is kept. For
    // example, "out/ABCD123.obs" gives "ABCD123.dat".
    std::string name = files.front().substr(files.front().rfind('/') + 1);
    return name.substr(0, name.find('.')) + ".dat";
}

int usageError(const ConsoleStreams& streams, const std::string& message) {
    std::fprintf(streams.err, "obsforge-cli: %s\nTry 'obsforge-cli record --help'.\n",
                 message.c_str());
    return recorder::kRecordUsage;
}

}  // namespace

int runRecordCommand(const std::vector<std::string>& args, const ConsoleStreams& streams,
                     std::atomic<bool>& interrupted) {
    RecordParse parse = parseRecordOptions(args);
    if (!parse.options) return usageError(streams, parse.error);
    const RecordOptions& options = *parse.options;
    if (options.convert.help) {
        std::fputs(recordHelpText(), streams.out);
        return recorder::kRecordClean;
    }
    if (options.convert.version) {
        std::fprintf(streams.out, "obsforge-cli %s\n", kVersionText);
        return recorder::kRecordClean;
    }
    // The recorder makes the archive directory, or says why it cannot (exit 1).
    recorder::RecorderOptions run;
    run.directory = options.convert.outputDirectory;
    run.sourceText = options.source;
    run.periodSeconds = options.convert.settings.periodSeconds;
    // Without --interval, the recorder's written interval is left as it is.
    if (options.convert.settings.intervalGiven)
        run.writtenIntervalSeconds = options.convert.settings.intervalSeconds;
    run.latencySeconds = options.latencySeconds;
    run.once = options.once;
    run.finish = options.finish;
    run.statusPath = options.statusPath;
    run.source = options.sourceOptions;
    run.json = options.convert.json;
    const std::string outputDirectory = withTrailingSlash(options.convert.outputDirectory);
    const int64_t runTime = fixedRunTime();
    const std::shared_ptr<PeriodQuality> quality =
        options.convert.qualityCheck ? std::make_shared<PeriodQuality>() : nullptr;
    // Called once for each period with the settings the recorder made. options is captured by
    // reference; the directory, run time and shared quality state are captured by copy.
    run.makeSettings = [&options, outputDirectory, runTime, quality](ConversionSettings& settings) {
        // Everything of the command line but the input the period brings.
        ConversionSettings made = copySettings(options.convert.settings);
        made.inputFile = std::move(settings.inputFile);
        made.inputDirectory = std::move(settings.inputDirectory);
        made.inputFileName = std::move(settings.inputFileName);
        made.progressWindow = settings.progressWindow;
        made.observer = settings.observer;
        made.runNames = settings.runNames;
        made.runIndex = settings.runIndex;
        made.afterReceiverChange = settings.afterReceiverChange;
        made.writeFromMs = settings.writeFromMs;
        made.outputDirectory = outputDirectory;
        // A run time of 0 means no SOURCE_DATE_EPOCH, so each period takes the clock at the moment
        // it is built.
        made.runTime = runTime > 0 ? runTime : int64_t(std::time(nullptr));
        if (quality) {
            // The observer refers to the check, so it is dropped before the check is replaced, and
            // then rebuilt on the new check. The period's own observer is then replaced by this
            // one.
            quality->observer.reset();
            quality->check.emplace(qualityOptionsOf(options.convert));
            quality->observer.emplace(*quality->check);
            made.observer = &*quality->observer;
        }
        settings = std::move(made);
    };
    if (quality) {
        run.afterCommit = [&options, quality, outputDirectory](ConversionOutcome& outcome) {
            const std::string name = reportName(outcome);
            // The check must have been emplaced by makeSettings for this period.
            QualityReport report = quality->check->finish(name);
            report.notes = outcome.summary.siteLogNotes;
            std::string problem;
            const std::vector<std::string> written = writeQualityFiles(
                report, outputDirectory, name, outcome.input, options.convert.qualityFigure,
                options.convert.settings.overwrite, quality->claims, &problem);
            // The report paths join the period's file list, so they are reported with its other
            // files.
            outcome.summary.filesWritten.insert(outcome.summary.filesWritten.end(), written.begin(),
                                                written.end());
            // An empty string means the report files were written; any other text is the reason
            // they were not.
            return problem;
        };
    }
    return recorder::runRecorder(run, interrupted, streams.err);
}

}  // namespace obsforge
