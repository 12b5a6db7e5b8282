#pragma once

// The work of one file conversion, split over the engine's source files. Not a
// public header: callers use ConversionEngine.

#include <array>
#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/conversion_engine.h"
#include "engine/engine_state.h"
#include "engine/ephemeris_seen.h"
#include "engine/epoch_filter.h"
#include "engine/period_plan.h"
#include "receiver/ephem1b.h"
#include "rinex/epoch_listing.h"
#include "rinex/nav_fields.h"

namespace obsforge {

// Thrown by pollCancel and caught in runConversion; never leaves the engine.
struct JobCancelled {};

// The header records a file set's equipment fills (from the site log and the options).
struct StationRecords {
    std::string antennaSerial, antennaType;
    double deltaH = 0, deltaE = 0, deltaN = 0;
    std::optional<ReceiverIdentity> receiver;  // none: the log's own
    EquipmentCheck check;                      // the receiver check at the time
    std::vector<std::string> notes;            // the options that win, for the summary
    // The records written agree (the check and notes aside).
    bool sameRecords(const StationRecords& other) const;
};

struct OutputWalk;

// Epochs left out because the log's time went back (a second recording, a
// receiver restarted with an earlier time) or its receiver changed: how many,
// and the span of their times.
struct LeftOutSpan {
    long count = 0;
    int firstWeek = 0, lastWeek = 0;
    double firstTow = 0, lastTow = 0;
    double first = 0, last = 0;

    void add(int week, double tow);
};

// What one output pass left out that deserves a note.
struct EpochAccount {
    LeftOutSpan wentBack, otherReceiver;
    // With the automatic interval: by log (the part of joined logs).
    std::map<size_t, IntervalLoss> intervalLoss;
};

class ConversionJob {
  public:
    ConversionJob(ConversionEngine::State& state) : s_(state), h_(state.header), job_(state.job) {}

    int run(ConversionSettings* settings);

    // Exposed for the passes.
    void resetJobState();
    void applySettings(ConversionSettings& settings);
    int updateProgress(LogInput* input, int64_t size, int lastPercent);
    void pollCancel();
    // Closes every file the job opened; false when an output file failed to close.
    bool closeAllFiles();
    void sendText(int message, const std::string& text);
    bool findFirstEpoch(LogInput& input);
    int searchLeapSeconds(LogInput& input);
    void scanPass(LogInput& input);
    // The whole log's satellites with an ephemeris, needed before the scan
    // when only such satellites are written.
    void collectEphemerisSatellites(LogInput& input);
    static double ephemerisTime(const CVelaEPHEM1B& ephemeris);
    static EphemerisKey ephemerisKey(const CVelaEPHEM1B& ephemeris);
    EpochFilter::Config filterConfig() const;
    // "# OF SATELLITES" (I6, right-aligned) of the header's observed satellites:
    // those the records will hold.
    std::string satelliteCountText() const;
    // Makes a measurement frame the engine's epoch; false when the frame could
    // not be decoded. `replayed`: the epoch repeats what joined logs before it reached.
    bool decodeMeasurement(CVelaMEAS1B& measurement, const uint8_t* frame, size_t frameSize,
                           ReplayGuard& replays, const LogInput& input, bool* replayed = nullptr);
    // The output passes' verdict on a measurement frame just read (the engine's
    // epoch when `decoded`, the reader at `position`): true when the epoch is to
    // be written; otherwise it is counted in the summary under its reason.
    bool admitEpoch(bool decoded, bool replayed, int64_t position, EpochFilter& filter,
                    EpochAccount& account);
    // Writes the admitted epoch; one without a calendar date counts as undecodable.
    void writeAdmittedEpoch(OutputFile* rinex2, EpochListing& listing);
    bool beforeWrittenEpochs() const;
    void carryLockHistory(EpochFilter& filter, EpochListing& listing);
    // The notes on the spans of epochs left out that the user must hear of.
    void noteLeftOutSpans(const EpochAccount& account);
    // The output pass: one walk over the log that writes every record into the
    // file set it belongs to (a period's, or the whole log's); 0 when every file
    // was written, else the failure code.
    int outputPass();
    // After a successful close: every staged file takes its final name; else the failure code.
    int commitOutputs();
    // Removes every staged file not yet committed (failure, cancel).
    void abandonOutputs();
    // Closed staged files of finished periods keep their temporary names until
    // the whole log succeeds; the file objects are free for the next period.
    void holdClosedFiles();
    // Names and opens one set of output files and writes their headers.
    int openFileSet();
    bool closeOutputFiles();
    // Reports an output file that could not be written or closed.
    int failedToFinish();
    bool fillRinex3Header();
    void fillSummary();
    // Station metadata (--sitelog). Reads the site log of the log's station and fills
    // the header values that hold for the whole log; 0, or the failure code.
    int loadSiteLog(const ConversionSettings& settings, const std::string& siteCode);
    // The site log's equipment changes become cuts of the period plan.
    void planEquipmentCuts();
    // Joins the parts the cuts made where no header record changes or a part would be
    // shorter than a minute, with a note for each change moved to a set's edge.
    void settleEquipmentCuts();
    // Fills the header from the equipment installed at a file set's first epoch and
    // checks the log's receiver against it; 0, or the failure code.
    int applyStationAt(int week, double tow);
    // The same for a file set: at its first epoch, or at the change it takes from its start.
    int applyStationAtSet(const PeriodFacts& set);

