#pragma once

#include <array>
#include <bitset>
#include <compare>
#include <cstdint>
#include <vector>

namespace obsforge {

class CVelaEPHEM1B;

// One ephemeris message as the log delivered it.
struct EphemerisSighting {
    int constellation = 0;  // kGpsIndex, kGlonassIndex or kGalileoIndex
    int satellite = 0;
    int64_t receivedMs = 0;       // reception, GPS milliseconds
    double referenceSeconds = 0;  // toe (GPS, Galileo) or tb (GLONASS), GPS seconds
};

// What both passes know an ephemeris message by: its satellite and reception time.
struct EphemerisKey {
    int constellation = 0;
    int satellite = 0;
    int64_t receivedMs = 0;

    auto operator<=>(const EphemerisKey&) const = default;
};

// How far from its reference time a broadcast ephemeris still serves: GPS two
// hours (half the four-hour fit interval), Galileo four hours (its nominal
// validity), GLONASS thirty minutes (a new tb every half hour).
double ephemerisValiditySeconds(int constellation);
bool ephemerisValidAt(const EphemerisSighting& sighting, double gpsSeconds);

// The message's reference time (toe or tb) as GPS seconds, taken in the week
// (GLONASS: the day) nearest its reception. GLONASS tb is Moscow time: the leap
// seconds bring it to GPS time.
double ephemerisReferenceSeconds(const CVelaEPHEM1B& ephemeris, int leapSeconds);

// The ephemerides of a log in the order it logged them. A file set that starts
// at some time holds, for every satellite it observes, the ephemeris in force
// then: the last one logged before the set's first epoch that was received
// before its start, while that one is still valid at the start. Every file set
// (one per log, per time window or per period) asks this one rule.
class EphemerisHistory {
  public:
    void note(const EphemerisSighting& sighting);
    // Messages noted so far: a file set records this when its first epoch comes.
    size_t size() const { return sightings_.size(); }
    void clear();

    // The ephemerides in force at `startMs` (GPS milliseconds) among the first
    // `loggedBefore` messages, one per satellite of `observed` that has one.
    std::vector<EphemerisKey> inForceAt(int64_t startMs, size_t loggedBefore,
                                        const std::array<std::bitset<256>, 3>& observed) const;

  private:
    std::vector<EphemerisSighting> sightings_;
    // Per constellation and satellite, the indexes of its sightings, in log order.
    std::array<std::vector<std::vector<size_t>>, 3> bySatellite_;
};

// Constellation index (GPS, GLONASS, Galileo: 0, 1, 2) of an ephemeris message's
// type; -1 for a type the files do not hold.
int ephemerisConstellationIndex(int ephemerisType);

}  // namespace obsforge
