#pragma once

#include "receiver/gps_time.h"

namespace obsforge {

// The output choices of one conversion that the observation writers read. The engine
// fills it from the settings and hands it to every writer call; nothing is global.
// Defaults are those of a fresh job.
struct OutputOptions {
    bool writeRinex2 = false;
    bool writeRinex3 = false;
    bool outputDoppler = true;
    bool outputSnr = true;
    bool outputFreq2L = true;
    bool outputGalileoE1B = false;
    // Observations only of satellites that have an ephemeris in the log.
    bool ephemerisOnly = false;
    // Reference for widening 10-bit receiver weeks when epochs become calendar times.
    int referenceWeek = kReferenceWeekJune2022;
};

}  // namespace obsforge
