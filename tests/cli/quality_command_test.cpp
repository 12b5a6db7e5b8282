/*
 * Runs the quality-check command on its own and as the --qc pass of convert, then compares what
 * the two report. Each test gets a fresh root under the temp directory: in/ holds a generated
 * 600-second log, site.dat, and out/ starts empty. run() puts --reference-week 2300 ahead of the
 * caller's arguments and hands the command anonymous temporary files as its output and error
 * streams. It also passes an interrupt flag that stays false, then returns the exit status with
 * both streams read back. Reports are JSON files named after the log's stem, such as site.qc.json.
 */
#include "cli/quality_command.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tests/support/test_files.h"
#include "tools/log_generator.h"

namespace obsforge {
namespace {

namespace fs = std::filesystem;

using test::readStream;

nlohmann::json readJson(const fs::path& path) {
    std::ifstream in(path);
    return nlohmann::json::parse(in);
}

class QualityCommandTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                ("obsforge_qc_" +
                 std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "in");
        fs::create_directories(root_ / "out");
        // Slips are rare and a single dropout is planted; the first test expects it back as the
        // one gap, with 20 missing epochs.
        Scenario s;
        s.durationSeconds = 600;
        s.slipProbability = 3e-4;
        s.quality.dropouts = {{200, 20}};
        log_ = (root_ / "in" / "site.dat").string();
        const std::vector<uint8_t> bytes = generateLog(s).bytes;
        // The file is written in binary mode so the generated bytes reach the disk unchanged.
        std::ofstream(log_, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    void TearDown() override { fs::remove_all(root_); }

    struct Run {
        int status;
        std::string out, err;
    };
    Run run(bool convert, std::vector<std::string> args) {
        args.insert(args.begin(), {"--reference-week", "2300"});
        ConsoleStreams streams;
        // Anonymous temporary files stand in for the console, so each command's output can be read
        // back after it returns.
        streams.out = std::tmpfile();
        streams.err = std::tmpfile();
        std::atomic<bool> interrupted{false};
        Run r;
        // The flag picks runConvertCommand or runQualityCommand; both get the same arguments,
        // streams and flag.
        r.status = convert ? runConvertCommand(args, streams, interrupted)
                           : runQualityCommand(args, streams, interrupted);
        r.out = readStream(streams.out);
        r.err = readStream(streams.err);
        return r;
    }

    fs::path root_;
    std::string log_;
};

// The check in the conversion's output pass and the check straight from the
// log see the same epochs and ephemerides and reach the same figures.
TEST_F(QualityCommandTest, ConvertWithQcAndQcAloneAgree) {
    const Run converted = run(true, {"--qc", "-o", (root_ / "out").string(), log_});
    ASSERT_EQ(converted.status, 0) << converted.err;
    EXPECT_NE(converted.out.find("Quality check: site.dat"), std::string::npos) << converted.out;
    ASSERT_TRUE(fs::exists(root_ / "out" / "site.qc.json"));
#ifdef OBSFORGE_FIGURE_MODULE
    EXPECT_TRUE(fs::exists(root_ / "out" / "site.qc.png"));
#endif
    const nlohmann::json inPass = readJson(root_ / "out" / "site.qc.json");

    fs::create_directories(root_ / "alone");
    const Run alone = run(false, {"-o", (root_ / "alone").string(), log_});
    ASSERT_EQ(alone.status, 0) << alone.err;
    // qc alone must write the report but no RINEX file, so no entry of alone/ may have the .rnx
    // extension.
    bool rinex = false;
    for (const auto& entry : fs::directory_iterator(root_ / "alone"))
        rinex = rinex || entry.path().extension() == ".rnx";
    EXPECT_FALSE(rinex);
    const nlohmann::json standalone = readJson(root_ / "alone" / "site.qc.json");
    EXPECT_EQ(inPass["epochs"]["gaps"].size(), 1u);
    EXPECT_EQ(inPass["epochs"]["gaps"][0]["missing_epochs"], 20);
    // Figure for figure, down to the satellites at the mask: both take every
    // ephemeris of the log before the first epoch.
    EXPECT_EQ(inPass, standalone);
}

TEST_F(QualityCommandTest, OptionsAndFailuresGetClearMessages) {
    const Run mask = run(false, {"--mask", "30", "--json", "-o", (root_ / "out").string(), log_});
    ASSERT_EQ(mask.status, 0) << mask.err;
    // With --json the reports go to standard output as a JSON array with one element per log, and
    // the mask given is echoed back in degrees.
    const nlohmann::json reports = nlohmann::json::parse(mask.out);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0]["elevation_mask_deg"], 30.0);

    const Run unknown = run(false, {"--rinex2", log_});
    EXPECT_EQ(unknown.status, kExitUsage);
    EXPECT_NE(unknown.err.find("qc: unknown option '--rinex2'"), std::string::npos) << unknown.err;
    // A mask of -1 lies outside 0 to 90, so it is a usage error rather than a file failure.
    const Run badMask = run(false, {"--mask", "-1", log_});
    EXPECT_EQ(badMask.status, kExitUsage);
    EXPECT_NE(badMask.err.find("expects an elevation mask in degrees from 0 to 90"),
              std::string::npos)
        << badMask.err;
    const Run none = run(false, {"--json"});
    EXPECT_EQ(none.status, kExitUsage);
    EXPECT_NE(none.err.find("obsforge-cli: qc: needs at least one log file or directory\n"),
              std::string::npos)
        << none.err;
    // Exit codes separate usage errors from file failures: a log that does not exist gives
    // kExitFileFailed with 'cannot read'.
    const Run missing = run(false, {(root_ / "in" / "none.dat").string()});
    EXPECT_EQ(missing.status, kExitFileFailed);
    EXPECT_NE(missing.err.find("cannot read"), std::string::npos) << missing.err;
    // The output directory no/such does not exist under the root, so writing the report fails with
    // kExitFileFailed.
    const Run unwritable = run(false, {"-o", (root_ / "no" / "such").string(), log_});
    EXPECT_EQ(unwritable.status, kExitFileFailed);
    EXPECT_NE(unwritable.err.find("cannot write"), std::string::npos) << unwritable.err;

    // A FIFO among a directory's logs is passed over with a note, as convert does.
    const fs::path fifo = root_ / "in" / "pipe.dat";
    // mkfifo makes a named pipe that only the owner can read and write; the test stops here if it
    // cannot be made.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // (--overwrite: the report of the first run above is in out/.)
    const Run directory = run(false, {"--no-figure", "--overwrite", "-o", (root_ / "out").string(),
                                      (root_ / "in").string()});
    // Pointing qc at in/ finds both site.dat and pipe.dat. The pipe is named on standard error,
    // and the run still ends with status 0.
    EXPECT_EQ(directory.status, 0) << directory.err;
    EXPECT_NE(directory.err.find(fifo.string() + ": skipped, not a regular file"),
              std::string::npos)
        << directory.err;
}

}  // namespace
}  // namespace obsforge
