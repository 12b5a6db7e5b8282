/*
 * Runs the conversion engine end to end on logs made by the log generator. Each test builds
 * settings with settingsFor, runs runConversion or runConversionJob, and then reads back what a
 * RecordingProgressChannel heard, along with the engine's state and summary. All tests write into
 * one temporary output directory, created on first use and removed when the test program ends, and
 * overwrite is set so that repeated names don't fail. Besides result codes and progress, the tests
 * cover leap-second precedence, cancelling, observers, header fields from the scan pass, the
 * geodesy helpers, run-wide file naming and write failures under a file-size limit.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>

#include "engine/conversion_engine.h"
#include "engine/engine_state.h"
#include "engine/geodesy.h"
#include "engine/run_names.h"
#include "tools/log_generator.h"

namespace obsforge {
namespace {

// Sets only the duration; every other scenario field keeps its default, so a test changes just the
// fields its case is about.
Scenario shortScenario(int seconds = 60) {
    Scenario scenario;
    scenario.durationSeconds = seconds;
    return scenario;
}

// Keeps only the encoded bytes; tests that also need the generator's summary call generateLog
// themselves.
std::vector<uint8_t> makeLog(const Scenario& scenario) {
    return generateLog(scenario).bytes;
}

// Takes the first log by value and appends the second, so two generated logs become one input,
// read in that order.
std::vector<uint8_t> concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A directory for one test's output, removed with the process's other temporaries.
const std::string& outputDirectory() {
    // Runs once per process, on the first call. mkdtemp replaces the six X characters in place
    // with a unique name, and if it fails the tests use /tmp itself. The trailing slash lets
    // callers append file names directly, as the expected paths below do.
    static const std::string directory = [] {
        char pattern[] = "/tmp/obsforge-engine-test-XXXXXX";
        const char* made = mkdtemp(pattern);
        return std::string(made ? made : "/tmp") + "/";
    }();
    return directory;
}

// gtest calls TearDown after the last test, so every test's files stay until then and the whole
// directory goes at once.
struct RemoveOutputDirectory : ::testing::Environment {
    void TearDown() override { std::filesystem::remove_all(outputDirectory()); }
};
// Registered during static initialization, before the tests run; gtest takes ownership of the
// environment, and the pointer is kept only so the call has somewhere to run.
const auto* const kCleanup = ::testing::AddGlobalTestEnvironment(new RemoveOutputDirectory);

// Feeds the log from memory under the name TEST.dat, with input and output in the shared directory
// and reference week 2300; tests override only the fields their case varies. Passing a null
// channel gives settings with no progress window.
ConversionSettings settingsFor(std::vector<uint8_t> log, ProgressChannel* channel) {
    ConversionSettings settings;
    settings.inputFile = LogInput::fromBytes(std::move(log));
    settings.inputFileName = "TEST.dat";
    settings.inputDirectory = outputDirectory();
    settings.outputDirectory = outputDirectory();
    settings.progressWindow = channel;
    settings.referenceWeek = 2300;
    settings.overwrite = true;  // every test writes into the same directory
    return settings;
}

// Collects the text of each recorded event of one message kind, in the order sent, so a test can
// compare a whole sequence of labels or stage names at once.
std::vector<std::string> texts(const RecordingProgressChannel& channel, int message) {
    std::vector<std::string> result;
    for (const ProgressEvent& event : channel.events(message)) result.push_back(event.text);
    return result;
}

TEST(ConversionJob, ResultCodesAndTheirTexts) {
    Scenario noMeasurements = shortScenario();
    noMeasurements.faults.noMeasurements = true;
    Scenario noLeap = shortScenario();
    noLeap.faults.noLeapSeconds = true;

    const std::string noLeapBox =
        "No Leap Second Found - Please enter a value for Leap Second and Try Again.";
    const std::string noLeapLabel =
        "Unique Leap Second Not Found - No valid files can be generated.";
    const std::string noObsLabel =
        "No observations Found in (TEST.dat) - No valid files can be generated.";
    // Each case sets the user's leap-second value, whether the log is searched for one, and
    // whether an end time before the log is given. It then names the expected result code and the
    // exact labels and message boxes; an empty vector means nothing of that kind may be sent.
    struct Case {
        const char* name;
        Scenario scenario;
        int userLeap;
        bool search;
        bool endBeforeFirst;
        int code;
        std::vector<std::string> labels;
        std::vector<std::string> boxes;
    } cases[] = {
        {"converted", shortScenario(), 0, true, false, kResultConverted, {}, {}},
        {"no measurements",
         noMeasurements,
         0,
         true,
         false,
         kResultNoObservations,
         {noObsLabel},
         {}},
        {"no leap seconds anywhere",
         noLeap,
         0,
         true,
         false,
         kResultNoUniqueLeapSecond,
         {noLeapLabel},
         {noLeapBox}},
        {"user leap seconds", noLeap, 18, true, false, kResultConverted, {}, {}},
        {"search off without a user value",
         shortScenario(),
         0,
         false,
         false,
         kResultNoUniqueLeapSecond,
         {noLeapLabel},
         {noLeapBox}},
        {"user value out of range",
         noLeap,
         256,
         true,
         false,
         kResultNoUniqueLeapSecond,
         {noLeapLabel},
         {noLeapBox}},
        {"end time before the first epoch",
         shortScenario(),
         0,
         true,
         true,
         kResultWindowOutsideLog,
         {"The time window holds no epoch of (TEST.dat) - No valid files can be generated."},
         {}},
    };
    // A fresh channel and engine for each case keep one case's events and state out of the next.
    for (Case& c : cases) {
        RecordingProgressChannel channel;
        ConversionEngine engine;
        ConversionSettings settings = settingsFor(makeLog(c.scenario), &channel);
        // A user value of 0 stands for none given. The value 256 is expected to be refused like no
        // value, giving the same result and texts as a log without leap seconds.
        settings.leapSeconds = c.userLeap;
        settings.searchLeapSecond = c.search;
        if (c.endBeforeFirst) {
            settings.endTimeGiven = true;
            // Ten seconds before the scenario's first epoch, so no epoch of the log lies inside
            // the window.
            settings.endTime = packGpsTime(c.scenario.startWeek, c.scenario.startTowSeconds - 10);
        }
        EXPECT_EQ(runConversionJob(engine, settings), c.code) << c.name;
        EXPECT_EQ(texts(channel, kProgressLabelMessage), c.labels) << c.name;
        EXPECT_EQ(channel.messageBoxes(), c.boxes) << c.name;
        // Whatever the outcome, exactly one job result must be sent, and it must carry the same
        // code that was returned.
        ASSERT_EQ(channel.events(kJobResultMessage).size(), 1u) << c.name;
        EXPECT_EQ(channel.events(kJobResultMessage)[0].value, c.code) << c.name;
        EXPECT_FALSE(engine.state().job.inputFile) << c.name << ": the input must be closed";
    }
}

// Each call lacks one required piece: the settings themselves, the progress window, or the input.
// All three must return kResultMissingInput before anything reaches the channel.
TEST(ConversionJob, MissingSettingsWindowOrInput) {
    ConversionEngine engine;
    EXPECT_EQ(engine.runConversion(nullptr), kResultMissingInput);
    RecordingProgressChannel channel;
    ConversionSettings noWindow = settingsFor(makeLog(shortScenario(5)), nullptr);
    EXPECT_EQ(engine.runConversion(&noWindow), kResultMissingInput);
    ConversionSettings noInput = settingsFor({}, &channel);
    // reset leaves the settings with no input object at all, which differs from the empty log
    // passed to settingsFor.
    noInput.inputFile.reset();
    EXPECT_EQ(engine.runConversion(&noInput), kResultMissingInput);
    EXPECT_TRUE(channel.entries().empty());
}

TEST(ConversionJob, LeapSecondPrecedence) {
    // Different seeds and start times of 1000 and 2000 seconds give two distinct 30 s logs that
    // follow each other once concatenated.
    auto logWithLeap = [](int leap, uint64_t seed, double startTow) {
        Scenario scenario = shortScenario(30);
        scenario.leapSeconds = leap;
        scenario.seed = seed;
        scenario.startTowSeconds = startTow;
        return makeLog(scenario);
    };
    // In the second case, 16 (the user's value) is reported as settled, while the headers are
    // expected to use 17, the first log's count. Without a user value, differing counts fail and
    // send no leap message.
    struct Case {
        const char* name;
        std::vector<uint8_t> log;
        int userLeap;
        int code;
        std::vector<std::string> leapMessages;  // settled count, then the one the headers use
        int searchState;
    } cases[] = {
        {"unique count beats the user",
         concat(logWithLeap(18, 1, 1000), logWithLeap(18, 2, 2000)),
         17,
         kResultConverted,
         {"18", "18"},
         kLeapAllEqual},
        {"differing counts take the user's value",
         concat(logWithLeap(17, 1, 1000), logWithLeap(18, 2, 2000)),
         16,
         kResultConverted,
         {"16", "17"},
         kLeapDiffering},
        {"differing counts without a user value",
         concat(logWithLeap(17, 1, 1000), logWithLeap(18, 2, 2000)),
         0,
         kResultNoUniqueLeapSecond,
         {},
         kLeapDiffering},
    };
    for (Case& c : cases) {
        RecordingProgressChannel channel;
        ConversionEngine engine;
        ConversionSettings settings = settingsFor(c.log, &channel);
        settings.leapSeconds = c.userLeap;
        EXPECT_EQ(engine.runConversion(&settings), c.code) << c.name;
        EXPECT_EQ(texts(channel, kLeapSecondsMessage), c.leapMessages) << c.name;
        EXPECT_EQ(engine.state().job.leapSearchState, c.searchState) << c.name;
    }
}

// The engine must pass over the two frames put in front of the log: the first epoch it reports has
// to be the generated log's own start.
TEST(ConversionJob, FirstEpochSkipsDamagedFirstMessages) {
    Scenario scenario = shortScenario(20);
    GeneratedLog generated = generateLog(scenario);
    // A measurement frame with a broken checksum and one of an unknown format go first.
    MeasurementMessage early;
    early.header = MessageHeader{uint16_t(scenario.startWeek), 1000, 1, 0};
    std::vector<uint8_t> broken = encodeMeasurement(early);
    // Inverting every bit of one byte keeps the frame's length while its content no longer
    // matches.
    broken[12] ^= 0xFF;
    MeasurementMessage unknownFormat;
    unknownFormat.header = MessageHeader{uint16_t(scenario.startWeek), 2000, 5, 0};
    std::vector<uint8_t> log =
        concat(concat(broken, encodeMeasurement(unknownFormat)), generated.bytes);

    RecordingProgressChannel channel;
    ConversionEngine engine;
    ConversionSettings settings = settingsFor(log, &channel);
    EXPECT_EQ(engine.runConversion(&settings), kResultConverted);
    const auto& state = engine.state();
    EXPECT_EQ(state.job.firstWeek, scenario.startWeek);
    EXPECT_EQ(state.job.firstTow, scenario.startTowSeconds);
}

TEST(ConversionJob, ProgressIsOrderedAndEndsWithOneResult) {
    // A whole log names the ephemeris and measurement stages of its output
    // pass; files per period write both kinds of record in one stage.
    for (const uint32_t period : {0u, uint32_t(kPeriodHour)}) {
        SCOPED_TRACE(period);
        RecordingProgressChannel channel;
        ConversionEngine engine;
        ConversionSettings settings = settingsFor(makeLog(shortScenario(600)), &channel);
        settings.periodSeconds = period;
        ASSERT_EQ(runConversionJob(engine, settings), kResultConverted);

        // A period of 0 means one file for the whole log; kPeriodHour switches to the two-stage
        // output form expected here.
        EXPECT_EQ(texts(channel, kProgressTypeMessage),
                  period == 0 ? (std::vector<std::string>{"Leap Second", "1/3 Vela header",
                                                          "2/3 Ephemeris", "3/3 Measurement"})
                              : (std::vector<std::string>{"Leap Second", "1/3 Vela header",
                                                          "2/2 Records"}));

        // Within each stage the percents grow strictly, one message per percent at most.
        int last = 0;
        int percents = 0;
        // last restarts at zero whenever a new stage is named and whenever a percent of 0 is sent,
        // so each stage may climb again from 1 to 100. Only positive percents are counted.
        for (const auto& entry : channel.entries()) {
            if (entry.event.message == kProgressTypeMessage) last = 0;
            if (entry.event.message != kProgressMessage) continue;
            const int value = entry.event.value;
            EXPECT_LE(value, 100);
            if (value == 0) {
                last = 0;
                continue;
            }
            EXPECT_GT(value, last);
            last = value;
            ++percents;
        }
        // Across all stages of a 600 s log, more than 50 positive percents show that progress
        // comes in fine steps and not just at stage ends.
        EXPECT_GT(percents, 50);
        const auto results = channel.events(kJobResultMessage);
        ASSERT_EQ(results.size(), 1u);
        // The job result must also be the very last event, so nothing is reported after it.
        EXPECT_EQ(channel.entries().back().event.message, kJobResultMessage);
    }
}

// Counts what an observer hears, and whether an ephemeris came after an epoch.
class RecordingObserver : public ConversionObserver {
  public:
    RecordingObserver(bool epochs, bool navigation) : epochs_(epochs), navigation_(navigation) {}
    bool wantsEpochs() const override { return epochs_; }
    bool wantsNavigation() const override { return navigation_; }
    // startedFirst is true only if outputStarted arrived before any ephemeris, navigation record
    // or epoch; the starts count catches a second start.
    void outputStarted(const OutputContext&) override {
        ++starts;
        startedFirst = ephemerides + navigationRecords + epochs == 0;
    }
    // Counts ephemerides heard after at least one epoch was written; the test expects zero here.
    void ephemeris(const CVelaEPHEM1B&) override {
        ++ephemerides;
        if (epochs > 0) ++ephemeridesAfterEpochs;
    }
    void navigationRecord(const NavRecordFields&) override { ++navigationRecords; }
    void epochWritten(const EpochListing&, const ObsEpoch&) override { ++epochs; }

    int starts = 0;
    bool startedFirst = false;
    long ephemerides = 0, ephemeridesAfterEpochs = 0, navigationRecords = 0, epochs = 0;

  private:
    // What the observer answers when asked whether it wants epochs and navigation records.
    bool epochs_, navigation_;
};

// An observer of a whole log hears every ephemeris before the first epoch (the
// quality check predicts the epochs' satellites from them), although the log
// carries ephemerides throughout; it hears only the records it asks for unless
// a file holds the others, and the same records the files get.
TEST(OutputPass, AnObserverHearsTheRecordsItAsksFor) {
    // Three hours of 30 s epochs, with an ephemeris repeated every 600 s, so the log carries
    // ephemerides long after its first epoch.
    Scenario scenario = shortScenario(3 * 3600);
    scenario.intervalSeconds = 30;
    scenario.ephemerisRepeatSeconds = 600;
    const std::vector<uint8_t> log = makeLog(scenario);

    RecordingProgressChannel channel;
    ConversionEngine reference;
    // A plain conversion without an observer gives the reference counts of epochs and ephemerides
    // that the files hold.
    ConversionSettings plain = settingsFor(log, &channel);
    ASSERT_EQ(reference.runConversion(&plain), kResultConverted);
    const ConversionSummary& files = reference.summary();
    const long navigationRecords =
        files.gps.ephemerides + files.glonass.ephemerides + files.galileo.ephemerides;
    ASSERT_GT(navigationRecords, 0);

    struct Case {
        bool epochs, navigation, writeFiles;
    };
    // The cases cover both kinds wanted, only epochs, and only navigation, each with or without
    // files. Writing files makes the observer hear both kinds whatever it asked for.
    for (const Case c : {Case{true, true, false}, Case{true, true, true}, Case{true, false, false},
                         Case{false, true, false}, Case{true, false, true}}) {
        SCOPED_TRACE(::testing::Message() << "epochs " << c.epochs << ", navigation "
                                          << c.navigation << ", files " << c.writeFiles);
        RecordingObserver observer(c.epochs, c.navigation);
        ConversionEngine engine;
        ConversionSettings settings = settingsFor(log, &channel);
        settings.writeRinex2 = settings.writeRinex3 = c.writeFiles;
        settings.observer = &observer;
        ASSERT_EQ(engine.runConversion(&settings), kResultConverted);
        EXPECT_EQ(observer.starts, 1);
        EXPECT_TRUE(observer.startedFirst);
        const bool epochs = c.epochs || c.writeFiles;
        const bool navigation = c.navigation || c.writeFiles;
        EXPECT_EQ(observer.epochs, epochs ? files.epochs : 0);
        EXPECT_EQ(observer.navigationRecords, navigation ? navigationRecords : 0);
        EXPECT_EQ(observer.ephemerides > 0, navigation);
        EXPECT_EQ(observer.ephemeridesAfterEpochs, 0);
        if (c.writeFiles) {
            EXPECT_EQ(engine.summary().gps.ephemerides, files.gps.ephemerides);
        }
    }
}

// Asks for a cancel from inside the progress display, as a dialog would: after
// a number of percents of a stage, or (0) as the stage begins.
class CancellingChannel : public RecordingProgressChannel {
  public:
    CancellingChannel(ConversionEngine& engine, std::string stage, int afterPercents)
        : engine_(engine), stage_(std::move(stage)), afterPercents_(afterPercents) {}
    // Records first, then may cancel, so the triggering event stays in the record. A stage name
    // decides whether later percents count. With afterPercents 1, the stage's first positive
    // percent triggers the cancel. With 0, the cancel comes as the stage is named; the count then
    // goes negative and never reaches zero again, so there is no second request.
    void send(const ProgressEvent& event) override {
        RecordingProgressChannel::send(event);
        if (event.message == kProgressTypeMessage) {
            inStage_ = event.text == stage_;
            if (inStage_ && afterPercents_ == 0) engine_.requestCancel();
        }
        if (inStage_ && event.message == kProgressMessage && event.value > 0 &&
            --afterPercents_ == 0) {
            engine_.requestCancel();
        }
    }

  private:
    ConversionEngine& engine_;
    std::string stage_;
    bool inStage_ = false;
    int afterPercents_;
};

TEST(ConversionJob, CancelEndsTheJobAtOnce) {
    // The ephemeris stage lasts until the first measurement, a short stretch
    // of the log's start: the cancel comes as it begins.
    for (const auto& [stage, afterPercents] :
         std::vector<std::pair<std::string, int>>{{"Leap Second", 1},
                                                  {"1/3 Vela header", 1},
                                                  {"2/3 Ephemeris", 0},
                                                  {"3/3 Measurement", 1}}) {
        // The channel holds a reference to this engine and calls requestCancel on it from inside
        // send, while runConversionJob is still running.
        ConversionEngine engine;
        CancellingChannel channel(engine, stage, afterPercents);
        ConversionSettings settings = settingsFor(makeLog(shortScenario(300)), &channel);
        EXPECT_EQ(runConversionJob(engine, settings), kResultCancelled) << stage;
        auto results = channel.events(kJobResultMessage);
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].value, kResultCancelled);
        // The input must be closed after a cancel as well.
        EXPECT_FALSE(engine.state().job.inputFile);
        // Nothing of the conversion ran after the poll: no later stage started.
        EXPECT_EQ(texts(channel, kProgressTypeMessage).back(), stage);
        // The next file converts normally on the same engine.
        RecordingProgressChannel next;
        ConversionSettings again = settingsFor(makeLog(shortScenario(30)), &next);
        EXPECT_EQ(engine.runConversion(&again), kResultConverted) << stage;
    }
}

// Turns the generator's list into a set, so order and repeats don't matter when compared with the
// header's sets.
std::set<int> asSet(const std::vector<int>& values) {
    return {values.begin(), values.end()};
}

// Expands each group number g into the four codes 4g to 4g+3; for example, groups({0, 5, 6}) gives
// 0–3, 20–23 and 24–27.
std::set<int> groups(std::initializer_list<int> list) {
    std::set<int> codes;
    for (int group : list) {
        for (int q = 0; q < 4; ++q) codes.insert(4 * group + q);
    }
    return codes;
}

// The header fields of a one-hour log must match what the generator says it wrote: satellites
// observed and with ephemeris, observation kinds, interval, leap seconds, first and last epoch,
// epoch count and position.
TEST(ScanPass, OneHourLogMatchesTheGeneratorSummary) {
    Scenario scenario;
    scenario.durationSeconds = 3600;
    GeneratedLog generated = generateLog(scenario);
    const LogSummary& summary = generated.summary;
    RecordingProgressChannel channel;
    ConversionEngine engine;
    ConversionSettings settings = settingsFor(generated.bytes, &channel);
    ASSERT_EQ(engine.runConversion(&settings), kResultConverted);
    const HeaderFields& h = engine.state().header;

    EXPECT_EQ(h.obsSats[kGpsIndex], asSet(summary.gps.satellites));
    EXPECT_EQ(h.obsSats[kGlonassIndex], asSet(summary.glonass.satellites));
    EXPECT_EQ(h.obsSats[kGalileoIndex], asSet(summary.galileo.satellites));
    EXPECT_EQ(h.ephSats[kGpsIndex], asSet(summary.gps.satellitesWithEphemeris));
    EXPECT_EQ(h.ephSats[kGlonassIndex], asSet(summary.glonass.satellitesWithEphemeris));
    EXPECT_EQ(h.ephSats[kGalileoIndex], asSet(summary.galileo.satellitesWithEphemeris));
    // L1 C/A, L2 P(Y), L2C; G1 and G2 C/A; E1 B+C, E5a I+Q, E5b I+Q.
    EXPECT_EQ(h.obsKinds[kGpsIndex], groups({0, 5, 6}));
    EXPECT_EQ(h.obsKinds[kGlonassIndex], groups({0, 2}));
    EXPECT_EQ(h.obsKinds[kGalileoIndex], groups({1, 2, 4}));
    EXPECT_EQ(h.interval, summary.interval);
    EXPECT_EQ(h.leapSeconds, summary.leapSeconds);
    EXPECT_TRUE(h.ionParamsValid);

    CalendarTime first, last;
    // Reference week 2300 is the same one settingsFor gives the engine, so both conversions to
    // calendar time resolve the week alike.
    ASSERT_TRUE(gpsToCalendar(summary.startWeek, summary.startTow, &first, 2300));
    ASSERT_TRUE(gpsToCalendar(summary.endWeek, summary.endTow, &last, 2300));
    EXPECT_EQ(
        std::tie(h.firstEpoch.year, h.firstEpoch.dayOfYear, h.firstEpoch.hour, h.firstEpoch.minute),
        std::tie(first.year, first.dayOfYear, first.hour, first.minute));
    EXPECT_EQ(h.firstEpoch.second, first.second);
    EXPECT_EQ(
        std::tie(h.lastEpoch.year, h.lastEpoch.dayOfYear, h.lastEpoch.hour, h.lastEpoch.minute),
        std::tie(last.year, last.dayOfYear, last.hour, last.minute));
    EXPECT_EQ(h.lastEpoch.second, last.second);
    EXPECT_EQ(engine.state().job.scanEpochs, summary.epochs);

    // The log's position reaches the header.
    const auto& record = engine.state().rinex3Header;
    EXPECT_TRUE(record.positionValid);
    // A tolerance of one centimetre on each ECEF coordinate.
    EXPECT_NEAR(record.approxX, summary.x, 0.01);
    EXPECT_NEAR(record.approxY, summary.y, 0.01);
    EXPECT_NEAR(record.approxZ, summary.z, 0.01);
}

TEST(ScanPass, UserMarkerPositionWinsAndKeepsItsHemisphere) {
    RecordingProgressChannel channel;
    ConversionEngine engine;
    ConversionSettings settings = settingsFor(makeLog(shortScenario(20)), &channel);
    settings.useMarkerPosition = true;
    settings.markerLatitude = packDms(true, 0, 30, 0);  // -0 degrees 30 minutes
    settings.markerLongitude = packDms(false, 8, 32, 30.12);
    settings.markerHeight = 400;
    ASSERT_EQ(engine.runConversion(&settings), kResultConverted);
    const HeaderFields& h = engine.state().header;
    // A latitude of 0 degrees 30 minutes with its sign flag set must come out as −0.5 degrees, so
    // the sign is carried beside the degrees, which are zero here.
    EXPECT_DOUBLE_EQ(h.markerLatRad, -0.5 * kDegreesToRadians);
    EXPECT_NEAR(h.markerLonRad, (8 + 32 / 60.0 + 30.12 / 3600) * kDegreesToRadians, 1e-15);
    const auto& record = engine.state().rinex3Header;
    EXPECT_TRUE(record.positionValid);
    // The user's position is what reaches the RINEX 3 record, and positionFound is expected to
    // stay false.
    EXPECT_EQ(record.approxX, h.markerX);
    EXPECT_LT(record.approxZ, 0);  // southern hemisphere
    EXPECT_FALSE(h.positionFound);
}

TEST(Geodesy, PackedAnglesAndEcef) {
    struct Case {
        double packed;
        double degrees;
    } cases[] = {
        {-3000, -0.5}, {3000, 0.5}, {453000, 45.5}, {-1200000.5, -(120 + 0.5 / 3600)}, {0, 0}};
    for (const Case& c : cases)
        EXPECT_NEAR(dmsToRadians(c.packed), c.degrees * kDegreesToRadians, 1e-15) << c.packed;
    // On the equator at zero height, x equals the WGS 84 semi-major axis; at the pole, z matches
    // the semi-minor axis to within a millimetre.
    EcefPosition equator = geodeticToEcef(0, 0, 0);
    EXPECT_DOUBLE_EQ(equator.x, 6378137.0);
    EXPECT_DOUBLE_EQ(equator.z, 0);
    EcefPosition pole = geodeticToEcef(kPiValue / 2, 0, 0);
    EXPECT_NEAR(pole.z, 6356752.314, 0.001);
}

}  // namespace
}  // namespace obsforge

namespace obsforge {
namespace {

TEST(ScanPass, GlonassChannelsFollowTheSlotEachAlmanacRecordNames) {
    // An almanac whose records list the slots in reverse order comes first.
    GlonassAlmanacMessage almanac;
    almanac.header = MessageHeader{2200, 1000, 0, 0};
    // Position p holds slot 24 − p, so the first record names slot 24. Odd slots get −(slot mod 8)
    // and even ones slot mod 7; for example, slot 3 gets −3 and slot 14 gets 0. The check below
    // indexes by slot, so channels read by record position would not match.
    for (int position = 0; position < 24; ++position) {
        const int slot = 24 - position;
        almanac.slots[size_t(position)] = {slot, slot % 2 ? -(slot % 8) : slot % 7};
    }
    Scenario scenario = shortScenario(20);
    scenario.writeAlmanacs = false;  // no other GLONASS almanac
    std::vector<uint8_t> log = encodeGlonassAlmanac(almanac);
    const std::vector<uint8_t> rest = makeLog(scenario);
    log.insert(log.end(), rest.begin(), rest.end());

    RecordingProgressChannel channel;
    ConversionEngine engine;
    ConversionSettings settings = settingsFor(log, &channel);
    settings.leapSeconds = 18;
    ASSERT_EQ(engine.runConversion(&settings), kResultConverted);
    const HeaderFields& h = engine.state().header;
    for (int slot = 1; slot <= 24; ++slot) {
        EXPECT_EQ(h.gloFreqChannel[size_t(slot - 1)], slot % 2 ? -(slot % 8) : slot % 7)
            << "slot " << slot;
    }
}

TEST(OutputStage, LogsOfOneDayInOneRunKeepTheirOwnShortNames) {
    RunNameRegistry names;
    std::vector<std::vector<std::string>> written;
    for (int index = 0; index < 3; ++index) {
        Scenario scenario = shortScenario(20);
        // 345600 s is the start of the week's fifth day, so the three 20 s logs start at 00:00,
        // 01:00 and 02:00 of one day.
        scenario.startTowSeconds = 345600 + 3600 * index;  // hourly logs of one day
        RecordingProgressChannel channel;
        ConversionEngine engine;
        ConversionSettings settings = settingsFor(makeLog(scenario), &channel);
        settings.inputFileName = "HOUR" + std::to_string(index) + ".dat";
        settings.writeRinex2 = true;
        settings.writeRinex3 = false;
        // One registry shared by all three runs lets each later log see the short names already
        // taken.
        settings.runNames = &names;
        settings.runIndex = index;
        ASSERT_EQ(engine.runConversion(&settings), kResultConverted);
        written.push_back(engine.summary().filesWritten);
        // The first log gets no note and takes session character 0. Each later log gets one note,
        // and the names below show the session characters a and then b.
        EXPECT_EQ(engine.summary().notes.size(), index == 0 ? 0u : 1u);
    }
    const std::string dir = outputDirectory();
    EXPECT_EQ(written[0].front(), dir + "hour0690.22o");
    EXPECT_EQ(written[1].front(), dir + "hour069a.22o");
    EXPECT_EQ(written[2].front(), dir + "hour069b.22o");
    // The third log's last file is its GLONASS navigation file under the same base name.
    EXPECT_EQ(written[2].back(), dir + "hour069b.22g");
}

// A long-lived process (a Dask worker, a Python session, the dialog) converts
// log after log: a temporary file that another writer left after this
// process's first conversion (a worker that died on a task retried here) is
// still removed by the next one.
TEST(OutputStage, ALaterConversionOfTheProcessRemovesWhatADeadWriterLeftMeanwhile) {
    auto convertOnce = [](const std::string& site) {
        RecordingProgressChannel channel;
        ConversionEngine engine;
        ConversionSettings settings = settingsFor(makeLog(shortScenario(20)), &channel);
        settings.inputFileName = site + ".dat";
        settings.writeRinex3 = false;
        EXPECT_EQ(engine.runConversion(&settings), kResultConverted);
        return engine.summary().notes;
    };
    convertOnce("FRST");
    // A hidden name built on SCND's short file name, with a random part and a .part suffix. It is
    // created after FRST's conversion, so only the later conversion can find it.
    const std::string stale = outputDirectory() + ".scnd0690.22o.k3x9qa.part";
    { std::ofstream(stale) << "a dead writer's half file\n"; }
    const std::vector<std::string> notes = convertOnce("SCND");
    EXPECT_FALSE(std::filesystem::exists(stale));
    ASSERT_FALSE(notes.empty());
    // The second conversion's first note must report the removal.
    EXPECT_NE(notes.front().find("Removed 1 temporary file"), std::string::npos) << notes.front();
}

TEST(OutputStage, ShortNamesTakeTheSiteGivenElseTheLogName) {
    const struct {
        const char* logName;
        const char* userSite;
        const char* shortSite;
    } cases[] = {
        {"L.dat", "", "l000"},
        {"L.dat", "L3HR", "l3hr"},
        {"Zürich.dat", "", "zric"},
        {"øø.dat", "", ""},
        {"øø.dat", "ABCD", "abcd"},
        {"site.dat", "AB", "ab00"},  // the dialog's site edit may hold fewer
        {"site.dat", "--", "site"},  // nothing of it can name a file
    };
    // Per these cases: the site is lowercased and padded with 0 to four characters; characters
    // that cannot name a file are dropped (Zürich gives zric); a user site with nothing usable
    // falls back to the log name; and a log name with nothing usable gives an empty site.
    for (const auto& c : cases) {
        EXPECT_EQ(shortNameSite(c.logName, c.userSite), c.shortSite)
            << c.logName << " / " << c.userSite;
    }
}

// Logs of one run with files per period, in list order, on one registry.
struct PeriodRun {
    // The length of each file's period, as one of the kPeriod constants.
    uint32_t period;
    bool rinex3 = true;
    struct Log {
        double startTow;
        // Marks a log that starts with a change of receiver, which the test expects to be named
        // from its own first epoch.
        bool afterReceiverChange = false;
    };
    std::vector<Log> logs;
};

// Converts the run's logs in list order on one registry. Each log has its own seed and start time
// but the same input name PART.dat, so later logs compete for names earlier ones took. finish is
// called for every index whatever its result code, and each code is returned beside its summary.
std::vector<std::pair<int, ConversionSummary>> convertInOneRun(const PeriodRun& run) {
    RunNameRegistry names;
    std::vector<std::pair<int, ConversionSummary>> results;
    for (size_t index = 0; index < run.logs.size(); ++index) {
        Scenario scenario = shortScenario(20);
        scenario.seed = index + 1;
        scenario.startTowSeconds = run.logs[index].startTow;
        RecordingProgressChannel channel;
        ConversionEngine engine;
        ConversionSettings settings = settingsFor(makeLog(scenario), &channel);
        settings.inputFileName = "PART.dat";
        settings.writeRinex2 = true;
        settings.writeRinex3 = run.rinex3;
        settings.periodSeconds = run.period;
        settings.afterReceiverChange = run.logs[index].afterReceiverChange;
        settings.runNames = &names;
        settings.runIndex = int(index);
        const int code = engine.runConversion(&settings);
        names.finish(int(index));
        results.emplace_back(code, engine.summary());
    }
    return results;
}

// A recording a change of receiver starts inside a period is named from its
// own first epoch (long name: its hour and minute; short name: the next
// session character, or with hourly files the minutes); one that starts on
// the period's boundary keeps the period's names; without the change the
// names stay taken.
TEST(OutputStage, AReceiverChangeInsideAPeriodNamesItsFilesFromItsFirstEpoch) {
    constexpr double kMidnight = 345600;  // 2022-03-10, day 069
    // Worked through: in the daily case the second log starts 7230 s after midnight (02:00:30),
    // giving long name 0200 and short session character a. In the hourly case, 5400 s (01:30)
    // gives hour letter b with minutes 30. In the 15-minute case, 960 s gives a with minutes 16.
    const struct {
        const char* name;
        PeriodRun run;
        const char* secondShort;  // "": the second log is refused as a name taken
        const char* secondLong;
    } cases[] = {
        {"daily",
         {kPeriodDay, true, {{kMidnight + 3600}, {kMidnight + 7230, true}}},
         "part069a.22o",
         "PART12USA_R_20220690200_01D_01S_MO.rnx"},
        {"hourly",
         {kPeriodHour, true, {{kMidnight + 3600}, {kMidnight + 5400, true}}},
         "part069b30.22o",
         "PART12USA_R_20220690130_01H_01S_MO.rnx"},
        {"15 minutes",
         {kPeriod15Minutes, true, {{kMidnight + 900}, {kMidnight + 960, true}}},
         "part069a16.22o",
         "PART12USA_R_20220690016_15M_01S_MO.rnx"},
        {"on the boundary",
         {kPeriodHour, true, {{kMidnight + 3600}, {kMidnight + 7200, true}}},
         "part069c.22o",
         "PART12USA_R_20220690200_01H_01S_MO.rnx"},
        {"same receiver", {kPeriodDay, true, {{kMidnight + 3600}, {kMidnight + 7200}}}, "", ""},
        {"hourly short names only", {kPeriodHour, false, {{kMidnight}, {kMidnight + 30}}}, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto results = convertInOneRun(c.run);
        ASSERT_EQ(results[0].first, kResultConverted);
        const ConversionSummary& second = results[1].second;
        // An empty expected short name marks the cases where the second log must be refused with
        // kResultNameTaken, with its failure text saying who wrote the name.
        if (*c.secondShort == '\0') {
            EXPECT_EQ(results[1].first, kResultNameTaken);
            EXPECT_NE(second.failureText.find("was already written by"), std::string::npos)
                << second.failureText;
            continue;
        }
        ASSERT_EQ(results[1].first, kResultConverted) << second.failureText;
        EXPECT_EQ(second.filesWritten.front(), outputDirectory() + c.secondShort);
        EXPECT_EQ(second.rinex3ObsName, c.secondLong);
        const bool named = std::any_of(second.notes.begin(), second.notes.end(), [](auto& note) {
            return note.find("named from that time") != std::string::npos;
        });
        // Every converted second log except the one on the boundary must carry the note that its
        // names come from its own first epoch.
        EXPECT_EQ(named, std::string(c.name) != "on the boundary");
    }
}

// Lets a test fill the disk: every file write beyond `bytes` fails.
class FileSizeLimit {
  public:
    // Saves the current limit first so the destructor can restore it. Ignoring SIGXFSZ makes a
    // write past the limit fail with an error instead of the signal ending the test process. Only
    // the soft limit changes; the hard limit copied from saved_ stays as it was.
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Restores the limit before the handler, so SIGXFSZ only takes back its old action once writes
    // can no longer exceed the limit.
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }

  private:
    rlimit saved_{};
    void (*previous_)(int) = nullptr;
};

TEST(OutputStage, AFullDiskFailsTheFileInsteadOfReportingSuccess) {
    for (bool rinex2 : {true, false}) {
        RecordingProgressChannel channel;
        ConversionEngine engine;
        ConversionSettings settings = settingsFor(makeLog(shortScenario(120)), &channel);
        settings.inputFileName = rinex2 ? "FULL.dat" : "FUL3.dat";
        settings.writeRinex2 = rinex2;
        settings.writeRinex3 = !rinex2;
        int code;
        {
            // The test expects 64 KiB to be too little for a 120 s log's output in either RINEX
            // version.
            FileSizeLimit limit(64 * 1024);
            code = engine.runConversion(&settings);
        }
        EXPECT_EQ(code, kResultOutputWriteFailed) << rinex2;
        const auto labels = texts(channel, kProgressLabelMessage);
        // Exactly one label is expected; it names the file that could not be written and says the
        // output is incomplete.
        ASSERT_EQ(labels.size(), 1u);
        EXPECT_NE(labels[0].find("Unable to Write ("), std::string::npos) << labels[0];
        EXPECT_NE(labels[0].find(") - The output files are incomplete."), std::string::npos)
            << labels[0];
        // The input must be closed after a failed write too.
        EXPECT_FALSE(engine.state().job.inputFile);
    }
}

}  // namespace
}  // namespace obsforge
