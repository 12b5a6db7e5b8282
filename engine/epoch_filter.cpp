#include "engine/epoch_filter.h"

#include <cmath>
#include <cstdio>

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
    // Epochs after the end are still read, so that every one is accounted for.
    if (config_.endGiven && packed > config_.endTime) return Decision::OutsideWindow;
    if (config_.startGiven && packed < config_.startTime) return Decision::OutsideWindow;

    const bool first = accepted_ == 0;
    // Full difference, so gaps longer than half a week cannot fold.
    const double distance = secondsAfterLast(week, tow);
    // A repeated or earlier epoch is never written twice or out of order.
    if (!first && distance <= 0) {
        const double afterFirst = (week - firstWeek_) * kSecondsPerWeek + (tow - firstTow_);
        return afterFirst < 0 ? Decision::BeforeFirst : Decision::NotLater;
    }

    if (config_.userInterval > 0) {
        // Every written epoch lies on the user's grid, so a missing or damaged
        // epoch never shifts the epochs that follow it.
        const double n = config_.userInterval;
        const double q = tow / n;
        if (std::fabs(q - roundHalfAway(q)) > kGridToleranceSeconds / n) {
            ++offGrid_;
            return Decision::OffGrid;
        }
    } else if (intervalKnown_ && !first) {
        if (interval_ > distance + 0.01 / interval_) return Decision::OffGrid;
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

double EpochFilter::secondsAfterLast(int week, double tow) const {
    if (accepted_ == 0) return 0;
    return (week - lastWeek_) * kSecondsPerWeek + (tow - lastTow_);
}

uint32_t outputIntervalKeeping(double spacing) {
    for (uint32_t interval : {30u, 15u, 10u, 5u, 2u, 1u}) {
        const double multiple = spacing / interval;
        if (multiple >= 1 - kGridToleranceSeconds &&
            std::fabs(multiple - std::round(multiple)) < kGridToleranceSeconds / interval)
            return interval;
    }
    return 0;
}

std::string intervalLossNote(const std::string& logName, const IntervalLoss& loss,
                             double interval) {
    char text[320];
    std::snprintf(text, sizeof text,
                  "%ld epoch%s of %s left out: the log's epochs are %g s apart, denser than the "
                  "%g s interval settled by the epochs before them; ",
                  loss.count, loss.count == 1 ? "" : "s", logName.c_str(), loss.densest, interval);
    std::string note = text;
    if (const uint32_t keeping = outputIntervalKeeping(loss.densest)) {
        note += "--interval " + std::to_string(keeping) + " keeps them.";
    } else {
        note += "converting the log on its own keeps them.";
    }
    return note;
}

}  // namespace obsforge
