/*
 * Checks the RINEX 2.11 observation writer byte for byte: `writeRinex2ObsHeader`,
 * `writeRinex2ObsEpoch` and `finishRinex2ObsFile` write to a temporary `OutputFile`, and each test
 * reads the file back and compares the 80-column lines. The fixture fills `HeaderFields`,
 * `RinexHeaderRecord` and `OutputOptions` with one default station. Epoch tests build an
 * `ObsEpoch` through small helpers that mark code, phase and Doppler valid in chosen signal slots.
 * They then check the epoch line, its satellite continuation lines, which slot feeds each of the
 * eight fields, which satellites are listed and the `EpochListing` filled in. The loss-of-lock
 * test calls `writeRinex2ObsEpoch` repeatedly on one fixture, because the writer keeps each
 * signal's lock history between calls.
 */
#include "rinex2/rinex2_obs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/rinex_columns.h"
#include "tests/support/test_files.h"

namespace obsforge {
namespace {

using test::checkHeaderColumns;
using test::checkLineLengths;
using test::expectLines;
using test::sp;
using test::splitLines;

// 14 February 2021 00:00 is the start of GPS week 2145.
constexpr uint16_t kWeek = 2145;

// Expected header for the fixture defaults with only GPS satellites observed. Each line has 60
// data columns and a 20-column label; the eight types C1 C2 L1 L2 P2 P1 D1 D2 fix the order of the
// fields in every satellite's record.
const std::string kHeaderGps[] = {
    "     2.11           OBSERVATION DATA    G (GPS)             RINEX VERSION / TYPE",
    "RINEX Version 1.0.0 TALVEN Technology   02/14/21 10:11:12   PGM / RUN BY / DATE ",
    sp(60) + "COMMENT             ",
    "SITE01" + sp(54) + "MARKER NAME         ",
    sp(20) + "TALVEN Technology" + sp(23) + "OBSERVER / AGENCY   ",
    "SN12345" + sp(13) + "R100" + sp(16) + "1_80" + sp(16) + "REC # / TYPE / VERS ",
    "101" + sp(17) + "TALVEN_AT100    NONE" + sp(20) + "ANT # / TYPE        ",
    "  4027881.3288   307045.6004  4919499.0152" + sp(18) + "APPROX POSITION XYZ ",
    "        1.2340        0.0000        0.0000" + sp(18) + "ANTENNA: DELTA H/E/N",
    "     1     1" + sp(48) + "WAVELENGTH FACT L1/2",
    "     8    C1    C2    L1    L2    P2    P1    D1    D2" + sp(6) + "# / TYPES OF OBSERV ",
    "    30.000" + sp(50) + "INTERVAL            ",
    "  2021     2    14     0     0    0.0000000     GPS         TIME OF FIRST OBS   ",
    "  2021     2    14    23    59   30.0000000     GPS         TIME OF LAST OBS    ",
    sp(60) + "END OF HEADER       ",
};

// Each test gets an open file at a temporary path; `contents()` closes it and returns what was
// written, and `TearDown` deletes the path.
class Rinex2ObsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        path_ = test::processTempPath("obsforge_rinex2_obs_", ".txt");
        ASSERT_TRUE(file_.open(path_.string()));
        header_.programText = "RINEX Version 1.0.0";
        header_.runDate = "02/14/21 10:11:12";
        header_.markerNameText = "SITE01";
        header_.antennaDeltaH = 1.234;
        header_.interval = 30;
        header_.firstEpoch = CalendarTime{2021, 2, 14, 0, 0, 0.0, 45};
        header_.lastEpoch = CalendarTime{2021, 2, 14, 23, 59, 30.0, 45};
        // GPS PRNs 5 and 12 are the only observed satellites, which makes the file type G (GPS);
        // see `FileTypeFollowsTheObservedConstellations`.
        header_.obsSats[kGpsIndex] = {5, 12};
        record_.serial = "SN12345";
        record_.type = "R100";
        record_.version = "1_80";
        // With `positionValid` set, the approximate coordinates are printed; when it is cleared
        // they print as zeros.
        record_.positionValid = true;
        record_.approxX = 4027881.3288;
        record_.approxY = 307045.6004;
        record_.approxZ = 4919499.0152;
        // With this option off, the header writer produces no output; the epoch writer still
        // updates the lock history.
        options_.writeRinex2 = true;
    }
    void TearDown() override { std::filesystem::remove(path_); }

