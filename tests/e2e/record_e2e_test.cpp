// The record command as an operator runs it: the real obsforge-cli recording a
// stream the receiver simulator serves on loopback (or a file another program
// appends to), through disconnects, kills and restarts; its period files
// compared byte for byte with convert's files of the very bytes delivered.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/background_process.h"
#include "tests/e2e/program_runner.h"
#include "tests/e2e/rinex_reader.h"
#include "tests/support/test_files.h"
#include "tools/log_generator.h"
#include "tools/simulator/simulator.h"

namespace obsforge {
namespace {

namespace fs = std::filesystem;
using e2e::BackgroundProcess;
using e2e::cliPath;
using e2e::runProgram;
using Bytes = std::vector<uint8_t>;

// The temporary stream is flushed and closed at the end of the statement, so the bytes are in the
// file before the caller goes on. With append, a follower of the file sees them as new data at its
// end; without it, the file is replaced.
void writeBytes(const std::string& path, const Bytes& bytes, bool append = false) {
    std::ofstream(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc))
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Generator bytes from a fixed seed, so every run serves the same stream; the defaults ask for a
// day at 30 s epochs.
Bytes dayLog(double seconds = 86400, double interval = 30, uint64_t seed = 19) {
    Scenario scenario;
    scenario.seed = seed;
    scenario.durationSeconds = seconds;
    scenario.intervalSeconds = interval;
    scenario.startTowSeconds = 345600;
    return generateLog(scenario).bytes;
}

// The files (not the hidden spool or marker) of a directory, with their bytes.
std::map<std::string, std::string> periodFiles(const std::string& directory) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(directory)) {
        const std::string name = entry.path().filename().string();
        // Names that begin with a dot are skipped; the map keeps the rest sorted by name.
        if (name.front() == '.') continue;
        files[name] = test::readFileBytes(entry.path());
    }
    return files;
}

int count(const std::string& text, const std::string& part) {
    int n = 0;
    // Searching again from at + 1 counts overlapping matches too: "aaa" holds "aa" twice.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

class RecordE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        // Set before any program is started, so the runs inherit it and record and convert see the
        // same value, which byte-for-byte equal files need wherever a program stamps a time from
        // it.
        setenv("SOURCE_DATE_EPOCH", "1700000000", 1);
        out_ = dir_.make("out");
        reference_ = dir_.make("reference");
    }

    std::vector<std::string> record(std::vector<std::string> args) const {
        // The caller's arguments follow "record", then the fixed options, with the empty entry
        // replaced by out_: record({"--finish"}) gives cli record --finish -o <out> --site TEST
        // --period 1h --crx --gzip.
        args.insert(args.begin(), {cliPath(), "record"});
        for (const char* option : {"-o", "", "--site", "TEST", "--period", "1h", "--crx", "--gzip"})
            args.push_back(*option ? option : out_);
        return args;
    }
    // convert of `log` with the same options into the reference folder.
    void convertReference(const std::string& log) const {
        // The options match those record() appends, so a difference in the files comes from
        // recording, not from settings; --quiet is added only here.
        const e2e::ProgramRun run =
            runProgram({cliPath(), "convert", log, "-o", reference_, "--site", "TEST", "--period",
                        "1h", "--crx", "--gzip", "--quiet"});
        ASSERT_EQ(run.status, 0) << run.err;
    }
    void expectSameFiles() const {
        const auto recorded = periodFiles(out_);
        const auto expected = periodFiles(reference_);
        // An empty reference would let the comparison pass with nothing checked.
        ASSERT_FALSE(expected.empty());
        std::set<std::string> recordedNames, expectedNames;
        for (const auto& [name, bytes] : recorded) recordedNames.insert(name);
        for (const auto& [name, bytes] : expected) expectedNames.insert(name);
        // Names are compared before contents, so the at() lookups below cannot miss.
        ASSERT_EQ(recordedNames, expectedNames);
        for (const auto& [name, bytes] : expected)
            EXPECT_TRUE(recorded.at(name) == bytes) << name << " differs";
    }
    // The name is appended to dir_.path() as it stands.
    std::string path(const std::string& name) const { return dir_.path() + name; }

    test::TempDir dir_{"obsforge-record-"};
    std::string out_, reference_;
};