  private:
    int fail(int code, const std::string& label);
    int siteLogFailure(int code, const std::string& text);
    // A note for the summary, once however many file sets give it.
    void addNote(const std::string& note);
    UtcSeconds utcOf(int week, double tow) const;
    // The station records the site log's equipment at `time` gives, with the options.
    std::optional<StationRecords> stationRecordsAt(UtcSeconds time,
                                                   SiteLogError* error = nullptr) const;
    // A message box, then every file closed.
    int failWithBox(int code, const std::string& text,
                    MessageBoxKind kind = MessageBoxKind::Information);
    // Builds the RINEX 2.11 short name of `type` ('O', 'N', 'L', 'G'); false when the
    // output path has no directory separator.
    bool shortName(char type, std::string& path) const;
    int claimNames(const std::vector<std::string>& longPaths);
    std::string sessionText() const;
    // The open period's files are named from their own first epoch (see the definition).
    bool namedFromOwnStart() const;
    // The time the open period's file names start at.
    const CalendarTime& nameStartTime() const;
    bool hasNavFile(int constellationIndex) const;
    int openPeriod(const PeriodFacts& period);
    // Opens the output pass's current file set; 0, or the failure code.
    int startFileSet(OutputWalk& walk);
    // An ephemeris frame the output pass met, written where it belongs.
    void takeEphemeris(OutputWalk& walk, const LogInput& input, const uint8_t* frame,
                       size_t frameSize);
    // The walk's ephemeris, written when it belongs to the whole log.
    void writeLogEphemeris(OutputWalk& walk);
    // The ephemeris frames the scan pass kept, for a whole log's observer.
    void writeKeptEphemerides(OutputWalk& walk);
    bool navigationFilesOpen() const;
    bool observationFilesOpen() const;
    // Files per hour or 15 minutes: the short names carry the hour (and minutes).
    bool subDailyPeriod() const {
        return job_.period && job_.periodSeconds > 0 && job_.periodSeconds < kPeriodDay;
    }
    // Writes an ephemeris to its navigation files, unless they already hold it.
    void writeEphemeris(const CVelaEPHEM1B& ephemeris, NavRecordFields& fields,
                        EphemerisSeenSet& alreadyWritten);
    NavWriteOptions navWriteOptions() const {
        NavWriteOptions options;
        options.fortranD = job_.fortranD;
        options.referenceWeek = job_.referenceWeek;
        return options;
    }
    // Writes the engine's epoch; false when it had nothing to write.
    bool writeEpoch(OutputFile* rinex2, EpochListing& listing);
    // Tells an observer what the records to come share.
    void notifyOutputStarted();
    ShortNameClaim shortNameClaim() const;
    bool openRinex2(OutputFile& file, const std::string& path,
                    const OutputCompression& compression);
    bool outputsHealthy() const;
    // The file objects of one file set, both versions (open or not).
    std::array<OutputFile*, 8> outputFileSlots() const;
    std::vector<std::string> outputErrors_;
    std::vector<OutputFile> heldFiles_;  // closed, staged, awaiting the log's commit
    unsigned progressCalls_ = 0;  // updateProgress calls, for the cancel polls between percents
    // Removes the temporary files a writer that died left in the output
    // directory, once per log, before its first file is created.
    void removeStaleFiles();
    std::timespec startedAt_{};  // wall-clock time the job started
    bool staleFilesRemoved_ = false;
    char session_ = 0;
    RunNameRegistry partNames_;  // the names of a log's parts when no run holds them
    // What the output pass wrote.
    long epochsWritten_ = 0;
    bool measurementsWritten_ = false;  // the measurement stage ran (a reader may skip it)
    long gapsWritten_ = 0;
    std::array<long, 3> observationsWritten_{};
    std::array<long, 3> signalsWritten_{};
    std::array<int, 3> navRecordsWritten_{};
    int firstWeekWritten_ = 0, lastWeekWritten_ = 0;
    double firstTowWritten_ = 0, lastTowWritten_ = 0;

    ConversionEngine::State& s_;
    HeaderFields& h_;
    JobState& job_;
};

}  // namespace obsforge