    // Closes `file_`, so it can be called only once per open; a test that writes again must reopen
    // `file_` first.
    std::string contents() {
        EXPECT_TRUE(file_.close()) << file_.errorText();
        return test::readFileBytes(path_);
    }

    // Writes the epoch and returns its record lines (the leading line feed of the
    // first line removed).
    std::vector<std::string> writeEpoch() {
        // Each record begins with a line feed that ends the line before it. The header ends
        // without one, so the leading character is stripped before the lines are split.
        EXPECT_TRUE(writeRinex2ObsEpoch(&file_, header_, epoch_, options_, listing_));
        std::string text = contents();
        EXPECT_TRUE(text.starts_with("\n"));
        return splitLines(std::string_view(text).substr(1));
    }

    std::filesystem::path path_;
    OutputFile file_;
    HeaderFields header_;
    RinexHeaderRecord record_;
    OutputOptions options_;
    ObsEpoch epoch_;
    EpochListing listing_;
};

// The header is written without a final line feed; the first epoch record, or
// `finishRinex2ObsFile`, supplies it.
TEST_F(Rinex2ObsTest, GpsHeaderLines) {
    ASSERT_TRUE(writeRinex2ObsHeader(&file_, header_, record_, options_));
    const std::string text = contents();
    EXPECT_NE(text.back(), '\n') << "the first record line ends the header";
    const auto lines = splitLines(text);
    expectLines(lines, std::vector<std::string>(std::begin(kHeaderGps), std::end(kHeaderGps)));
    EXPECT_TRUE(checkHeaderColumns(lines));
    EXPECT_TRUE(checkLineLengths(lines));
}

TEST_F(Rinex2ObsTest, FileTypeFollowsTheObservedConstellations) {
    struct Case {
        std::set<int> gps, glonass, galileo;
        // With no satellite in any system, nothing is written, so `getline` on the empty file
        // yields an empty first line.
        std::string firstLine;  // empty: no header at all
    };
    const std::string version = "     2.11" + sp(11) + "OBSERVATION DATA    ";
    const std::string label = "RINEX VERSION / TYPE";
    const Case cases[] = {
        {{1}, {}, {}, version + "G (GPS)" + sp(13) + label},
        {{1}, {}, {2}, version + "M (MIXED)" + sp(11) + label},
        {{1}, {3}, {}, version + "M (MIXED)" + sp(11) + label},
        {{}, {3}, {}, version + "R (GLO)" + sp(13) + label},
        {{}, {3}, {2}, version + "M (MIXED)" + sp(11) + label},
        {{}, {}, {2}, version + "E (GAL)" + sp(13) + label},
        {{}, {}, {}, ""},
    };
    for (const Case& c : cases) {
        OutputFile file;
        ASSERT_TRUE(file.open(path_.string()));
        // The order is GPS, GLONASS, Galileo. Any two systems give M (MIXED), and a single system
        // gives its own letter.
        header_.obsSats = {c.gps, c.glonass, c.galileo};
        EXPECT_TRUE(writeRinex2ObsHeader(&file, header_, record_, options_));
        ASSERT_TRUE(file.close());
        std::ifstream in(path_, std::ios::binary);
        std::string first;
        std::getline(in, first);
        EXPECT_EQ(first, c.firstLine);
    }
}

