/*
 * Estimates a stream's epoch spacing as the median of up to seven recent forward steps. It turns
 * that into a silence limit of four intervals that never falls below the floor. For example,
 * epochs 60000 ms apart give 240 s when the floor is 30 s.
 */
#include "recorder/silence_limit.h"

#include <algorithm>
#include <vector>

namespace obsforge::recorder {

void EpochSpacing::observe(int64_t epochMilliseconds) {
    if (last_ && epochMilliseconds > *last_) {
        steps_.push_back(epochMilliseconds - *last_);
        if (steps_.size() > kSteps) steps_.pop_front();
    }
    // After a step back, the earlier epoch becomes the new reference, so the next step is measured
    // from it.
    if (!last_ || epochMilliseconds != *last_) last_ = epochMilliseconds;
}

std::optional<int64_t> EpochSpacing::intervalMilliseconds() const {
    if (steps_.empty()) return std::nullopt;
    std::vector<int64_t> sorted(steps_.begin(), steps_.end());
    // With an even count this takes the upper middle value: steps {1,2,3,4} give 3.
    std::nth_element(sorted.begin(), sorted.begin() + long(sorted.size() / 2), sorted.end());
    return sorted[sorted.size() / 2];
}

double silenceSeconds(double floorSeconds, std::optional<int64_t> intervalMilliseconds) {
    if (!intervalMilliseconds) return floorSeconds;
    return std::max(floorSeconds, kIntervalsOfSilence * double(*intervalMilliseconds) / 1000);
}

}  // namespace obsforge::recorder
