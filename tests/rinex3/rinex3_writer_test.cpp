/*
 * Tests the RINEX 3 header, the observation type lists, file names and the file life cycle of
 * Rinex3Writer. Header tests build the types with buildRinex3ObsTypes, copy counts and lines into
 * a RinexHeaderRecord, write the header into a temporary directory, and compare the file read back
 * after closeAll. Other tests cover the free makeRinex3ObsTypes (per-line counts and selection
 * flags) and the static name builders. The life-cycle tests show that writes need an open,
 * undropped file and writeRinex3, and that closeAll reports each failing file once.
 */
#include "rinex3/rinex3_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "rinex2/rinex2_obs.h"
#include "tests/support/rinex_columns.h"
#include "tests/support/test_files.h"

namespace obsforge {
namespace {

using test::checkHeaderColumns;
using test::checkLineLengths;
using test::expectLines;
using test::sp;
using test::splitLines;

constexpr uint16_t kWeek = 2145;  // starts 14 February 2021
// Built from the record's prefix, start time, period and frequency plus "_MO.rnx"; closeAndRead
// reads this name, so tests that change those fields can't use it.
const std::string kObsName = "ABCD12USA_R_20210450000_01D_30S_MO.rnx";

std::set<ObsCode> groups(std::initializer_list<int> list) {
    std::set<ObsCode> codes;
    for (int g : list)
        for (int q = 0; q < 4; ++q) codes.insert(4 * g + q);
    return codes;
}

// The text fields such as intervalText, firstObsText and satCountText are already formatted, and
// MixedHeaderLines expects them copied into the header as given.
RinexHeaderRecord exampleRecord() {
    RinexHeaderRecord r;
    r.formatVersion = 3.04;
    r.systemLetter = "M";
    r.markerName = "SITE01";
    r.markerType = "GEODETIC";
    r.observerAgency = "TALVEN Technology";
    r.serial = "SN12345";
    r.type = "R100";
    r.version = "1_80";
    r.antennaNumberText = "101";
    r.antennaModel = "TALVEN_AT100    NONE";
    r.positionValid = true;
    r.approxX = 4027881.3288;
    r.approxY = 307045.6004;
    r.approxZ = 4919499.0152;
    r.antennaHeightM = 1.234;
    r.fileNamePrefix = "ABCD12USA_R_";
    r.startTimeText = "20210450000";
    r.filePeriod = "01D";
    r.dataFrequency = "30S";
    r.intervalText = "    30.000";
    r.glonassBiasText = " ";
    r.signalUnit = "DBHZ";
    r.firstObsText = "  2021     2    14     0     0    0.0000000     GPS";
    r.lastObsText = "  2021     2    14    23    59   30.0000000     GPS";
    r.satCountText = "    12";
    return r;
}

class Rinex3WriterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = test::processTempPath("obsforge_rinex3_");
        std::filesystem::create_directories(dir_);
        // Program version and run date are fixed, so the PGM / RUN BY / DATE line can be compared
        // literally.
        writer_.programVersion = "1.0.0";
        writer_.runDateText = "20210214 101112 UTC";
        options_.writeRinex3 = true;
        record_ = exampleRecord();
    }
    void TearDown() override {
        writer_.closeAll();
        std::filesystem::remove_all(dir_);
    }

    std::string read(const std::string& name) { return test::readFileBytes(dir_ / name); }
    // Builds the types, copies them into the record as the job does, writes the header.
    bool writeHeader() {
        const Rinex3ObsTypes& types = writer_.buildRinex3ObsTypes(header_.obsKinds, options_);
        record_.typeCounts = types.counts;
        record_.typeLines = types.lines;
        return writer_.writeObsHeader(record_, header_, dir_.string(), options_);
    }
    std::vector<std::string> closeAndRead() {
        // Closing first makes sure all header lines are in the file before it is read.
        EXPECT_TRUE(writer_.closeAll());
        return splitLines(read(kObsName));
    }

    std::filesystem::path dir_;
    Rinex3Writer writer_;
    HeaderFields header_;
    RinexHeaderRecord record_;
    OutputOptions options_;
};

