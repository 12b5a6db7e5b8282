/*
 * Stretches each receiver and antenna entry's removal to the earliest installation in its own
 * section that follows it within kContinuousGapSeconds. An installation at or before the removal
 * is skipped; one exactly 60 s later still counts, since only later ones are refused.
 */
#include "sitelog/equipment_gaps.h"

#include <optional>
#include <vector>

namespace obsforge {

namespace {

template <typename Entry>
void closeGaps(std::vector<Entry>& entries) {
    for (Entry& entry : entries) {
        if (!entry.removed) continue;
        const UtcSeconds removed = *entry.removed;
        std::optional<UtcSeconds> next;
        for (const Entry& other : entries) {
            if (!other.installed || *other.installed <= removed ||
                *other.installed > removed + kContinuousGapSeconds)
                continue;
            if (!next || *other.installed < *next) next = other.installed;
        }
        if (next) entry.removed = next;
    }
}

}  // namespace

void closeMinuteGaps(SiteLog& log) {
    closeGaps(log.receivers);
    closeGaps(log.antennas);
}

}  // namespace obsforge
