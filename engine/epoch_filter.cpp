#include "engine/epoch_filter.h"

#include <cmath>

#include "receiver/gps_time.h"

namespace obsforge {

namespace {
// Spacing within this of the previous one settles a detected interval (2^-23 s).
constexpr double kIntervalSettleTolerance = 1.1920928955078125e-07;
// An epoch within this of a multiple of the user's interval lies on its grid.
constexpr double kGridToleranceSeconds = 0.01;
}  // namespace

EpochFilter::EpochFilter(const Config& config) : config_(config) {}

EpochFilter::Decision EpochFilter::consider(int week, double tow) {
    const double packed = week + tow * 0.000001;
    if (config_.endGiven && packed > config_.endTime) return Decision::Stop;
    if (config_.startGiven && packed < config_.startTime) return Decision::Skip;

    const bool first = accepted_ == 0;
    // Full difference, so gaps longer than half a week cannot fold.
    const double distance = first ? 0 : (week - lastWeek_) * kSecondsPerWeek + (tow - lastTow_);
    // A repeated or earlier epoch is never written twice or out of order.
    if (!first && distance <= 0) return Decision::Skip;

    if (config_.userInterval > 0) {
        // Every written epoch lies on the user's grid, so a missing or damaged
        // epoch never shifts the epochs that follow it.
        const double n = config_.userInterval;
        const double q = tow / n;
        if (std::fabs(q - roundHalfAway(q)) > kGridToleranceSeconds / n) {
            ++offGrid_;
            return Decision::Skip;
        }
    } else if (intervalKnown_ && !first) {
        if (interval_ > distance + 0.01 / interval_) return Decision::Skip;
    }

    if (first) {
        firstWeek_ = week;
        firstTow_ = tow;
    } else if (config_.userInterval > 0) {
        // The epochs written are as dense as the grid and the log both allow.
        if (!intervalKnown_ || distance < interval_) interval_ = distance;
        intervalKnown_ = true;
        const double expected = config_.gridSpacing > 0 ? config_.gridSpacing : interval_;
        if (distance > 1.5 * expected) ++gaps_;
    } else {
        if (intervalKnown_ && distance > 1.5 * interval_) ++gaps_;
        if (!intervalKnown_) {
            interval_ = distance;
            intervalKnown_ = distance - detected_ < kIntervalSettleTolerance;
            detected_ = distance;
        }
    }
    lastWeek_ = week;
    lastTow_ = tow;
    ++accepted_;
    return Decision::Accept;
}

}  // namespace obsforge
