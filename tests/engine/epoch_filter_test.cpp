#include "engine/epoch_filter.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/conversion_settings.h"

namespace obsforge {
namespace {

struct Epoch {
    int week;
    double tow;
};

// Runs a filter over a sequence and returns the accepted times of week; a stop
// ends the sequence.
std::vector<double> accepted(const EpochFilter::Config& config, const std::vector<Epoch>& epochs,
                             EpochFilter* out = nullptr) {
    EpochFilter filter(config);
    std::vector<double> tows;
    for (const Epoch& e : epochs) {
        EpochFilter::Decision decision = filter.consider(e.week, e.tow);
        if (decision == EpochFilter::Decision::Accept) tows.push_back(e.tow);
    }
    if (out) *out = filter;
    return tows;
}

std::vector<Epoch> series(double first, double step, int count, int week = 2200) {
    std::vector<Epoch> epochs;
    for (int i = 0; i < count; ++i) epochs.push_back({week, first + i * step});
    return epochs;
}

EpochFilter::Config userInterval(uint32_t seconds) {
    EpochFilter::Config config;
    config.userInterval = seconds;
    return config;
}

TEST(EpochFilter, DetectsAndSettlesTheInterval) {
    EpochFilter filter({});
    auto tows = accepted({}, series(100, 1, 10), &filter);
    EXPECT_EQ(tows.size(), 10u);
    EXPECT_TRUE(filter.intervalKnown());
    EXPECT_EQ(filter.interval(), 1.0);
    EXPECT_EQ(filter.firstTow(), 100);
    EXPECT_EQ(filter.lastTow(), 109);
}

TEST(EpochFilter, WritesOnTheUsersGridAfterMissingEpochs) {
    // 1 Hz data from 12:00:07 with one epoch missing at 12:00:30.
    std::vector<Epoch> epochs;
    const double noon = 43200;
    for (int s = 7; s <= 95; ++s) {
        if (s != 30) epochs.push_back({2200, noon + s});
    }
    EXPECT_EQ(accepted(userInterval(30), epochs), (std::vector<double>{noon + 60, noon + 90}));
    EXPECT_EQ(accepted(userInterval(30), series(noon + 7, 1, 89)),
              (std::vector<double>{noon + 30, noon + 60, noon + 90}));
    // Within 0.01 s of the grid counts as on it.
    EXPECT_EQ(accepted(userInterval(5), {{2200, 9.995}, {2200, 10.02}, {2200, 15.0}}),
              (std::vector<double>{9.995, 15.0}));
}

TEST(EpochFilter, AutoIntervalNeverAlignsToAGrid) {
    // A 5 s log whose epochs fall at :02, :07, :12 ...
    EpochFilter filter({});
    EXPECT_EQ(accepted({}, series(2, 5, 6), &filter).size(), 6u);
    EXPECT_EQ(filter.interval(), 5.0);
}

TEST(EpochFilter, RepeatedOrEarlierEpochsAreSkippedAndNeverSetTheInterval) {
    EpochFilter filter({});
    auto tows = accepted(
        {}, {{2200, 10}, {2200, 10}, {2200, 11}, {2200, 9}, {2200, 12}, {2200, 13}}, &filter);
    EXPECT_EQ(tows, (std::vector<double>{10, 11, 12, 13}));
    EXPECT_EQ(filter.interval(), 1.0);
    EXPECT_TRUE(filter.intervalKnown());
}

TEST(EpochFilter, ThinsWithTheDetectedInterval) {
    // 2 s data settles at 2 s; a burst at 1 s spacing later is thinned.
    auto tows =
        accepted({}, {{2200, 0}, {2200, 2}, {2200, 4}, {2200, 5}, {2200, 6}, {2200, 7}, {2200, 8}});
    EXPECT_EQ(tows, (std::vector<double>{0, 2, 4, 6, 8}));
}

TEST(EpochFilter, TimeWindow) {
    EpochFilter::Config config;
    config.startGiven = true;
    config.startTime = 2200 + 105 * 0.000001;
    config.endGiven = true;
    config.endTime = 2200 + 108 * 0.000001;
    EpochFilter filter(config);
    EXPECT_EQ(accepted(config, series(100, 1, 20), &filter),
              (std::vector<double>{105, 106, 107, 108}));
    // An end before the first epoch stops at once.
    config.endTime = 2200 + 50 * 0.000001;
    EXPECT_TRUE(accepted(config, series(100, 1, 20)).empty());
}

TEST(EpochFilter, SingleEpochIsFirstAndLast) {
    EpochFilter filter({});
    accepted({}, {{2201, 7}}, &filter);
    EXPECT_EQ(filter.firstWeek(), 2201);
    EXPECT_EQ(filter.lastWeek(), 2201);
    EXPECT_EQ(filter.lastTow(), 7);
    EXPECT_EQ(filter.interval(), 0);
}

TEST(EpochFilter, CrossesTheWeekAndCountsGaps) {
    EpochFilter filter({});
    auto tows = accepted(
        {}, {{2200, 604798}, {2200, 604799}, {2201, 0}, {2201, 1}, {2201, 4}, {2201, 5}}, &filter);
    EXPECT_EQ(tows.size(), 6u);
    EXPECT_EQ(filter.gaps(), 1);
    EXPECT_EQ(filter.lastWeek(), 2201);
}

// Every epoch left out has its reason, and epochs after the end are still
// considered (and counted) rather than ending the log.
TEST(EpochFilter, SaysWhyAnEpochIsLeftOut) {
    using D = EpochFilter::Decision;
    EpochFilter::Config config = userInterval(5);
    config.endGiven = true;
    config.endTime = packGpsTime(2200, 1030);
    EpochFilter filter(config);
    const struct {
        double tow;
        D decision;
    } steps[] = {
        {1002, D::OffGrid},       {1005, D::Accept},      {1010, D::Accept},  {1010, D::NotLater},
        {1007, D::NotLater},      {1000, D::BeforeFirst}, {1011, D::OffGrid}, {1015, D::Accept},
        {1035, D::OutsideWindow}, {1020, D::Accept},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.tow);
        EXPECT_EQ(filter.consider(2200, step.tow), step.decision);
    }
    EXPECT_EQ(filter.lastTow(), 1020);
}

}  // namespace
}  // namespace obsforge

