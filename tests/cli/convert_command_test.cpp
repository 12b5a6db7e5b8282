/*
 * Runs runConvertCommand on generated logs in a temporary directory for each test and checks the
 * exit status, the stdout summary, the stderr progress and failure texts, and the files written.
 * Each test's fixture rebuilds root/in and root/out in SetUp and deletes the whole tree in
 * TearDown. writeLog puts a generated log under in/. run prepends a fixed reference week to the
 * arguments, points both streams at temporary files and reads them back after the command returns.
 * The interrupt test does not use run: it builds its own streams so that writing the first stage
 * line raises the interrupt flag.
 */
#include "cli/convert_command.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "cli/log_inspector.h"
#include "tests/support/test_files.h"
#include "tools/log_generator.h"

namespace obsforge {
namespace {

namespace fs = std::filesystem;

using test::readStream;

// A 60-second recording; the JSON test expects 60 epochs from it, and callers vary the seed or
// start to get distinct logs.
Scenario shortScenario(uint64_t seed = 1) {
    Scenario scenario;
    scenario.seed = seed;
    scenario.durationSeconds = 60;
    return scenario;
}

struct RunResult {
    // Stays -1 unless run stores the command's return value.
    int status = -1;
    std::string out, err;
};

class ConvertCommandTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Named after the running test so tests never share a directory; remove_all first clears
        // anything an aborted earlier run left behind.
        root_ = fs::temp_directory_path() /
                ("obsforge_convert_" +
                 std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "in");
        fs::create_directories(root_ / "out");
    }
    void TearDown() override { fs::remove_all(root_); }

    std::string writeLog(const std::string& name, Scenario scenario = shortScenario()) {
        const fs::path path = root_ / "in" / name;
        // The generated bytes are written in binary mode so the log reaches the command unchanged;
        // the returned path string is the form the command echoes in its messages.
        const std::vector<uint8_t> bytes = generateLog(scenario).bytes;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return path.string();
    }

    RunResult run(std::vector<std::string> args, bool terminal = false) {
        // Every run gets --reference-week 2300 ahead of the caller's arguments, so week-dependent
        // output does not rest on the current date.
        args.insert(args.begin(), "--reference-week");
        args.insert(args.begin() + 1, "2300");
        ConsoleStreams streams;
        streams.out = std::tmpfile();
        streams.err = std::tmpfile();
        // Selects the stderr style: false gives one plain line per stage, true gives the
        // \r-redrawn bar checked in TerminalShowsABarAndClearsIt.
        streams.errIsTerminal = terminal;
        // Never raised here, so the command always runs to the end.
        std::atomic<bool> interrupted{false};
        RunResult result;
        result.status = runConvertCommand(args, streams, interrupted);
        result.out = readStream(streams.out);
        result.err = readStream(streams.err);
        return result;
    }

    std::vector<std::string> outputNames(const fs::path& dir) const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir))
            names.push_back(entry.path().filename().string());
        // Sorted so lists from two directories compare equal whatever order the directory iterator
        // yields.
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string out() const { return (root_ / "out").string(); }

    fs::path root_;
};