// A day at 30 s epochs, served at 7200x with five random disconnects the
// simulator resumes where it stopped: periods are committed while the stream
// runs; after SIGTERM, --finish converts the rest; every file is convert's.
TEST_F(RecordE2E, ADayOverTcpWithFiveDisconnectsGivesConvertsFiles) {
    // The simulator serves this file; --delivered-bytes writes the bytes it actually sent, which
    // become convert's input at the end.
    writeBytes(path("site.dat"), dayLog());
    BackgroundProcess simulator(
        {e2e::simulatorPath(), path("site.dat"), "--speed", "7200", "--close-random", "5", "--seed",
         "4", "--resume", "where", "--time-limit", "90", "--delivered", path("report.txt"),
         "--delivered-bytes", path("sent.dat")},
        path("sim.out"), path("sim.err"));
    const int port = e2e::simulatorPort(simulator);
    ASSERT_GT(port, 0) << simulator.err();
    BackgroundProcess recorder(
        record({"tcp://127.0.0.1:" + std::to_string(port), "--status", path("status.json")}),
        path("rec.out"), path("rec.err"));
    ASSERT_EQ(simulator.finish(90), 0) << simulator.err();
    simulator::DeliveryRecord report;
    ASSERT_TRUE(simulator::parseReport(test::readFileBytes(path("report.txt")), report));
    EXPECT_EQ(report.ending, "complete");
    // Five disconnects resumed where they stopped give six connections: the first, plus one per
    // disconnect.
    EXPECT_EQ(report.connections.size(), 6u);
    // Everything sent has reached the recorder's spool before it is stopped.
    const auto sent = fs::file_size(path("sent.dat"));
    EXPECT_TRUE(BackgroundProcess::waitFor(
        [&] {
            const std::string status = test::readFileBytes(path("status.json"));
            return status.find("\"bytesReceived\":" + std::to_string(sent) + ",") !=
                   std::string::npos;
        },
        20))
        << test::readFileBytes(path("status.json"));
    // SIGTERM comes only after every sent byte has been received, so what the recorder holds
    // equals sent.dat.
    recorder.signal(SIGTERM);
    ASSERT_EQ(recorder.finish(), 0) << recorder.err();
    const std::string live = recorder.err();
    // A day cut into 1 h periods: at least 20 must be committed while the stream still runs, and
    // the rest may wait for --finish.
    EXPECT_GE(count(live, "record: committed"), 20) << live;
    // One connected line per connection, matching the simulator's six.
    EXPECT_EQ(count(live, "record: connected"), 6) << live;
    EXPECT_NE(live.find("record: stopped"), std::string::npos) << live;

    // --finish with the same options must exit 0 and commit at least one further period.
    const e2e::ProgramRun finish = runProgram(record({"--finish"}));
    ASSERT_EQ(finish.status, 0) << finish.err;
    EXPECT_GE(count(finish.err, "record: committed"), 1) << finish.err;
    // The reference is convert of the delivered bytes, not of site.dat.
    convertReference(path("sent.dat"));
    expectSameFiles();
}

// A file another program appends to, the recorder killed with SIGKILL at five
// random moments and started again each time: nothing is lost or doubled.
TEST_F(RecordE2E, AFollowedFileSurvivesFiveKills) {
    // Twelve hours at 30 s, with a seed of its own.
    const Bytes log = dayLog(12 * 3600, 30, 23);
    writeBytes(path("full.dat"), log);
    // The followed file starts empty and only grows through the appends below.
    writeBytes(path("growing.dat"), {});
    const std::vector<std::string> args = record({"file:" + path("growing.dat"), "--latency", "0"});
    std::mt19937 random(7);
    const int pieces = 30;
    std::set<int> killsAt;
    while (killsAt.size() < 5) killsAt.insert(1 + int(random() % (pieces - 2)));
    auto recorder = std::make_unique<BackgroundProcess>(args, path("rec.out"), path("rec.err"));
    std::string stderrSoFar;
    for (int piece = 0; piece < pieces; ++piece) {
        // An integer split into 30 consecutive slices. With 3000 bytes, piece 0 is [0, 100) and
        // piece 29 is [2900, 3000), and together the slices cover every byte once.
        const size_t from = log.size() * piece / pieces, to = log.size() * (piece + 1) / pieces;
        writeBytes(path("growing.dat"), Bytes(log.begin() + long(from), log.begin() + long(to)),
                   true);
        // A pause of 50 to 249 ms gives the recorder a varying time to read each piece before a
        // possible kill.
        std::this_thread::sleep_for(std::chrono::milliseconds(50 + random() % 200));
        if (killsAt.count(piece)) {
            recorder->signal(SIGKILL);
            // A process ended by SIGKILL reports 128 + 9 = 137.
            ASSERT_EQ(recorder->finish(), 128 + SIGKILL);
            // Each run's stderr is kept here, since the next run writes to the same rec.err path.
            stderrSoFar += recorder->err();
            // Restarted with the same arguments, it must go on from what the killed run left.
            recorder = std::make_unique<BackgroundProcess>(args, path("rec.out"), path("rec.err"));
        }
    }
    recorder->signal(SIGTERM);
    ASSERT_EQ(recorder->finish(), 0) << recorder->err();
    stderrSoFar += recorder->err();
    std::vector<std::string> once = args;
    // The last run, with --once, must succeed; on failure its stderr follows the collected stderr
    // of the earlier runs.
    once.push_back("--once");
    const e2e::ProgramRun last = runProgram(once);
    ASSERT_EQ(last.status, 0) << stderrSoFar << "---- last run\n" << last.err;
    // The reference is convert of the whole log, since every byte was appended.
    convertReference(path("full.dat"));
    expectSameFiles();
    // No run may have reported late-frames.
    EXPECT_EQ(stderrSoFar.find("late-frames"), std::string::npos) << stderrSoFar;
}

