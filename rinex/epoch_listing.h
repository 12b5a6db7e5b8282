#pragma once

#include <array>
#include <cstdint>

#include "epoch/obs_epoch.h"
#include "receiver/gps_time.h"

namespace obsforge {

// The satellites one epoch lists, in the order of its records (GPS, GLONASS, Galileo,
// each in ascending number), and its calendar time. The RINEX 2.11 record writer fills
// it; the RINEX 3.04 writer prints the same epoch from it.
struct EpochListing {
    static constexpr int kMaxSatellites = 252;

    struct Satellite {
        uint8_t system = kSysGps;
        uint8_t prn = 0;
    };

    CalendarTime time;
    int count = 0;
    std::array<Satellite, kMaxSatellites> satellites{};
};

}  // namespace obsforge
