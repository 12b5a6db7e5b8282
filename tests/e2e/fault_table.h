// The fault table's fixtures: each row runs the command-line programs as
// their own processes in a scratch directory of its own and looks at what they left.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/conversion_engine.h"
#ifdef OBSFORGE_FIGURE_TEST
#include <png.h>
#endif
#include "receiver/log_input.h"
#include "tests/e2e/background_process.h"
#include "tests/e2e/program_runner.h"
#include "tests/e2e/rinex_reader.h"
#include "tests/support/compact_rinex_decoder.h"
#include "tests/support/gzip_stream.h"
#include "tools/log_generator.h"

// One fixture type for every file of the table: a test suite may span files
// only when all of them name the same class.
namespace obsforge {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using e2e::cliPath;
using e2e::ProgramOptions;
using e2e::ProgramRun;
using e2e::runProgram;

inline Scenario minuteScenario(uint64_t seed = 1, double startTow = 345600) {
    Scenario scenario;
    scenario.seed = seed;
    scenario.durationSeconds = 60;
    scenario.startTowSeconds = startTow;
    return scenario;
}

class FaultTable : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ =
            test::processTempPath(std::string("obsforge-faults-") +
                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_ / "in");
        fs::create_directories(root_ / "out");
        setenv("SOURCE_DATE_EPOCH", "1700000000", 1);
    }
    void TearDown() override { fs::remove_all(root_); }

    std::string in(const std::string& name) const { return (root_ / "in" / name).string(); }
    std::string out() const { return (root_ / "out").string() + "/"; }

    static void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes,
                           bool append = false) {
        std::ofstream(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc))
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    // Writes a generated log and returns what the generator put in.
    LogSummary writeLog(const std::string& path, const Scenario& scenario, bool append = false) {
        GeneratedLog log = generateLog(scenario);
        writeBytes(path, log.bytes, append);
        return log.summary;
    }

    // obsforge-cli convert with the test's fixed reference week; the summaries as JSON.
    ProgramRun convert(std::vector<std::string> args, Json* summaries = nullptr,
                       ProgramOptions options = {}) {
        args.insert(args.begin(), {cliPath(), "convert", "--reference-week", "2300", "--json"});
        ProgramRun run = runProgram(args, options);
        if (summaries) *summaries = Json::parse(run.out.empty() ? "[]" : run.out, nullptr, false);
        return run;
    }

    // Every entry of a directory by name (hidden ones too), with its bytes.
    static std::map<std::string, std::string> contents(const std::string& directory) {
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::directory_iterator(directory)) {
            files[entry.path().filename().string()] = test::readFileBytes(entry.path());
        }
        return files;
    }

    // Every observation file listed is complete, its satellite count a right-aligned
    // I6 field; every listed file exists.
    static void expectComplete(const Json& written) {
        for (const Json& path : written) {
            const std::string name = path.get<std::string>();
            ASSERT_TRUE(fs::exists(name)) << name;
            const std::string bytes = test::readFileBytes(name);
            if (const size_t label = bytes.find("# OF SATELLITES"); label != std::string::npos) {
                const std::string count = bytes.substr(bytes.rfind('\n', label) + 1, 6);
                EXPECT_TRUE(count.front() == ' ' && count.back() != ' ') << name << ": " << count;
            }
            if (name.ends_with("MO.rnx")) {
                EXPECT_EQ(e2e::incompleteness(e2e::readRinex3Obs(name)), "") << name;
            } else if (name.ends_with("o")) {
                EXPECT_EQ(e2e::incompleteness(e2e::readRinex2Obs(name)), "") << name;
            }
        }
    }

    // A file under a RINEX name, as its reader sees it (gunzipped, Compact RINEX
    // restored), ends with a line feed; an observation file's header agrees with
    // its records.
    void expectCompleteFile(std::string name, std::string bytes) const {
        if (name.ends_with(".gz")) {
            bytes = test::gunzipFile(out() + name);
            name.resize(name.size() - 3);
        }
        const bool compact = name.ends_with("d") || name.ends_with(".crx");
        if (compact) bytes = test::decodeCompactRinex(bytes);
        EXPECT_TRUE(!bytes.empty() && bytes.back() == '\n') << name;
        if (!compact && !name.ends_with("o") && !name.ends_with("MO.rnx")) return;
        const std::string plain = (root_ / "plain" / name).string();
        std::ofstream(plain, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
        const bool rinex3 = name.ends_with(".rnx") || name.ends_with(".crx");
        const e2e::ObsFileContents file =
            rinex3 ? e2e::readRinex3Obs(plain) : e2e::readRinex2Obs(plain);
        EXPECT_EQ(e2e::incompleteness(file), "") << name;
    }

    // A header record's 60 columns of values; "-" when the header lacks it.
    static std::string headerRecord(const std::string& path, const std::string& label) {
        std::istringstream lines(test::readFileBytes(path));
        for (std::string line; std::getline(lines, line);) {
            if (line.size() > 60 && line.compare(60, label.size(), label) == 0)
                return line.substr(0, 60);
            if (line.find("END OF HEADER") != std::string::npos) break;
        }
        return "-";
    }

    fs::path root_;
};

// The recorder's files of a stream, compared with convert's of the bytes delivered.
class RecordFaults : public FaultTable {
  protected:
    std::vector<std::string> record(std::vector<std::string> args) const {
        args.insert(args.begin(), {cliPath(), "record"});
        for (const std::string& option :
             {std::string("-o"), out(), std::string("--site"), std::string("TEST")})
            args.push_back(option);
        return args;
    }
    std::map<std::string, std::string> periodFiles(const std::string& directory) const {
        std::map<std::string, std::string> files;
        for (const auto& [name, bytes] : contents(directory))
            if (name.front() != '.') files[name] = bytes;
        return files;
    }
    void expectFilesOfConvert(const std::string& log, std::vector<std::string> options = {}) {
        const std::string reference = (root_ / "reference").string() + "/";
        fs::create_directories(reference);
        options.insert(options.begin(), {log, "-o", reference, "--site", "TEST", "--quiet"});
        ASSERT_EQ(convert(options).status, 0);
        const auto expected = periodFiles(reference);
        const auto recorded = periodFiles(out());
        ASSERT_FALSE(expected.empty());
        ASSERT_EQ(recorded.size(), expected.size());
        for (const auto& [name, bytes] : expected) {
            ASSERT_TRUE(recorded.count(name)) << name;
            EXPECT_TRUE(recorded.at(name) == bytes) << name << " differs";
        }
    }
    // Waits until the status file says every byte of `path` came.
    bool receivedAll(const std::string& status, const std::string& path) const {
        const std::string want = "\"bytesReceived\":" + std::to_string(fs::file_size(path)) + ",";
        return e2e::BackgroundProcess::waitFor(
            [&] { return test::readFileBytes(status).find(want) != std::string::npos; }, 30);
    }
};

}  // namespace obsforge
