/*
 * Splits a recording's accepted epochs into file sets and decides which ephemeris messages each
 * set gets. During the scan, noteEpoch opens a part at each period boundary or at an equipment cut
 * between two epochs, and noteEphemeris stores each message with the index of the part then open.
 * After the last epoch, settleCuts merges parts that a cut would not usefully split. finish() then
 * assigns the stored messages and the ephemerides in force at each start, and the output pass
 * calls opensNext to repeat the same divisions. ReplayGuard keeps, for each input part, the latest
 * measurement time the earlier parts reached.
 */
#include "engine/period_plan.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "receiver/gps_time.h"

namespace obsforge {

void ObservedBits::copyTo(SatelliteSets& satSets, ObsCodeSets& codeSets) const {
    for (size_t c = 0; c < 3; ++c) {
        satSets[c].clear();
        codeSets[c].clear();
        for (int prn = 0; prn < 256; ++prn) {
            if (sats[c][size_t(prn)]) satSets[c].insert(prn);
        }
        for (int code = 0; code < 64; ++code) {
            if ((codes[c] >> code) & 1) codeSets[c].insert(ObsCode(code));
        }
    }
}

// Lengths other than the three named ones are split into days, hours, minutes and seconds for
// filePeriodCode: 7200 gives (0, 2, 0, 0) and 90061 gives (1, 1, 1, 1).
std::string periodCode(uint32_t periodSeconds) {
    switch (periodSeconds) {
        case kPeriod15Minutes:
            return "15M";
        case kPeriodHour:
            return "01H";
        case kPeriodDay:
            return "01D";
        default:
            return filePeriodCode(int(periodSeconds / 86400), int(periodSeconds / 3600 % 24),
                                  int(periodSeconds / 60 % 60), int(periodSeconds % 60));
    }
}

int64_t PeriodPlan::periodStart(int64_t gpsMilliseconds, uint32_t periodSeconds) {
    // A zero length counts as one second, so the result is then the time floored to whole seconds.
    const int64_t length = int64_t(periodSeconds > 0 ? periodSeconds : 1) * 1000;
    // Floors toward negative infinity, not toward zero: with a one-hour period, 5,400,000 ms gives
    // 3600 and -1 ms gives -3600, not 0.
    const int64_t floored =
        gpsMilliseconds >= 0 ? gpsMilliseconds / length : (gpsMilliseconds - length + 1) / length;
    return floored * (length / 1000);
}

int64_t PeriodPlan::periodStart(int week, double tow, uint32_t periodSeconds) {
    // Epoch times are whole milliseconds; rounding to them keeps an epoch on a
    // boundary inside the period it opens.
    return periodStart(int64_t(week) * 604800000 + std::llround(tow * 1000.0), periodSeconds);
}

int64_t PeriodPlan::alignedStart(int64_t gpsMilliseconds) const {
    // Without a period length every time maps to 0, so all epochs share one aligned start and only
    // cuts can split the recording.
    return seconds_ > 0 ? periodStart(gpsMilliseconds, seconds_) : 0;
}

// The returned reference points into periods_ and stops being valid when a later call appends a
// period.
PeriodFacts& PeriodPlan::noteEpoch(int week, double tow, size_t ephemeridesLogged) {
    const int64_t time = int64_t(week) * 604800000 + std::llround(tow * 1000.0);
    const int64_t aligned = alignedStart(time);
    // The latest cut after the epoch before and not after this one.
    std::optional<int64_t> cut;
    // Cuts are looked for only inside the period already open. A cut that falls on a new boundary,
    // or before the first epoch, is absorbed by the boundary start. With cuts {1000}, a previous
    // epoch at 999.5 s and this one at 1000.5 s, cut 1000 is chosen.
    if (!periods_.empty() && aligned == currentStart_) {
        for (int64_t seconds : cuts_) {
            // cuts_ ascends, so several cuts between two epochs leave one part, starting at the
            // latest of them.
            if (seconds * 1000 > lastEpochMs_ && seconds * 1000 <= time) cut = seconds;
        }
    }
    if (periods_.empty() || aligned != currentStart_ || cut) {
        const int64_t start = cut ? *cut : aligned;
        PeriodFacts facts;
        facts.startWeek = int(start / 604800);
        facts.startTow = double(start % 604800);
        // alignedStart stays the boundary even for a part opened by a cut; cutInside, opensNext
        // and ephemerisPeriod use this to tell parts of one period from period starts.
        facts.alignedStart = aligned;
        facts.startsAtCut = cut.has_value();
        facts.firstWeek = week;
        facts.firstTow = tow;
        facts.ephemeridesLoggedBefore = ephemeridesLogged;
        periods_.push_back(facts);
        currentStart_ = aligned;
    }
    // Updated for every epoch, so the next epoch looks only at cuts after this one.
    lastEpochMs_ = time;
    PeriodFacts& facts = periods_.back();
    facts.lastWeek = week;
    facts.lastTow = tow;
    ++facts.epochs;
    return facts;
}

// Needs index >= 1. The kept part keeps its start and startsAtCut; only its end, its epoch count
// and its bit sets, ORed with the later part's, change.
void PeriodPlan::joinWithPrevious(size_t index, std::optional<int64_t> equipmentFrom) {
    PeriodFacts& kept = periods_[index - 1];
    const PeriodFacts& later = periods_[index];
    kept.lastWeek = later.lastWeek;
    kept.lastTow = later.lastTow;
    kept.epochs += later.epochs;
    for (size_t c = 0; c < kept.seen.sats.size(); ++c) {
        kept.seen.sats[c] |= later.seen.sats[c];
        kept.seen.codes[c] |= later.seen.codes[c];
        kept.ephemerisSats[c] |= later.ephemerisSats[c];
    }
    kept.equipmentFrom = equipmentFrom;
    periods_.erase(periods_.begin() + long(index));
    // Sightings stored against the erased part or any later one shift down by one, so those of the
    // erased part now name the part that absorbed it.
    for (Sighting& sighting : sightings_) {
        if (sighting.current >= index) --sighting.current;
    }
}

std::vector<PeriodPlan::ChangeMoved> PeriodPlan::settleCuts(const SameStation& sameStation) {
    std::vector<ChangeMoved> moved;
    auto cutInside = [this](size_t index) {
        return periods_[index].startsAtCut &&
               periods_[index].alignedStart == periods_[index - 1].alignedStart;
    };
    // A cut that changes no header record splits nothing.
    for (size_t index = 1; index < periods_.size();) {
        // After a join the index stays put, so the merged part is compared with the next one and a
        // chain of cuts with unchanged equipment collapses into one part.
        if (cutInside(index) &&
            sameStation(periods_[index - 1].equipmentSeconds(), periods_[index].startSeconds())) {
            joinWithPrevious(index, periods_[index - 1].equipmentFrom);
        } else {
            ++index;
        }
    }
    // Site-log times are whole minutes: no part shorter than that is split off.
    const int64_t shortest = kShortestPartSeconds * 1000;
    for (size_t index = 1; index < periods_.size();) {
        if (!cutInside(index)) {
            ++index;
            continue;
        }
        const int64_t cut = periods_[index].startSeconds();
        // A cut less than a minute after the earlier part's first epoch: the merged part takes the
        // cut's equipment from its start. A first epoch at 1000 s and a cut at 1030 s give 30,000
        // ms, under 60,000.
        if (cut * 1000 - periods_[index - 1].firstMilliseconds() < shortest) {
            joinWithPrevious(index, periods_[index].equipmentSeconds());
            // Later joins in this loop erase only parts after index - 1, so the stored set index
            // stays correct.
            moved.push_back({cut, true, index - 1});
        } else if (periods_[index].lastMillisecondsOf() - cut * 1000 < shortest) {
            joinWithPrevious(index, periods_[index - 1].equipmentFrom);
            moved.push_back({cut, false, index - 1});
        } else {
            ++index;
        }
    }
    return moved;
}

// No period is chosen here: only the part open on arrival is stored, and finish() resolves it
// after settleCuts has merged parts.
void PeriodPlan::noteEphemeris(int constellationIndex, int satellite, int week, uint32_t towMs) {
    if (constellationIndex < 0 || constellationIndex > 2 || satellite < 0 || satellite > 255)
        return;
    // Before the first epoch a message is stored against index 0; ephemerisPeriod then accepts it
    // only when its time lies in that first period.
    const size_t current = periods_.empty() ? 0 : periods_.size() - 1;
    sightings_.push_back({constellationIndex, satellite, gpsMilliseconds(week, towMs), current});
}

void PeriodPlan::finish(const EphemerisHistory& history) {
    for (const Sighting& sighting : sightings_) {
        const int period = ephemerisPeriod(sighting.current, sighting.gpsMilliseconds);
        if (period >= 0) {
            periods_[size_t(period)].ephemerisSats[size_t(sighting.constellationIndex)].set(
                size_t(sighting.satellite));
        }
    }
    // The sightings are not needed once assigned; shrink_to_fit releases their storage.
    sightings_.clear();
    sightings_.shrink_to_fit();
    inForce_.clear();
    for (size_t index = 0; index < periods_.size(); ++index) {
        PeriodFacts& period = periods_[index];
        // Each key returned for a part sets its bit and appends the part's index, so every list in
        // inForce_ ascends.
        for (const EphemerisKey& key : history.inForceAt(
                 period.startSeconds() * 1000, period.ephemeridesLoggedBefore, period.seen.sats)) {
            period.ephemerisSats[size_t(key.constellation)].set(size_t(key.satellite));
            inForce_[key].push_back(index);
        }
    }
}

const std::vector<size_t>& PeriodPlan::periodsInForce(const EphemerisKey& key) const {
    // A static empty vector lets a missing key return a reference that outlives the call.
    static const std::vector<size_t> kNone;
    const auto found = inForce_.find(key);
    return found == inForce_.end() ? kNone : found->second;
}

bool PeriodPlan::opensNext(size_t current, int week, double tow) const {
    if (current + 1 >= periods_.size()) return false;
    const int64_t time = int64_t(week) * 604800000 + std::llround(tow * 1000.0);
    // An epoch in another boundary period always closes the current part.
    if (alignedStart(time) != periods_[current].alignedStart) return true;
    // Within one period only a cut opens the next part: at its first epoch.
    return periods_[current + 1].alignedStart == periods_[current].alignedStart &&
           time >= periods_[current + 1].firstMilliseconds();
}

int PeriodPlan::ephemerisPeriod(size_t current, int64_t gpsMilliseconds) const {
    if (current >= periods_.size()) return -1;
    // The search starts at current, so a message stored while part current was open never lands in
    // an earlier part by this branch.
    const int64_t start = alignedStart(gpsMilliseconds);
    // Periods are in time order: the first one not before the message's.
    const auto found = std::lower_bound(
        periods_.begin() + long(current), periods_.end(), start,
        [](const PeriodFacts& period, int64_t value) { return period.alignedStart < value; });
    int period = -1;  // received where no epoch was written
    // With one-hour periods and parts aligned at 0, 3600 and 3600 (a cut at 5000 s), a message at
    // 5500 s while part 1 is open finds part 1 and steps to part 2. A start between written
    // periods, after the last one, or before the first while current is 0 keeps -1.
    if (found != periods_.end() && found->alignedStart == start) {
        // Parts of one period split at cuts: the last part begun by the message's time.
        auto part = found;
        while (part + 1 != periods_.end() && (part + 1)->alignedStart == start &&
               (part + 1)->startSeconds() * 1000 <= gpsMilliseconds)
            ++part;
        period = int(part - periods_.begin());
    } else if (start < periods_[current].alignedStart && current > 0) {
        // Late: written with the period open when it came, unless that is the first.
        period = int(current);
    }
    // A period once found is still refused when the time lies more than four hours outside that
    // part's first and last epochs.
    if (period >= 0 && !periods_[size_t(period)].span().holdsEphemeris(gpsMilliseconds * 0.001))
        return -1;
    return period;
}

// When the last byte falls in another input part, the latest time reached so far becomes the bar
// for that part, so measurements within one part are never compared with each other.
void ReplayGuard::follow(const LogInput& input, int64_t lastByte) {
    const size_t part = input.partAt(lastByte);
    if (part == part_) return;
    part_ = part;
    reachedBefore_ = reached_;
}

bool ReplayGuard::isReplay(const LogInput& input, int week, uint32_t towMs, int64_t lastByte) {
    // An input of one part cannot repeat itself.
    if (input.partCount() < 2) return false;
    follow(input, lastByte);
    // isReplay leaves reached_ untouched: only measurements move it.
    return gpsMilliseconds(week, towMs) <= reachedBefore_;
}

bool ReplayGuard::noteMeasurement(const LogInput& input, int week, uint32_t towMs,
                                  int64_t lastByte) {
    if (input.partCount() < 2) return false;
    follow(input, lastByte);
    const int64_t time = gpsMilliseconds(week, towMs);
    // reached_ rises only after follow, so a part's own measurements never raise its own bar.
    reached_ = std::max(reached_, time);
    return time <= reachedBefore_;
}

}  // namespace obsforge