// Control characters are dropped before each text is cut to its field. The serial "ABC\x01DEF\r"
// plus 300 'x' becomes "ABCDEF" plus 14 'x', which is 20 columns. "R\tTYPE\n" becomes "RTYPE"
// padded to 20, and the 31-character version keeps its first 20.
TEST_F(Rinex2ObsTest, HeaderTextsNeverLeaveTheirFields) {
    // The identity comes from the log: long, with control characters.
    record_.serial =
        "ABC\x01"
        "DEF\r" +
        std::string(300, 'x');
    record_.type = "R\tTYPE\n";
    record_.version = "0123456789012345678901234567890";
    header_.markerNameText = std::string(70, 'M');
    header_.antennaTypeText = "ANTENNA-TYPE-LONGER-THAN-TWENTY";
    header_.commentText = "comment\nwith a line feed";
    ASSERT_TRUE(writeRinex2ObsHeader(&file_, header_, record_, options_));
    const auto lines = splitLines(contents());
    // The line count matches `kHeaderGps`: truncated or embedded line feeds never add header
    // lines.
    ASSERT_EQ(lines.size(), 15u);
    EXPECT_EQ(lines[2], "commentwith a line feed" + sp(37) + "COMMENT             ");
    EXPECT_EQ(lines[3], std::string(60, 'M') + "MARKER NAME         ");
    EXPECT_EQ(lines[5], "ABCDEF" + std::string(14, 'x') + "RTYPE" + sp(15) +
                            "01234567890123456789" + "REC # / TYPE / VERS ");
    EXPECT_EQ(lines[6], "101" + sp(17) + "ANTENNA-TYPE-LONGER-" + sp(20) + "ANT # / TYPE        ");
    EXPECT_TRUE(checkHeaderColumns(lines));
}

TEST_F(Rinex2ObsTest, PositionWithoutSourceIsZero) {
    // Coordinates set in the record are ignored unless `positionValid` is set; all three print as
    // 0.0000.
    record_.positionValid = false;  // the record still holds an earlier file's position
    ASSERT_TRUE(writeRinex2ObsHeader(&file_, header_, record_, options_));
    const auto lines = splitLines(contents());
    ASSERT_EQ(lines.size(), 15u);
    EXPECT_EQ(lines[7],
              "        0.0000        0.0000        0.0000" + sp(18) + "APPROX POSITION XYZ ");
}

// Both calls return true without writing: a disabled option and a null file are treated as
// "nothing to do", not as failures.
TEST_F(Rinex2ObsTest, NothingWrittenWithRinex2OffOrWithoutFile) {
    options_.writeRinex2 = false;
    EXPECT_TRUE(writeRinex2ObsHeader(&file_, header_, record_, options_));
    options_.writeRinex2 = true;
    EXPECT_TRUE(writeRinex2ObsHeader(nullptr, header_, record_, options_));
    EXPECT_EQ(contents(), "");
}

// --- Records ---------------------------------------------------------------------

SatObs& addGps(ObsEpoch& epoch, uint8_t prn) {
    // Returns the existing entry for the PRN, or a new one, so repeated calls for one PRN fill the
    // same satellite.
    return epoch.gpsSats.findOrAdd(prn);
}

// With `second` set, the value goes to the second code position (`pRange`); otherwise it goes to
// `range`. Each position keeps its own validity flag and signal strength.
void setCode(SigObs& s, double value, uint8_t ssi, bool second = false) {
    if (second) {
        s.pRangeValid = true;
        s.pRange = value;
        s.pSsi = ssi;
    } else {
        s.rangeValid = true;
        s.range = value;
        s.rangeSsi = ssi;
    }
}

void setPhase(SigObs& s, double phase, uint16_t lock) {
    s.phaseValid = true;
    s.phase = phase;
    s.lockCount = lock;
}

void setDoppler(SigObs& s, double doppler) {
    s.dopplerValid = true;
    s.doppler = doppler;
}

// An epoch line holds 12 satellites. The 13th goes on a continuation line indented 32 columns, so
// that its list starts under the first one.
TEST_F(Rinex2ObsTest, EpochWithThirteenSatellitesContinuesItsLine) {
    header_.obsKinds[kGpsIndex] = {0, 1, 2, 3};
    epoch_.beginEpoch(kWeek, 3630.5);  // 01:00:30.5
    for (uint8_t prn = 1; prn <= 13; ++prn) {
        setCode(addGps(epoch_, prn).sig[0], 20000000.123 + prn * 1000, 5);
    }
    const auto lines = writeEpoch();
    const std::vector<std::string> c1 = {
        "  20001000.123", "  20002000.123", "  20003000.123", "  20004000.123", "  20005000.123",
        "  20006000.123", "  20007000.123", "  20008000.123", "  20009000.123", "  20010000.123",
        "  20011000.123", "  20012000.123", "  20013000.123"};
    std::vector<std::string> expected = {
        " 21  2 14  1  0 30.5000000  0 13G 1G 2G 3G 4G 5G 6G 7G 8G 9G10G11G12", sp(32) + "G13"};
    for (const std::string& value : c1) {
        expected.push_back(value + sp(2) + sp(64));
        expected.push_back(sp(48));
    }
    expectLines(lines, expected);
    EXPECT_TRUE(checkLineLengths(lines));
    // The listing records each satellite written and the epoch's calendar time.
    EXPECT_EQ(listing_.count, 13);
    EXPECT_EQ(listing_.time.hour, 1);
}