TEST_F(ConvertCommandTest, ConvertsALogAndListsTheFilesWritten) {
    const std::string log = writeLog("site.dat");
    RunResult r = run({"--rinex2", "--rinex3", "-o", out(), log});
    ASSERT_EQ(r.status, 0) << r.err;
    // Each converted log gets a line of the form "path: converted".
    EXPECT_NE(r.out.find(log + ": converted\n"), std::string::npos) << r.out;
    // Every file on disk is listed, and both versions were written.
    const std::vector<std::string> names = outputNames(root_ / "out");
    ASSERT_FALSE(names.empty());
    for (const std::string& name : names) {
        EXPECT_NE(r.out.find((root_ / "out" / name).string() + "\n"), std::string::npos) << name;
    }
    EXPECT_TRUE(
        std::count_if(names.begin(), names.end(), [](auto& n) { return n.ends_with(".rnx"); }) > 0);
    EXPECT_TRUE(
        std::count_if(names.begin(), names.end(), [](auto& n) { return n.ends_with("o"); }) == 1);
    EXPECT_NE(r.out.find("Leap seconds    18"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("First epoch     GPS week 2200, 345600.000 s"), std::string::npos)
        << r.out;
    // Not a terminal: plain stage lines, no bar.
    EXPECT_NE(r.err.find(log + ": 1/3 Vela header\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\r'), std::string::npos);
}

// The logs given, files and directories, become one recording cut into
// hourly files; a log of another receiver and one that cannot be read are
// reported for what they are.
TEST_F(ConvertCommandTest, JoinedLogsBecomeOneRecordingInFilesPerPeriod) {
    std::vector<std::string> logs;
    for (int part = 0; part < 3; ++part) {
        Scenario scenario = shortScenario();
        // 345600 = 4 × 86400 s into the week, and each 1800 s part starts where the previous one
        // ends, so the three logs abut and join into one recording.
        scenario.startTowSeconds = 345600 + 1800 * part;  // 00:00, 00:30, 01:00
        scenario.durationSeconds = 1800;
        scenario.intervalSeconds = 30;
        logs.push_back(writeLog("part" + std::to_string(part) + ".dat", scenario));
    }
    Scenario other = shortScenario();
    // Starts 7200 s after the first part, with a different serial in its product line, so the
    // summary reports a receiver change at this log.
    other.startTowSeconds = 345600 + 7200;
    other.productInfo = "OFSIM-GNSS,SN0077,OBSFORGE";
    const std::string otherLog = writeLog("other.dat", other);
    const std::string missing = (root_ / "missing.dat").string();
    RunResult r = run(
        {"--join", "--period", "1h", "--rinex2", "-o", out(), (root_ / "in").string(), missing});
    // Status 1 comes from the missing log alone; the joined logs still convert.
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(
        r.out.find("Joined 3 logs in the order of their first epochs, part0.dat to part2.dat."),
        std::string::npos)
        << r.out;
    EXPECT_NE(
        r.out.find(
            "The receiver changes from OFSIM-GNSS SN0042 2.7.1 to OFSIM-GNSS SN0077 2.7.1 with "
            "other.dat"),
        std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(missing + ": not converted"), std::string::npos) << r.out;
    std::vector<std::string> observationFiles;
    for (const std::string& name : outputNames(root_ / "out"))
        if (name.ends_with("o")) observationFiles.push_back(name);
    EXPECT_EQ(observationFiles,
              (std::vector<std::string>{"othe069c.22o", "part069a.22o", "part069b.22o"}));
}

TEST_F(ConvertCommandTest, DefaultOutputIsTheLogsDirectory) {
    const std::string log = writeLog("site.dat");
    // No -o: the output goes next to the log, and --quiet leaves both streams empty.
    RunResult r = run({"--quiet", log});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_GT(outputNames(root_ / "in").size(), 1u);
    EXPECT_TRUE(outputNames(root_ / "out").empty());
}

// The table maps status 0 to all converted, 1 to some log not converted, and 2 to refused options
// or setup, where nothing is written and stdout stays empty.
TEST_F(ConvertCommandTest, ExitStatusAndFailureTexts) {
    Scenario noLeap = shortScenario();
    noLeap.faults.noLeapSeconds = true;
    const std::string good = writeLog("good.dat");
    const std::string leapless = writeLog("leapless.dat", noLeap);
    const std::string empty = (root_ / "in" / "empty.dat").string();
    // Creates a zero-length log for the "Input file size is 0" case.
    std::ofstream{empty};
    const std::string missing = (root_ / "in" / "missing.dat").string();
    // An existing directory with no .dat files, for the refusal that names it.
    fs::create_directories(root_ / "nologs");

    struct Case {
        std::vector<std::string> args;
        int status;
        std::vector<std::string> errTexts;
        bool writes;  // anything in out/
    };
    const std::vector<Case> cases = {
        {{"-o", out(), good}, 0, {}, true},
        {{"-o", out(), missing, good},
         1,
         {"obsforge-cli: " + missing + ": cannot open the log: No such file or directory\n",
          "obsforge-cli: " + missing + ": not converted (the log could not be read)\n"},
         true},
        {{"-o", out(), empty}, 1, {"obsforge-cli: " + empty + ": Input file size is 0\n"}, false},
        {{"-o", out(), leapless},
         1,
         {"obsforge-cli: " + leapless +
              ": No Leap Second Found - Please enter a value for Leap Second and Try Again. (use "
              "--leap-seconds N)\n",
          "obsforge-cli: " + leapless +
              ": Unique Leap Second Not Found - No valid files can be generated.\n",
          "obsforge-cli: " + leapless +
              ": not converted (no unique leap-second count in the log and none given)\n"},
         false},
        {{"-o", out(), "--leap-seconds", "18", leapless}, 0, {}, true},
        {{"-o", out(), "--mask", "15", good},
         2,
         {"obsforge-cli: --mask and --no-figure belong to the quality check; add --qc\n"},
         false},
        {{"-o", out(), "--no-figure", good},
         2,
         {"obsforge-cli: --mask and --no-figure belong to the quality check; add --qc\n"},
         false},
        {{"-o", out(), "--interval", "7", good},
         2,
         {"obsforge-cli: option --interval: expects auto, 1, 2, 5, 10, 15 or 30 (seconds), not "
          "'7'\n"
          "Try 'obsforge-cli convert --help'.\n"},
         false},
        // A missing output directory is created; one that cannot be is refused.
        {{"-o", good + "/nowhere", good},
         2,
         {"obsforge-cli: cannot create the output directory '" + good +
          "/nowhere': Not a directory\n"},
         false},
        {{"-o", out(), good, (root_ / "nologs").string()},
         2,
         {"obsforge-cli: the directory '" + (root_ / "nologs").string() + "' holds no .dat log\n"},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        // out/ is emptied for each case so the writes column sees only that case's files.
        fs::remove_all(root_ / "out");
        fs::create_directories(root_ / "out");
        RunResult r = run(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        for (const std::string& text : c.errTexts)
            EXPECT_NE(r.err.find(text), std::string::npos) << r.err;
        EXPECT_EQ(!outputNames(root_ / "out").empty(), c.writes);
        if (c.status == 2) {
            EXPECT_EQ(r.out, "");
        }
    }
}

TEST_F(ConvertCommandTest, JsonSummaries) {
    const std::string good = writeLog("good.dat");
    const std::string missing = (root_ / "in" / "missing.dat").string();
    // The good log comes first and the missing one second, so the array order checked below
    // follows the argument order.
    RunResult r = run({"--json", "--quiet", "-o", out(), good, missing});
    EXPECT_EQ(r.status, 1);
    ASSERT_TRUE(
        r.out.starts_with("[{\"input\":\"" + good + "\",\"converted\":true,\"resultCode\":3,"))
        << r.out;
    // The missing log reports resultCode 27 and carries the open failure text under "failure".
    EXPECT_NE(r.out.find("},{\"input\":\"" + missing +
                         "\",\"converted\":false,\"resultCode\":27,"
                         "\"failure\":\"cannot open the log: No such file or directory\""),
              std::string::npos)
        << r.out;
    // Each key is checked by substring search, so its position in the object does not matter.
    for (const char* key : {"\"filesWritten\":[\"", "\"epochs\":60,", "\"leapSeconds\":18,",
                            "\"gaps\":0,", "\"firstEpoch\":{\"week\":2200,\"tow\":345600",
                            "\"calendar\":\"2022-03-10 00:00:00.000\"", "\"GPS\":{\"satellites\":",
                            "\"GLONASS\":{", "\"Galileo\":{", "\"notes\":["}) {
        EXPECT_NE(r.out.find(key), std::string::npos) << key;
    }
    EXPECT_TRUE(r.out.ends_with("]\n"));
}

// The two commands name their counts alike and agree where they count the same
// thing: every signal record of an intact log is one signal observation written.
TEST_F(ConvertCommandTest, ConvertAndInspectCountSignalObservationsAlike) {
    const std::string log = writeLog("site.dat");
    RunResult r = run({"--json", "--quiet", "-o", out(), log});
    ASSERT_EQ(r.status, 0) << r.err;
    std::unique_ptr<LogInput> input = LogInput::fromBytes(generateLog(shortScenario()).bytes);
    const LogInspection inspection = inspectLog(*input);
    // Pairs each JSON section name with the index of the same constellation in
    // inspection.constellations.
    const std::pair<const char*, int> systems[] = {{"GPS", 0}, {"GLONASS", 3}, {"Galileo", 1}};
    for (const auto& [name, constellation] : systems) {
        const size_t at = r.out.find("\"" + std::string(name) + "\":{");
        ASSERT_NE(at, std::string::npos) << name;
        const size_t key = r.out.find("\"signalObservations\":", at);
        ASSERT_NE(key, std::string::npos) << name;
        // Adds 21, the length of "signalObservations" in quotes plus the colon (18 + 2 + 1), so
        // atol starts at the number itself.
        const long written = std::atol(r.out.c_str() + key + 21);
        EXPECT_GT(written, 0) << name;
        // The inspection of the same generated log must count as many signal observations as the
        // conversion reports writing.
        EXPECT_EQ(written, inspection.constellations.at(constellation).signalObservations) << name;
        EXPECT_NE(r.out.find("\"satelliteEpochs\":", at), std::string::npos) << name;
    }
    EXPECT_NE(formatInspection(inspection, 2300).find(" signal observations"), std::string::npos);
}

TEST_F(ConvertCommandTest, TerminalShowsABarAndClearsIt) {
    const std::string log = writeLog("site.dat");
    // terminal=true turns the per-stage lines into a bar redrawn with \r.
    RunResult r = run({"-o", out(), log}, /*terminal=*/true);
    ASSERT_EQ(r.status, 0) << r.err;
    // A full bar is 30 '#' characters at 100%, and each stage redraws it after a \r.
    EXPECT_NE(r.err.find("\rsite.dat  1/3 Vela header  [" + std::string(30, '#') + "] 100%"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("\rsite.dat  3/3 Measurement  ["), std::string::npos) << r.err;
    // No newline at all in bar mode; the run ends with \r followed by ESC[K, which erases the last
    // bar.
    EXPECT_EQ(r.err.find('\n'), std::string::npos) << r.err;
    EXPECT_TRUE(r.err.ends_with("\r\033[K")) << r.err;
}

// Several files at once write exactly what one after the other writes, also
// when two logs share a site and day and so compete for the same short names.
TEST_F(ConvertCommandTest, JobsWriteTheSameFilesAsASequentialRun) {
    std::vector<std::string> logs;
    for (int i = 0; i < 6; ++i) {
        // Seeds 10 to 15, each start 60 s later than the previous, so all six fall on the same
        // day; names same0 to same2 and site3 to site5 share their first four characters in two
        // groups of three.
        Scenario scenario = shortScenario(uint64_t(10 + i));
        scenario.startTowSeconds += 60.0 * i;
        logs.push_back(writeLog((i < 3 ? "same" : "site") + std::to_string(i) + ".dat", scenario));
    }
    fs::create_directories(root_ / "seq");
    fs::create_directories(root_ / "par");
    std::vector<std::string> args = {"--rinex2", "--rinex3", "--quiet"};
    args.insert(args.end(), logs.begin(), logs.end());
    std::vector<std::string> sequential = args, parallel = args;
    sequential.insert(sequential.end(), {"-o", (root_ / "seq").string()});
    // The same arguments plus --jobs 4, written into a separate directory.
    parallel.insert(parallel.end(), {"-o", (root_ / "par").string(), "--jobs", "4"});
    RunResult a = run(sequential);
    RunResult b = run(parallel);
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    const std::vector<std::string> names = outputNames(root_ / "seq");
    ASSERT_EQ(names, outputNames(root_ / "par"));
    // At least eight files for each of the six logs.
    EXPECT_GE(names.size(), 6u * 8u);
    // One run date serves the whole process, so the files are identical to the byte.
    for (const std::string& name : names) {
        EXPECT_EQ(test::readFileBytes(root_ / "seq" / name),
                  test::readFileBytes(root_ / "par" / name))
            << name;
    }
}

// A stream that raises the interrupt flag as soon as the scan pass starts.
struct InterruptingStream {
    // The interrupt flag given to runConvertCommand, plus everything written to stderr so far.
    std::atomic<bool>* flag;
    std::string text;
};

// Write hook for fopencookie: it keeps the text and raises the flag once the first stage line
// appears, then reports the full size written.
ssize_t interruptingWrite(void* cookie, const char* data, size_t size) {
    auto* stream = static_cast<InterruptingStream*>(cookie);
    stream->text.append(data, size);
    if (stream->text.find("1/3 Vela header") != std::string::npos) stream->flag->store(true);
    return ssize_t(size);
}

TEST_F(ConvertCommandTest, InterruptCancelsTheRunningFileAndStartsNoOther) {
    const std::string first = writeLog("first.dat");
    const std::string second = writeLog("second.dat");
    std::atomic<bool> interrupted{false};
    InterruptingStream sink{&interrupted, {}};
    ConsoleStreams streams;
    streams.out = std::tmpfile();
    // Only the write hook is set; read, seek and close are null.
    streams.err = fopencookie(&sink, "w",
                              cookie_io_functions_t{nullptr, interruptingWrite, nullptr, nullptr});
    ASSERT_NE(streams.err, nullptr);
    const int status =
        runConvertCommand({"--rinex2", "-o", out(), first, second}, streams, interrupted);
    // Closing flushes any buffered stderr into sink.text before it is searched below.
    std::fclose(streams.err);
    const std::string summary = readStream(streams.out);
    // 130 is the status for an interrupted run; both logs report result code 2, the first as
    // cancelled and the second as never started.
    EXPECT_EQ(status, 130);
    EXPECT_NE(summary.find(first + ": not converted (result code 2)\n  cancelled\n"),
              std::string::npos)
        << summary;
    EXPECT_NE(summary.find(second + ": not converted (result code 2)\n  interrupted before it started\n"),
              std::string::npos)
        << summary;
    EXPECT_NE(
        sink.text.find("obsforge-cli: interrupted by SIGINT; 0 of 2 files converted, the files of "
                       "the logs cut short were removed\n"),
        std::string::npos)
        << sink.text;
    // The cancelled log left nothing under an output name, not even a temporary file.
    EXPECT_TRUE(outputNames(root_ / "out").empty());
}

}  // namespace
}  // namespace obsforge
