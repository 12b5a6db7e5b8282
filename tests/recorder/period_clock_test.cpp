// When a held period is converted: by the data's own time, or by the wall
// clock carried on from the last epoch while the stream is silent.
#include "recorder/period_clock.h"

#include <gtest/gtest.h>

#include <optional>

namespace obsforge::recorder {
namespace {

constexpr int64_t kHourStart = 1'400'000'000 / 3600 * 3600;  // a period boundary, seconds
constexpr int64_t kEnd = (kHourStart + 3600) * 1000;         // its end, milliseconds
constexpr uint32_t kLatency = 60;

bool due(std::optional<StreamClockMark> mark, int64_t wallNow) {
    return periodIsDue(kHourStart, 3600, kLatency, mark, wallNow);
}

TEST(PeriodClock, ClosesByTheDataOrByTheMappedWallClock) {
    struct Case {
        const char* what;
        int64_t epoch;       // latest epoch received
        int64_t wallAtMark;  // when it came
        int64_t wallNow;
        bool due;
    };
    const Case cases[] = {
        {"an epoch exactly latency past the end", kEnd + 60'000, 5'000, 5'000, true},
        {"an epoch a millisecond short of it", kEnd + 59'999, 5'000, 5'000, false},
        {"an epoch inside the period, no time gone by", kEnd - 1'000, 5'000, 5'000, false},
        // Silent since the last epoch: the wall clock carries the stream's time on.
        {"silent long enough", kEnd - 1'000, 5'000, 5'000 + 61'000, true},
        {"silent a millisecond too short", kEnd - 1'000, 5'000, 5'000 + 60'999, false},
        // An outage that began long before the end never holds the period back.
        {"outage from mid-period on", kEnd - 1'800'000, 0, 1'860'000, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(due(StreamClockMark{c.epoch, c.wallAtMark}, c.wallNow), c.due) << c.what;
    }
    EXPECT_FALSE(due(std::nullopt, 1'000'000'000)) << "no epoch seen yet";
}

// A stream replayed 360 times faster than real time: each epoch moves the mark,
// so the period closes only when the data has passed its end plus latency,
// however much wall time the replay takes.
TEST(PeriodClock, AFastReplayNeverClosesAPeriodEarly) {
    std::optional<StreamClockMark> mark;
    int64_t wall = 50'000;
    bool closedAt = false;
    for (int64_t epoch = kEnd - 3'600'000; epoch <= kEnd + 120'000; epoch += 1'000) {
        mark = updatedMark(mark, epoch, wall);
        // Between epochs the replay spends 1/360 s; check just before the next.
        const bool isDue = due(mark, wall + 2);
        if (isDue && !closedAt) {
            EXPECT_GE(epoch, kEnd + 60'000 - 2) << "closed before the data reached end + latency";
            closedAt = true;
        }
        wall += 3;
    }
    EXPECT_TRUE(closedAt);
}

TEST(PeriodClock, TheMarkMovesOnlyWhenTheEpochChanges) {
    std::optional<StreamClockMark> mark = updatedMark(std::nullopt, std::nullopt, 10);
    EXPECT_FALSE(mark);
    mark = updatedMark(mark, 1'000, 10);
    ASSERT_TRUE(mark);
    // The same epoch again (more frames of it, or bytes without an epoch) keeps
    // the time it first came: the silence is measured from there.
    mark = updatedMark(mark, 1'000, 500);
    EXPECT_EQ(mark->wallMilliseconds, 10);
    EXPECT_EQ(mappedStreamMilliseconds(*mark, 510), 1'500);
    // Time going back (a restarted receiver) starts a new mapping.
    mark = updatedMark(mark, 400, 600);
    EXPECT_EQ(mark->epochMilliseconds, 400);
    EXPECT_EQ(mark->wallMilliseconds, 600);
    // A mark set after `now` (resumed run) adds no negative time.
    EXPECT_EQ(mappedStreamMilliseconds(*mark, 100), 400);
}

}  // namespace
}  // namespace obsforge::recorder