TEST_F(Rinex3WriterTest, MixedHeaderLines) {
    // GPS and GLONASS each have four groups, 16 types: 13 on the first line, then 3 on a
    // continuation line indented 7 columns; Galileo's two groups give 8 types on one line.
    header_.obsKinds = {groups({0, 1, 4, 5}), groups({0, 1, 2, 3}), groups({1, 2})};
    header_.obsSats[kGlonassIndex] = {1, 2, 3, 7, 8, 9, 10, 17, 24};
    const std::pair<int, int> channels[] = {{1, 1},  {2, -4},  {3, 5},  {7, 5}, {8, 6},
                                            {9, -2}, {10, -7}, {17, 4}, {24, 2}};
    // Channels are stored at gloFreqChannel[slot - 1]; the slot line lists up to eight slots, so
    // the ninth, R24, goes onto a continuation line.
    for (auto [slot, channel] : channels) header_.gloFreqChannel[slot - 1] = channel;
    std::string reported;
    const Rinex3ObsTypes& types = writer_.buildRinex3ObsTypes(header_.obsKinds, options_);
    record_.typeCounts = types.counts;
    record_.typeLines = types.lines;
    // The callback gets the bare file name, not the directory path.
    ASSERT_TRUE(writer_.writeObsHeader(record_, header_, dir_.string(), options_,
                                       [&](const std::string& name) { reported = name; }));
    EXPECT_EQ(reported, kObsName);
    const auto lines = closeAndRead();
    const std::string types3 = "SYS / # / OBS TYPES";
    const std::string shift = "SYS / PHASE SHIFT";
    const std::string slots = "GLONASS SLOT / FRQ #";
    // Every header line carries 60 columns of data, with its label from column 61.
    expectLines(
        lines,
        {
            "     3.04           OBSERVATION DATA    M                   RINEX VERSION / TYPE",
            "Obsforge 1.0.0      TALVEN Technology   20210214 101112 UTC PGM / RUN BY / DATE",
            "SITE01" + sp(54) + "MARKER NAME",
            "GEODETIC" + sp(52) + "MARKER TYPE",
            sp(20) + "TALVEN Technology" + sp(23) + "OBSERVER / AGENCY",
            "SN12345" + sp(13) + "R100" + sp(16) + "1_80" + sp(16) + "REC # / TYPE / VERS",
            "101" + sp(17) + "TALVEN_AT100    NONE" + sp(20) + "ANT # / TYPE",
            "  4027881.3288   307045.6004  4919499.0152" + sp(18) + "APPROX POSITION XYZ",
            "        1.2340        0.0000        0.0000" + sp(18) + "ANTENNA: DELTA H/E/N",
            "G   16 C1C L1C D1C S1C C1W L1W D1W S1W C2L L2L D2L S2L C2W  " + types3,
            sp(7) + "L2W D2W S2W " + sp(41) + types3,
            "R   16 C1C L1C D1C S1C C1P L1P D1P S1P C2C L2C D2C S2C C2P  " + types3,
            sp(7) + "L2P D2P S2P " + sp(41) + types3,
            "E    8 C1X L1X D1X S1X C5X L5X D5X S5X " + sp(21) + types3,
            "G L1C" + sp(55) + shift,
            // The phase codes the observation types list: L1W and L2W, not L1Y and L2Y.
            "G L1W" + sp(55) + shift,
            "G L2L" + sp(55) + shift,
            "G L2W" + sp(55) + shift,
            "R L1C" + sp(55) + shift,
            "R L1P" + sp(55) + shift,
            "R L2C" + sp(55) + shift,
            "R L2P" + sp(55) + shift,
            "E L1X" + sp(55) + shift,
            "E L5X" + sp(55) + shift,
            "    30.000" + sp(50) + "INTERVAL",
            "  2021     2    14     0     0    0.0000000     GPS" + sp(9) + "TIME OF FIRST OBS",
            "  2021     2    14    23    59   30.0000000     GPS" + sp(9) + "TIME OF LAST OBS",
            // I6: right-aligned in columns 1-6.
            "    12" + sp(54) + "# OF SATELLITES",
            "  9 R01  1 R02 -4 R03  5 R07  5 R08  6 R09 -2 R10 -7 R17  4 " + slots,
            "    R24  2 " + sp(49) + slots,
            " " + sp(59) + "GLONASS COD/PHS/BIS ",
            "DBHZ" + sp(56) + "SIGNAL STRENGTH UNIT",
            sp(60) + "END OF HEADER",
        });
    EXPECT_TRUE(checkHeaderColumns(lines));
}

