/*
 * Tests the edit-header command. The first test covers option parsing: header options are
 * converted with the same checks as in convert, and misuse is refused with an error prefix. A
 * fixture then builds real input: it generates a four-minute log, converts it to RINEX 2 and RINEX
 * 3 observation files, and gives the RINEX 3 file the long name of the site log's station. The
 * fixture tests use these files to check the command against the site log. Each run goes through
 * `runCommand`, which captures the exit status and both output streams.
 */
#include "cli/edit_header_command.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "engine/geodesy.h"
#include "tests/support/test_files.h"
#include "tools/log_generator.h"

namespace obsforge {
namespace {

namespace fs = std::filesystem;
using test::readStream;

// This site log is named for station ALGO (ALGO00CAN), which is why the fixture renames its RINEX
// 3 output to match.
const std::string kSiteLog = OBSFORGE_SOURCE_DIR "/tests/data/edit_header/algo00can_20240101.log";

struct RunResult {
    // Stays -1 unless the command returns a status.
    int status = -1;
    std::string out, err;
};

// Runs any command that has this signature, with temporary files standing in for stdout and
// stderr. The interrupt flag is never raised and the last argument is null. The streams are read
// back only after the command returns.
RunResult runCommand(int (*command)(const std::vector<std::string>&, const ConsoleStreams&,
                                    std::atomic<bool>&, const std::atomic<int>*),
                     const std::vector<std::string>& args) {
    ConsoleStreams streams;
    streams.out = std::tmpfile();
    streams.err = std::tmpfile();
    std::atomic<bool> interrupted{false};
    RunResult result;
    result.status = command(args, streams, interrupted, nullptr);
    result.out = readStream(streams.out);
    result.err = readStream(streams.err);
    return result;
}

RunResult editHeader(const std::vector<std::string>& args) {
    return runCommand(runEditHeaderCommand, args);
}

// Header options accept both "--opt=value" and "--opt value". As in convert, "--" makes the next
// argument a file even though it starts with dashes.
TEST(EditHeaderOptions, TakeConvertsHeaderOptionsWithItsChecks) {
    const EditHeaderParse good = parseEditHeaderOptions(
        {"--marker-name", "ALGO", "--antenna=TRM59800.00     SCIS", "--antenna-height", "1.2345",
         "--marker-position", "45.9,-78.1,200", "--country", "can", "--rename", "--keep-original",
         "a.rnx", "--", "--odd.rnx"});
    ASSERT_TRUE(good.options) << good.error;
    const EditHeaderOptions& o = *good.options;
    EXPECT_EQ(o.files, (std::vector<std::string>{"a.rnx", "--odd.rnx"}));
    EXPECT_EQ(o.station.markerName, "ALGO");
    EXPECT_EQ(o.station.antennaType, "TRM59800.00     SCIS");
    EXPECT_EQ(o.station.deltaHeight,
              1.2345);  // kept to the 0.1 mm of the field, as convert keeps it
    // The geodetic position is converted to Earth-centred XYZ, so the test compares the stored x
    // and z with `geodeticToEcef` of the same degrees.
    const EcefPosition marker =
        geodeticToEcef(45.9 * kDegreesToRadians, -78.1 * kDegreesToRadians, 200);
    ASSERT_TRUE(o.station.position);
    EXPECT_NEAR(o.station.position->x, marker.x, 1e-6);
    EXPECT_NEAR(o.station.position->z, marker.z, 1e-6);
    // The country code is upper-cased, and `markerNumber` stays unset when it is not given.
    EXPECT_EQ(o.name.country, "CAN");
    EXPECT_FALSE(o.station.markerNumber);
    EXPECT_TRUE(o.rename && o.keepOriginal && !o.check);

    struct Case {
        std::vector<std::string> args;
        const char* error;
    };
    const std::vector<Case> cases = {
        {{"--antenna-height", "1000", "a.rnx"},
         "option --antenna-height: Please enter an antenna height value between 0 and 999.999."},
        {{"--marker-name", std::string(61, 'M'), "a.rnx"},
         "option --marker-name: Marker name length cannot be greater than 60."},
        {{"--marker-position", "91,0,0", "a.rnx"},
         "option --marker-position: Please enter a marker"},
        {{"--antenna", "", "a.rnx"}, "option --antenna: expects an IGS antenna type"},
        {{"--country", "CA1", "a.rnx"}, "option --country: expects a three-letter"},
        {{"--interval", "30", "a.rnx"}, "unknown option '--interval' for edit-header"},
        {{"--check=yes", "--sitelog", kSiteLog, "a.rnx"}, "option --check takes no value"},
        {{"--sitelog"}, "option --sitelog needs a value"},
        {{"--sitelog", "/nonexistent/sitelogs", "a.rnx"}, "option --sitelog: "},
        {{"--sitelog", kSiteLog}, "edit-header needs at least one RINEX observation file"},
        {{"a.rnx"}, "nothing to change: give --sitelog or header options"},
        {{"--check", "a.rnx"}, "--check compares headers with a site log: give --sitelog"},
        {{"--check", "--rename", "--sitelog", kSiteLog, "a.rnx"}, "--check rewrites nothing"},
    };
    // Only the start of each error is fixed, so each expected text must match as a prefix (found
    // at index 0).
    for (const Case& c : cases) {
        const EditHeaderParse parse = parseEditHeaderOptions(c.args);
        EXPECT_FALSE(parse.options) << c.error;
        EXPECT_EQ(parse.error.find(c.error), 0u) << parse.error;
    }
    // A parse error exits with status 2 and points the user to the command's help. `--help` alone
    // exits with 0.
    const RunResult usage = editHeader({"a.rnx"});
    EXPECT_EQ(usage.status, 2);
    EXPECT_NE(usage.err.find("Try 'obsforge-cli edit-header --help'"), std::string::npos);
    EXPECT_EQ(editHeader({"--help"}).status, 0);
}

// Files of the converter from a generated log, checked against a site log.
class EditHeaderSiteLog : public ::testing::Test {
  protected:
    // Converts a generated 240 s log into both RINEX versions with reference week 2300. The RINEX
    // 2 file's short name is then known, but the RINEX 3 file is found by its "_MO.rnx" suffix.
    void SetUp() override {
        Scenario scenario;
        scenario.durationSeconds = 240;
        const std::vector<uint8_t> bytes = generateLog(scenario).bytes;
        const std::string log = dir_.path() + "ALGO.dat";
        std::ofstream(log, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        const RunResult converted =
            runCommand(runConvertCommand, {"--reference-week", "2300", "--rinex2", "--rinex3",
                                           "--quiet", "-o", dir_.path(), log});
        ASSERT_EQ(converted.status, 0) << converted.err;
        rinex2_ = dir_.path() + "algo0690.22o";
        // Named as the site log's station would name it.
        for (const auto& entry : fs::directory_iterator(dir_.path())) {
            const std::string name = entry.path().filename().string();
            if (!name.ends_with("_MO.rnx")) continue;
            // Keeps everything after the first nine characters, which hold the station's long
            // name, and puts ALGO00CAN in their place.
            rinex3_ = dir_.path() + "ALGO00CAN" + name.substr(9);
            fs::rename(entry.path(), rinex3_);
        }
    }

    // The fixture's site log with every `from` replaced by `to`, in a file of its own.
    std::string siteLogWith(const std::string& from, const std::string& to) {
        // Expects `from` to occur at least once, so that a changed fixture fails here rather than
        // silently testing the unchanged site log.
        std::string text = test::readFileBytes(kSiteLog);
        EXPECT_NE(text.find(from), std::string::npos) << from;
        // The search resumes after the inserted text, so a `to` that contains `from` is not
        // replaced again.
        for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
            text.replace(at, from.size(), to);
        // The copy keeps the original file name in a directory of its own, so the command matches
        // it to the station just as it matches the original.
        const std::string path = dir_.make("variant") + "algo00can_20240101.log";
        std::ofstream(path) << text;
        return path;
    }

    test::TempDir dir_{"obsforge-edit-header-"};
    std::string rinex2_, rinex3_;
};

// The columns [start, start + width) of the header line labelled `label`, replaced.
void spoil(const std::string& path, const std::string& label, size_t start,
           const std::string& text) {
    std::string bytes = test::readFileBytes(path);
    // A label is either the last text on its line or followed by padding, so both forms are
    // searched and the earlier match wins. A form that is not found gives npos and loses the
    // comparison.
    const size_t labelAt = bytes.find(label + "\n");
    const size_t labelAtPadded = bytes.find(label + " ");
    const size_t at = std::min(labelAt, labelAtPadded);
    ASSERT_NE(at, std::string::npos) << label;
    // On the first line, `rfind` returns npos and adding 1 wraps it to 0, the start of the file.
    const size_t lineStart = bytes.rfind('\n', at) + 1;
    // Overwrites exactly `text.size()` characters in place, so the line keeps its length and the
    // other columns keep their positions.
    bytes.replace(lineStart + start, text.size(), text);
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST_F(EditHeaderSiteLog, CheckFindsEachWrongField) {
    // The files are first brought into line with the site log, so that a later check finds only
    // the one field each case spoils.
    RunResult edited = editHeader({"--sitelog", kSiteLog, rinex2_, rinex3_});
    ASSERT_EQ(edited.status, 0) << edited.out << edited.err;
    RunResult agrees = editHeader({"--check", "--sitelog", kSiteLog, rinex2_, rinex3_});
    ASSERT_EQ(agrees.status, 0) << agrees.out;
    EXPECT_NE(agrees.out.find(rinex3_ + ": agrees with " + kSiteLog), std::string::npos);

    struct Case {
        const char* field;
        const char* label;
        size_t column;
        std::string text;
    };
    // Each case spoils one column range of one header line and names the single disagreement
    // expected. A null field marks a change the check must accept.
    const std::vector<Case> cases = {
        {"MARKER NAME", "MARKER NAME", 0, "ALGP"},
        {"MARKER NUMBER", "MARKER NUMBER", 0, "40104M003"},
        {"receiver serial (REC # / TYPE / VERS)", "REC # / TYPE / VERS", 0, "SN0043"},
        {"receiver type (REC # / TYPE / VERS)", "REC # / TYPE / VERS", 20, "TALVEN R200"},
        {"receiver firmware (REC # / TYPE / VERS)", "REC # / TYPE / VERS", 40, "2.7.2"},
        {"antenna serial (ANT # / TYPE)", "ANT # / TYPE", 0, "5001"},
        {"antenna type (ANT # / TYPE)", "ANT # / TYPE", 20, "TRM59800.80"},
        {"antenna radome (ANT # / TYPE)", "ANT # / TYPE", 36, "NONE"},
        {"antenna height (ANTENNA: DELTA H/E/N)", "ANTENNA: DELTA H/E/N", 0, "        1.2346"},
        {"antenna east (ANTENNA: DELTA H/E/N)", "ANTENNA: DELTA H/E/N", 14, "        0.0020"},
        {"antenna north (ANTENNA: DELTA H/E/N)", "ANTENNA: DELTA H/E/N", 28, "        0.0011"},
        {"APPROX POSITION XYZ", "APPROX POSITION XYZ", 28, "  4670605.9000"},  // 12 m
        {nullptr, "APPROX POSITION XYZ", 28, "  4670601.9000"},  // 8 m: within the tolerance
    };
    // Each case runs against both versions and restores the file's original bytes afterwards, so
    // cases do not add up.
    for (const std::string& file : {rinex2_, rinex3_}) {
        const std::string original = test::readFileBytes(file);
        for (const Case& c : cases) {
            spoil(file, c.label, c.column, c.text);
            const RunResult check = editHeader({"--check", "--json", "--sitelog", kSiteLog, file});
            const nlohmann::json json = nlohmann::json::parse(check.out, nullptr, false);
            // The JSON output holds one entry per checked file.
            ASSERT_TRUE(json.is_array() && json.size() == 1) << check.out;
            const nlohmann::json& found = json[0]["disagreements"];
            if (!c.field) {
                EXPECT_EQ(check.status, 0) << file << ": " << found;
                EXPECT_EQ(json[0]["result"], "agrees");
            } else {
                EXPECT_EQ(check.status, 1) << c.field;
                ASSERT_EQ(found.size(), 1u) << file << ": " << c.field << ": " << found;
                EXPECT_EQ(found[0]["field"], c.field) << file;
            }
            std::ofstream(file, std::ios::binary) << original;
        }
    }
    // A long name of another station or country.
    const std::string name = fs::path(rinex3_).filename().string();
    // Changing the country in the long name makes the file name disagree, even though the header
    // itself is unchanged.
    const std::string misnamed = dir_.path() + "ALGO00USA" + name.substr(9);
    fs::copy_file(rinex3_, misnamed);
    const RunResult check = editHeader({"--check", "--sitelog", kSiteLog, misnamed});
    EXPECT_EQ(check.status, 1);
    EXPECT_NE(check.out.find("file name: header ALGO00USA" + name.substr(9) + ", expected " + name),
              std::string::npos)
        << check.out;
}

TEST_F(EditHeaderSiteLog, TheRecordingsOwnReceiverFactsStay) {
    // Another receiver in the site log: the header keeps the file's, with a note naming both.
    const std::string otherReceiver = siteLogWith(": SN0042", ": SN0099");
    RunResult run = editHeader({"--sitelog", otherReceiver, rinex3_});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("note: the file was recorded by receiver 'SN0042' (OFSIM-GNSS), the "
                           "site log names 'SN0099'"),
              std::string::npos)
        << run.out;
    std::string text = test::readFileBytes(rinex3_);
    // The receiver and antenna lines still hold the file's serial, type and firmware.
    EXPECT_NE(text.find("SN0042              OFSIM-GNSS          2.7.1"), std::string::npos);
    EXPECT_NE(text.find("5000                TRM59800.00     SCIS"), std::string::npos);

    // Its own receiver with other firmware: the IGS type name, the file's firmware, a note.
    const std::string otherFirmware = siteLogWith(": 2.7.1", ": 2.8.0");
    run = editHeader({"--sitelog", otherFirmware, rinex3_});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("note: receiver SN0042 ran firmware '2.7.1', the site log names "
                           "'2.8.0': the site log needs an update"),
              std::string::npos)
        << run.out;
    // With a matching serial, the receiver type is taken from the site log while the firmware
    // stays as recorded.
    EXPECT_NE(test::readFileBytes(rinex3_).find("SN0042              TALVEN R100         2.7.1"),
              std::string::npos);
}

TEST_F(EditHeaderSiteLog, EquipmentChangingInsideTheFileIsAFailure) {
    // The second antenna arrives two minutes into the file's four (23:59:42 to 00:03:41 UTC).
    const std::string withChange = siteLogWith("2023-01-01T00:00Z", "2022-03-10T00:02Z");
    const std::string before = test::readFileBytes(rinex3_);
    RunResult run = editHeader({"--sitelog", withChange, rinex3_});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("a header edit cannot split a file"), std::string::npos) << run.err;
    // A refused edit leaves the file byte-for-byte unchanged.
    EXPECT_TRUE(test::readFileBytes(rinex3_) == before);
    // The check reports the same conflict as a disagreement, with the change time and the file's
    // span to the minute.
    run = editHeader({"--check", "--sitelog", withChange, rinex3_});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("equipment: the site log's receiver or antenna changes at "
                           "2022-03-10T00:02Z, inside the file (2022-03-09T23:59Z to "
                           "2022-03-10T00:03Z)"),
              std::string::npos)
        << run.out;
}

TEST_F(EditHeaderSiteLog, ADirectoryGivesEachFileItsStationsLog) {
    const std::string logs = dir_.make("logs");
    fs::copy_file(kSiteLog, logs + "algo00can_20240101.log");
    std::string other = test::readFileBytes(kSiteLog);
    // Each search starts again from the beginning. This still ends because "NRC1" does not contain
    // "ALGO".
    for (size_t at; (at = other.find("ALGO")) != std::string::npos;) other.replace(at, 4, "NRC1");
    std::ofstream(logs + "nrc100can_20240101.log") << other;
    // With a directory, each file is matched to the log of its own station: the ALGO file must
    // pick the ALGO log, not the NRC1 one.
    RunResult run = editHeader({"--sitelog", logs, rinex2_});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("algo00can_20240101.log"), std::string::npos) << run.out;
    // A station with no log in the directory fails with status 1, and the error names the file.
    const std::string missing = dir_.path() + "zzzz0690.22o";
    fs::copy_file(rinex2_, missing);
    run = editHeader({"--sitelog", logs, missing});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(missing + ": "), std::string::npos) << run.err;
}

}  // namespace
}  // namespace obsforge
