#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/conversion_engine.h"
#include "engine/conversion_observer.h"
#include "engine/conversion_settings.h"
#include "engine/ephemeris_in_force.h"
#include "engine/period_plan.h"
#include "engine/progress_channel.h"
#include "engine/run_names.h"
#include "epoch/obs_epoch.h"
#include "receiver/alm1b.h"
#include "receiver/framing.h"
#include "receiver/log_input.h"
#include "receiver/meas1b.h"
#include "rinex/header_records.h"
#include "rinex/output_file.h"
#include "rinex/output_options.h"
#include "rinex3/rinex3_nav.h"
#include "rinex3/rinex3_writer.h"
#include "sitelog/site_log.h"

namespace obsforge {

// Leap-second search outcome for one file.
enum LeapSearchState : int {
    kLeapNotSearched = 0,
    kLeapNoneSeen = 1,
    kLeapOneSeen = 2,
    kLeapAllEqual = 3,
    kLeapDiffering = 4,
};

// Header options the user gave: they win over a site log.
struct StationOptionsGiven {
    bool site = false;
    bool markerName = false;
    bool markerPosition = false;
    bool antenna = false;
    bool antennaHeight = false;
    bool monument = false;
    bool receiverNumber = false;
    bool country = false;
};

// Whole frames kept one after another in one block.
struct KeptFrames {
    std::vector<uint8_t> bytes;
    std::vector<size_t> ends;  // where each frame ends in `bytes`

    void add(const uint8_t* frame, size_t size) {
        bytes.insert(bytes.end(), frame, frame + size);
        ends.push_back(bytes.size());
    }
    void clear() {
        bytes = {};
        ends = {};
    }
};

// State of the running file conversion.
struct JobState {
    ProgressChannel* window = nullptr;
    std::unique_ptr<LogInput> inputFile;
    int firstWeek = 0;    // first measurement epoch of the log (0: none)
    double firstTow = 0;  // its whole seconds of week
    int lastWeek = 0;     // last accepted epoch of the scan (0: only one or none)
    double lastTow = 0;
    double detectedInterval = 0;
    bool intervalKnown = false;
    bool intervalFromUser = false;
    uint32_t requestedInterval = 0;  // the user's interval, seconds
    double gridSpacing = 0;          // spacing of the epochs on the user's grid (scan pass)
    long scanOffGrid = 0;            // epochs off the user's grid (scan pass)
    double startTime = 0, endTime = 0;
    bool startTimeGiven = false, endTimeGiven = false;
    std::string satCountText;
    OutputOptions options;
    bool searchLeapSecond = true;
    bool fortranD = true;
    int referenceWeek = 0;
    int leapSearchState = kLeapNotSearched;
    bool progressShown = true;  // a percent is on display (a fresh display counts as one)
    std::string inputFileName;
    std::string inputDirectory;
    std::string outputDirectory;
    std::string shortSite;      // the RINEX 2.11 names' site: four lower-case letters or digits
    bool overwrite = false;     // files already at an output name are replaced
    bool userSiteCode = false;  // the user named the site: file names use it
    int64_t runTime = 0;        // 0: now
    RunNameRegistry* runNames = nullptr;
    int runIndex = 0;
    bool runNameSettled = false;
    ConversionObserver* observer = nullptr;
    // RINEX 2.11 output files (RINEX 3.04 files live in the writer).
    OutputFile obsFile, gpsNavFile, galNavFile, gloNavFile;
    // Where in the log (byte offset) another receiver's recording starts; -1: none.
    int64_t otherReceiverFrom = -1;
    std::string otherReceiverText;  // that receiver's type and serial
    // Epochs dated far ahead of the epochs around them (outlierAhead), by the
    // log position after their frame: the scan pass finds them, the output
    // pass leaves them out.
    struct OutlierEpoch {
        int64_t position = 0;
        int week = 0;
        double tow = 0;
        double ahead = 0;  // seconds after the epoch before it
    };
    std::vector<OutlierEpoch> outlierEpochs;
    // First and last epoch to be written.
    WrittenSpan writtenSpan;
    // Satellites with an ephemeris that belongs to the written span: one
    // navigation file per constellation that has any.
    SatelliteSets navSats;
    // The log's ephemeris messages, and (one file set for the log) those in
    // force at its first epoch that its navigation files also hold.
    EphemerisHistory ephemerisHistory;
    std::set<EphemerisKey> ephemeridesInForce;
    // With an observer: every decodable ephemeris frame of the log, in its order,
    // which an observer of a whole log gets before the first epoch.
    KeptFrames keptEphemerides;
    // What the scan pass saw, for summaries.
    long scanEpochs = 0;
    long scanGaps = 0;
    long scanUsableEpochs = 0;   // epochs with a usable signal
    long scanOutsideWindow = 0;  // epochs with a satellite to write, outside the time window
    // Output cut into files per period (0: one file set for the whole log).
    uint32_t periodSeconds = 0;
    PeriodPlan periodPlan;
    const PeriodFacts* period = nullptr;  // the period whose files are open
    CalendarTime periodStartTime;
    bool afterReceiverChange = false;  // see ConversionSettings
    int64_t writeFromMs = INT64_MIN;   // see ConversionSettings
    // Station metadata from a site log; none without --sitelog.
    std::optional<SiteLog> siteLog;
    bool siteLogStrict = false;
    StationOptionsGiven stationOptions;
    // The receiver the headers name when the site log gives it (else the log's own).
    std::optional<ReceiverIdentity> headerReceiver;
    // The antenna values before the site log's: the options' or defaults, for
    // the file sets in which no antenna entry is in force.
    std::string baseAntennaSerial;
    std::string baseAntennaType;
    double baseDeltaH = 0, baseDeltaE = 0, baseDeltaN = 0;
};

struct ConversionEngine::State {
    HeaderFields header;
    RinexHeaderRecord rinex3Header;
    JobState job;
    ObsEpoch epoch;
    // Persist for the life of the engine, as a receiver's own tables do.
    GlonassChannelTable glonassChannels;
    ReceiverIdentity identity;
    std::unique_ptr<CVelaALM1B> searchAlmanac;
    std::atomic<bool> cancelRequested{false};
    Rinex3Writer rinex3;
    Rinex3NavWriter rinex3Nav;
    ConversionSummary summary;
};

}  // namespace obsforge
