/*
 * Decides which broadcast ephemerides a file set holds for its start. ephemerisReferenceSeconds
 * places a message's toe or tb in GPS seconds near its reception, EphemerisHistory::note records
 * each sighting and indexes it per constellation and satellite, and inForceAt walks a satellite's
 * sightings backwards from a log position to the last one received before the start, keeping it
 * only while ephemerisValiditySeconds still covers the start. Sightings must be noted in log
 * order, since inForceAt searches the per-satellite indexes as sorted.
 */
#include "engine/ephemeris_in_force.h"

#include <algorithm>
#include <cmath>

#include "receiver/ephem1b.h"
#include "rinex/header_records.h"

namespace obsforge {

namespace {

constexpr double kSecondsPerWeekHere = 604800.0;
constexpr double kSecondsPerDay = 86400.0;

// `secondsInCycle` (of a week or day) in the cycle whose instant lies nearest `near`.
double nearestInCycle(double secondsInCycle, double cycle, double near) {
    // Example: cycle 604800, secondsInCycle 600000, near 604900; candidate 1204800 lies 599900 s
    // ahead, so the rounding takes one cycle off, giving 600000, 4900 s before reception.
    const double candidate = std::floor(near / cycle) * cycle + secondsInCycle;
    return candidate - cycle * std::round((candidate - near) / cycle);
}

}  // namespace

double ephemerisValiditySeconds(int constellation) {
    switch (constellation) {
        case kGpsIndex:
            return 2 * 3600.0;
        case kGalileoIndex:
            return 4 * 3600.0;
        case kGlonassIndex:
            return 30 * 60.0;
        default:
            // Other constellations get 0, so ephemerisValidAt holds only at the reference instant
            // itself.
            return 0;
    }
}

bool ephemerisValidAt(const EphemerisSighting& sighting, double gpsSeconds) {
    return std::abs(gpsSeconds - sighting.referenceSeconds) <=
           ephemerisValiditySeconds(sighting.constellation);
}

double ephemerisReferenceSeconds(const CVelaEPHEM1B& ephemeris, int leapSeconds) {
    const double received =
        ephemeris.GetWeek() * kSecondsPerWeekHere + ephemeris.GetTimeOfWeekMs() * 0.001;
    switch (ephemeris.ephemerisType) {
        case kEphemerisGps: {
            GpsNavRecord record;
            ephemeris.MakeGpsNavRecord(record, ephemeris.GetWeek());
            return nearestInCycle(record.toe, kSecondsPerWeekHere, received);
        }
        case kEphemerisGalileo:
            return nearestInCycle(ephemeris.galileoRecord.toe, kSecondsPerWeekHere, received);
        case kEphemerisGlonass: {
            // Moscow time is three hours ahead of UTC, and the leap seconds bring UTC to GPS; a
            // negative count is treated as 0. With 18 leap seconds, tb 3600 becomes -7182, which
            // nearestInCycle then moves into the day nearest reception.
            const double moscowToGps = -3 * 3600.0 + std::max(leapSeconds, 0);
            return nearestInCycle(ephemeris.glonassRecord.tb + moscowToGps, kSecondsPerDay,
                                  received);
        }
        default:
            // Unknown types fall back to the reception time.
            return received;
    }
}

void EphemerisHistory::note(const EphemerisSighting& sighting) {
    // Sightings outside three constellations or 256 satellites are dropped without a trace.
    if (sighting.constellation < 0 || sighting.constellation > 2 || sighting.satellite < 0 ||
        sighting.satellite > 255)
        return;
    std::vector<std::vector<size_t>>& satellites = bySatellite_[size_t(sighting.constellation)];
    // Each constellation's table is sized to 256 only when first used.
    if (satellites.empty()) satellites.resize(256);
    // The index is taken before the push, so it equals the sighting's position in sightings_.
    satellites[size_t(sighting.satellite)].push_back(sightings_.size());
    sightings_.push_back(sighting);
}

void EphemerisHistory::clear() {
    sightings_.clear();
    for (auto& satellites : bySatellite_) satellites.clear();
}

std::vector<EphemerisKey> EphemerisHistory::inForceAt(
    int64_t startMs, size_t loggedBefore, const std::array<std::bitset<256>, 3>& observed) const {
    std::vector<EphemerisKey> inForce;
    for (size_t c = 0; c < 3; ++c) {
        // A constellation never noted has no table at all.
        if (bySatellite_[c].empty()) continue;
        for (size_t satellite = 0; satellite < 256; ++satellite) {
            if (!observed[c][satellite]) continue;
            const std::vector<size_t>& indexes = bySatellite_[c][satellite];
            // Walk back from the last one logged before the set's first epoch;
            // one received at or after the start is the set's own.
            for (auto at = std::lower_bound(indexes.begin(), indexes.end(), loggedBefore);
                 at != indexes.begin();) {
                const EphemerisSighting& sighting = sightings_[*--at];
                // Received at or after the start: the set's own, so keep walking back.
                if (sighting.receivedMs >= startMs) continue;
                if (ephemerisValidAt(sighting, double(startMs) * 0.001))
                    inForce.push_back(
                        {sighting.constellation, sighting.satellite, sighting.receivedMs});
                // The first one received before the start decides: an older one is never used,
                // even when this one has expired.
                break;
            }
        }
    }
    return inForce;
}

int ephemerisConstellationIndex(int ephemerisType) {
    switch (ephemerisType) {
        case kEphemerisGps:
            return kGpsIndex;
        case kEphemerisGlonass:
            return kGlonassIndex;
        case kEphemerisGalileo:
            return kGalileoIndex;
        default:
            return -1;
    }
}

}  // namespace obsforge
