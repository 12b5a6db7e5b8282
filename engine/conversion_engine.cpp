/*
 * Converts one log to RINEX on a ConversionEngine, whose State outlives each run and is shared
 * with the ConversionJob built for that run. runConversion wraps ConversionJob::run and turns
 * cancellation and exhausted memory into result codes. It also removes every output of a run that
 * did not convert. run resets the job state, applies the settings, settles the site code and site
 * log, finds the first epoch and the leap seconds, and scans the log. It then writes and commits
 * the files through outputPass and commitOutputs. requestCancel only sets a flag; pollCancel
 * checks it and throws JobCancelled out of whichever pass is running.
 */
#include "engine/conversion_engine.h"

#include <cctype>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <new>

#include "engine/conversion_job.h"
#include "engine/geodesy.h"
#include "engine/run_names.h"
#include "receiver/gps_time.h"

namespace obsforge {

namespace {

// Byte limit passed to each ReadMessage call of the first-epoch and leap-second searches.
constexpr long kSearchLimitBytes = 40960;

std::string localRunDate(std::time_t now) {
    // The text is MM/DD/YY HH:MM:SS in local time. tm_mon counts from 0 and tm_year from 1900, so
    // % 100 keeps the last two digits of the year.
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::snprintf(text, sizeof text, "%02d/%02d/%02d %02d:%02d:%02d", local.tm_mon + 1,
                  local.tm_mday, local.tm_year % 100, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

bool isDirectoryPath(const std::string& path) {
    // Errors are ignored: a path that cannot be examined counts as no directory.
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

}  // namespace

ConversionEngine::ConversionEngine() : state_(std::make_unique<State>()) {}
ConversionEngine::~ConversionEngine() = default;

void ConversionEngine::requestCancel() {
    // Only sets the flag; the running job notices it at its next pollCancel.
    state_->cancelRequested.store(true);
}

int ConversionEngine::runConversion(ConversionSettings* settings) {
    ConversionJob job(*state_);
    // The summary is reset before each run, so it always describes the latest log.
    state_->summary = ConversionSummary{};
    int code;
    try {
        code = job.run(settings);
    } catch (const JobCancelled&) {
        // pollCancel has already abandoned the outputs and closed the files before throwing.
        code = kResultCancelled;
    } catch (const std::bad_alloc&) {
        // Files are closed before the message is sent, and the message tells that no file will
        // result.
        job.closeAllFiles();
        job.sendText(kProgressLabelMessage, "Out of memory - No valid files can be generated.");
        code = kResultInternalError;
    }
    // A log that was not converted leaves no file under an output name.
    if (code != kResultConverted) {
        // Runs for a cancellation as well, so outputs are removed on every outcome other than
        // kResultConverted.
        job.abandonOutputs();
        state_->summary.filesWritten.clear();
    }
    // Later files of the run no longer wait for this one's names.
    if (settings && settings->runNames) settings->runNames->finish(settings->runIndex);
    return code;
}

const ConversionSummary& ConversionEngine::summary() const {
    return state_->summary;
}

int runConversionJob(ConversionEngine& engine, ConversionSettings& settings) {
    ProgressChannel* channel = settings.progressWindow;
    const int code = engine.runConversion(&settings);
    // Posted once runConversion has returned, with the result code as the event's value.
    if (channel) channel->post(ProgressEvent{kJobResultMessage, code, {}});
    return code;
}

void ConversionJob::resetJobState() {
    // Clears every per-log field so nothing of the log converted before on this engine carries
    // over. The RINEX versions come from the header fields just reset, and applySettings later
    // sets them from the settings.
    resetHeaderFields(h_);
    job_.window = nullptr;
    job_.firstWeek = job_.lastWeek = 0;
    job_.firstTow = job_.lastTow = job_.detectedInterval = 0;
    job_.intervalKnown = job_.intervalFromUser = false;
    job_.requestedInterval = 0;
    job_.gridSpacing = 0;
    job_.scanOffGrid = 0;
    job_.startTime = job_.endTime = 0;
    job_.startTimeGiven = job_.endTimeGiven = false;
    job_.satCountText.clear();
    job_.options = OutputOptions{};
    job_.options.writeRinex2 = h_.writeRinex2;
    job_.options.writeRinex3 = h_.writeRinex3;
    job_.searchLeapSecond = true;
    job_.fortranD = true;
    job_.leapSearchState = kLeapNotSearched;
    job_.scanEpochs = job_.scanGaps = 0;
    job_.scanUsableEpochs = job_.scanOutsideWindow = 0;
    job_.otherReceiverFrom = -1;
    job_.otherReceiverText.clear();
    job_.outlierEpochs.clear();
    job_.writtenSpan = WrittenSpan{};
    for (auto& set : job_.navSats) set.clear();
    job_.ephemerisHistory.clear();
    job_.ephemeridesInForce.clear();
    job_.keptEphemerides.clear();
    job_.periodSeconds = 0;
    job_.periodPlan = PeriodPlan();
    job_.period = nullptr;
    // A cancel requested before this run started is forgotten here.
    s_.cancelRequested.store(false);
    s_.epoch.reset();
}

void ConversionJob::applySettings(ConversionSettings& settings) {
    s_.rinex3Header.positionValid = false;
    job_.window = settings.progressWindow;
    h_.nameSite = settings.siteCode;
    h_.nameMonument = settings.monumentNumber;
    h_.nameReceiver = settings.receiverNumber;
    h_.nameCountry = settings.countryCode;
    h_.nameSource = settings.dataSource;
    h_.markerNameText = settings.markerName;
    h_.antennaDeltaH = settings.antennaHeight;
    h_.writeRinex2 = settings.writeRinex2;
    h_.writeRinex3 = settings.writeRinex3;
    h_.antennaTypeText =
        settings.useDefaultAntenna ? kMakerDefaultAntennaCode : settings.antennaType;
    // An interval of 0 counts as not given, so the interval is later taken from the log.
    if (settings.intervalGiven && settings.intervalSeconds > 0) {
        h_.interval = double(settings.intervalSeconds);
        job_.intervalKnown = true;
        job_.intervalFromUser = true;
        job_.requestedInterval = settings.intervalSeconds;
    } else {
        job_.intervalFromUser = false;
    }
    // The start and end flags are set only here and stay cleared from resetJobState when not
    // given.
    if (settings.startTimeGiven) {
        job_.startTime = settings.startTime;
        job_.startTimeGiven = true;
    }
    if (settings.endTimeGiven) {
        job_.endTime = settings.endTime;
        job_.endTimeGiven = true;
    }
    OutputOptions& options = job_.options;
    options.writeRinex2 = settings.writeRinex2;
    options.writeRinex3 = settings.writeRinex3;
    options.outputDoppler = settings.outputDoppler;
    options.outputSnr = settings.outputSnr;
    options.outputFreq2L = settings.outputFreq2L;
    options.outputGalileoE1B = settings.outputGalileoE1B;
    options.ephemerisOnly = settings.ephemerisOnly;
    job_.searchLeapSecond = settings.searchLeapSecond;
    job_.fortranD = settings.fortranD;
    // A week of 0 or less means the current reference week.
    job_.referenceWeek =
        settings.referenceWeek > 0 ? settings.referenceWeek : currentReferenceWeek();
    options.referenceWeek = job_.referenceWeek;
    job_.inputFileName = settings.inputFileName;
    job_.inputDirectory = settings.inputDirectory;
    job_.outputDirectory = settings.outputDirectory;
    job_.overwrite = settings.overwrite;
    // "XXXX" is what an empty site gives: the file names then take the log's name.
    job_.userSiteCode = !settings.siteCode.empty() && settings.siteCode != "XXXX";
    job_.runTime = settings.runTime;
    job_.runNames = settings.runNames;
    job_.runIndex = settings.runIndex;
    job_.runNameSettled = false;
    job_.periodSeconds = settings.periodSeconds;
    job_.periodPlan = PeriodPlan(settings.periodSeconds);
    job_.afterReceiverChange = settings.afterReceiverChange;
    job_.writeFromMs = settings.writeFromMs;
    job_.observer = settings.observer;
    const std::time_t runTime =
        settings.runTime != 0 ? std::time_t(settings.runTime) : std::time(nullptr);
    h_.runDate = localRunDate(runTime);
    // Both RINEX 3.04 writers print the same run time as the RINEX 2.11 headers.
    s_.rinex3.runDateText = rinex3RunDateUtc(runTime);
    s_.rinex3Nav.runDateText = s_.rinex3.runDateText;
    s_.rinex3Nav.fortranD = settings.fortranD;
    options.compactRinex = settings.compactRinex;
    options.gzip = settings.gzip;
    options.runTime = int64_t(runTime);
    // The position goes through dmsToRadians and then to ECEF, filling both the RINEX 2 marker
    // fields and the RINEX 3 approximate position, which becomes valid only here.
    if (settings.useMarkerPosition) {
        h_.markerLatRad = dmsToRadians(settings.markerLatitude);
        h_.markerLonRad = dmsToRadians(settings.markerLongitude);
        h_.markerHeightM = settings.markerHeight;
        EcefPosition marker = geodeticToEcef(h_.markerLatRad, h_.markerLonRad, h_.markerHeightM);
        h_.markerX = marker.x;
        h_.markerY = marker.y;
        h_.markerZ = marker.z;
        s_.rinex3Header.positionValid = true;
        s_.rinex3Header.approxX = marker.x;
        s_.rinex3Header.approxY = marker.y;
        s_.rinex3Header.approxZ = marker.z;
    }
    // Only 1 to 255 is taken; any other value leaves the header's leap seconds for the search to
    // find.
    if (settings.leapSeconds >= 1 && settings.leapSeconds <= 255)
        h_.leapSeconds = int16_t(settings.leapSeconds);
}

void ConversionJob::sendText(int message, const std::string& text) {
    // Without a progress window, the text is dropped.
    if (job_.window) job_.window->send(ProgressEvent{message, 0, text});
}

int ConversionJob::updateProgress(LogInput* input, int64_t size, int lastPercent) {
    // No input, a size of 0 or less, or an unknown position all report 0 percent.
    if (!input || size <= 0) return 0;
    const int64_t position = input->position();
    if (position < 0) return 0;
    // For example, position 2500 of a 10000-byte log gives 25.
    const int percent = int(double(position) / double(size) * 100.0);
    // Between percents too: one percent of a day's log can take a second.
    if ((++progressCalls_ & 63u) == 0) pollCancel();
    // A lastPercent of 0 starts a new pass. The bar is cleared once if it was shown, and no
    // percent is sent yet.
    if (lastPercent == 0) {
        if (job_.progressShown) {
            if (job_.window) job_.window->send(ProgressEvent{kProgressMessage, 0, {}});
            job_.progressShown = false;
        }
        return percent;
    }
    // An event is sent only when the percent rises, so a pass sends at most about a hundred of
    // them.
    if (percent > lastPercent) {
        if (job_.window) job_.window->send(ProgressEvent{kProgressMessage, percent, {}});
        pollCancel();
        job_.progressShown = true;
    }
    return percent;
}

void ConversionJob::pollCancel() {
    if (job_.window) job_.window->pausePoint();
    if (!s_.cancelRequested.load()) return;
    // The files are removed: none is finished (compressed) before.
    abandonOutputs();
    closeAllFiles();
    throw JobCancelled{};
}

bool ConversionJob::closeAllFiles() {
    // Dropping the input closes the log. The bar is then reset to 0, and the result tells whether
    // every output closed.
    job_.inputFile.reset();
    bool closed = closeOutputFiles();
    if (job_.window) job_.window->send(ProgressEvent{kProgressMessage, 0, {}});
    return closed;
}

int ConversionJob::fail(int code, const std::string& label) {
    // An empty label leaves the window and the failure text alone. The files are closed either way
    // and code is returned, so callers can write return fail(...).
    if (!label.empty()) {
        sendText(kProgressLabelMessage, label);
        s_.summary.failureText = label;
    }
    closeAllFiles();
    return code;
}

int ConversionJob::failWithBox(int code, const std::string& text, MessageBoxKind kind) {
    // The text reaches the user through a message box instead of the progress label, and is kept
    // as the failure text too.
    if (job_.window) job_.window->messageBox(text, kind);
    s_.summary.failureText = text;
    closeAllFiles();
    return code;
}

bool ConversionJob::findFirstEpoch(LogInput& input) {
    CVelaMEAS1B measurement(s_.glonassChannels);
    for (;;) {
        // 0 means a measurement was read, and kEndOfFile ends the search with no epoch. Any other
        // result is skipped after a cancel check, and reading goes on.
        const int result = measurement.ReadMessage(input, kSearchLimitBytes);
        if (result == 0) {
            job_.firstWeek = measurement.GetWeek();
            // The week and second of week of the first measurement become the first epoch's
            // calendar time in the headers.
            job_.firstTow = double(measurement.GetTimeOfWeekMs() / 1000);
            gpsToCalendar(job_.firstWeek, job_.firstTow, &h_.firstEpoch, job_.referenceWeek);
            return true;
        }
        if (result == kEndOfFile) return false;
        pollCancel();
    }
}

int ConversionJob::searchLeapSeconds(LogInput& input) {
    const int64_t size = input.size();
    sendText(kProgressTypeMessage, "Leap Second");
    // The search reads the whole log from its start, because findFirstEpoch has left the input
    // past the first measurement.
    input.rewind();
    // The almanac reader is kept on the State and reused by later runs on this engine.
    if (!s_.searchAlmanac) s_.searchAlmanac = std::make_unique<CVelaALM1B>(s_.glonassChannels);
    CVelaALM1B& almanac = *s_.searchAlmanac;
    int state = kLeapNoneSeen;
    int lastCount = -1;
    int percent = 0;
    for (;;) {
        pollCancel();
        percent = updateProgress(&input, size, percent);
        const int result = almanac.ReadMessage(input, kSearchLimitBytes);
        if (result == kEndOfFile) break;
        // Negative results other than end of file are skipped, and so are counts of 0 or less,
        // which carry no leap seconds.
        if (result < 0) continue;
        const int count = almanac.leapSeconds;
        if (count <= 0) continue;
        // The header takes every positive count, so it ends as the last count seen.
        h_.leapSeconds = int16_t(count);
        // The first count gives kLeapOneSeen. Each further count keeps kLeapAllEqual while it
        // matches the one before and gives kLeapDiffering otherwise, which no later count leaves.
        // For example, 5, 5, 5 ends all equal and 5, 6, 5 ends differing.
        if (state == kLeapNoneSeen) {
            state = kLeapOneSeen;
        } else if (state == kLeapOneSeen || state == kLeapAllEqual) {
            state = count == lastCount ? kLeapAllEqual : kLeapDiffering;
        }
        lastCount = count;
    }
    return state;
}

std::string ConversionJob::satelliteCountText() const {
    size_t satellites = 0;
    // Counted per constellation. With ephemerisOnly, a satellite counts only if the same
    // constellation also lists it with an ephemeris; the total is right-aligned in six characters.
    for (size_t c = 0; c < h_.obsSats.size(); ++c) {
        for (int sat : h_.obsSats[c]) {
            if (!job_.options.ephemerisOnly || h_.ephSats[c].count(sat)) ++satellites;
        }
    }
    char text[32];
    std::snprintf(text, sizeof text, "%6zu", satellites);
    return text;
}

EpochFilter::Config ConversionJob::filterConfig() const {
    EpochFilter::Config config;
    // A user interval of 0 tells the filter that none was requested.
    config.userInterval = job_.intervalFromUser ? job_.requestedInterval : 0;
    config.gridSpacing = job_.gridSpacing;
    config.startGiven = job_.startTimeGiven;
    config.startTime = job_.startTime;
    config.endGiven = job_.endTimeGiven;
    config.endTime = job_.endTime;
    return config;
}

int ConversionJob::run(ConversionSettings* settings) {
    clock_gettime(CLOCK_REALTIME, &startedAt_);
    s_.rinex3Header.positionValid = false;
    // Checked before resetJobState, so a null call leaves the previous log's state as it was.
    if (!settings) return kResultMissingInput;
    resetJobState();
    job_.progressShown = true;
    // Both a progress window and an input are required.
    if (!settings->progressWindow || !settings->inputFile) return kResultMissingInput;
    job_.inputFile = std::move(settings->inputFile);
    applySettings(*settings);
    LogInput& input = *job_.inputFile;
    // The receiver named in the headers is this log's own, never one left over
    // from the log converted before it on this engine.
    s_.identity = ReceiverIdentity{};
    // File names carry letters and digits of the log's name only: no blank,
    // dot, dash or byte of another alphabet reaches a file name.
    // A site the user named names both versions' files; otherwise the log's name
    // does (or the site log's ID, below).
    const std::string logSite = siteCodeFromLogName(job_.inputFileName);
    // Without a user site, the log's name gives the site for both versions' files.
    if (!job_.userSiteCode) h_.nameSite = logSite;
    job_.shortSite =
        shortNameSite(job_.inputFileName, job_.userSiteCode ? h_.nameSite : std::string());
    job_.siteLog.reset();
    job_.headerReceiver.reset();
    // A directory of site logs needs a site code; without one the check below speaks.
    if (!settings->siteLogPath.empty() &&
        (job_.userSiteCode || !logSite.empty() || !isDirectoryPath(settings->siteLogPath))) {
        const std::string siteCode = job_.userSiteCode ? settings->siteCode : logSite;
        // A nonzero code from loadSiteLog ends the run with that code.
        if (const int code = loadSiteLog(*settings, siteCode)) return code;
    }
    // The short site is the user's or the name's code after shortNameSite, and anything but four
    // characters stops the run before any reading.
    if (job_.shortSite.size() != 4) {
        return fail(kResultNoSiteCode, "No site code in the log name (" + job_.inputFileName +
                                           ") - name the site to convert it.");
    }

    input.rewind();
    const bool found = findFirstEpoch(input);
    job_.leapSearchState = job_.searchLeapSecond ? searchLeapSeconds(input) : kLeapNotSearched;

    if (found) {
        // A search that saw one value, or several equal ones, settles the leap seconds. Otherwise
        // a value of 1 to 255 from the settings is applied again, because the search may have
        // overwritten the header with the last count seen.
        bool settled =
            job_.leapSearchState == kLeapOneSeen || job_.leapSearchState == kLeapAllEqual;
        if (!settled && settings->leapSeconds >= 1 && settings->leapSeconds <= 255) {
            h_.leapSeconds = int16_t(settings->leapSeconds);
            settled = true;
        }
        if (!settled) {
            if (job_.window) {
                job_.window->messageBox(
                    "No Leap Second Found - Please enter a value for Leap Second and Try Again.",
                    MessageBoxKind::Information);
            }
            return fail(kResultNoUniqueLeapSecond,
                        "Unique Leap Second Not Found - No valid files can be generated.");
        }
        sendText(kLeapSecondsMessage, std::to_string(h_.leapSeconds));
    }

    planEquipmentCuts();
    // Every pass reads from the start of the log.
    input.rewind();
    if (found && job_.options.ephemerisOnly) collectEphemerisSatellites(input);
    if (found) scanPass(input);

    const SatelliteSets& observed = h_.obsSats;
    // Epochs were found, but every one was off the requested interval's grid.
    if (job_.scanEpochs == 0 && job_.scanOffGrid > 0) {
        return fail(kResultNoObservations,
                    "No epoch of (" + job_.inputFileName + ") lies on the " +
                        std::to_string(job_.requestedInterval) +
                        " s output interval - No valid files can be generated.");
    }
    // With no GPS, GLONASS or Galileo satellite seen, the failure names the most specific cause:
    // first the time window, then the ephemeris filter, else no observations at all.
    if (observed[kGpsIndex].empty() && observed[kGlonassIndex].empty() &&
        observed[kGalileoIndex].empty()) {
        if (job_.scanOutsideWindow > 0 && (job_.startTimeGiven || job_.endTimeGiven)) {
            return fail(kResultWindowOutsideLog, "The time window holds no epoch of (" +
                                                     job_.inputFileName +
                                                     ") - No valid files can be generated.");
        }
        if (job_.scanUsableEpochs > 0 && job_.options.ephemerisOnly) {
            return fail(kResultNoEpochWritten, "No satellite with an ephemeris in (" +
                                                   job_.inputFileName +
                                                   ") - No valid files can be generated.");
        }
        return fail(kResultNoObservations, "No observations Found in (" + job_.inputFileName +
                                               ") - No valid files can be generated.");
    }
    // Checked only after the observation checks, so a log without observations reports that first.
    if (h_.leapSeconds == -1) {
        return fail(kResultLeapSecondMissing,
                    "Leap Second Not Found - No valid files can be generated.");
    }
    sendText(kLeapSecondsMessage, std::to_string(h_.leapSeconds));
    job_.satCountText = satelliteCountText();
    // Without a user interval, the interval detected by the scan is stated.
    if (!job_.intervalKnown) {
        h_.interval = job_.detectedInterval;
        job_.intervalKnown = true;
    }
    // For example, --interval 15 on a log whose epochs on that grid are 30 s apart states 30 and
    // adds this note.
    if (job_.intervalFromUser && h_.interval > 0 && h_.interval != double(job_.requestedInterval)) {
        char note[160];
        std::snprintf(note, sizeof note,
                      "Interval %u s requested: the log's epochs on that grid are %g s apart, the "
                      "interval the files state.",
                      unsigned(job_.requestedInterval), h_.interval);
        s_.summary.notes.push_back(note);
    }
    // A lastWeek of 0 means the scan recorded no last epoch, and lastEpoch is left as reset.
    if (job_.lastWeek > 0) {
        gpsToCalendar(job_.lastWeek, job_.lastTow, &h_.lastEpoch, job_.referenceWeek);
    }

    if (const int failure = outputPass()) return failure;
    fillSummary();
    if (measurementsWritten_ && epochsWritten_ == 0) {
        return fail(kResultNoEpochWritten, "No epoch written from (" + job_.inputFileName +
                                               ") - No valid files can be generated.");
    }
    // If a file fails to close, failedToFinish gives the code; only after every file closed are
    // the outputs committed under their names.
    if (!closeAllFiles()) return failedToFinish();
    return commitOutputs();
}

}  // namespace obsforge
