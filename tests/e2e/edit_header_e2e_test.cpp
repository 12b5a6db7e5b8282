// obsforge-cli edit-header on the converter's own files, run as its own process: plain,
// Compact RINEX and gzipped files keep every record byte; the edited header is the one a
// conversion with the same values writes and passes the strict format check; files that
// cannot be edited are reported and left as they were while the others go on.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e/program_runner.h"
#include "tests/support/compact_rinex_decoder.h"
#include "tests/support/rinex_format_check.h"
#include "tests/support/test_files.h"
#include "tools/log_generator.h"

namespace obsforge {
namespace {

namespace fs = std::filesystem;
using e2e::cliPath;
using e2e::ProgramRun;
using e2e::runProgram;

const std::string kSiteLog = OBSFORGE_SOURCE_DIR "/tests/data/edit_header/algo00can_20240101.log";

// The header and the records of an observation text.
std::pair<std::string, std::string> split(const std::string& text) {
    const size_t label = text.find("END OF HEADER");
    EXPECT_NE(label, std::string::npos);
    const size_t end = text.find('\n', label);
    if (label == std::string::npos || end == std::string::npos) return {text, ""};
    return {text.substr(0, end + 1), text.substr(end + 1)};
}

class EditHeaderEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("SOURCE_DATE_EPOCH", "1700000000", 1);
        Scenario scenario;
        scenario.durationSeconds = 300;
        const std::vector<uint8_t> bytes = generateLog(scenario).bytes;
        log_ = dir_.path() + "ALGO.dat";
        std::ofstream(log_, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }

    // The observation files of a conversion into `subdirectory`, by name.
    std::vector<std::string> convert(const std::string& subdirectory,
                                     std::vector<std::string> options) {
        const std::string out = dir_.make(subdirectory);
        std::vector<std::string> args = {cliPath(),  "convert", "--reference-week",
                                         "2300",     "--quiet", "--rinex2",
                                         "--rinex3", "-o",      out};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(log_);
        const ProgramRun run = runProgram(args);
        EXPECT_EQ(run.status, 0) << run.err;
        std::vector<std::string> files;
        for (const auto& entry : fs::directory_iterator(out)) {
            const std::string name = entry.path().filename().string();
            if (name.find("MO.") != std::string::npos ||
                (name.size() > 11 && (name[11] == 'o' || name[11] == 'd')))
                files.push_back(entry.path().string());
        }
        std::sort(files.begin(), files.end());
        EXPECT_EQ(files.size(), 2u) << out;
        return files;
    }

    static ProgramRun editHeader(std::vector<std::string> args) {
        args.insert(args.begin(), {cliPath(), "edit-header"});
        return runProgram(args);
    }

    // The observation text a reader gets from a file: gunzipped, Compact RINEX restored.
    static std::string observationText(const std::string& path) {
        std::string bytes =
            path.ends_with(".gz") ? test::gunzipFile(path) : test::readFileBytes(path);
        const std::string name = path.ends_with(".gz") ? path.substr(0, path.size() - 3) : path;
        if (name.ends_with(".crx") || name.ends_with("d") || name.ends_with("D"))
            bytes = test::decodeCompactRinex(bytes);
        return bytes;
    }

