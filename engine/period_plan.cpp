#include "engine/period_plan.h"

#include <algorithm>
#include <cmath>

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

void collectObservables(const ObsEpoch& epoch, bool galileoE1B, ObservedBits& seen) {
    static constexpr bool kSecondPosition[9] = {false, true, false, false, false,
                                                true,  true, false, false};
    for (const SatObs& sat : epoch.gpsSats) {
        if (!sat.sig[0].rangeValid) continue;
        seen.sats[kGpsIndex].set(sat.prn);
        seen.addGroup(kGpsIndex, 0);
        for (int slot = 1; slot < kGpsSlots; ++slot) {
            const SigObs& sig = sat.sig[size_t(slot)];
            if (kSecondPosition[slot] ? sig.pRangeValid : sig.rangeValid)
                seen.addGroup(kGpsIndex, slot);
        }
    }
    for (const SatObs& sat : epoch.gloSats) {
        if (!sat.sig[0].rangeValid) continue;
        seen.sats[kGlonassIndex].set(sat.prn);
        seen.addGroup(kGlonassIndex, 0);
        if (sat.sig[1].pRangeValid) seen.addGroup(kGlonassIndex, 1);
        if (sat.sig[2].rangeValid) seen.addGroup(kGlonassIndex, 2);
        if (sat.sig[3].pRangeValid) seen.addGroup(kGlonassIndex, 3);
    }
    for (const SatObs& sat : epoch.galSats) {
        if (sat.sig[0].rangeValid && galileoE1B) seen.addGroup(kGalileoIndex, 0);
        if (sat.sig[1].rangeValid) {
            seen.sats[kGalileoIndex].set(sat.prn);
            seen.addGroup(kGalileoIndex, 1);
        }
        for (int slot = 2; slot < kGalileoSlots; ++slot) {
            if (sat.sig[size_t(slot)].rangeValid)
                seen.addGroup(kGalileoIndex, slotToGroup(kSysGalileo, slot));
        }
    }
}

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

int64_t PeriodPlan::periodStart(int week, double tow, uint32_t periodSeconds) {
    // Epoch times are whole milliseconds; rounding to them keeps an epoch on a
    // boundary inside the period it opens.
    const int64_t milliseconds = int64_t(week) * 604800000 + std::llround(tow * 1000.0);
    const int64_t length = int64_t(periodSeconds > 0 ? periodSeconds : 1) * 1000;
    const int64_t floored =
        milliseconds >= 0 ? milliseconds / length : (milliseconds - length + 1) / length;
    return floored * (length / 1000);
}

PeriodFacts& PeriodPlan::noteEpoch(int week, double tow) {
    const int64_t start = periodStart(week, tow, seconds_);
    if (periods_.empty() || start != currentStart_) {
        PeriodFacts facts;
        facts.startWeek = int(start / 604800);
        facts.startTow = double(start % 604800);
        facts.firstWeek = week;
        facts.firstTow = tow;
        if (periods_.empty()) facts.ephemerisSats = earlyEphemerides_;
        periods_.push_back(facts);
        currentStart_ = start;
    }
    PeriodFacts& facts = periods_.back();
    facts.lastWeek = week;
    facts.lastTow = tow;
    ++facts.epochs;
    return facts;
}

void PeriodPlan::noteEphemeris(int constellationIndex, int satellite) {
    if (constellationIndex < 0 || constellationIndex > 2 || satellite < 0 || satellite > 255)
        return;
    auto& sats = periods_.empty() ? earlyEphemerides_ : periods_.back().ephemerisSats;
    sats[size_t(constellationIndex)].set(size_t(satellite));
}

void ReplayGuard::follow(const LogInput& input, int64_t lastByte) {
    const size_t part = input.partAt(lastByte);
    if (part == part_) return;
    part_ = part;
    reachedBefore_ = reached_;
}

bool ReplayGuard::isReplay(const LogInput& input, int week, uint32_t towMs, int64_t lastByte) {
    if (input.partCount() < 2) return false;
    follow(input, lastByte);
    return int64_t(week) * 604800000 + int64_t(towMs) <= reachedBefore_;
}

void ReplayGuard::noteMeasurement(const LogInput& input, int week, uint32_t towMs,
                                  int64_t lastByte) {
    if (input.partCount() < 2) return;
    follow(input, lastByte);
    reached_ = std::max(reached_, int64_t(week) * 604800000 + int64_t(towMs));
}

}  // namespace obsforge
