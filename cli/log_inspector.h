#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "receiver/framing.h"
#include "receiver/log_input.h"

namespace obsforge {

// What one constellation contributed to a log's measurement messages.
struct ConstellationSeen {
    std::set<int> satellites;
    std::set<int> signalTypes;
    long signalObservations = 0;  // signal records: one per satellite, signal and epoch
};

// Everything the inspector learns from walking a log once.
struct LogInspection {
    std::string path;
    int64_t sizeBytes = 0;
    ReceiverIdentity identity;

    std::map<std::string, long> framesByName;
    std::map<FrameRejection, long> rejections;
    int64_t bytesOutsideFrames = 0;
    long textLines = 0;
    long acknowledgements = 0;

    long measurementMessages = 0;
    long measurementsRefused = 0;
    int firstWeek = 0;
    uint32_t firstTowMs = 0;
    int lastWeek = 0;
    uint32_t lastTowMs = 0;
    double interval = 0;  // most frequent spacing of consecutive epochs, seconds
    std::map<int, ConstellationSeen> constellations;  // keyed by measurement constellation number

    std::map<int, long> ephemerisMessages;             // keyed by ephemeris type
    std::map<int, std::set<int>> ephemerisSatellites;  // keyed by ephemeris type
    long ephemeridesRefused = 0;

    std::set<int> leapSecondsGps;      // from GPS almanacs
    std::set<int> leapSecondsGlonass;  // from GLONASS ephemerides
    long gpsAlmanacs = 0;
    long glonassAlmanacs = 0;
    long almanacsRefused = 0;

    bool positionFound = false;
    double latitudeDeg = 0, longitudeDeg = 0, heightM = 0;
    long positionsRefused = 0;
};

// Walks the whole log and decodes every message the conversion uses.
LogInspection inspectLog(LogInput& input);

std::string constellationName(int constellation);
// Short RINEX-style satellite name such as "G05" for a measurement constellation.
std::string satelliteName(int constellation, int satellite);
std::string signalName(int measType);

// A report for a person; 10-bit weeks are widened against `referenceWeek`.
std::string formatInspection(const LogInspection& inspection, int referenceWeek);
std::string inspectionJson(const LogInspection& inspection, int referenceWeek);

}  // namespace obsforge