    test::TempDir dir_{"obsforge-edit-header-e2e-"};
    std::string log_;
};

TEST_F(EditHeaderEndToEnd, EveryRecordByteStaysInEveryForm) {
    const std::vector<std::vector<std::string>> forms = {{}, {"--crx"}, {"--crx", "--gzip"}};
    for (size_t f = 0; f < forms.size(); ++f) {
        for (const std::string& path : convert("form" + std::to_string(f), forms[f])) {
            SCOPED_TRACE(path);
            const bool gzipped = path.ends_with(".gz");
            const std::string stored = gzipped ? test::gunzipFile(path) : test::readFileBytes(path);
            const std::string before = observationText(path);

            ProgramRun run = editHeader({"--sitelog", kSiteLog, "--rename", path});
            ASSERT_EQ(run.status, 0) << run.out << run.err;
            // The long name takes the site log's station (ALGO00CAN); the short one keeps its site.
            const std::string name = fs::path(path).filename().string();
            const std::string edited = name.size() > 20 ? fs::path(path).parent_path().string() +
                                                              "/ALGO00CAN" + name.substr(9)
                                                        : path;
            ASSERT_TRUE(fs::exists(edited)) << run.out;
            if (edited != path) {
                EXPECT_FALSE(fs::exists(path));
            }

            // The bytes after the header, as stored (Compact RINEX too), and the records a
            // reader restores.
            const std::string storedAfter =
                gzipped ? test::gunzipFile(edited) : test::readFileBytes(edited);
            EXPECT_TRUE(split(storedAfter).second == split(stored).second);
            const std::string after = observationText(edited);
            EXPECT_TRUE(split(after).second == split(before).second);
            const std::string header = split(after).first;
            EXPECT_NE(header.find("40104M002" + test::sp(51) + "MARKER NUMBER"), std::string::npos)
                << header;
            EXPECT_NE(header.find("5000                TRM59800.00     SCIS"), std::string::npos)
                << header;
            EXPECT_EQ(test::RinexFormatCheck::check(after), std::vector<std::string>{});

            // The archive's check now passes.
            run = editHeader({"--check", "--sitelog", kSiteLog, edited});
            EXPECT_EQ(run.status, 0) << run.out;
        }
    }
}

// Header options given to convert and given afterwards to edit-header make the same file.
TEST_F(EditHeaderEndToEnd, GivesTheBytesConvertWrites) {
    const std::vector<std::string> header = {
        "--marker-name",    "ALGO", "--antenna",         "TRM59800.00     SCIS",
        "--antenna-height", "1.25", "--marker-position", "45:57:21.5,-78:04:16.9,201.4"};
    const std::vector<std::vector<std::string>> forms = {{}, {"--crx"}, {"--crx", "--gzip"}};
    for (size_t f = 0; f < forms.size(); ++f) {
        std::vector<std::string> withHeader = forms[f];
        withHeader.insert(withHeader.end(), header.begin(), header.end());
        const std::vector<std::string> direct = convert("direct" + std::to_string(f), withHeader);
        const std::vector<std::string> edited = convert("edited" + std::to_string(f), forms[f]);
        ASSERT_EQ(direct.size(), edited.size());
        for (size_t i = 0; i < edited.size(); ++i) {
            std::vector<std::string> args = header;
            args.push_back(edited[i]);
            const ProgramRun run = editHeader(args);
            ASSERT_EQ(run.status, 0) << run.out << run.err;
            const bool gzipped = edited[i].ends_with(".gz");
            // gzip members differ (the converter's blocks, one member here): compare the text.
            auto bytes = [&](const std::string& path) {
                return gzipped ? test::gunzipFile(path) : test::readFileBytes(path);
            };
            EXPECT_TRUE(bytes(direct[i]) == bytes(edited[i])) << edited[i];
            EXPECT_EQ(split(bytes(direct[i])).first, split(bytes(edited[i])).first);
        }
    }
}

TEST_F(EditHeaderEndToEnd, FilesThatCannotBeEditedAreReportedAndLeftAsTheyWere) {
    const std::vector<std::string> files = convert("mixed", {"--gzip"});
    const std::string out = dir_.path() + "mixed/";
    const std::string good = files[0];
    std::string gzip = test::readFileBytes(files[1]);
    const std::string cut = out + "CUT12USA_R_20220690000_05M_01S_MO.rnx.gz";
    std::ofstream(cut, std::ios::binary) << gzip.substr(0, gzip.size() / 2);
    std::string plain = test::gunzipFile(good);
    const std::string headless = out + "head0690.22O";
    std::ofstream(headless, std::ios::binary) << plain.substr(0, plain.find("END OF HEADER") - 60);
    const std::string wide = out + "wide0690.22O";
    std::ofstream(wide, std::ios::binary) << std::string(100, 'x') + "\n" + plain;
    const std::string directory = dir_.make("mixed/dir0690.22O");
    std::map<std::string, std::string> before;
    for (const auto& entry : fs::directory_iterator(out)) {
        if (entry.is_regular_file())
            before[entry.path().string()] = test::readFileBytes(entry.path());
    }
    std::string nav;
    for (const auto& [path, bytes] : before) {
        if (path.ends_with("N.rnx.gz")) nav = path;
    }
    const std::vector<std::pair<std::string, std::string>> failures = {
        {out + "missing0690.22O", "No such file or directory"},
        {cut, "damaged gzip data"},
        {headless, "the header has no END OF HEADER line"},
        {wide, "not a RINEX observation file"},
    };
    std::vector<std::string> args = {"--marker-name", "ALGO"};
    for (const auto& [path, reason] : failures) args.push_back(path);
    // A directory stands for the RINEX files in it (here none); a navigation file has no
    // station records: only its name could change. Neither is an error.
    args.insert(args.end(), {directory, nav, good});
    const ProgramRun run = editHeader(args);
    EXPECT_EQ(run.status, 1);
    for (const std::string& accepted : {directory, nav})
        EXPECT_EQ(run.err.find(accepted + ": "), std::string::npos) << run.err;
    for (const auto& [path, reason] : failures) {
        EXPECT_NE(run.err.find("obsforge-cli: " + path + ": "), std::string::npos) << path;
        const size_t at = run.err.find(path + ": ");
        if (at != std::string::npos) {
            EXPECT_NE(run.err.substr(at, run.err.find('\n', at) - at).find(reason),
                      std::string::npos)
                << run.err;
        }
    }
    EXPECT_NE(run.out.find(good + ": header rewritten (MARKER NAME)"), std::string::npos)
        << run.out;
    size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(out)) {
        ++entries;
        const std::string path = entry.path().string();
        if (path == good || !entry.is_regular_file()) continue;
        EXPECT_TRUE(test::readFileBytes(path) == before[path]) << path;
    }
    EXPECT_EQ(entries, before.size() + 1);  // and the directory: no temporary file is left
}

}  // namespace
}  // namespace obsforge
