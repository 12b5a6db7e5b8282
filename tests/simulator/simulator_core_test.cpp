/*
 * Tests the pieces of the log delivery simulator: byte range sets, finding measurement frames in a
 * generated log, turning frame times into a release schedule, checking fault options, building a
 * seeded fault plan, and the delivery state machine. drive() runs nextAction and completeAction in
 * a loop against a simulated clock, and handles reconnection by calling resumePosition, so each
 * connection's sent, skipped and lost ranges can be compared. The last test writes a
 * DeliveryRecord report and reads it back.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "tools/log_generator.h"
#include "tools/simulator/simulator.h"

namespace obsforge::simulator {
namespace {

// An infinite clock: every schedule point counts as released.
constexpr double kNever = std::numeric_limits<double>::infinity();

// Ranges are half-open [begin, end): touching ranges merge, overlapping and covered ones fold into
// one, and empty or inverted ranges are ignored.
TEST(SimulatorRanges, AddRangeKeepsRangesSortedAndMerged) {
    struct Case {
        const char* name;
        std::vector<ByteRange> added;
        std::vector<ByteRange> expected;
    };
    const Case cases[] = {
        {"touching ranges merge", {{0, 10}, {10, 20}}, {{0, 20}}},
        {"apart ranges stay apart", {{0, 10}, {11, 20}}, {{0, 10}, {11, 20}}},
        {"out of order", {{30, 40}, {0, 10}, {15, 20}}, {{0, 10}, {15, 20}, {30, 40}}},
        {"one bridges three", {{0, 5}, {10, 15}, {20, 25}, {3, 22}}, {{0, 25}}},
        {"inside an existing one", {{0, 50}, {10, 20}}, {{0, 50}}},
        {"empty ranges ignored", {{5, 5}, {9, 3}}, {}},
    };
    for (const Case& c : cases) {
        std::vector<ByteRange> ranges;
        for (const ByteRange& r : c.added) addRange(ranges, r);
        EXPECT_EQ(ranges, c.expected) << c.name;
    }
    // clipRanges keeps each range's intersection with the window: {0,10} becomes {5,10}, {20,30}
    // becomes {20,25}, and {40,50} falls away.
    EXPECT_EQ(clipRanges({{0, 10}, {20, 30}, {40, 50}}, {5, 25}),
              (std::vector<ByteRange>{{5, 10}, {20, 25}}));
}

// A generated log's measurement frames are found where the generator put them,
// damaged ones are not, and their times step by the interval.
TEST(SimulatorPacing, FindsTheIntactMeasurementFramesOfALog) {
    Scenario scenario;
    scenario.durationSeconds = 40;
    scenario.intervalSeconds = 2;
    scenario.faults.badChecksumFraction = 0.1;
    scenario.faults.garbageFraction = 0.2;
    scenario.seed = 7;
    // 40 s at 2 s intervals, with a share of frames damaged by bad checksums or garbage,
    // reproducible through the seed.
    const GeneratedLog log = generateLog(scenario);
    const std::vector<EpochFrame> frames = findEpochFrames(log.bytes);
    ASSERT_GT(log.summary.intactEpochs, 5);
    ASSERT_LT(log.summary.intactEpochs, log.summary.epochs);
    // Exactly one frame per intact epoch, so no damaged frame is taken for a measurement.
    ASSERT_EQ(int(frames.size()), log.summary.intactEpochs);
    for (size_t k = 0; k < frames.size(); ++k) {
        EXPECT_EQ(std::memcmp(log.bytes.data() + frames[k].offset, "[MEAS1B]", 8), 0) << k;
        if (k > 0) {
            EXPECT_GT(frames[k].offset, frames[k - 1].offset);
            // Damaged epochs are skipped, so a gap can be 4000 ms or more, but always a whole
            // number of intervals.
            EXPECT_EQ((frames[k].gpsMilliseconds - frames[k - 1].gpsMilliseconds) % 2000, 0) << k;
        }
    }
    // 604800000 is milliseconds per week, so the expected value is the start week in milliseconds
    // plus the start TOW times 1000.
    EXPECT_EQ(frames.front().gpsMilliseconds,
              int64_t(scenario.startWeek) * 604800000 + int64_t(scenario.startTowSeconds) * 1000);
}

// The schedule starts with {0, 0}, so bytes before the first frame go at once; each frame's
// seconds are the running sum of forward time steps from the first frame, so 5000, 6000 and 7000
// ms give 0, 1 and 2.
TEST(SimulatorPacing, ScheduleFollowsTheEpochTimes) {
    // Milliseconds per week, to place steps just at and beyond one week.
    constexpr int64_t kWeek = 604800000;
    struct Case {
        const char* name;
        std::vector<EpochFrame> frames;
        std::vector<std::pair<int64_t, double>> expected;  // offset, seconds
    };
    const Case cases[] = {
        {"no measurements: all at once", {}, {{0, 0}}},
        {"header then one-second epochs",
         {{100, 5000}, {300, 6000}, {500, 7000}},
         {{0, 0}, {100, 0}, {300, 1}, {500, 2}}},
        {"first frame at the start", {{0, 5000}, {80, 5500}}, {{0, 0}, {80, 0.5}}},
        {"an outage waits its length",
         {{10, 0}, {20, 1000}, {30, 61000}},
         {{0, 0}, {10, 0}, {20, 1}, {30, 61}}},
        {"time going back adds no wait",
         {{10, 9000}, {20, 10000}, {30, 2000}, {40, 3000}},
         {{0, 0}, {10, 0}, {20, 1}, {30, 1}, {40, 2}}},
        {"a leap beyond a week adds no wait",
         {{10, 0}, {20, 1000}, {30, 2 * kWeek}},
         {{0, 0}, {10, 0}, {20, 1}, {30, 1}}},
        {"a whole week is still waited", {{10, 0}, {20, kWeek}}, {{0, 0}, {10, 0}, {20, 604800}}},
    };
    for (const Case& c : cases) {
        // A frame at offset 0 takes the place of the starting point, so "first frame at the start"
        // has only two points.
        const std::vector<ReleasePoint> schedule = pacingSchedule(c.frames);
        ASSERT_EQ(schedule.size(), c.expected.size()) << c.name;
        for (size_t i = 0; i < schedule.size(); ++i) {
            EXPECT_EQ(schedule[i].offset, c.expected[i].first) << c.name << " point " << i;
            EXPECT_DOUBLE_EQ(schedule[i].seconds, c.expected[i].second) << c.name << " point " << i;
        }
    }
}

TEST(SimulatorPacing, ReleasedBytesFollowTheClock) {
    const std::vector<ReleasePoint> schedule{{0, 0}, {100, 0}, {300, 1}, {500, 2}};
    struct Case {
        double now;
        int64_t released;
    };
    // At 0 s the points at offsets 0 and 100 are due, so bytes up to 300, where the 1 s point
    // begins, are released; from 2 s all 1000 bytes are.
    const Case cases[] = {{0, 300}, {0.99, 300}, {1, 500}, {1.5, 500}, {2, 1000}, {kNever, 1000}};
    for (const Case& c : cases)
        EXPECT_EQ(releasedUpTo(schedule, c.now, 1000), c.released) << "at " << c.now;
    // releaseTime returns the seconds of the last point at or before the offset, so 299 still
    // belongs to the point at 100 (0 s).
    EXPECT_EQ(releaseTime(schedule, 0), 0);
    EXPECT_EQ(releaseTime(schedule, 299), 0);
    EXPECT_EQ(releaseTime(schedule, 300), 1);
    EXPECT_EQ(releaseTime(schedule, 999), 2);
}

TEST(SimulatorFaults, BadOptionsAreNamed) {
    struct Case {
        FaultOptions options;
        const char* mentions;  // nullptr: accepted
    };
    auto with = [](auto change) {
        FaultOptions o;
        change(o);
        return o;
    };
    const Case cases[] = {
        {with([](FaultOptions&) {}), nullptr},
        {with([](FaultOptions& o) {
             // Offsets 0 and 1000, the log's two ends, are accepted; 1001 lies past the end.
             o.closeAt = {0, 1000};
         }),
         nullptr},
        {with([](FaultOptions& o) { o.closeAt = {1001}; }), "--close-at 1001"},
        {with([](FaultOptions& o) {
             o.stalls = {{1001, 1}};
         }),
         "--stall"},
        {with([](FaultOptions& o) {
             o.drops = {{10, 1001}};
         }),
         "--drop 10,1001"},
        {with([](FaultOptions& o) {
             // An empty drop range is rejected.
             o.drops = {{10, 10}};
         }),
         "--drop"},
        {with([](FaultOptions& o) {
             o.corruptions = {{-1, 5}};
         }),
         "--corrupt"},
        {with([](FaultOptions& o) { o.randomCloses = 999; }), nullptr},
        {with([](FaultOptions& o) { o.randomCloses = 1000; }), "--close-random"},
    };
    for (const Case& c : cases) {
        // Checked against a 1000-byte log; an empty string means accepted, otherwise the message
        // names the option, sometimes with its values.
        const std::string problem = checkFaultOptions(c.options, 1000);
        if (!c.mentions)
            EXPECT_EQ(problem, "");
        else
            EXPECT_NE(problem.find(c.mentions), std::string::npos) << problem;
    }
}

TEST(SimulatorFaults, RandomClosesComeFromTheSeed) {
    FaultOptions options;
    options.randomCloses = 5;
    options.closeAt = {40};
    // Random closes are merged with closeAt, sorted, kept between 1 and size - 1, and depend only
    // on the seed.
    const FaultPlan plan = makeFaultPlan(options, 100);
    ASSERT_EQ(plan.closes.size(), 6u);  // unless a draw hits 40, which seed 1 does not
    EXPECT_TRUE(std::is_sorted(plan.closes.begin(), plan.closes.end()));
    for (int64_t offset : plan.closes) {
        EXPECT_GE(offset, 1);
        EXPECT_LE(offset, 99);
    }
    EXPECT_EQ(makeFaultPlan(options, 100).closes, plan.closes);
    options.seed = 2;
    EXPECT_NE(makeFaultPlan(options, 100).closes, plan.closes);
    // Every place taken: all offsets but the ends.
    options.closeAt.clear();
    options.randomCloses = 9;
    // Nine closes in a 10-byte log take every interior offset.
    EXPECT_EQ(makeFaultPlan(options, 10).closes, (std::vector<int64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST(SimulatorFaults, CorruptionInvertsExactlyItsRange) {
    FaultOptions options;
    options.corruptions = {{12, 14}, {18, 30}};
    const FaultPlan plan = makeFaultPlan(options, 100);
    std::vector<uint8_t> bytes(10, 0x41);  // log offsets 10..19
    // The second argument is the log offset of the buffer's first byte; ranges are end-exclusive
    // and clipped to the buffer, so {12,14} hits indices 2 and 3, {18,30} only 8 and 9, each byte
    // complemented (0x41 to 0xBE).
    applyCorruption(plan, 10, bytes);
    const std::vector<uint8_t> expected{0x41, 0x41, 0xBE, 0xBE, 0x41, 0x41, 0x41, 0x41, 0xBE, 0xBE};
    EXPECT_EQ(bytes, expected);
}

// Drives the delivery state machine with a simulated clock and client: every
// Send goes through whole, a Wait moves the clock on, `reconnectDelay` log
// seconds pass between connections. The result lists, per connection, the
// ranges sent, and the stalls met.
struct Drive {
    // One list of sent ranges per connection; lost holds the gaps between connections, dropped the
    // skipped bytes, and endings the kinds that ended each connection, Finish included.
    std::vector<std::vector<ByteRange>> connections;
    std::vector<ByteRange> lost, dropped;
    std::vector<int64_t> stallsAt;
    std::vector<ActionKind> endings;
};

Drive drive(const std::vector<ReleasePoint>& schedule, const FaultOptions& options, int64_t size,
            ResumeMode resume, double reconnectDelay, double speedUp = 1) {
    const FaultPlan plan = makeFaultPlan(options, size);
    Drive result;
    DeliveryState state;
    double now = 0;
    result.connections.emplace_back();
    // The step bound keeps a state machine that never finishes from hanging the test.
    for (int step = 0; step < 10000; ++step) {
        // A non-positive speedUp passes kNever, so every byte counts as released and no Wait is
        // needed.
        const Action action = nextAction(schedule, plan, state, size, speedUp > 0 ? now : kNever);
        switch (action.kind) {
            case ActionKind::Finish:
                result.endings.push_back(action.kind);
                return result;
            case ActionKind::Send:
                EXPECT_GT(action.end, state.position);
                // Every send goes through whole, so completeAction is told the full length.
                addRange(result.connections.back(), {state.position, action.end});
                completeAction(action, state, action.end - state.position);
                break;
            case ActionKind::Wait:
                // Wait carries an absolute clock time, which must lie ahead of now.
                EXPECT_GT(action.seconds, now);
                now = action.seconds;
                break;
            case ActionKind::Stall:
                result.stallsAt.push_back(state.position);
                completeAction(action, state);
                break;
            case ActionKind::Skip:
                addRange(result.dropped, {state.position, action.end});
                completeAction(action, state);
                break;
            case ActionKind::Close:
            case ActionKind::CloseAfterBytes: {
                result.endings.push_back(action.kind);
                completeAction(action, state);
                // The reconnect delay passes before resumePosition picks where the next connection
                // starts; the bytes skipped are recorded as lost, an empty range for WhereStopped,
                // which addRange ignores.
                now += reconnectDelay;
                const int64_t from = resumePosition(resume, schedule, state.position, size, now);
                addRange(result.lost, {state.position, from});
                state.position = from;
                // Reset here because CloseAfterBytes counts bytes per connection.
                state.connectionBytes = 0;
                result.connections.emplace_back();
                break;
            }
        }
    }
    ADD_FAILURE() << "the delivery did not end";
    return result;
}

using Ranges = std::vector<ByteRange>;

TEST(SimulatorDelivery, FaultsShapeWhatEachConnectionCarries) {
    // 1000 bytes: a 100-byte header, then epochs every 100 bytes, one second apart.
    std::vector<ReleasePoint> schedule{{0, 0}};
    // Point k sits at offset 100 + 100k and is released at k seconds, after the header point {0,
    // 0}.
    for (int k = 0; k < 9; ++k) schedule.push_back({100 + 100 * k, double(k)});
    auto with = [](auto change) {
        FaultOptions o;
        change(o);
        return o;
    };
    using K = ActionKind;
    struct Case {
        const char* name;
        FaultOptions options;
        ResumeMode resume;
        double reconnectDelay;
        std::vector<Ranges> connections;
        Ranges lost, dropped;
        std::vector<K> endings;
    };
    const Case cases[] = {
        {"no faults: one connection, paced by the epochs",
         with([](FaultOptions&) {}),
         ResumeMode::WhereStopped,
         0,
         {{{0, 1000}}},
         {},
         {},
         {K::Finish}},
        {"planned closes, resumed where stopped",
         with([](FaultOptions& o) {
             // With WhereStopped, even a 5 s reconnect loses no bytes.
             o.closeAt = {250, 700};
         }),
         ResumeMode::WhereStopped,
         5,
         {{{0, 250}}, {{250, 700}}, {{700, 1000}}},
         {},
         {},
         {K::Close, K::Close, K::Finish}},
        {"close after a byte count, per connection",
         with([](FaultOptions& o) { o.closeAfterBytes = 400; }),
         ResumeMode::WhereStopped,
         0,
         {{{0, 400}}, {{400, 800}}, {{800, 1000}}},
         {},
         {},
         {K::CloseAfterBytes, K::CloseAfterBytes, K::Finish}},
        {"dropped bytes are skipped and do not count as carried",
         with([](FaultOptions& o) {
             o.drops = {{150, 250}};
             // The first connection carries 0-150 and 250-700, 150 + 450 = 600 bytes; the dropped
             // 100 bytes don't count toward the limit.
             o.closeAfterBytes = 600;
         }),
         ResumeMode::WhereStopped,
         0,
         {{{0, 150}, {250, 700}}, {{700, 1000}}},
         {},
         {{150, 250}},
         {K::CloseAfterBytes, K::Finish}},
        {"resume from now loses the rest of the epoch and those gone by",
         // Closed at 250 during epoch 1 (released at 1 s); 2.5 s later the
         // clock stands at 3.5 s: epochs up to 3 (bytes up to 500) went by.
         with([](FaultOptions& o) { o.closeAt = {250}; }),
         ResumeMode::Now,
         2.5,
         {{{0, 250}}, {{500, 1000}}},
         {{250, 500}},
         {},
         {K::Close, K::Finish}},
        {"resume from now at once loses only the interrupted epoch",
         with([](FaultOptions& o) { o.closeAt = {250}; }),
         ResumeMode::Now,
         0,
         {{{0, 250}}, {{300, 1000}}},
         {{250, 300}},
         {},
         {K::Close, K::Finish}},
        {"a close inside the lost stretch never fires",
         with([](FaultOptions& o) {
             // 400 lies inside the lost stretch 250-500, so the delivery never reaches it.
             o.closeAt = {250, 400};
         }),
         ResumeMode::Now,
         2.5,
         {{{0, 250}}, {{500, 1000}}},
         {{250, 500}},
         {},
         {K::Close, K::Finish}},
        {"resume from now after the log's end loses the rest",
         with([](FaultOptions& o) { o.closeAt = {250}; }),
         ResumeMode::Now,
         60,
         {{{0, 250}}, {}},
         {{250, 1000}},
         {},
         {K::Close, K::Finish}},
    };
    for (const Case& c : cases) {
        const Drive d = drive(schedule, c.options, 1000, c.resume, c.reconnectDelay);
        EXPECT_EQ(d.connections, c.connections) << c.name;
        EXPECT_EQ(d.lost, c.lost) << c.name;
        EXPECT_EQ(d.dropped, c.dropped) << c.name;
        EXPECT_EQ(d.endings, c.endings) << c.name;
    }
}

// Two stalls at the same offset each fire, once each; one schedule point releases the whole log at
// 0 s.
TEST(SimulatorDelivery, StallsFireOnceAndSendsNeverCrossAFault) {
    std::vector<ReleasePoint> schedule{{0, 0}};
    FaultOptions options;
    options.stalls = {{300, 2}, {300, 1}, {600, 1}};
    options.closeAt = {450};
    const Drive d = drive(schedule, options, 200000, ResumeMode::WhereStopped, 0);
    EXPECT_EQ(d.stallsAt, (std::vector<int64_t>{300, 300, 600}));
    // Sends stop at every stall and close, and are never longer than a piece.
    const FaultPlan plan = makeFaultPlan(options, 200000);
    DeliveryState state;
    std::vector<int64_t> sendEnds;
    // A second pass without the clock collects where each send ends, resetting the per-connection
    // count on Close as drive() does.
    for (Action a = nextAction(schedule, plan, state, 200000, kNever); a.kind != ActionKind::Finish;
         a = nextAction(schedule, plan, state, 200000, kNever)) {
        if (a.kind == ActionKind::Send) {
            // No send is longer than kMaxSendBytes, so a 200000-byte log is split into many sends.
            EXPECT_LE(a.end - state.position, kMaxSendBytes);
            sendEnds.push_back(a.end);
            completeAction(a, state, a.end - state.position);
        } else {
            completeAction(a, state);
            if (a.kind == ActionKind::Close) state.connectionBytes = 0;
        }
    }
    // The first sends stop at the stall at 300, the close at 450 and the stall at 600.
    EXPECT_EQ(std::vector<int64_t>(sendEnds.begin(), sendEnds.begin() + 3),
              (std::vector<int64_t>{300, 450, 600}));
    EXPECT_EQ(sendEnds.back(), 200000);
}

TEST(SimulatorReport, ReadsBackWhatItWrites) {
    DeliveryRecord record;
    record.logSize = 5000;
    record.connections = {{0, 1200, 1100, "fault-close"}, {2000, 5000, 3000, "complete"}};
    record.delivered = {{0, 100}, {200, 1200}, {2000, 5000}};
    record.dropped = {{100, 200}};
    record.lost = {{1200, 2000}};
    record.corrupted = {{3000, 3010}};
    record.ending = "complete";
    const std::string text = formatReport(record);
    // In the text, connections are numbered from 1, so the second record is "connection 2".
    EXPECT_NE(text.find("connection 2 2000 5000 3000 complete\n"), std::string::npos) << text;
    DeliveryRecord back;
    ASSERT_TRUE(parseReport(text, back));
    EXPECT_EQ(formatReport(back), text);
    // Dropped and lost ranges are merged in order; corrupted ranges are still counted as
    // delivered.
    EXPECT_EQ(undeliveredRanges(back), (Ranges{{100, 200}, {1200, 2000}}));
    // Malformed texts are rejected.
    EXPECT_FALSE(parseReport("log 10\nsent 0 10\n", back));
    EXPECT_FALSE(parseReport("delivered 0\n", back));
}

}  // namespace
}  // namespace obsforge::simulator
