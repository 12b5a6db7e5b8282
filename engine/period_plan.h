#pragma once

#include <array>
#include <bitset>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/conversion_settings.h"
#include "engine/ephemeris_in_force.h"
#include "epoch/obs_epoch.h"
#include "receiver/log_input.h"
#include "rinex/header_records.h"

namespace obsforge {

// Satellites and observables seen, as bit sets: the scan touches them every
// epoch, the header sets are filled once at its end.
struct ObservedBits {
    std::array<std::bitset<256>, 3> sats;
    std::array<uint64_t, 3> codes{};

    void addGroup(int constellation, int group) {
        codes[size_t(constellation)] |= uint64_t(0xF) << (4 * group);
    }
    // Replaces the contents of both sets.
    void copyTo(SatelliteSets& satSets, ObsCodeSets& codeSets) const;
};

// The epochs a set of files holds, first to last, in seconds since the GPS
// epoch. An ephemeris belongs to them when its time lies within the span
// widened by four hours on both sides: another recording's ephemerides, far
// from the epochs written, stay out of the navigation files.
struct WrittenSpan {
    static constexpr double kEphemerisMarginSeconds = 4 * 3600.0;
    double first = 0, last = 0;

    static WrittenSpan of(int firstWeek, double firstTow, int lastWeek, double lastTow) {
        return {firstWeek * 604800.0 + firstTow, lastWeek * 604800.0 + lastTow};
    }
    bool holdsEphemeris(double time) const {
        return time >= first - kEphemerisMarginSeconds && time <= last + kEphemerisMarginSeconds;
    }
};

// RINEX 3.04 file period code of a period length ("15M", "01H", "01D").
std::string periodCode(uint32_t periodSeconds);

// The header facts of one output period, collected by the scan pass.
struct PeriodFacts {
    int startWeek = 0;  // the period's start, on its boundary in GPS time (or at a cut)
    double startTow = 0;
    int64_t alignedStart = 0;  // the boundary's start in GPS seconds (0: no periods, cuts only)
    bool startsAtCut = false;  // opened by an equipment change inside the period
    // The equipment change whose equipment the set takes from its start (GPS seconds),
    // when one came less than a minute after it; none: the equipment of its first epoch.
    std::optional<int64_t> equipmentFrom;
    int firstWeek = 0, lastWeek = 0;  // first and last epoch written into it
    double firstTow = 0, lastTow = 0;
    long epochs = 0;
    size_t ephemeridesLoggedBefore = 0;  // ephemeris messages logged before its first epoch
    ObservedBits seen;
    std::array<std::bitset<256>, 3> ephemerisSats;  // by constellation index

    WrittenSpan span() const { return WrittenSpan::of(firstWeek, firstTow, lastWeek, lastTow); }
    int64_t firstMilliseconds() const {
        return int64_t(firstWeek) * 604800000 + int64_t(std::llround(firstTow * 1000.0));
    }
    int64_t lastMillisecondsOf() const {
        return int64_t(lastWeek) * 604800000 + int64_t(std::llround(lastTow * 1000.0));
    }
    // GPS seconds at which the set's equipment is taken.
    int64_t equipmentSeconds() const {
        return equipmentFrom ? *equipmentFrom : firstMilliseconds() / 1000;
    }
    // The start as PeriodPlan::periodStart gives it.
    int64_t startSeconds() const { return int64_t(startWeek) * 604800 + int64_t(startTow); }
};

// Cuts a recording into periods aligned on multiples of the period length in
// GPS time. Only periods with an epoch get files. Epochs arrive in time order
// (the epoch filter writes nothing earlier than what it wrote last), so the
// periods do too. An ephemeris belongs to the period of its reception time;
// one received in a period without epochs, or before the recording, belongs
// to none, and one logged late goes to the period open when it came. Each
// period's files are an archive's unit, so an ephemeris must also lie within
// the written span of that period's own epochs, and each period also gets the
// ephemerides in force at its start for the satellites it observes (see
// EphemerisHistory): its files can be processed on their own.
// Cuts (the times the station's equipment changed) split a period further, so
// that every file set has one receiver and antenna; without a period length
// the cuts alone divide the recording. A cut splits only between two epochs.
class PeriodPlan {
  public:
    explicit PeriodPlan(uint32_t periodSeconds = 0) : seconds_(periodSeconds) {}

