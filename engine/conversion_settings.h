#pragma once

#include <climits>
#include <cstdint>
#include <memory>
#include <string>

#include "receiver/log_input.h"

namespace obsforge {

class ConversionObserver;
class ProgressChannel;
class RunNameRegistry;

// Output files per period: the lengths archives use, in seconds.
inline constexpr uint32_t kPeriod15Minutes = 900;
inline constexpr uint32_t kPeriodHour = 3600;
inline constexpr uint32_t kPeriodDay = 86400;

// Every option of one file conversion, filled by the dialog or the command
// line and read once when the job starts.
struct ConversionSettings {
    double antennaHeight = 0;         // metres above the marker
    std::string countryCode = "USA";  // RINEX 3 file names
    std::string monumentNumber = "1";
    std::string receiverNumber = "2";
    std::string siteCode = "XXXX";
    std::string dataSource = "_R_";  // "_S_" for a stream
    int32_t leapSeconds = 0;         // 0: not given; used only in 1..255
    std::string antennaType;         // IGS antenna code, at most 20 characters
    ProgressChannel* progressWindow = nullptr;
    double markerHeight = 0;              // metres, ellipsoidal
    std::string inputDirectory;           // ends with "/"
    std::unique_ptr<LogInput> inputFile;  // owned by the job once it starts
    std::string inputFileName;            // without directory
    // Packed sign x (degrees x 10000 + minutes x 100 + seconds); the sign applies
    // to the whole angle, so -0 degrees 30 minutes is -3000.
    double markerLatitude = 0;
    double markerLongitude = 0;
    std::string markerName;       // at most 60 characters
    std::string outputDirectory;  // ends with "/"
    bool outputDoppler = true;
    bool fortranD = false;
    bool outputFreq2L = true;
    bool outputGalileoE1B = false;
    bool outputSnr = true;
    bool writeRinex2 = false;
    bool writeRinex3 = true;
    // Archive forms: observation files as Compact RINEX (RINEX 2.11: .yyD, RINEX 3.04:
    // .crx), every file gzipped (.gz); written in the conversion's own pass.
    bool compactRinex = false;
    bool gzip = false;
    uint32_t intervalSeconds = 0;
    bool searchLeapSecond = true;
    double startTime = 0;  // week + seconds of week x 0.000001
    double endTime = 0;
    bool useDefaultAntenna = true;
    bool useMarkerPosition = false;
    bool intervalGiven = false;
    bool startTimeGiven = false;
    bool endTimeGiven = false;
    bool ephemerisOnly = false;
    // An entry already standing at an output name is replaced (a link itself,
    // never its target); otherwise the log fails and the entry is kept.
    bool overwrite = false;
    // GPS week against which 10-bit receiver weeks are widened; 0: the current
    // week from the clock (plus a small margin).
    int referenceWeek = 0;
    // Optional: the files of one run share a registry of the short names
    // written, each file with its own index (0, 1, 2 ... in list order).
    RunNameRegistry* runNames = nullptr;
    int runIndex = 0;
    // Optional: sees the records as they are written (readers into memory, the
    // quality check).
    ConversionObserver* observer = nullptr;
    // The time the headers give as the run date; 0: now. A fixed time (for
    // instance from SOURCE_DATE_EPOCH) makes repeated runs byte-identical.
    int64_t runTime = 0;
    // Output files per period aligned in GPS time (900, 3600 or 86400 s);
    // 0: one file set covering the log.
    uint32_t periodSeconds = 0;
    // The recording follows another receiver's in the run (joined logs): when
    // it starts inside a period, its first period's files are named from its
    // own first epoch, so they do not take the names of that receiver's files.
    bool afterReceiverChange = false;
    // Epochs dated before this (GPS milliseconds) are read only for what the
    // epochs after them take from them (the lock counters behind loss-of-lock
    // flags); none of them is written or counted. The recorder's conversion of
    // a period reads the end of the period before it so. INT64_MIN: none.
    int64_t writeFromMs = INT64_MIN;
    // Station metadata from IGS site logs: a site log, or a directory of them in
    // which each log takes the newest of its site code; empty: none. A header
    // option given explicitly (the *Given flags, a marker name, an antenna, a
    // site, a marker position) wins over the site log and is noted.
    std::string siteLogPath;
    // A receiver other than the site log's, or no equipment in force at a
    // file's time, fails the log instead of being noted.
    bool siteLogStrict = false;
    bool antennaHeightGiven = false;
    bool monumentGiven = false;
    bool receiverNumberGiven = false;
    bool countryGiven = false;
};

// Packs a time as the settings compare it: week + seconds of week x 0.000001.
inline double packGpsTime(int week, double secondsOfWeek) {
    return week + secondsOfWeek * 0.000001;
}

}  // namespace obsforge