// Exactly 12 satellites fill the epoch line, so no continuation line follows: the record is 1 line
// plus 2 lines for each satellite.
TEST_F(Rinex2ObsTest, EpochWithTwelveSatellitesHasNoContinuation) {
    header_.obsKinds[kGpsIndex] = {0, 1, 2, 3};
    epoch_.beginEpoch(kWeek, 0);
    for (uint8_t prn = 21; prn <= 32; ++prn) setCode(addGps(epoch_, prn).sig[0], 2.0e7, 5);
    const auto lines = writeEpoch();
    ASSERT_EQ(lines.size(), 1u + 24u);
    EXPECT_EQ(lines[0], " 21  2 14  0  0  0.0000000  0 12G21G22G23G24G25G26G27G28G29G30G31G32");
}

// One GPS satellite's eight fields in different signal mixes. Slot 0 L1 C/A, 1 L1 P(Y)
// (second code position), 4 L2C (L), 5 L2 P(Y) (second), 6 L2C (M+L) (second). First
// epoch of each satellite: every phase carries loss of lock 1.
struct FieldCase {
    const char* name;
    std::function<void(SatObs&)> fill;
    bool doppler;
    std::string line1, line2;
};

TEST_F(Rinex2ObsTest, GpsFieldSources) {
    const FieldCase cases[] = {
        {"all four signals",
         [](SatObs& s) {
             setCode(s.sig[0], 21234567.891, 7);
             setPhase(s.sig[0], 111587034.456, 100);
             setDoppler(s.sig[0], -1234.567);
             setCode(s.sig[1], 21234568.012, 6, true);
             setPhase(s.sig[1], 111587035.0, 50);
             setDoppler(s.sig[1], -1234.5);
             setCode(s.sig[4], 21234569.5, 5);
             setPhase(s.sig[4], 86950000.25, 30);
             setDoppler(s.sig[4], -961.875);
             setCode(s.sig[5], 21234570.25, 4, true);
             setPhase(s.sig[5], 86950001.75, 20);
             setDoppler(s.sig[5], -962.0);
         },
         true, "  21234567.891    21234569.500   111587034.45607  86950000.25005  21234570.250  ",
         "  21234568.012       -1234.56707      -961.87505"},
        {"L1 C/A and L2 P(Y) only: L2 and D2 from L2 P(Y), C2 and P1 blank",
         [](SatObs& s) {
             setCode(s.sig[0], 21234567.891, 7);
             setPhase(s.sig[0], 111587034.456, 100);
             setDoppler(s.sig[0], -1234.567);
             setCode(s.sig[5], 21234570.25, 4, true);
             setPhase(s.sig[5], 86950001.75, 20);
             setDoppler(s.sig[5], -962.0);
         },
         true, "  21234567.891  " + sp(16) + " 111587034.45607  86950001.75004  21234570.250  ",
         sp(16) + "     -1234.56707      -962.00004"},
        {"L1 phase and Doppler from L1 P(Y) when L1 C/A has none; C2 from 2L+M",
         [](SatObs& s) {
             setCode(s.sig[0], 21234567.891, 7);
             setCode(s.sig[1], 21234568.012, 6, true);
             setPhase(s.sig[1], 111587035.0, 50);
             setDoppler(s.sig[1], -1234.5);
             setCode(s.sig[6], 21234571.0, 3, true);
         },
         true, "  21234567.891    21234571.000   111587035.00006" + sp(16) + sp(16),
         "  21234568.012       -1234.50006" + sp(16)},
        {"Doppler option off",
         [](SatObs& s) {
             setCode(s.sig[0], 21234567.891, 7);
             setPhase(s.sig[0], 111587034.456, 100);
             setDoppler(s.sig[0], -1234.567);
             setDoppler(s.sig[4], -961.875);
         },
         false, "  21234567.891  " + sp(16) + " 111587034.45607" + sp(32), sp(48)},
        {"negative and wide values; one that does not fit 14 columns stays blank",
         [](SatObs& s) {
             setCode(s.sig[0], 9999999999.999, 9);
             setPhase(s.sig[0], -0.0004, 1);
             setCode(s.sig[5], 12345678901.5, 2, true);
         },
         true, "9999999999.999  " + sp(16) + "        -0.00009" + sp(16) + sp(16), sp(48)},
    };
    header_.obsKinds[kGpsIndex] = {0,  1,  2,  3,  4,  5,  6,  7,  16, 17,
                                   18, 19, 20, 21, 22, 23, 24, 25, 26, 27};
    for (const FieldCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(file_.open(path_.string()));
        // `epoch_` and `file_` are reused: `reset` drops the previous case's satellite, and
        // `file_` is reopened because `writeEpoch` closed it.
        epoch_.reset();
        epoch_.beginEpoch(kWeek, 0);
        c.fill(addGps(epoch_, 5));
        options_.outputDoppler = c.doppler;
        const auto lines = writeEpoch();
        ASSERT_EQ(lines.size(), 3u);
        // An epoch line with fewer than 12 satellites ends right after the last one, without
        // padding.
        EXPECT_EQ(lines[0], " 21  2 14  0  0  0.0000000  0  1G 5");
        EXPECT_EQ(lines[1], c.line1);
        EXPECT_EQ(lines[2], c.line2);
    }
}

