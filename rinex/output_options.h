#pragma once

#include "obsforge/version.h"
#include "receiver/gps_time.h"
#include "rinex/output_sink.h"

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
    // Archive forms: observation files as Compact RINEX, every file gzipped.
    bool compactRinex = false;
    bool gzip = false;
    // The run time of the Compact RINEX header (0: now).
    int64_t runTime = 0;
};

// How the observation files and the navigation files of a conversion are stored.
inline OutputCompression observationCompression(const OutputOptions& options) {
    return {options.compactRinex, options.gzip, std::string("Obsforge ") + kVersionText,
            options.runTime};
}
inline OutputCompression navigationCompression(const OutputOptions& options) {
    return {false, options.gzip, {}, 0};
}

}  // namespace obsforge
