// The silence that counts as a failed connection: the operator's floor, or
// four of the stream's epoch intervals once they are known.
#include "recorder/silence_limit.h"

#include <gtest/gtest.h>

#include <vector>

namespace obsforge::recorder {
namespace {

TEST(SilenceLimit, FollowsTheStreamsIntervalAboveTheFloor) {
    struct Case {
        const char* name;
        std::vector<int64_t> epochSeconds;  // as the spool saw them, repeats included
        double floorSeconds;
        double limit;
    };
    const std::vector<Case> cases = {
        {"no epoch yet", {}, 30, 30},
        {"one epoch: no interval", {100, 100, 100}, 30, 30},
        {"1 s epochs keep the floor", {0, 1, 2, 3, 4}, 30, 30},
        {"60 s epochs: four intervals", {0, 60, 120}, 30, 240},
        {"a lower floor", {0, 5, 10}, 1, 20},
        {"a floor above four intervals", {0, 60, 120}, 600, 600},
        {"an outage does not move it", {0, 30, 60, 90, 3690, 3720}, 30, 120},
        {"a time going back is no step", {600, 660, 60, 120, 180}, 30, 240},
        {"a new rate takes over", {0, 1, 2, 3, 63, 123, 183, 243, 303}, 30, 240},
    };
    for (const Case& c : cases) {
        EpochSpacing spacing;
        for (const int64_t epoch : c.epochSeconds) spacing.observe(epoch * 1000);
        EXPECT_EQ(silenceSeconds(c.floorSeconds, spacing.intervalMilliseconds()), c.limit)
            << c.name;
    }
}

}  // namespace
}  // namespace obsforge::recorder