// A GLONASS satellite is listed only with a slot 0 code, and a Galileo satellite only with a slot
// 1 code. Listed satellites appear in system order, R before E.
TEST_F(Rinex2ObsTest, GlonassAndGalileoFields) {
    header_.obsKinds[kGlonassIndex] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    header_.obsKinds[kGalileoIndex] = {0, 1, 2, 3, 4, 5, 6, 7};
    epoch_.beginEpoch(kWeek, 0);
    SatObs& r = epoch_.gloSats.findOrAdd(7);
    setCode(r.sig[0], 19100000.5, 8);
    setPhase(r.sig[0], 102000000.125, 3);
    // Doppler output is on by default here, so D1 and D2 print from slots 0 and 2.
    setDoppler(r.sig[0], 250.5);
    setCode(r.sig[1], 19100001.5, 7, true);
    setCode(r.sig[2], 19100002.5, 6);
    setPhase(r.sig[2], 79300000.75, 4);
    setDoppler(r.sig[2], 194.75);
    setCode(r.sig[3], 19100003.5, 5, true);
    // E1 B+C is listed and printed; E1 B values are overwritten by the E1 B+C codes.
    SatObs& e = epoch_.galSats.findOrAdd(11);
    setCode(e.sig[0], 23000000.0, 2);
    setPhase(e.sig[0], 120000000.0, 1);
    setCode(e.sig[1], 23000001.25, 6);
    // The printed Galileo C1 and L1 come from slot 1 (23000001.250 with strength 9 on the phase),
    // not from slot 0.
    setPhase(e.sig[1], 120000001.5, 9);
    // A Galileo satellite measured on E1 B alone is not listed.
    setCode(epoch_.galSats.findOrAdd(12).sig[0], 23000002.0, 2);
    // Neither is a GLONASS satellite without G1 C/A code.
    setCode(epoch_.gloSats.findOrAdd(9).sig[2], 19200000.0, 2);

    const auto lines = writeEpoch();
    const std::vector<std::string> expected = {
        " 21  2 14  0  0  0.0000000  0  2R 7E11",
        "  19100000.500    19100002.500   102000000.12508  79300000.75006  19100003.500  ",
        "  19100001.500         250.50008       194.75006",
        "  23000001.250  " + sp(16) + " 120000001.50006" + sp(32),
        sp(48),
    };
    expectLines(lines, expected);
}

