#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <string>

#include "epoch/obs_epoch.h"
#include "obsforge/version.h"
#include "receiver/gps_time.h"

namespace obsforge {

// The receiver maker's default antenna code: the first entry of the antenna list and
// the RINEX 2 antenna type when the user picks none.
inline constexpr const char* kMakerDefaultAntennaCode = "TALVEN_AT100    NONE";

// Satellite numbers or observable codes of the three constellations, in the order
// GPS, GLONASS, Galileo.
inline constexpr int kGpsIndex = 0;
inline constexpr int kGlonassIndex = 1;
inline constexpr int kGalileoIndex = 2;
using SatelliteSets = std::array<std::set<int>, 3>;
using ObsCodeSets = std::array<std::set<ObsCode>, 3>;

inline std::string defaultProgramText() {
    return std::string("RINEX Version ") + kVersionText;
}

// Module-level header values shared by the RINEX 2.11 and RINEX 3.04 writers. Texts are
// cut to their widths when written (programText/runBy/runDate 20, commentText and
// markerNameText 60, observer 20, agency 40).
struct HeaderFields {
    double rinex2Version = 2.11;
    double rinex3Version = 3.04;
    bool writeRinex2 = false;
    bool writeRinex3 = false;
    std::string programText = defaultProgramText();
    std::string runBy = "TALVEN Technology";
    std::string runDate;
    std::string commentText;
    std::string markerNameText;
    std::string markerNumber;  // MARKER NUMBER (A20), written only when given
    std::string nameSite;
    std::string nameMonument;
    std::string nameReceiver;
    std::string nameCountry;
    std::string nameSource;
    std::string observer = " ";
    std::string agency = "TALVEN Technology";
    std::string receiverSerial = "1001";
    std::string receiverType = "R100";
    std::string receiverVersion = "1_80";
    std::string antennaSerial = "101";
    std::string antennaTypeText = kMakerDefaultAntennaCode;
    double markerLatRad = 0;
    double markerLonRad = 0;
    double markerHeightM = 0;
    double markerX = 0;
    double markerY = 0;
    double markerZ = 0;
    double antennaDeltaH = 0;
    double antennaDeltaE = 0;
    double antennaDeltaN = 0;
    int32_t wavelengthL1 = 1;
    int32_t wavelengthL2 = 1;
    SatelliteSets obsSats;
    SatelliteSets ephSats;
    ObsCodeSets obsKinds;
    double interval = 0;
    CalendarTime firstEpoch;
    CalendarTime lastEpoch;
    bool ionParamsValid = false;  // the ionosphere and UTC values below came from the log
    std::array<double, 4> ionoAlpha = {1.3039e-8, 2.2352e-8, -5.9605e-8, -1.1921e-7};
    std::array<double, 4> ionoBeta = {104450.0, 98304.0, -131070.0, -327680.0};
    double utcA0 = 9.313225746155e-10;
    double utcA1 = 1.7763568394e-15;
    int32_t utcRefTime = 589824;
    int16_t utcRefWeek = 204;
    int16_t leapSeconds = -1;  // -1: not yet found
    double gloTimeCorrection = 0;
    bool gloTimeCorrectionValid = false;       // tau_c came from the log
    std::array<int32_t, 24> gloFreqChannel{};  // GLONASS slots 1..24
    bool positionFound = false;
    double rxLatRad = 0;
    double rxLonRad = 0;
    double rxHeight = 0;
    double rxX = 0;
    double rxY = 0;
    double rxZ = 0;
};

// Restores the per-file defaults. The fields that persist from one file to the next
// (output flags, RINEX 3 name parts, GLONASS channels, receiver position) are kept.
void resetHeaderFields(HeaderFields& fields);

// The corrections of the navigation headers, each only when the log carried it.
struct NavCorrections {
    bool gps = false;  // GPS ionosphere (Klobuchar alpha, beta) and GPS-UTC polynomial
    std::array<double, 4> ionoAlpha{};
    std::array<double, 4> ionoBeta{};
    double utcA0 = 0;
    double utcA1 = 0;
    int32_t utcRefTime = 0;
    int32_t utcRefWeek = 0;
    bool glonass = false;  // GLONASS to UTC: minus tau_c
    double glonassToUtc = 0;
};
NavCorrections navCorrections(const HeaderFields& fields);

// Text fields handed to the RINEX 3.04 writer.
struct RinexHeaderRecord {
    double formatVersion = -999.9;
    std::string systemLetter;
    std::string markerName;
    std::string markerNumber;  // written only when given
    std::string markerType;
    std::string observerAgency;
    std::string agency;  // OBSERVER / AGENCY's agency when it differs from observerAgency
    std::string serial;
    std::string type;
    std::string version;
    std::string antennaNumberText;
    std::string antennaModel;
    bool positionValid = false;
    double approxX = -999.9;
    double approxY = -999.9;
    double approxZ = -999.9;
    double antennaHeightM = -999.9;
    double antennaDeltaE = 0;
    double antennaDeltaN = 0;
    std::array<std::array<int32_t, 4>, 3> typeCounts{};  // per constellation, per line
    std::array<std::array<std::string, 4>, 3>
        typeLines;  // per constellation, per line (no "{}": clang 14 crashes on it)
    std::string fileNamePrefix;
    std::string startTimeText;
    std::string filePeriod;
    std::string dataFrequency;
    std::string intervalCode;
    std::string intervalText;
    std::string dcbText;
    std::string glonassBiasText;
    std::string signalUnit;
    std::string firstObsText;
    std::string lastObsText;
    std::string satCountText;
    std::array<std::string, 3> spareTexts;
    std::string leapSecondsText;
    NavCorrections corrections;
};

}  // namespace obsforge