TEST_F(Rinex3WriterTest, HeaderEdgeCases) {
    // GPS groups 0, 4 and 5, no GLONASS, and Galileo groups 0 and 1.
    header_.obsKinds = {groups({0, 4, 5}), {}, groups({0, 1})};
    options_.outputFreq2L = false;
    // E1 B on: Galileo group 0 is listed as C1C L1C D1C S1C and gets its own phase shift line.
    options_.outputGalileoE1B = true;
    record_.systemLetter = "G";
    record_.positionValid = false;  // no position: blank fields, not the defaults
    // 60 characters exactly fill the data columns and are printed uncut.
    record_.markerName = std::string(60, 'N');
    // The control byte is dropped and the field is cut to 20 columns: "SERIAL[2J" plus eleven 9s.
    record_.serial = "SERIAL\x1b[2J" + std::string(200, '9');
    // The newline is removed, giving "TYPENEXT", so the field can't split the header line.
    record_.type = "TYPE\nNEXT";
    record_.version = "";
    record_.intervalText = "";  // a single epoch: no interval known
    ASSERT_TRUE(writeHeader());
    const auto lines = closeAndRead();
    ASSERT_TRUE(checkHeaderColumns(lines));
    // Finds the first line whose text from column 61 equals the label exactly, or returns a marker
    // no real line can equal, so a missing line shows up in the failure message.
    auto find = [&](std::string_view label) -> std::string {
        for (const std::string& line : lines)
            if (line.size() > 60 && line.substr(60) == label) return line;
        return "(missing " + std::string(label) + ")";
    };
    EXPECT_EQ(lines[0],
              "     3.04           OBSERVATION DATA    G                   RINEX VERSION / TYPE");
    EXPECT_EQ(find("MARKER NAME"), std::string(60, 'N') + "MARKER NAME");
    EXPECT_EQ(find("REC # / TYPE / VERS"),
              "SERIAL[2J" + std::string(11, '9') + "TYPENEXT" + sp(32) + "REC # / TYPE / VERS");
    EXPECT_EQ(find("APPROX POSITION XYZ"), sp(60) + "APPROX POSITION XYZ");
    // The bias line is written even with no GLONASS observed, and its label ends with a space, so
    // it fills all 80 columns.
    EXPECT_EQ(find("GLONASS COD/PHS/BIS ").size(), 80u);
    EXPECT_EQ(find("INTERVAL"), "(missing INTERVAL)");
    EXPECT_EQ(lines.back(), sp(60) + "END OF HEADER");
    // END OF HEADER gets no padding: 60 blanks plus 13 label characters make 73.
    EXPECT_EQ(lines.back().size(), 73u);
    // 2L off: not listed, no "G L2L"; E1 B listed as C1C L1C D1C S1C: "E L1C" before
    // "E L1X". No GLONASS
    // observed: no slot line.
    std::vector<std::string> shifts;
    for (const std::string& line : lines)
        if (line.ends_with("SYS / PHASE SHIFT")) shifts.push_back(line.substr(0, 5));
    // One phase shift line per listed phase type: 2L is off, so there is no "G L2L", and E1 B adds
    // "E L1C" ahead of "E L1X".
    EXPECT_EQ(shifts, (std::vector<std::string>{"G L1C", "G L2W", "E L1C", "E L1X"}));
    EXPECT_EQ(find("GLONASS SLOT / FRQ #"), "(missing GLONASS SLOT / FRQ #)");
    // The tenth line is the first type line, since the position and antenna lines still come
    // before it when the position is invalid.
    EXPECT_EQ(lines[9], "G    8 C1C L1C D1C S1C C2W L2W D2W S2W " + sp(21) + "SYS / # / OBS TYPES");
}