// With `ephemerisOnly` set, a satellite is listed only if its PRN is in the system's `ephSats`.
// PRN 2 has observations but is left out.
TEST_F(Rinex2ObsTest, EphemerisOnlyListsSatellitesWithEphemeris) {
    header_.obsKinds[kGpsIndex] = {0, 1, 2, 3};
    header_.ephSats[kGpsIndex] = {3};
    options_.ephemerisOnly = true;
    epoch_.beginEpoch(kWeek, 0);
    setCode(addGps(epoch_, 2).sig[0], 2.0e7, 5);
    setCode(addGps(epoch_, 3).sig[0], 2.1e7, 5);
    const auto lines = writeEpoch();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], " 21  2 14  0  0  0.0000000  0  1G 3");
    EXPECT_EQ(listing_.count, 1);
    EXPECT_EQ(listing_.satellites[0].prn, 3);
}

// A GPS satellite whose only code is slot 1's second position is not listable. With no listable
// satellite, the call returns false, leaves the listing empty and writes nothing.
TEST_F(Rinex2ObsTest, EpochWithoutListableSatelliteWritesNothing) {
    header_.obsKinds[kGpsIndex] = {0, 1, 2, 3};
    epoch_.beginEpoch(kWeek, 0);
    setCode(addGps(epoch_, 2).sig[1], 2.0e7, 5, true);  // L1 P(Y) only
    EXPECT_FALSE(writeRinex2ObsEpoch(&file_, header_, epoch_, options_, listing_));
    EXPECT_EQ(listing_.count, 0);
    EXPECT_EQ(contents(), "");
}

// 99 satellites per system give 297 candidates, capped at 252: all 99 GPS, all 99 GLONASS and the
// first 54 Galileo. 252 / 12 gives 21 epoch-line rows, so 20 continuation lines, plus 2 lines per
// satellite.
TEST_F(Rinex2ObsTest, AtMost252SatellitesAreListed) {
    header_.obsKinds = {std::set<ObsCode>{0}, std::set<ObsCode>{0}, std::set<ObsCode>{4}};
    epoch_.beginEpoch(kWeek, 0);
    for (int prn = 1; prn <= 99; ++prn) {
        setCode(addGps(epoch_, static_cast<uint8_t>(prn)).sig[0], 2.0e7, 5);
        setCode(epoch_.gloSats.findOrAdd(static_cast<uint8_t>(prn)).sig[0], 2.0e7, 5);
        setCode(epoch_.galSats.findOrAdd(static_cast<uint8_t>(prn)).sig[1], 2.0e7, 5);
    }
    const auto lines = writeEpoch();
    EXPECT_EQ(listing_.count, 252);
    EXPECT_EQ(listing_.satellites[251].system, kSysGalileo);
    EXPECT_EQ(listing_.satellites[251].prn, 54);
    ASSERT_EQ(lines.size(), 21u + 2u * 252u);
    // At 252 satellites the count fills three digits, printed right after the " 0" epoch flag.
    EXPECT_EQ(lines[0].substr(26, 6), "  0252");
    // The last continuation row holds the final 12 Galileo PRNs, 43 to 54.
    EXPECT_EQ(lines[20], sp(32) + "E43E44E45E46E47E48E49E50E51E52E53E54");
    EXPECT_TRUE(checkLineLengths(lines));
}