namespace obsforge {
namespace {

// A user interval finer than the log: the epochs written keep the log's spacing on
// the grid, which is what the filter reports, and they are no gaps.
TEST(EpochFilter, UserIntervalFinerThanTheLogReportsTheSpacingWritten) {
    struct Case {
        uint32_t interval;
        double logStep;
        double spacing;
        size_t written;
    };
    const Case cases[] = {
        {1, 5, 5, 24},   // every epoch of the 5 s log
        {2, 5, 10, 12},  // every other one: the 10 s grid both share
        {30, 5, 30, 4},  // the log is denser: the user's interval
        {10, 10, 10, 12},
    };
    for (const Case& c : cases) {
        EpochFilter filter(userInterval(c.interval));
        const auto tows = accepted(userInterval(c.interval),
                                   series(43200, c.logStep, 24 * 5 / int(c.logStep)), &filter);
        EXPECT_EQ(tows.size(), c.written) << c.interval << " on " << c.logStep;
        EXPECT_EQ(filter.interval(), c.spacing) << c.interval << " on " << c.logStep;
        EXPECT_EQ(filter.gaps(), 0) << c.interval << " on " << c.logStep;
    }
    // A real gap still counts, measured against the spacing an earlier pass found.
    EpochFilter::Config config = userInterval(1);
    config.gridSpacing = 5;
    std::vector<Epoch> epochs = series(43200, 5, 10);
    epochs.push_back({2200, 43200 + 5 * 9 + 20});
    EpochFilter filter(config);
    accepted(config, epochs, &filter);
    EXPECT_EQ(filter.gaps(), 1);

    // A single epoch: no spacing known.
    EpochFilter one(userInterval(5));
    accepted(userInterval(5), series(43200, 5, 1), &one);
    EXPECT_EQ(one.interval(), 0);
    EXPECT_FALSE(one.intervalKnown());

    // No epoch on the grid: every one is counted as off the grid.
    EpochFilter off(userInterval(2));
    EXPECT_TRUE(accepted(userInterval(2), series(43200.5, 2, 6), &off).empty());
    EXPECT_EQ(off.offGrid(), 6);
}

// The note on a denser log names the output interval whose grid holds all of
// its epochs: the largest one dividing its spacing, none under a second.
TEST(EpochFilter, TheIntervalThatKeepsADenserLog) {
    const std::pair<double, uint32_t> cases[] = {{1, 1},   {2, 2},   {4, 2},   {5, 5},
                                                 {10, 10}, {20, 10}, {30, 30}, {60, 30},
                                                 {3, 1},   {0.5, 0}, {7.5, 0}, {0.95, 0}};
    for (const auto& [spacing, interval] : cases)
        EXPECT_EQ(outputIntervalKeeping(spacing), interval) << spacing;

    IntervalLoss loss;
    for (double t : {100.0, 101.0, 101.0, 103.0, 102.5}) loss.noteEpoch(t);
    EXPECT_EQ(loss.densest, 1.0);  // repeated and earlier epochs set no spacing
    loss.count = 1;
    loss.densest = 0.5;
    EXPECT_EQ(intervalLossNote("fast.dat", loss, 1),
              "1 epoch of fast.dat left out: the log's epochs are 0.5 s apart, denser than the 1 "
              "s interval settled by the epochs before them; converting the log on its own keeps "
              "them.");
}

}  // namespace
}  // namespace obsforge