// Resume-from-now disconnects lose what a real receiver would: the files hold
// every epoch delivered and exactly those, each file complete.
TEST_F(RecordE2E, ResumeFromNowLosesOnlyWhatWasNotDelivered) {
    // Three hours at 10 s is 3 × 3600 / 10 = 1080 epochs, which the frame-count check below
    // requires.
    const Bytes log = dayLog(3 * 3600, 10, 29);
    writeBytes(path("site.dat"), log);
    const std::vector<simulator::EpochFrame> frames = simulator::findEpochFrames(log);
    ASSERT_EQ(frames.size(), 3u * 360);
    std::vector<std::string> args = {e2e::simulatorPath(),
                                     path("site.dat"),
                                     "--speed",
                                     "1200",
                                     "--resume",
                                     "now",
                                     "--time-limit",
                                     "60",
                                     "--delivered",
                                     path("report.txt"),
                                     "--delivered-bytes",
                                     path("sent.dat")};
    // Connections are closed at the byte offsets where frames 200, 500 and 800 begin, and the
    // simulator runs with --resume now instead of resuming where it stopped.
    for (int k : {200, 500, 800}) {
        args.push_back("--close-at");
        args.push_back(std::to_string(frames[size_t(k)].offset));
    }
    BackgroundProcess simulator(args, path("sim.out"), path("sim.err"));
    const int port = e2e::simulatorPort(simulator);
    ASSERT_GT(port, 0) << simulator.err();
    // This recorder leaves out the --period, --crx and --gzip options that record() adds; the
    // check below reads the files whose names end in MO.rnx as text.
    BackgroundProcess recorder({cliPath(), "record", "tcp://127.0.0.1:" + std::to_string(port),
                                "-o", out_, "--site", "TEST", "--status", path("status.json")},
                               path("rec.out"), path("rec.err"));
    ASSERT_EQ(simulator.finish(60), 0) << simulator.err();
    // As in the first test, bytesReceived must equal everything sent before the recorder is
    // stopped.
    const auto sent = fs::file_size(path("sent.dat"));
    EXPECT_TRUE(BackgroundProcess::waitFor(
        [&] {
            return test::readFileBytes(path("status.json"))
                       .find("\"bytesReceived\":" + std::to_string(sent) + ",") !=
                   std::string::npos;
        },
        20));
    recorder.signal(SIGTERM);
    ASSERT_EQ(recorder.finish(), 0) << recorder.err();
    const e2e::ProgramRun finish =
        runProgram({cliPath(), "record", "-o", out_, "--site", "TEST", "--finish"});
    ASSERT_EQ(finish.status, 0) << finish.err;

    simulator::DeliveryRecord report;
    ASSERT_TRUE(simulator::parseReport(test::readFileBytes(path("report.txt")), report));
    // One lost range per close.
    ASSERT_EQ(report.lost.size(), 3u);
    // The epochs expected: those whose frame starts outside every lost range
    // (each loss starts on a frame, at a close, and ends on one).
    std::set<int64_t> expected;
    for (const simulator::EpochFrame& frame : frames) {
        bool lost = false;
        for (const simulator::ByteRange& range : report.lost)
            lost = lost || (frame.offset >= range.start && frame.offset < range.end);
        if (!lost) expected.insert(frame.gpsMilliseconds);
    }
    // At least one epoch must be missing, or the closes had no effect.
    EXPECT_LT(expected.size(), frames.size());
    std::set<int64_t> recorded;
    for (const auto& [name, bytes] : periodFiles(out_)) {
        // Only RINEX 3 observation files are read; the others in the folder are skipped.
        if (!name.ends_with("MO.rnx")) continue;
        const e2e::ObsFileContents file = e2e::readRinex3Obs(out_ + name);
        // An empty string from incompleteness means the file is complete.
        EXPECT_EQ(e2e::incompleteness(file), "") << name;
        // Times are rounded to whole milliseconds to compare with gpsMilliseconds. A false second
        // member means the epoch was already seen in another file, that is, written twice.
        for (double time : file.epochTimes)
            EXPECT_TRUE(recorded.insert(std::llround(time * 1000)).second) << time;
    }
    // Equal sizes plus set equality: no epoch missing and none extra.
    ASSERT_EQ(recorded.size(), expected.size());
    EXPECT_TRUE(recorded == expected);
}

}  // namespace
}  // namespace obsforge