// Loss of lock of one phase over a run of epochs 30 s apart, with absences of
// the phase and of its whole satellite from epochs written (another satellite
// keeps them written) and stretches with no epoch at all: the counter is
// compared with the signal's last one while its arc goes on, which it does
// while the signal is missing from up to two epochs written in a row,
// however long the time between them.
TEST_F(Rinex2ObsTest, LossOfLockFollowsTheLockCounter) {
    enum Presence { kPhase, kCodeOnly, kSatelliteMissing };
    struct Step {
        double tow;
        Presence presence;
        uint16_t lock;
        int lli;  // -1: no phase printed
    };
    const Step steps[] = {
        {1000, kPhase, 5, 0},               // no history: first epoch of the signal
        {1030, kPhase, 5, 0},               // unchanged
        {1060, kPhase, 6, 1},               // changed, one interval later
        {1090, kPhase, 6, 0},               //
        {1180, kPhase, 7, 1},               // changed after two intervals with no epoch
        {1780, kPhase, 8, 1},               // and after twenty
        {1810, kPhase, 8, 0},               //
        {1840, kCodeOnly, 8, -1},           // phase missing
        {1870, kSatelliteMissing, 8, -1},   // the whole satellite missing
        {1900, kCodeOnly, 8, -1},           //
        {1930, kPhase, 9, 0},               // missing from three epochs written: a new arc
        {1960, kCodeOnly, 9, -1},           //
        {1990, kPhase, 10, 1},              // back with another counter
        {2020, kSatelliteMissing, 10, -1},  //
        {2050, kSatelliteMissing, 10, -1},  //
        {2080, kPhase, 3, 1},               // back with another counter
        {2110, kSatelliteMissing, 3, -1},   //
        {2140, kPhase, 3, 0},               // back with the same counter
        {2170, kCodeOnly, 0, -1},           //
        {2200, kPhase, 0, 1},               // back with a counter of zero
        {2230, kPhase, 0, 0},               //
        {2260, kSatelliteMissing, 0, -1},   // missing from two epochs written with
        {3000, kSatelliteMissing, 0, -1},   // a long stretch without epochs between
        {3030, kPhase, 4, 1},               //
        {3060, kCodeOnly, 4, -1},           // missing from three, far apart
        {3600, kCodeOnly, 4, -1},           //
        {3630, kSatelliteMissing, 4, -1},   //
        {3660, kPhase, 5, 0},               //
    };
    header_.obsKinds[kGpsIndex] = {0, 1, 2, 3};
    options_.writeRinex2 = false;  // the history is kept with RINEX 2.11 off too
    for (const Step& step : steps) {
        SCOPED_TRACE(step.tow);
        epoch_.beginEpoch(kWeek, step.tow);
        // PRN 9 is present in every step, so each epoch is still processed when PRN 8 is absent.
        setCode(addGps(epoch_, 9).sig[0], 2.1e7, 5);
        if (step.presence == kSatelliteMissing) {
            // Removes PRN 8, which an earlier step added, so this epoch lacks that satellite.
            epoch_.gpsSats.erase(8);
        } else {
            SatObs& sat = addGps(epoch_, 8);
            setCode(sat.sig[0], 2.0e7, 5);
            if (step.presence == kPhase) setPhase(sat.sig[0], 1.0e8, step.lock);
        }
        ASSERT_TRUE(writeRinex2ObsEpoch(&file_, header_, epoch_, options_, listing_));
        // The writer stores its loss-of-lock decision in the signal, so the test reads it back
        // from the epoch after the call.
        if (step.lli >= 0) EXPECT_EQ(epoch_.gpsSats.findOrAdd(8).sig[0].lli, step.lli);
    }
    // Writing was off throughout, so the file stays empty even though the lock history advanced.
    EXPECT_EQ(contents(), "");
}

TEST_F(Rinex2ObsTest, FileEndsWithOneLineFeed) {
    header_.obsKinds[kGpsIndex] = {0, 1, 2, 3};
    ASSERT_TRUE(writeRinex2ObsHeader(&file_, header_, record_, options_));
    epoch_.beginEpoch(kWeek, 0);
    setCode(addGps(epoch_, 5).sig[0], 2.0e7, 5);
    ASSERT_TRUE(writeRinex2ObsEpoch(&file_, header_, epoch_, options_, listing_));
    // Adds the one line feed that ends the last record line. The second call adds nothing more.
    EXPECT_TRUE(finishRinex2ObsFile(file_));
    EXPECT_TRUE(finishRinex2ObsFile(file_));  // once only
    const std::string text = contents();
    // The record line is 80 columns (C1 in 14 columns plus 66 blanks), and the second satellite
    // line is 48 blanks.
    const std::string tail = sp(60) + "END OF HEADER       \n" +
                             " 21  2 14  0  0  0.0000000  0  1G 5\n" + "  20000000.000" + sp(66) +
                             "\n" + sp(48) + "\n";
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

}  // namespace
}  // namespace obsforge
