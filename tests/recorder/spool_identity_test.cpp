// A recording converted period by period from the spool gives the very files a
// conversion of the whole stream with --period gives: the stream fed in pieces
// of random size, each period converted as soon as it is over and released.

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "tests/recorder/recorder_test_support.h"

namespace obsforge::recorder {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

struct IdentityCase {
    const char* name;
    double seconds;
    double interval;
    uint32_t period;
    OutputForm form;
    void (*edit)(Scenario&);
    // Byte ranges a disconnect lost, as fractions of the stream.
    std::vector<std::pair<double, double>> lost;
};

void PrintTo(const IdentityCase& c, std::ostream* out) {
    *out << c.name;
}

void damaged(Scenario& s) {
    s.faults.badChecksumFraction = 0.01;
    s.faults.garbageFraction = 0.03;
    s.faults.strayBracketFraction = 0.01;
    s.faults.badLengthFraction = 0.005;
    s.faults.cutLastFrame = true;
}
void plain(Scenario&) {}
// Slips often enough that most periods start with a loss-of-lock flag, and
// signals and satellites missing for an epoch or two.
void slipping(Scenario& s) {
    s.slipProbability = 0.02;
    s.quality.missingFirstSignals = 40;
    s.quality.signalDropouts = {{kSigGalE5b, 899, 2}, {kSigGpsL2P, 1799, 1}};
}
// One frame dated a week ahead, in the middle of a period.
void misdated(Scenario& s) {
    s.faults.datedAhead = {{1210, 604800}};
}
// Written every 30 s from a 1 Hz stream that stops for 100 s just before the
// first period ends, with L2P lost around the last epoch written before it:
// the flags of the next period's first epoch go back three epochs written,
// further than the stream's last epochs.
void gapBeforeBoundary(Scenario& s) {
    slipping(s);
    s.quality.signalDropouts = {{kSigGpsL2P, 779, 2}};
    s.quality.dropouts = {{799, 100}};
}
void gpsOnlyEvery30(Scenario& s) {
    s.glonass = false;
    s.galileo = false;
}

class SpoolIdentity : public ::testing::TestWithParam<IdentityCase> {};

TEST_P(SpoolIdentity, PeriodFilesMatchTheWholeStreamConversion) {
    const IdentityCase& c = GetParam();
    Scenario scenario = baseScenario(c.seconds, c.interval);
    c.edit(scenario);
    std::vector<uint8_t> stream = generateLog(scenario).bytes;
    stream = withLostRanges(stream, c.lost);

    TempDir dir;
    const std::string batch = dir.make("batch");
    const std::string recorded = dir.make("recorded");
    const BatchRun whole = convertWhole(stream, batch, c.period, c.form);
    ASSERT_EQ(whole.code, kResultConverted) << whole.failure;

    std::mt19937 random(uint32_t(c.seconds) ^ c.period);
    const RecordRun run =
        recordStream(stream, dir.make("spool"), recorded, c.period, c.form, random, 64 << 10);
    EXPECT_EQ(run.failures, std::vector<std::string>{});
    EXPECT_EQ(run.lateFrames, 0u);
    expectSameFiles(batch, recorded);
    EXPECT_GT(whole.files, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, SpoolIdentity,
    ::testing::Values(
        IdentityCase{"Day30sHourly", 86400, 30, kPeriodHour, OutputForm::archive(), plain, {}},
        IdentityCase{
            "ThreeHours1HzHourly", 3 * 3600, 1, kPeriodHour, OutputForm::archive(), plain, {}},
        IdentityCase{
            "SixHours15Minutes", 6 * 3600, 30, kPeriod15Minutes, OutputForm::plain(), plain, {}},
        IdentityCase{"TwoDaysDaily",
                     2 * 86400 - 3600 * 5,
                     30,
                     kPeriodDay,
                     OutputForm::archive(),
                     gpsOnlyEvery30,
                     {}},
        IdentityCase{"DamagedHourly", 5 * 3600, 10, kPeriodHour, OutputForm::plain(), damaged, {}},
        IdentityCase{"HolesHourly",
                     6 * 3600,
                     30,
                     kPeriodHour,
                     OutputForm::archive(),
                     plain,
                     {{0.30, 0.36}, {0.5, 0.5004}, {0.66, 0.80}}},
        IdentityCase{"SlipsAcrossPeriods1Hz15Minutes",
                     2700,
                     1,
                     kPeriod15Minutes,
                     OutputForm::plain(),
                     slipping,
                     {}},
        IdentityCase{"GapBeforePeriod1HzEvery30s",
                     2700,
                     1,
                     kPeriod15Minutes,
                     OutputForm::every(30),
                     gapBeforeBoundary,
                     {}},
        IdentityCase{
            "MisdatedFrame15Minutes", 2700, 5, kPeriod15Minutes, OutputForm::plain(), misdated, {}},
        IdentityCase{"HolesAndDamage15Minutes",
                     3 * 3600,
                     5,
                     kPeriod15Minutes,
                     OutputForm::plain(),
                     damaged,
                     {{0.2, 0.27}, {0.61, 0.6101}}}),
    [](const ::testing::TestParamInfo<IdentityCase>& info) { return info.param.name; });

// The spool's files are the stream: chunk after chunk, with the very late
// frames apart, every byte once, wherever the pieces were cut and whatever
// damage the stream holds.
TEST(SpoolChunks, HoldEveryByteOnceAndCutAtTheFirstFrameOfAPeriod) {
    Scenario scenario = baseScenario(3 * 3600, 15);
    damaged(scenario);
    const std::vector<uint8_t> stream = generateLog(scenario).bytes;
    for (const size_t largest : {size_t(1) << 4, size_t(1) << 16}) {
        TempDir dir;
        std::string error;
        auto spool = StreamSpool::open(dir.path(), kPeriodHour, error);
        ASSERT_TRUE(spool) << error;
        std::mt19937 random(7);
        size_t at = 0;
        while (at < stream.size()) {
            const size_t piece = std::min(stream.size() - at, size_t(random() % largest) + 1);
            spool->append({stream.data() + at, piece});
            at += piece;
        }
        spool->endOfStream();
        ASSERT_TRUE(spool->sync("", error)) << error;
        const std::vector<HeldPeriod> held = spool->heldPeriods();
        ASSERT_EQ(held.size(), 3u);
        std::string joined;
        for (const HeldPeriod& period : held) {
            const PeriodInput input = spool->inputOf(period.start);
            const std::string chunk = test::readFileBytes(input.paths.back());
            if (&period != &held.front()) {
                // A later chunk starts with its period's first measurement frame.
                ASSERT_EQ(chunk.rfind("[MEAS1B]", 0), 0u);
                ASSERT_EQ(input.paths.size(), 2u);
            }
            joined += chunk;
        }
        EXPECT_TRUE(joined == std::string(stream.begin(), stream.end()))
            << "pieces up to " << largest;
        EXPECT_EQ(spool->counts().bytesReceived, stream.size());
    }
}

}  // namespace
}  // namespace obsforge::recorder

