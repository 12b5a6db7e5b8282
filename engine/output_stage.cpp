// Naming and opening the output files and writing their headers.
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>

#include "engine/conversion_job.h"
#include "rinex/staged_file.h"
#include "rinex2/rinex2_nav.h"
#include "rinex2/rinex2_obs.h"

namespace obsforge {

namespace {

const char* const kObsOpenFailure =
    "Unable to Open File %s for Write\r\nThis probably means the file is open in another editor\r\n"
    "You can close that editor or choose another file and try again";

std::string withPath(const char* format, const std::string& path) {
    std::string text = format;
    const size_t at = text.find("%s");
    if (at != std::string::npos) text.replace(at, 2, path);
    return text;
}

std::string formatted(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string epochText(const CalendarTime& t) {
    char text[64];
    std::snprintf(text, sizeof text, "%6d%6d%6d%6d%6d%13.7f     GPS", t.year, t.month, t.day,
                  t.hour, t.minute, t.second);
    return text;
}

// RINEX 3 data frequency code of an interval in seconds.
std::string dataFrequencyCode(double interval) {
    if (interval <= 0) return "00U";  // unknown
    static constexpr struct {
        double seconds;
        const char* code;
    } kRows[] = {{0.01, "01C"}, {0.5, "02Z"},  {0.2, "05Z"}, {0.1, "10Z"},
                 {0.05, "20Z"}, {0.04, "25Z"}, {0.02, "50Z"}};
    for (const auto& row : kRows) {
        if (interval > row.seconds - 0.0000001 && interval < row.seconds + 0.0000001)
            return row.code;
    }
    char text[16];
    std::snprintf(text, sizeof text, "%02uS", unsigned(interval));
    return text;
}

}  // namespace

bool ConversionJob::shortName(char type, std::string& path) const {
    const std::string base = job_.outputDirectory + job_.inputFileName;
    const size_t slash = base.rfind('/');
    if (slash == std::string::npos) return false;
    const int day = dayOfYear(h_.firstEpoch.day, h_.firstEpoch.month, h_.firstEpoch.year);
    // Archives keep short names entirely in lower case.
    char tail[24];
    std::snprintf(tail, sizeof tail, "%03d%s.%02d%c", day < 0 ? 0 : day % 1000,
                  sessionText().c_str(), h_.firstEpoch.year % 100,
                  char(std::tolower(static_cast<unsigned char>(type))));
    path = base.substr(0, slash + 1) + job_.shortSite + tail;
    return true;
}

// What follows the day in a short name: the session character, or for hourly
// and 15-minute files the hour letter (a for 00h ... x for 23h) and the minutes.
// A file set named from its own first epoch inside an hour gives its minutes too.
std::string ConversionJob::sessionText() const {
    if (subDailyPeriod()) {
        char text[8];
        const CalendarTime& start = nameStartTime();
        const int hour = start.hour;
        if (job_.periodSeconds < kPeriodHour || namedFromOwnStart()) {
            std::snprintf(text, sizeof text, "%c%02d", char('a' + hour % 24), start.minute % 60);
        } else {
            std::snprintf(text, sizeof text, "%c", char('a' + hour % 24));
        }
        return text;
    }
    return std::string(1, session_ ? session_ : '0');
}

// The short names this file would write, for the run to settle clashes.
ShortNameClaim ConversionJob::shortNameClaim() const {
    ShortNameClaim claim;
    std::string path;
    if (!job_.options.writeRinex2 || !shortName('O', path)) return claim;
    const size_t dot = path.rfind('.');
    claim.stem = path.substr(0, dot - sessionText().size());  // up to the session character
    const std::string year = path.substr(dot, 3);             // ".yy"
    claim.suffixes.push_back(year + "o");
    if (hasNavFile(kGpsIndex)) claim.suffixes.push_back(year + "n");
    if (hasNavFile(kGalileoIndex)) claim.suffixes.push_back(year + "l");
    if (hasNavFile(kGlonassIndex)) claim.suffixes.push_back(year + "g");
    return claim;
}

// A file set that a change of receiver starts inside a period (joined logs)
// is named from its own first epoch, not from the period's start: the files
// of the receiver before it already hold the period's names.
// A file set that an equipment change from the site log opens inside a period
// follows the same rule.
bool ConversionJob::namedFromOwnStart() const {
    if (!job_.period || job_.periodSeconds == 0) return false;
    const bool receiverChange =
        job_.afterReceiverChange && job_.period == &job_.periodPlan.periods().front();
    if (!receiverChange && !job_.period->startsAtCut) return false;
    const int64_t firstMinute =
        (int64_t(job_.period->firstWeek) * 604800 + int64_t(job_.period->firstTow)) / 60;
    return firstMinute * 60 > job_.period->alignedStart;
}

const CalendarTime& ConversionJob::nameStartTime() const {
    return namedFromOwnStart() ? h_.firstEpoch : job_.periodStartTime;
}

// Claims this log's names in the run: the session character of the short
// names (0 unless an earlier log of the run wrote the same site and day) and
// the long names. 0, or the failure code
// after the failure was reported.
int ConversionJob::claimNames(const std::vector<std::string>& longPaths) {
    session_ = '0';
    ShortNameClaim shortNames = shortNameClaim();
    // Hourly and 15-minute names (the hour letter in the session's place) claim
    // no session character; they are claimed whole, as long names are, so that
    // no two logs of the run (nor two parts of a log split at equipment changes)
    // write them.
    std::vector<std::string> fixedPaths = longPaths;
    if (subDailyPeriod()) {
        for (const std::string& suffix : shortNames.suffixes) {
            std::string path;
            shortName(suffix.back(), path);
            fixedPaths.push_back(compressedFileName(
                path, suffix.back() == 'o' ? observationCompression(job_.options)
                                           : navigationCompression(job_.options)));
        }
        shortNames.suffixes.clear();
    }
    // The parts of a log split at equipment changes claim among themselves when no
    // run holds the names.
    RunNameRegistry* const names = job_.runNames                          ? job_.runNames
                                   : job_.periodPlan.periods().size() > 1 ? &partNames_
                                                                          : nullptr;
    if (names) {
        // With files per period, later logs wait for this log's last period's names.
        const bool lastClaim = !job_.period || job_.period == &job_.periodPlan.periods().back();
        const RunNameRegistry::Claim claim = names->claim(
            job_.runNames ? job_.runIndex : 0, job_.inputDirectory + job_.inputFileName,
            shortNames.stem, shortNames.suffixes, fixedPaths, lastClaim);
        job_.runNameSettled = true;
        switch (claim.outcome) {
            case RunNameRegistry::Claim::Outcome::NameTaken:
                return fail(kResultNameTaken,
                            "Output file " + claim.takenPath + " was already written by " +
                                claim.earlierLog +
                                " in this run - No valid files can be generated.");
            case RunNameRegistry::Claim::Outcome::SessionsExhausted:
                return fail(kResultSessionsExhausted,
                            "Every session character of " + shortNames.stem +
                                "?.* is taken in this run - No valid files can be generated.");
            case RunNameRegistry::Claim::Outcome::Claimed:
                break;
        }
        session_ = claim.session;
    }
    if (session_ != '0') {
        const bool afterChange = job_.period && job_.period->startsAtCut;
        s_.summary.notes.push_back(std::string("Short file names use session character '") +
                                   session_ +
                                   (afterChange ? "': the files before the equipment change hold "
                                                  "the same site and day."
                                                : "': an earlier log of this run wrote the same "
                                                  "site and day."));
    }
    if (namedFromOwnStart() && !job_.period->startsAtCut) {
        char note[160];
        std::snprintf(note, sizeof note,
                      "The file set of the new receiver starts at %02d:%02d, inside a period: its "
                      "files are named from that time.",
                      h_.firstEpoch.hour, h_.firstEpoch.minute);
        s_.summary.notes.push_back(note);
    }
    return 0;
}

void ConversionJob::removeStaleFiles() {
    if (staleFilesRemoved_) return;
    staleFilesRemoved_ = true;
    const std::vector<std::string> removed =
        removeStaleStagedFiles(job_.outputDirectory, startedAt_);
    if (removed.empty()) return;
    std::string names;
    for (const std::string& name : removed) names += (names.empty() ? "" : ", ") + name;
    s_.summary.notes.push_back("Removed " + std::to_string(removed.size()) + " temporary file" +
                               (removed.size() == 1 ? "" : "s") +
                               " that a conversion stopped before its end left in " +
                               job_.outputDirectory + ": " + names + ".");
}

// A constellation gets navigation files when its ephemerides reach them: the
// log's, or with files per period the period's.
bool ConversionJob::hasNavFile(int index) const {
    if (job_.period) return job_.period->ephemerisSats[size_t(index)].any();
    return !job_.navSats[size_t(index)].empty();
}

bool ConversionJob::openRinex2(OutputFile& file, const std::string& path,
                               const OutputCompression& compression) {
    if (!file.openStaged(path, compression)) return false;
    s_.summary.filesWritten.push_back(path);
    return true;
}

bool ConversionJob::fillRinex3Header() {
    RinexHeaderRecord& r = s_.rinex3Header;
    r.formatVersion = h_.rinex3Version;
    const bool gps = !h_.obsSats[kGpsIndex].empty();
    const bool glonass = !h_.obsSats[kGlonassIndex].empty();
    const bool galileo = !h_.obsSats[kGalileoIndex].empty();
    const int systems = int(gps) + int(glonass) + int(galileo);
    if (systems == 0) return false;
    r.systemLetter = systems > 1 ? "M" : gps ? "G" : glonass ? "R" : "E";
    r.markerName = h_.markerNameText;
    r.markerNumber = h_.markerNumber;
    r.markerType = "GEODETIC";
    r.observerAgency = "TALVEN Technology";
    r.agency = h_.agency;
    // The same antenna as the RINEX 2.11 header names: number and type.
    r.antennaNumberText = h_.antennaSerial;
    r.antennaModel = h_.antennaTypeText;
    r.antennaHeightM = h_.antennaDeltaH;
    r.antennaDeltaE = h_.antennaDeltaE;
    r.antennaDeltaN = h_.antennaDeltaN;
    char text[64];
    std::snprintf(text, sizeof text, "%02uS", unsigned(h_.interval));
    r.intervalCode = text;
    // No INTERVAL record when no spacing is known (a single epoch).
    r.intervalText = h_.interval > 0 ? formatted("%10.3f", h_.interval) : std::string();
    r.dcbText = "G APPL_DCB none";
    std::snprintf(text, sizeof text, "%4s%s%s%s%3s", h_.nameSite.c_str(), h_.nameMonument.c_str(),
                  h_.nameReceiver.c_str(), h_.nameCountry.c_str(), h_.nameSource.c_str());
    r.fileNamePrefix = text;
    r.glonassBiasText = " ";
    r.signalUnit = "DBHZ";
    r.firstObsText = epochText(h_.firstEpoch);
    r.lastObsText = epochText(h_.lastEpoch);
    // Files per period are named after the period they cover.
    const bool period = job_.period && job_.periodSeconds > 0;
    const CalendarTime& start = period ? nameStartTime() : h_.firstEpoch;
    std::snprintf(text, sizeof text, "%04u%03u%02u%02u", unsigned(start.year),
                  unsigned(start.dayOfYear), unsigned(start.hour), unsigned(start.minute));
    r.startTimeText = text;
    r.filePeriod =
        period ? periodCode(job_.periodSeconds) : computeFilePeriod(h_.firstEpoch, h_.lastEpoch);
    r.dataFrequency = dataFrequencyCode(h_.interval);
    r.typeCounts = s_.rinex3.types().counts;
    r.typeLines = s_.rinex3.types().lines;
    r.satCountText = job_.satCountText;
    return true;
}

int ConversionJob::openFileSet() {
    RinexHeaderRecord& record = s_.rinex3Header;
    const ReceiverIdentity& receiver = job_.headerReceiver ? *job_.headerReceiver : s_.identity;
    record.serial = receiver.serial;
    record.type = receiver.type;
    record.version = receiver.version;
    const OutputOptions& options = job_.options;
    const std::string unparsable = "Unable to Parse (%s) - No valid files can be generated.";

    std::string path;
    if (!shortName('O', path)) {
        return fail(kResultObsPathUnparsable,
                    withPath(unparsable.c_str(), job_.outputDirectory + job_.inputFileName));
    }

    struct NavFile {
        int index;
        char type;
        OutputFile* file;
        Rinex3File rinex3;
        const char* typeCode;
        int unparsableCode;
        int openFailedCode;
        const char* openFailedText;
        MessageBoxKind kind;
    };
    const NavFile navFiles[] = {
        {kGpsIndex, 'N', &job_.gpsNavFile, Rinex3File::kGpsNav, "GN", kResultGpsNavPathUnparsable,
         kResultGpsNavOpenFailed, "Unable to open Ephemeris file:%s\n",
         MessageBoxKind::Information},
        {kGalileoIndex, 'L', &job_.galNavFile, Rinex3File::kGalNav, "EN",
         kResultGalileoNavPathUnparsable, kResultGalileoNavOpenFailed,
         "Unable to open Galileo Ephemeris file:%s\n", MessageBoxKind::Information},
        {kGlonassIndex, 'G', &job_.gloNavFile, Rinex3File::kGloNav, "RN",
         kResultGlonassNavPathUnparsable, kResultGlonassNavOpenFailed,
         "Unable to open Glonass Output File file:%s\n", MessageBoxKind::Error},
    };

    // Every name is settled, claimed in the run and checked against the disk
    // before the first file is created.
    const OutputCompression obsCompression = observationCompression(options);
    const OutputCompression navCompression = navigationCompression(options);
    s_.rinex3.buildRinex3ObsTypes(h_.obsKinds, options);
    std::vector<std::string> longPaths;
    if (options.writeRinex3) {
        if (!fillRinex3Header()) return fail(kResultNoRinex3Constellation, "");
        longPaths.push_back(Rinex3Writer::outputPath(
            job_.outputDirectory, Rinex3Writer::obsFileName(record, obsCompression)));
        for (const NavFile& nav : navFiles) {
            if (!hasNavFile(nav.index)) continue;
            longPaths.push_back(Rinex3Writer::outputPath(
                job_.outputDirectory,
                Rinex3Writer::navFileName(record, nav.typeCode, navCompression)));
        }
    }
    if (job_.observer) {
        const Rinex3ObsTypes types = makeRinex3ObsTypes(h_.obsKinds, options);
        OutputPlan plan{
            h_,       record, options, types, job_.scanEpochs, shortNameClaim(), h_.antennaTypeText,
            longPaths};
        if (!job_.observer->outputPlanned(plan)) return fail(kResultCancelled, "");
    }
    if (const int code = claimNames(longPaths); code != 0) return code;
    std::vector<std::string> allPaths = longPaths;
    if (options.writeRinex2) {
        for (char type : {'O', 'N', 'L', 'G'}) {
            const int index = type == 'N' ? kGpsIndex : type == 'L' ? kGalileoIndex : kGlonassIndex;
            if (type != 'O' && !hasNavFile(index)) continue;
            shortName(type, path);
            allPaths.push_back(
                compressedFileName(path, type == 'O' ? obsCompression : navCompression));
        }
    }
    if (!job_.overwrite) {
        for (const std::string& existing : allPaths) {
            if (pathEntryExists(existing)) {
                return fail(kResultOutputExists,
                            "Output file " + existing +
                                " already exists and is kept - No valid files can be generated.");
            }
        }
    }

    removeStaleFiles();
    shortName('O', path);
    path = compressedFileName(path, obsCompression);
    if (options.writeRinex2 && !openRinex2(job_.obsFile, path, obsCompression)) {
        return failWithBox(kResultRinex2ObsOpenFailed, withPath(kObsOpenFailure, path));
    }
    writeRinex2ObsHeader(options.writeRinex2 ? &job_.obsFile : nullptr, h_, record, options);

    s_.rinex3.stageFiles = true;
    if (options.writeRinex3) {
        const bool created = s_.rinex3.writeObsHeader(record, h_, job_.outputDirectory, options,
                                                      [this](const std::string& name) {
                                                          s_.summary.rinex3ObsName = name;
                                                          sendText(kOutputFileMessage, name);
                                                      });
        const std::string obsPath =
            Rinex3Writer::outputPath(job_.outputDirectory, s_.summary.rinex3ObsName);
        // A RINEX 3.04 file that cannot be created fails the file, as a RINEX 2.11 one does.
        if (!created) {
            return failWithBox(kResultRinex3ObsOpenFailed,
                               withPath("Unable to open Rinex 3 Observation file:%s\n", obsPath));
        }
        s_.summary.filesWritten.push_back(obsPath);
    }

    NavWriteOptions navOptions;
    navOptions.fortranD = job_.fortranD;
    navOptions.referenceWeek = job_.referenceWeek;
    record.leapSecondsText = rinex3LeapSecondsText(h_.leapSeconds);
    record.corrections = navCorrections(h_);

    for (const NavFile& nav : navFiles) {
        if (!hasNavFile(nav.index)) continue;
        if (!shortName(nav.type, path)) {
            return fail(nav.unparsableCode,
                        withPath(unparsable.c_str(), job_.outputDirectory + job_.inputFileName));
        }
        path = compressedFileName(path, navCompression);
        if (options.writeRinex2) {
            if (!openRinex2(*nav.file, path, navCompression))
                return failWithBox(nav.openFailedCode, withPath(nav.openFailedText, path),
                                   nav.kind);
            if (nav.index == kGpsIndex) writeRinex2GpsNavHeader(*nav.file, h_, navOptions);
            if (nav.index == kGalileoIndex) writeRinex2GalNavHeader(*nav.file, h_, navOptions);
            if (nav.index == kGlonassIndex) writeRinex2GloNavHeader(*nav.file, h_, navOptions);
        }
        if (options.writeRinex3) {
            const std::string navPath = Rinex3Writer::outputPath(
                job_.outputDirectory,
                Rinex3Writer::navFileName(record, nav.typeCode, navCompression));
            if (!s_.rinex3.openNavFile(nav.rinex3, record, job_.outputDirectory, navCompression)) {
                return failWithBox(
                    kResultRinex3NavOpenFailed,
                    withPath("Unable to open Rinex 3 Navigation file:%s\n", navPath));
            }
            s_.summary.filesWritten.push_back(navPath);
            OutputFile& file = s_.rinex3.file(nav.rinex3);
            if (nav.index == kGpsIndex) s_.rinex3Nav.writeGpsNavHeader(file, record);
            if (nav.index == kGalileoIndex) s_.rinex3Nav.writeGalNavHeader(file, record);
            if (nav.index == kGlonassIndex) s_.rinex3Nav.writeGloNavHeader(file, record);
        }
    }
    if (!outputsHealthy()) return failedToFinish();
    return 0;
}

// Every file of the log is closed and complete: each takes its final name.
// Should one rename fail, the log's files are taken back so that none of them
// stands alone.
int ConversionJob::commitOutputs() {
    std::vector<OutputFile*> files;
    for (OutputFile& held : heldFiles_) files.push_back(&held);
    for (OutputFile* file : outputFileSlots()) files.push_back(file);
    std::vector<std::string> committed;
    for (OutputFile* file : files) {
        if (!file->pendingCommit()) continue;
        if (!file->commit(job_.overwrite)) {
            const bool exists = errno == EEXIST;
            for (const std::string& path : committed) removeStagedFile(path);
            const std::string text = file->errorText();
            abandonOutputs();
            return fail(exists ? kResultOutputExists : kResultOutputWriteFailed,
                        "Unable to Write (" + text + ") - No valid files can be generated.");
        }
        committed.push_back(file->path());
    }
    heldFiles_.clear();
    return kResultConverted;
}

std::array<OutputFile*, 8> ConversionJob::outputFileSlots() const {
    Rinex3Writer& rinex3 = s_.rinex3;
    return {&job_.obsFile,
            &job_.gpsNavFile,
            &job_.galNavFile,
            &job_.gloNavFile,
            &rinex3.file(Rinex3File::kObservation),
            &rinex3.file(Rinex3File::kGpsNav),
            &rinex3.file(Rinex3File::kGalNav),
            &rinex3.file(Rinex3File::kGloNav)};
}

void ConversionJob::holdClosedFiles() {
    for (OutputFile* file : outputFileSlots()) {
        if (file->pendingCommit()) heldFiles_.push_back(std::move(*file));
    }
}

void ConversionJob::abandonOutputs() {
    heldFiles_.clear();  // each removes its temporary file
    for (OutputFile* file : outputFileSlots()) file->abandon();
}

bool ConversionJob::outputsHealthy() const {
    for (const OutputFile* file : outputFileSlots()) {
        if (!file->ok()) return false;
    }
    return true;
}

bool ConversionJob::closeOutputFiles() {
    bool closed = true;
    // Every file ends with its line feed, however the job ends.
    for (OutputFile* file : {&job_.gpsNavFile, &job_.galNavFile, &job_.gloNavFile}) {
        if (file->isOpen()) finishRinex2NavFile(*file);
    }
    if (job_.obsFile.isOpen()) finishRinex2ObsFile(job_.obsFile);
    for (OutputFile* file : {&job_.obsFile, &job_.gpsNavFile, &job_.galNavFile, &job_.gloNavFile}) {
        if (!file->isOpen()) continue;
        if (!file->close()) {
            closed = false;
            outputErrors_.push_back(file->path() + ": " + file->errorText());
        }
    }
    if (!s_.rinex3.closeAll(&outputErrors_)) closed = false;
    return closed;
}

int ConversionJob::failedToFinish() {
    closeOutputFiles();
    std::string detail =
        outputErrors_.empty() ? std::string("unknown error") : outputErrors_.front();
    return fail(kResultOutputWriteFailed,
                "Unable to Write (" + detail + ") - The output files are incomplete.");
}

}  // namespace obsforge
