// Loss-of-lock flags across gaps and file periods, and epochs dated far
// ahead of their neighbours: each row runs the command-line program as its
// own process and looks at the files it wrote.
#include "tests/e2e/fault_table.h"

namespace obsforge {
namespace {

// Suites of their own: each file's fixtures are types of their own.
using LossOfLockFaults = FaultTable;
using LossOfLockRecordFaults = RecordFaults;

// Phase fields flagged with loss of lock (LLI bit 0) in a RINEX 3.04
// observation file, by system and signal ("E", "7X").
std::map<std::pair<char, std::string>, long> lossOfLockFlags(const std::string& path) {
    std::map<std::pair<char, std::string>, long> flags;
    std::map<char, std::vector<std::string>> types;
    std::istringstream text(test::readFileBytes(path));
    std::string line;
    char continued = 0;
    bool header = true;
    while (std::getline(text, line)) {
        if (header) {
            if (line.find("END OF HEADER") != std::string::npos) header = false;
            if (line.size() < 60 || line.find("SYS / # / OBS TYPES") == std::string::npos) continue;
            const char system = line[0] != ' ' ? line[0] : continued;
            continued = system;
            std::istringstream names(line.substr(7, 53));
            for (std::string name; names >> name;) types[system].push_back(name);
            continue;
        }
        if (line.empty() || line[0] == '>' || !types.count(line[0])) continue;
        const std::vector<std::string>& names = types.at(line[0]);
        for (size_t i = 0; i < names.size(); ++i) {
            const size_t lli = 3 + 16 * i + 14;
            if (names[i][0] != 'L' || lli >= line.size()) continue;
            const char digit = line[lli];
            if (digit >= '0' && digit <= '9' && (digit - '0') % 2 == 1)
                ++flags[{line[0], names[i].substr(1)}];
        }
    }
    return flags;
}

std::map<std::pair<char, std::string>, long> reportedLossOfLock(const Json& report) {
    std::map<std::pair<char, std::string>, long> counts;
    for (const Json& signal : report["signals"]) {
        const long count = signal["slips_loss_of_lock"].get<long>();
        if (count > 0)
            counts[{signal["system"].get<std::string>()[0], signal["signal"].get<std::string>()}] =
                count;
    }
    return counts;
}

// 1. A signal that returns after a short gap with another lock count gets
// loss of lock on its first phase, also when the whole satellite was missing
// and after a stretch of any length in which no epoch was logged;
// the quality report counts exactly the flags the file holds, whatever the gaps.
TEST_F(LossOfLockFaults, LossOfLockAcrossGapsIsFlaggedAndCounted) {
    struct Case {
        const char* name;
        Scenario scenario;
        // Signals that return from their gaps with new lock counts: several
        // of their phases are flagged.
        std::vector<std::pair<char, std::string>> returning;
    };
    std::vector<Case> cases;
    Scenario signalGaps = minuteScenario(4);
    signalGaps.durationSeconds = 1200;
    signalGaps.quality.signalDropouts = {{kSigGalE5b, 600, 1}, {kSigGpsL2P, 700, 2}};
    cases.push_back({"SIGN", signalGaps, {{'E', "7X"}, {'G', "2W"}}});
    Scenario firstSignals = minuteScenario(5);
    firstSignals.durationSeconds = 600;
    firstSignals.quality.missingFirstSignals = 20;
    firstSignals.slipProbability = 0.01;
    cases.push_back({"FRST", firstSignals, {}});
    Scenario epochGaps = minuteScenario(6);
    epochGaps.durationSeconds = 900;
    epochGaps.slipProbability = 0.01;
    epochGaps.quality.dropouts = {{120, 1}, {300, 3}, {500, 240}};
    cases.push_back({"EPCH", epochGaps, {}});
    Scenario sparse = minuteScenario(7);
    sparse.durationSeconds = 3600;
    sparse.intervalSeconds = 30;
    sparse.slipProbability = 0.02;
    sparse.quality.signalDropouts = {{kSigGalE5a, 900, 30}, {kSigGpsL2C, 1800, 60}};
    cases.push_back({"SPRS", sparse, {{'E', "5X"}, {'G', "2X"}}});
    // Two minutes without any epoch logged (a power cycle), in which two
    // signals lose lock: their first phases after it are flagged however long
    // the stretch, as no epoch written lacks them.
    Scenario wholeGap = minuteScenario(8);
    wholeGap.durationSeconds = 900;
    wholeGap.quality.dropouts = {{300, 120}};
    wholeGap.quality.signalDropouts = {{kSigGalE5b, 300, 120}, {kSigGpsL2P, 300, 120}};
    cases.push_back({"GAPS", wholeGap, {{'E', "7X"}, {'G', "2W"}}});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string log = in(std::string(c.name) + ".dat");
        writeLog(log, c.scenario);
        Json summaries;
        ProgramRun run = convert({"--qc", "--no-figure", "-o", out(), log}, &summaries);
        ASSERT_EQ(run.status, 0) << run.err;
        std::string observations;
        for (const Json& path : summaries[0]["filesWritten"])
            if (path.get<std::string>().ends_with("MO.rnx")) observations = path;
        ASSERT_FALSE(observations.empty());
        const auto flags = lossOfLockFlags(observations);
        const Json report =
            Json::parse(test::readFileBytes(out() + c.name + ".qc.json"), nullptr, false);
        EXPECT_EQ(reportedLossOfLock(report), flags);
        for (const auto& signal : c.returning)
            EXPECT_GE(flags.count(signal) ? flags.at(signal) : 0, 3) << signal.second;
    }
}

// 17. A period's first epoch gets the loss-of-lock flags a conversion of the
// whole stream gives it: every recorded file equals convert --period of the
// same bytes, with frequent slips, with an output interval, and after a
// receiver restart just before a period boundary.
TEST_F(LossOfLockRecordFaults, LossOfLockAtPeriodStartsEqualsConvert) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        bool restart;
    };
    const Case cases[] = {
        {"slips", {"--period", "15m"}, false},
        {"interval", {"--period", "15m", "--interval", "30"}, false},
        {"restart", {"--period", "15m"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root_ / "out");
        fs::create_directories(root_ / "out");
        fs::remove_all(root_ / "reference");
        const std::string log = in(std::string(c.name) + ".dat");
        Scenario scenario = minuteScenario(17);
        scenario.durationSeconds = 2700;
        scenario.slipProbability = 0.02;
        if (c.restart) {
            // The receiver restarts at a period boundary, a second after its
            // last epoch: every signal is locked afresh.
            scenario.durationSeconds = 1799;
            scenario.slipProbability = 1e-4;
            writeLog(log, scenario);
            Scenario after = minuteScenario(18, 345600 + 1800);
            after.durationSeconds = 900;
            after.slipProbability = 1e-4;
            writeLog(log, after, /*append=*/true);
        } else {
            writeLog(log, scenario);
        }
        std::vector<std::string> args = {"file:" + log, "--once"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const ProgramRun run = runProgram(record(args));
        ASSERT_EQ(run.status, 0) << run.err;
        expectFilesOfConvert(log, c.options);
    }
}

// 19. One measurement frame dated far ahead of the epochs around it, which go
// on from the epoch before it: that epoch alone is left out, with a note, and
// the rest of the log converts. A log whose time jumps ahead for good keeps
// every epoch.
TEST_F(LossOfLockFaults, AMisdatedEpochCostsOnlyItself) {
    struct Case {
        const char* name;
        double ahead;  // seconds the frame at 300 s is dated ahead
        bool misdated;
    };
    const Case cases[] = {
        {"WEEK", 604800, true},
        {"HOUR", 3600, true},
        {"MINU", 90, true},
        {"NEAR", 30, false},  // not far ahead: the epochs after it go as before
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scenario scenario = minuteScenario(19);
        scenario.durationSeconds = 600;
        scenario.faults.datedAhead = {{300, c.ahead}};
        const std::string log = in(std::string(c.name) + ".dat");
        const LogSummary truth = writeLog(log, scenario);
        Json summaries;
        const ProgramRun run = convert({"-o", out(), log}, &summaries);
        ASSERT_EQ(run.status, 0) << run.err;
        const Json& summary = summaries[0];
        const std::string notes = summary["notes"].dump();
        if (c.misdated) {
            EXPECT_EQ(summary["epochs"], truth.epochs - 1);
            EXPECT_NE(notes.find("1 epoch at"), std::string::npos) << notes;
            EXPECT_NE(notes.find("after the epoch before it, while the epochs after it go on"),
                      std::string::npos)
                << notes;
            std::string observations;
            for (const Json& path : summary["filesWritten"])
                if (path.get<std::string>().ends_with("MO.rnx")) observations = path;
            const e2e::ObsFileContents file = e2e::readRinex3Obs(observations);
            ASSERT_FALSE(file.epochTimes.empty());
            EXPECT_EQ(file.epochTimes.back() - file.epochTimes.front(), 599);
        } else {
            EXPECT_EQ(notes.find("1 epoch at"), std::string::npos) << notes;
        }
    }

    // Two recordings a day apart in one log: the first epoch of the second is
    // far ahead, and the epochs after it follow it.
    Scenario first = minuteScenario(20);
    first.durationSeconds = 120;
    writeLog(in("JUMP.dat"), first);
    Scenario second = minuteScenario(21, 345600 + 86400);
    second.durationSeconds = 120;
    writeLog(in("JUMP.dat"), second, /*append=*/true);
    Json summaries;
    ASSERT_EQ(convert({"-o", out(), in("JUMP.dat")}, &summaries).status, 0);
    EXPECT_EQ(summaries[0]["epochs"], 240);
    EXPECT_EQ(summaries[0]["notes"].dump().find("1 epoch at"), std::string::npos);
}

// 19 in the recorder: the misdated frame is kept apart and reported; the
// periods' files are those of convert --period, the stream goes on.
TEST_F(LossOfLockRecordFaults, AMisdatedFrameIsKeptApartAndTheStreamGoesOn) {
    Scenario scenario = minuteScenario(22);
    scenario.durationSeconds = 1800;
    scenario.intervalSeconds = 5;
    scenario.faults.datedAhead = {{600, 604800}};
    writeLog(in("stream.dat"), scenario);
    const ProgramRun run =
        runProgram(record({"file:" + in("stream.dat"), "--once", "--period", "15m"}));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("misdated-frames 1 measurement frame(s)"), std::string::npos) << run.err;
    expectFilesOfConvert(in("stream.dat"), {"--period", "15m"});

    // A stream that goes on two hours later: the first frame after the gap is
    // far ahead too, and the frames after it follow it.
    fs::remove_all(root_ / "out");
    fs::create_directories(root_ / "out");
    fs::remove_all(root_ / "reference");
    Scenario before = minuteScenario(23);
    before.durationSeconds = 600;
    before.intervalSeconds = 5;
    writeLog(in("gap.dat"), before);
    Scenario after = minuteScenario(23, 345600 + 7200);
    after.durationSeconds = 600;
    after.intervalSeconds = 5;
    writeLog(in("gap.dat"), after, /*append=*/true);
    const ProgramRun gap =
        runProgram(record({"file:" + in("gap.dat"), "--once", "--period", "15m"}));
    ASSERT_EQ(gap.status, 0) << gap.err;
    EXPECT_EQ(gap.err.find("misdated-frames"), std::string::npos) << gap.err;
    expectFilesOfConvert(in("gap.dat"), {"--period", "15m"});
}

}  // namespace
}  // namespace obsforge