TEST(Rinex3ObsTypesTest, LinesCountsAndSelection) {
    struct Case {
        const char* name;
        size_t constellation;
        std::set<ObsCode> codes;
        bool freq2L, e1b;
        // counts[0] is the total number of types and counts[1] to counts[3] the numbers on
        // continuation lines, the first line holding up to 13: nine GPS groups give 36 = 13 + 13 +
        // 10.
        std::array<int32_t, 4> counts;
        // Each line ends with a space after every type, and unused lines stay empty.
        std::array<std::string, 4> lines;
    };
    const Case cases[] = {
        {"GPS, seven groups: 13, 13 and 2",
         kGpsIndex,
         groups({0, 1, 2, 3, 5, 6, 7}),
         true,
         false,
         {28, 13, 2, 0},
         {"C1C L1C D1C S1C C1W L1W D1W S1W C1S L1S D1S S1S C1L ",
          "L1L D1L S1L C2W L2W D2W S2W C2X L2X D2X S2X C5Q L5Q ", "D5Q S5Q ", ""}},
        {"GPS, all nine groups",
         kGpsIndex,
         groups({0, 1, 2, 3, 4, 5, 6, 7, 8}),
         true,
         false,
         {36, 13, 10, 0},
         {"C1C L1C D1C S1C C1W L1W D1W S1W C1S L1S D1S S1S C1L ",
          "L1L D1L S1L C2L L2L D2L S2L C2W L2W D2W S2W C2X L2X ",
          "D2X S2X C5Q L5Q D5Q S5Q C5X L5X D5X S5X ", ""}},
        {"GPS 2L off",
         kGpsIndex,
         groups({0, 4, 5}),
         false,
         false,
         {8, 0, 0, 0},
         {"C1C L1C D1C S1C C2W L2W D2W S2W ", "", "", ""}},
        {"GLONASS, all four groups",
         kGlonassIndex,
         groups({0, 1, 2, 3}),
         true,
         false,
         {16, 3, 0, 0},
         {"C1C L1C D1C S1C C1P L1P D1P S1P C2C L2C D2C S2C C2P ", "L2P D2P S2P ", "", ""}},
        {"Galileo E5a I+Q before E5a Q, E1 B off",
         kGalileoIndex,
         groups({0, 2, 3}),
         true,
         false,
         {8, 0, 0, 0},
         {"C5X L5X D5X S5X C5Q L5Q D5Q S5Q ", "", "", ""}},
        {"Galileo E1 B on",
         kGalileoIndex,
         groups({0, 1}),
         true,
         true,
         {8, 0, 0, 0},
         {"C1C L1C D1C S1C C1X L1X D1X S1X ", "", "", ""}},
        {"nothing observed", kGpsIndex, {}, true, true, {0, 0, 0, 0}, {"", "", "", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ObsCodeSets kinds;
        // Only one constellation is filled per case; the others stay empty, and only this one's
        // entries are compared.
        kinds[c.constellation] = c.codes;
        OutputOptions options;
        options.outputFreq2L = c.freq2L;
        options.outputGalileoE1B = c.e1b;
        const Rinex3ObsTypes types = makeRinex3ObsTypes(kinds, options);
        EXPECT_EQ(types.counts[c.constellation], c.counts);
        EXPECT_EQ(types.lines[c.constellation], c.lines);
    }
    // Whole groups of four: 2L skipped from seven groups leaves 24 codes, 13 and 11.
    ObsCodeSets kinds;
    kinds[kGpsIndex] = groups({0, 1, 2, 3, 4, 5, 6});
    OutputOptions noL2;
    noL2.outputFreq2L = false;
    EXPECT_EQ(makeRinex3ObsTypes(kinds, noL2).counts[kGpsIndex],
              (std::array<int32_t, 4>{24, 11, 0, 0}));

    // Selection: GPS 2L stays selected with the option off; Galileo E1 B follows it.
    kinds = {groups({0, 4}), {}, groups({0, 1})};
    const Rinex3ObsTypes off = makeRinex3ObsTypes(kinds, noL2);
    // selectFlags is indexed by code: code 16 opens GPS group 4 (2L), which stays selected even
    // though its types aren't written, while code 4 (group 1) wasn't observed.
    EXPECT_TRUE(off.selectFlags[kGpsIndex][16]);
    EXPECT_FALSE(off.selectFlags[kGpsIndex][4]);
    // For Galileo, E1 B off deselects code 0, the start of group 0, and leaves group 1 (code 4)
    // selected.
    EXPECT_FALSE(off.selectFlags[kGalileoIndex][0]);
    EXPECT_TRUE(off.selectFlags[kGalileoIndex][4]);
}

TEST(Rinex3NamesTest, LongFileNamesAndPaths) {
    const RinexHeaderRecord r = exampleRecord();
    EXPECT_EQ(Rinex3Writer::obsFileName(r), "ABCD12USA_R_20210450000_01D_30S_MO.rnx");
    // Navigation names drop the data frequency and end in a two-letter type before ".rnx".
    EXPECT_EQ(Rinex3Writer::navFileName(r, "GN"), "ABCD12USA_R_20210450000_01D_GN.rnx");
    EXPECT_EQ(Rinex3Writer::navFileName(r, "EN"), "ABCD12USA_R_20210450000_01D_EN.rnx");
    EXPECT_EQ(Rinex3Writer::navFileName(r, "RN"), "ABCD12USA_R_20210450000_01D_RN.rnx");
    RinexHeaderRecord odd = r;
    odd.fileNamePrefix = "A/..12USA_S_";
    odd.dataFrequency = "25Z";
    // The slash in the prefix becomes an underscore, ".." stays, and the data frequency text is
    // not checked.
    EXPECT_EQ(Rinex3Writer::obsFileName(odd), "A_..12USA_S_20210450000_01D_25Z_MO.rnx");
    const std::string longDir = "/tmp/" + std::string(300, 'd');
    // No length limit applies to the directory, and a trailing slash is not doubled.
    EXPECT_EQ(Rinex3Writer::outputPath(longDir, "x.rnx"), longDir + "/x.rnx");
    EXPECT_EQ(Rinex3Writer::outputPath("/out/", "x.rnx"), "/out/x.rnx");
}

TEST_F(Rinex3WriterTest, HeaderFailsWhenTheFileCannotBeCreated) {
    bool reported = false;
    // The directory "missing" was never created, so opening fails, yet the callback still receives
    // the name.
    EXPECT_FALSE(writer_.writeObsHeader(record_, header_, (dir_ / "missing").string(), options_,
                                        [&](const std::string&) { reported = true; }));
    EXPECT_TRUE(reported);
    EXPECT_FALSE(writer_.obsFile().isOpen());
    EXPECT_FALSE(writer_.obsFile().errorText().empty());
    // After a failed open, observation lines are refused too.
    EXPECT_FALSE(writer_.writeObsLine("> x", options_));
    EXPECT_TRUE(writer_.closeAll());  // a file that never opened is not reported again
}

TEST_F(Rinex3WriterTest, ObsLineNeedsRinex3AndAnOpenUndroppedFile) {
    ASSERT_TRUE(writeHeader());
    OutputOptions off = options_;
    off.writeRinex3 = false;
    EXPECT_FALSE(writer_.writeObsLine("off", off));
    EXPECT_TRUE(writer_.writeObsLine("on", options_));
    // The file is dropped from writing but stays open until closeAll.
    writer_.dropObsFile();
    EXPECT_TRUE(writer_.obsFile().isOpen());  // the job's clean-up closes it
    EXPECT_FALSE(writer_.writeObsLine("dropped", options_));
    const auto lines = closeAndRead();
    ASSERT_GE(lines.size(), 2u);
    // The file ends with the header and "on"; the lines "off" and "dropped" never reached it.
    EXPECT_EQ(lines[lines.size() - 2], sp(60) + "END OF HEADER");
    EXPECT_EQ(lines.back(), "on");
}

TEST_F(Rinex3WriterTest, CloseAllReportsAWriteFailure) {
    // The file is opened directly, without a header; writeObsLine only needs an open file and
    // writeRinex3.
    ASSERT_TRUE(writer_.obsFile().open("/dev/full"));
    // The write is accepted even though /dev/full can't take data; the failure comes out of
    // closeAll.
    EXPECT_TRUE(writer_.writeObsLine("lost", options_));
    std::vector<std::string> errors;
    EXPECT_FALSE(writer_.closeAll(&errors));
    ASSERT_EQ(errors.size(), 1u);
    // The error text names the failing path.
    EXPECT_NE(errors[0].find("/dev/full"), std::string::npos);
    EXPECT_TRUE(writer_.closeAll());  // reported once
}

TEST_F(Rinex3WriterTest, NavigationFilesAreCreatedUnderTheirNames) {
    ASSERT_TRUE(writer_.openNavFile(Rinex3File::kGpsNav, record_, dir_.string()));
    ASSERT_TRUE(writer_.openNavFile(Rinex3File::kGalNav, record_, dir_.string()));
    ASSERT_TRUE(writer_.openNavFile(Rinex3File::kGloNav, record_, dir_.string()));
    // The observation file is not a navigation file, so openNavFile refuses it.
    EXPECT_FALSE(writer_.openNavFile(Rinex3File::kObservation, record_, dir_.string()));
    writer_.file(Rinex3File::kGloNav).write("x\n");
    EXPECT_TRUE(writer_.closeAll());
    // GPS, Galileo and GLONASS navigation map to GN, EN and RN; a file opened and never written
    // still exists after closeAll.
    EXPECT_TRUE(std::filesystem::exists(dir_ / "ABCD12USA_R_20210450000_01D_GN.rnx"));
    EXPECT_TRUE(std::filesystem::exists(dir_ / "ABCD12USA_R_20210450000_01D_EN.rnx"));
    EXPECT_EQ(read("ABCD12USA_R_20210450000_01D_RN.rnx"), "x\n");
}

}  // namespace
}  // namespace obsforge