namespace obsforge::recorder {
namespace {

// Another receiver taking over the stream starts a recording of its own, as
// joined logs of two receivers do: its periods' files are those of its own
// log, with nothing of the receiver before it (position, almanacs, ephemerides).
TEST(SpoolReceiverChange, LaterPeriodsAreTheNewReceiversOwnFiles) {
    Scenario first = baseScenario(2 * 3600, 30);
    Scenario second = baseScenario(2 * 3600, 30);
    second.startTowSeconds = kMidnight + 2 * 3600;
    second.productInfo = "OFSIM-GNSS,SN0099,OBSFORGE";
    second.latitudeDeg = 46.0;
    second.seed = 9;
    const std::vector<uint8_t> before = generateLog(first).bytes;
    const std::vector<uint8_t> after = generateLog(second).bytes;
    std::vector<uint8_t> stream = before;
    stream.insert(stream.end(), after.begin(), after.end());

    TempDir dir;
    const std::string batch = dir.make("batch");
    ASSERT_EQ(convertWhole(before, batch, kPeriodHour, OutputForm::plain()).code, kResultConverted);
    ASSERT_EQ(convertWhole(after, batch, kPeriodHour, OutputForm::plain()).code, kResultConverted);
    std::mt19937 random(2);
    const std::string recorded = dir.make("recorded");
    const RecordRun run = recordStream(stream, dir.make("spool"), recorded, kPeriodHour,
                                       OutputForm::plain(), random, 20000);
    EXPECT_EQ(run.failures, std::vector<std::string>{});
    EXPECT_EQ(run.periodsConverted, 4);
    expectSameFiles(batch, recorded);
}

}  // namespace
}  // namespace obsforge::recorder

namespace obsforge::recorder {
namespace {

// A new leap second count fails the conversion of a stream that holds both
// counts; a recording loses only the period in which the count changes.
TEST(SpoolLeapSecondChange, CostsOnlyThePeriodInWhichItChanges) {
    Scenario before = baseScenario(2 * 3600, 30);
    Scenario after = baseScenario(2 * 3600, 30);
    after.startTowSeconds = kMidnight + 2 * 3600;
    after.leapSeconds = 19;
    std::vector<uint8_t> stream = generateLog(before).bytes;
    const std::vector<uint8_t> rest = generateLog(after).bytes;
    stream.insert(stream.end(), rest.begin(), rest.end());

    TempDir dir;
    EXPECT_EQ(convertWhole(stream, dir.make("batch"), kPeriodHour, OutputForm::plain()).code,
              kResultNoUniqueLeapSecond);
    std::mt19937 random(4);
    const std::string recorded = dir.make("recorded");
    const RecordRun run = recordStream(stream, dir.make("spool"), recorded, kPeriodHour,
                                       OutputForm::plain(), random, 20000);
    EXPECT_EQ(run.periodsConverted, 4);
    ASSERT_EQ(run.failures.size(), 1u);
    EXPECT_NE(run.failures[0].find("01:00"), std::string::npos) << run.failures[0];
    for (const char* hour : {"0000", "0200", "0300"}) {
        EXPECT_TRUE(
            std::filesystem::exists(recorded + "ABCD12USA_R_2022069" + hour + "_01H_30S_MO.rnx"))
            << hour;
    }
}

}  // namespace
}  // namespace obsforge::recorder