    // Equipment changes, GPS seconds since the GPS time origin, ascending.
    void setCuts(std::vector<int64_t> cutSeconds) { cuts_ = std::move(cutSeconds); }
    // The plan divides the recording at all (by period or by cut).
    bool active() const { return seconds_ > 0 || !cuts_.empty(); }
    // The epoch at `week`/`tow`, accepted after the epochs noted, opens the next
    // period when it lies beyond `current`: its output pass replays the scan's cuts.
    bool opensNext(size_t current, int week, double tow) const;

    // Start of the period holding a time, as whole GPS seconds since the week origin.
    static int64_t periodStart(int week, double tow, uint32_t periodSeconds);
    static int64_t periodStart(int64_t gpsMilliseconds, uint32_t periodSeconds);

    // An accepted epoch, after `ephemeridesLogged` ephemeris messages; returns
    // its period's facts (a new period at a boundary).
    PeriodFacts& noteEpoch(int week, double tow, size_t ephemeridesLogged);
    // An ephemeris received at `week` and `towMs`, after the epochs noted so far.
    void noteEphemeris(int constellationIndex, int satellite, int week, uint32_t towMs);
    // An equipment change that took effect at an edge of a file set instead of
    // splitting it: less than a minute after the set's first epoch (its equipment is
    // then the change's from the start) or before its last epoch (the change then
    // takes effect with the next set).
    struct ChangeMoved {
        int64_t changeSeconds = 0;  // GPS seconds
        bool toStart = false;
        size_t set = 0;  // the set's index once settled
    };
    static constexpr int64_t kShortestPartSeconds = 60;
    // Joins the parts split by cuts that would not change the headers (`sameStation`
    // of the two GPS times whose equipment the parts take) and those that would leave a
    // part of less than a minute. Call after the last epoch and before finish().
    using SameStation = std::function<bool(int64_t gpsSecondsA, int64_t gpsSecondsB)>;
    std::vector<ChangeMoved> settleCuts(const SameStation& sameStation);
    // Settles the periods' ephemerides once every message was noted; `history`
    // holds the same ephemeris messages, in the same order.
    void finish(const EphemerisHistory& history);

    // The period an ephemeris received at `gpsMilliseconds` belongs to, while
    // period `current` is open; -1 for none (also when it lies outside that
    // period's written span).
    int ephemerisPeriod(size_t current, int64_t gpsMilliseconds) const;

    // The later periods an ephemeris received earlier is in force for, in order.
    const std::vector<size_t>& periodsInForce(const EphemerisKey& key) const;

    uint32_t seconds() const { return seconds_; }
    const std::vector<PeriodFacts>& periods() const { return periods_; }

  private:
    struct Sighting {
        int constellationIndex;
        int satellite;
        int64_t gpsMilliseconds;
        size_t current;  // the period open when it came
    };
    int64_t alignedStart(int64_t gpsMilliseconds) const;
    // Part `index` joins the part before it, under `equipmentFrom`.
    void joinWithPrevious(size_t index, std::optional<int64_t> equipmentFrom);
    uint32_t seconds_;
    std::vector<int64_t> cuts_;
    int64_t currentStart_ = -1;
    int64_t lastEpochMs_ = 0;
    std::vector<PeriodFacts> periods_;
    std::vector<Sighting> sightings_;
    std::map<EphemerisKey, std::vector<size_t>> inForce_;
};

// GPS milliseconds of a message time.
inline int64_t gpsMilliseconds(int week, uint32_t towMs) {
    return int64_t(week) * 604800000 + int64_t(towMs);
}

// Joined logs that overlap repeat the end of the log before them. The
// measurement filter writes every epoch once; this tells the other messages
// of a later log that are not newer than what the logs before it reached.
class ReplayGuard {
  public:
    // The message of `week` and `towMs` whose last byte lies at `lastByte`.
    bool isReplay(const LogInput& input, int week, uint32_t towMs, int64_t lastByte);
    // Notes a measurement; true when it repeats what the logs before it reached.
    bool noteMeasurement(const LogInput& input, int week, uint32_t towMs, int64_t lastByte);

  private:
    void follow(const LogInput& input, int64_t lastByte);
    size_t part_ = 0;
    int64_t reached_ = -1;        // latest measurement time so far, milliseconds
    int64_t reachedBefore_ = -1;  // the same when the current log began
};

}  // namespace obsforge
