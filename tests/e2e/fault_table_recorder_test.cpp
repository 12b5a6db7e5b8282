// What a station operator met running the recorder: the end of a pipeline on
// standard input, the archive directory, exit statuses, the status file and the
// lines a failed period gives. Each row runs obsforge-cli record as its own process.
#include "tests/e2e/fault_table.h"

namespace obsforge {
namespace {

// A suite of its own: gtest wants one fixture class per suite name, and the
// header's fixtures are a class of their own in every file.
class RecorderOperatorFaults : public RecordFaults {};

// Runs a shell command line (for redirections); its exit status.
int shell(const std::string& command) {
    const ProgramRun run = runProgram({"/bin/sh", "-c", command});
    return run.status;
}

std::string quoted(const std::string& text) {
    return "'" + text + "'";
}

// 15. A pipeline on standard input restarted three times: every run ends with
// its pipe, cut anywhere in a frame, and leaves the open period in the spool for
// the next; nothing goes to late frames, and the files are convert's of the whole.
TEST_F(RecorderOperatorFaults, StandardInputRestartsContinueTheOpenPeriod) {
    Scenario scenario = minuteScenario(41);
    scenario.durationSeconds = 3 * 3600;
    scenario.intervalSeconds = 30;
    const std::vector<uint8_t> bytes = generateLog(scenario).bytes;
    writeBytes(in("whole.dat"), bytes);
    // Cuts at odd offsets, inside frames and inside periods.
    const std::vector<size_t> cuts = {0, bytes.size() * 2 / 7 + 13, bytes.size() / 2 + 101,
                                      bytes.size() * 6 / 7 + 7, bytes.size()};
    for (size_t piece = 0; piece + 1 < cuts.size(); ++piece) {
        const std::string path = in("piece" + std::to_string(piece) + ".dat");
        writeBytes(path, std::vector<uint8_t>(bytes.begin() + long(cuts[piece]),
                                              bytes.begin() + long(cuts[piece + 1])));
        std::string command;
        for (const std::string& arg : record({"-", "--period", "15m"}))
            command += quoted(arg) + " ";
        command += "< " + quoted(path) + " 2> " + quoted(in("run.err"));
        ASSERT_EQ(shell(command), 0) << test::readFileBytes(in("run.err"));
        const std::string lines = test::readFileBytes(in("run.err"));
        EXPECT_EQ(lines.find("late-frames"), std::string::npos) << lines;
    }
    const ProgramRun finish = runProgram(record({"--finish", "--period", "15m"}));
    ASSERT_EQ(finish.status, 0) << finish.err;
    expectFilesOfConvert(in("whole.dat"), {"--period", "15m"});
}

// 20. The archive directory is made when missing (with its parents); one that
// cannot be made or written ends the run with status 1, as a spool that cannot
// be used does.
TEST_F(RecorderOperatorFaults, TheArchiveDirectoryIsMadeOrRefusedWithStatusOne) {
    Scenario scenario = minuteScenario(42);
    scenario.durationSeconds = 600;
    writeLog(in("stream.dat"), scenario);
    writeBytes(in("plain-file"), {'x'});
    struct Case {
        std::string directory;
        int status;
        std::string said;
    };
    const std::vector<Case> cases = {
        {(root_ / "new" / "archive").string(), 0, "record: committed"},
        {in("plain-file") + "/archive", 1, "record: spool-unusable"},
    };
    for (const Case& c : cases) {
        const ProgramRun run = runProgram({cliPath(), "record", "file:" + in("stream.dat"), "-o",
                                           c.directory, "--site", "TEST", "--once"});
        EXPECT_EQ(run.status, c.status) << c.directory << "\n" << run.err;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << c.directory << "\n" << run.err;
    }
    EXPECT_FALSE(periodFiles((root_ / "new" / "archive").string()).empty());
}

// 20. --once that recorded nothing (nothing to connect to, no such device, a
// stream without measurements) ends with status 1 and says so.
TEST_F(RecorderOperatorFaults, OnceWithNothingRecordedEndsWithStatusOne) {
    Scenario scenario = minuteScenario(43);
    scenario.faults.noMeasurements = true;
    writeLog(in("no-measurements.dat"), scenario);
    for (const std::string& source :
         {std::string("tcp://127.0.0.1:1"), std::string("serial:") + in("no-such-device"),
          "file:" + in("no-measurements.dat")}) {
        fs::remove_all(out());
        fs::create_directories(out());
        const ProgramRun run = runProgram(record({source, "--once"}));
        EXPECT_EQ(run.status, 1) << source << "\n" << run.err;
        EXPECT_NE(run.err.find("nothing was recorded"), std::string::npos) << source << run.err;
    }
}

// 20. A spool whose every period is committed takes another period length; one
// that still holds bytes of an unconverted period refuses it.
TEST_F(RecorderOperatorFaults, OnlyAnUncommittedSpoolHoldsItsPeriodLength) {
    Scenario first = minuteScenario(44);
    first.durationSeconds = 1800;
    first.intervalSeconds = 30;
    writeLog(in("first.dat"), first);
    ASSERT_EQ(runProgram(record({"file:" + in("first.dat"), "--once", "--period", "1h"})).status,
              0);
    Scenario second = minuteScenario(44, 345600 + 7200);
    second.durationSeconds = 1800;
    second.intervalSeconds = 30;
    writeLog(in("second.dat"), second);
    e2e::BackgroundProcess kept(
        record({"file:" + in("second.dat"), "--period", "15m", "--status", in("status.json")}),
        in("kept.out"), in("kept.err"));
    // The spool counts the bytes of every run.
    const std::string all =
        "\"bytesReceived\":" +
        std::to_string(fs::file_size(in("first.dat")) + fs::file_size(in("second.dat"))) + ",";
    ASSERT_TRUE(e2e::BackgroundProcess::waitFor(
        [&] { return test::readFileBytes(in("status.json")).find(all) != std::string::npos; }, 30))
        << kept.err();
    kept.signal(SIGTERM);
    ASSERT_EQ(kept.finish(), 0) << kept.err();
    const ProgramRun refused = runProgram(record({"--finish", "--period", "1d"}));
    EXPECT_EQ(refused.status, 1) << refused.err;
    EXPECT_NE(refused.err.find("holds periods of 900 s"), std::string::npos) << refused.err;
    ASSERT_EQ(runProgram(record({"--finish", "--period", "15m"})).status, 0);
}

// 20. The status file written after SIGTERM says the source is no longer connected.
TEST_F(RecorderOperatorFaults, TheLastStatusAfterSigtermSaysDisconnected) {
    Scenario scenario = minuteScenario(45);
    scenario.durationSeconds = 3600;
    writeLog(in("site.dat"), scenario);
    e2e::BackgroundProcess simulator(
        {e2e::simulatorPath(), in("site.dat"), "--speed", "1", "--time-limit", "60"}, in("sim.out"),
        in("sim.err"));
    const int port = e2e::simulatorPort(simulator);
    ASSERT_GT(port, 0) << simulator.err();
    e2e::BackgroundProcess recorder(
        record({"tcp://127.0.0.1:" + std::to_string(port), "--status", in("status.json")}),
        in("rec.out"), in("rec.err"));
    ASSERT_TRUE(e2e::BackgroundProcess::waitFor(
        [&] {
            const Json status = Json::parse(test::readFileBytes(in("status.json")), nullptr, false);
            return status.is_object() && status["connected"] == true &&
                   status["bytesReceived"].get<uint64_t>() > 0;
        },
        30))
        << recorder.err();
    recorder.signal(SIGTERM);
    ASSERT_EQ(recorder.finish(), 0) << recorder.err();
    const Json status = Json::parse(test::readFileBytes(in("status.json")));
    EXPECT_EQ(status["connected"], false) << status.dump();
    simulator.signal(SIGTERM);
    simulator.finish();
}

// 20. A stream without a leap-second count fails its period with the option
// that mends it, and an --once run promises no retry that never comes.
TEST_F(RecorderOperatorFaults, ALeapSecondFailureNamesTheOption) {
    Scenario scenario = minuteScenario(46);
    scenario.durationSeconds = 600;
    scenario.faults.noLeapSeconds = true;
    writeLog(in("stream.dat"), scenario);
    const ProgramRun run = runProgram(record({"file:" + in("stream.dat"), "--once"}));
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("record: conversion-failed"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("--leap-seconds"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("tried again in"), std::string::npos) << run.err;
    const ProgramRun mended = runProgram(record({"--finish", "--leap-seconds", "18"}));
    EXPECT_EQ(mended.status, 0) << mended.err;
    EXPECT_FALSE(periodFiles(out()).empty());
}

}  // namespace
}  // namespace obsforge
