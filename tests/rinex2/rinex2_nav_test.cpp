/*
 * Checks the RINEX 2.11 navigation writers byte for byte. Fixture tests write GPS, Galileo or
 * GLONASS headers and records through a real OutputFile, end the file with finishRinex2NavFile,
 * then close it and compare the lines read back, also checking field widths with column helpers.
 * Other tests call makeGpsNavFields, makeGalNavFields or makeGloNavFields and inspect the
 * NavRecordFields they fill. Those cover week rollover, the Galileo SISA and health mapping, and
 * the conversion of GLONASS Moscow times to UTC.
 */
#include "rinex2/rinex2_nav.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/rinex_columns.h"
#include "tests/support/test_files.h"

namespace obsforge {
namespace {

using test::sp;
using test::splitLines;

// One orbit value takes 19 characters, such as "  .450000000000D+02", so this stands for a field
// left blank.
const std::string kBlank19 = sp(19);

// Writes through a real OutputFile and reads the bytes back.
class NavFileTest : public ::testing::Test {
  protected:
    // Each test gets a fresh file, and these header values appear in the expected text;
    // leapSeconds 18, for example, becomes the LEAP SECONDS line "    18".
    void SetUp() override {
        path_ = test::processTempPath("obsforge_rinex2_nav_", ".txt");
        ASSERT_TRUE(file_.open(path_.string()));
        header_.programText = "RINEX Version 1.0.0";
        header_.runDate = "02/14/21 10:11:12";
        header_.leapSeconds = 18;
        header_.firstEpoch = CalendarTime{2021, 2, 14, 0, 0, 0.0, 45};
        // Printed with its sign flipped, as " -.465661287310D-08" in the CORR TO SYSTEM TIME line
        // of the GLONASS header.
        header_.gloTimeCorrection = 4.6566128731e-09;
        header_.gloTimeCorrectionValid = true;
        header_.ionParamsValid = true;
        // Indexed by slot minus one: the slot-7 records print -5 as the last value of their second
        // orbit line.
        header_.gloFreqChannel[6] = -5;  // slot 7
    }
    void TearDown() override { std::filesystem::remove(path_); }

    // Closing moves any buffered bytes to disk and leaves file_ closed, so each test calls this
    // once, after its last write.
    std::string contents() {
        EXPECT_TRUE(file_.close()) << file_.errorText();
        return test::readFileBytes(path_);
    }

    static void expectLines(const std::string& text, const std::vector<std::string>& expected) {
        test::expectLines(splitLines(text), expected, text);
    }

    std::filesystem::path path_;
    OutputFile file_;
    HeaderFields header_;
    // Default options print D exponents, as the GPS and GLONASS expectations show; the Galileo
    // test switches them to E.
    NavWriteOptions options_;
};

// Sunday 14 February 2021 starts GPS week 2145; 01:59:44 is 7184 s into it.
GpsNavRecord gpsRecord() {
    GpsNavRecord r;
    r.week = 2145;
    // 7184 s = 1 h 59 min 44 s, which the epoch line shows as " 1 59 44.0".
    r.toc = 7184;
    r.toe = 7184;
    r.transmitTime = 3600;
    r.af0 = -1.2345678e-05;
    r.af1 = 1.1368683772e-12;
    r.af2 = 0;
    r.iode = 45;
    r.crs = -12.34375;
    r.deltaN = 4.5e-09;
    r.m0 = 1.2345678901234;  // 13 significant digits: the last is dropped
    r.cuc = -1.5e-06;
    r.e = 0.0123456789;
    r.cus = 7.5e-06;
    r.sqrtA = 5153.65;
    r.cic = 9.99999999999951e-08;  // rounds up into the next power of ten
    r.omega0 = -2.5;
    // The sign of negative zero survives: " -.000000000000D+01".
    r.cis = -0.0;
    r.i0 = 0.97;
    r.crc = 250.5;
    r.omega = 1e-19;     // smallest exponent that prints
    r.omegaDot = 1e-20;  // beyond the field: blanks
    r.idot = 1e19;       // largest exponent that prints
    r.l2Codes = 1;
    r.l2PFlag = 0;
    // Printed as the first value of the seventh orbit line, ".200000000000D+01".
    r.svAccuracy = 2.0;
    r.svHealth = 1;
    r.svHealthBits = 0x3F;
    r.tgd = -1.1641532182693e-08;
    r.iodc = 301;
    return r;
}

TEST_F(NavFileTest, GpsHeaderAndRecord) {
    // 63 characters in all: the COMMENT line keeps the first 60 and drops "cut".
    header_.commentText = std::string(60, 'c') + "cut";
    ASSERT_TRUE(writeRinex2GpsNavHeader(file_, header_, options_));
    // Satellite 5 opens the epoch line as " 5", followed by the two-digit year and the toc split
    // into date and time.
    ASSERT_TRUE(writeRinex2GpsNavRecord(file_, 5, gpsRecord(), options_));
    ASSERT_TRUE(finishRinex2NavFile(file_));
    const std::string text = contents();
    ASSERT_EQ(text.back(), '\n');
    expectLines(
        text,
        {
            "     2.11" + sp(11) + "N: GPS NAV DATA " + sp(24) + "RINEX VERSION / TYPE",
            "RINEX Version 1.0.0 TALVEN Technology   02/14/21 10:11:12   PGM / RUN BY / DATE ",
            std::string(60, 'c') + "COMMENT             ",
            "  "
            "  1.3039D-08"
            "  2.2352D-08"
            " -5.9605D-08"
            " -1.1921D-07" +
                sp(10) + "ION ALPHA           ",
            "  "
            "  1.0445D+05"
            "  9.8304D+04"
            " -1.3107D+05"
            " -3.2768D+05" +
                sp(10) + "ION BETA            ",
            "   "
            " 9.313225746155D-10"
            " 1.776356839400D-15"
            "   589824"
            "      204"
            " DELTA-UTC: A0,A1,T,W",
            "    18" + sp(54) + "LEAP SECONDS        ",
            sp(60) + "END OF HEADER",
            " 5"
            " 21"
            "  2"
            " 14"
            "  1"
            " 59"
            " 44.0"
            " -.123456780000D-04"
            "  .113686837720D-11"
            "  .000000000000D+01",
            "   "
            "  .450000000000D+02"
            " -.123437500000D+02"
            "  .450000000000D-08"
            "  .123456789012D+01",
            "   "
            " -.150000000000D-05"
            "  .123456789000D-01"
            "  .750000000000D-05"
            "  .515365000000D+04",
            "   "
            "  .718400000000D+04"
            "  .100000000000D-06"
            " -.250000000000D+01"
            " -.000000000000D+01",
            "   "
            "  .970000000000D+00"
            "  .250500000000D+03"
            "  .100000000000D-18" +
                kBlank19,
            "   "
            "  .100000000000D+20"
            "  .100000000000D+01"
            "  .214500000000D+04"
            "  .000000000000D+01",
            // The whole 6-bit health, 63, not its top bit.
            "   "
            "  .200000000000D+01"
            "  .630000000000D+02"
            " -.116415321826D-07"
            "  .301000000000D+03",
            "   "
            "  .360000000000D+04"
            "  .400000000000D+01" +
                kBlank19 + kBlank19,
        });
    const auto lines = splitLines(text);
    test::expectNavFileColumns(lines, 2, 7);
    for (size_t ion : {3, 4}) {
        EXPECT_TRUE(
            test::checkFields(lines[ion].substr(0, 60), {{0, 2, test::FieldShape::Blank},
                                                         {2, 12, test::FieldShape::Sci4},
                                                         {14, 12, test::FieldShape::Sci4},
                                                         {26, 12, test::FieldShape::Sci4},
                                                         {38, 12, test::FieldShape::Sci4},
                                                         {50, 10, test::FieldShape::Blank}}));
    }
    EXPECT_TRUE(test::checkFields(lines[5].substr(0, 60), {{0, 3, test::FieldShape::Blank},
                                                           {3, 19, test::FieldShape::Sci12},
                                                           {22, 19, test::FieldShape::Sci12},
                                                           {41, 9, test::FieldShape::Integer},
                                                           {50, 9, test::FieldShape::Integer},
                                                           {59, 1, test::FieldShape::Blank}}));
}

// Without an almanac the log gave no ionosphere, UTC or GLONASS time values: the
// optional header records are left out rather than filled with stand-ins.
TEST_F(NavFileTest, HeadersWithoutAlmanacValues) {
    // With both flags false, the ION ALPHA, ION BETA, DELTA-UTC and CORR TO SYSTEM TIME lines are
    // absent from both headers.
    header_.ionParamsValid = false;
    header_.gloTimeCorrectionValid = false;
    ASSERT_TRUE(writeRinex2GpsNavHeader(file_, header_, options_));
    // Written straight after the GPS header, the GLONASS version line follows END OF HEADER in the
    // expected text with no line break between them.
    ASSERT_TRUE(writeRinex2GloNavHeader(file_, header_, options_));
    ASSERT_TRUE(finishRinex2NavFile(file_));
    expectLines(
        contents(),
        {
            "     2.11" + sp(11) + "N: GPS NAV DATA " + sp(24) + "RINEX VERSION / TYPE",
            "RINEX Version 1.0.0 TALVEN Technology   02/14/21 10:11:12   PGM / RUN BY / DATE ",
            sp(60) + "COMMENT             ",
            "    18" + sp(54) + "LEAP SECONDS        ",
            sp(60) + "END OF HEADER" + "     2.11" + sp(11) + "G: GLONASS NAV DATA " + sp(20) +
                "RINEX VERSION / TYPE",
            "RINEX Version 1.0.0 TALVEN Technology   02/14/21 10:11:12   PGM / RUN BY / DATE ",
            sp(60) + "COMMENT             ",
            "    18" + sp(54) + "LEAP SECONDS        ",
            sp(60) + "END OF HEADER",
        });
}

// Toc and toe in another week than the transmission: the week follows them and the
// transmission time is given against the week printed.
TEST_F(NavFileTest, GpsWeekFollowsTocAndToe) {
    struct Case {
        int week;
        double transmitTime, toc;
        std::string epoch, weekField, transmitField;
    };
    // Half a week is 302400 s. In case 1, toc − transmit = −602000 lies below −302400, so the week
    // becomes 2145 and the transmit time 602000 − 604800 = −2800. In case 2, +603000 lies above
    // 302400, giving week 2144 and 1000 + 604800 = 605800. In case 3, exactly +302400 changes
    // nothing.
    const Case cases[] = {
        // Sent Saturday 23:13:20 of week 2144, valid from Sunday 00:00 of week 2145.
        {2144, 602000, 0, " 1 21  2 14  0  0  0.0", "  .214500000000D+04", " -.280000000000D+04"},
        // Sent early in week 2145 with toc late in week 2144 (Sat 13 Feb 23:46:40).
        {2145, 1000, 604000, " 1 21  2 13 23 46 40.0", "  .214400000000D+04",
         "  .605800000000D+06"},
        // Exactly half a week apart: no change (Wednesday 17 February 12:01:40).
        {2145, 100, 302500, " 1 21  2 17 12  1 40.0", "  .214500000000D+04", "  .100000000000D+03"},
    };
    for (const Case& c : cases) {
        GpsNavRecord r = gpsRecord();
        r.week = c.week;
        r.transmitTime = c.transmitTime;
        r.toc = r.toe = c.toc;
        NavRecordFields f;
        ASSERT_TRUE(makeGpsNavFields(1, r, options_, f));
        // Each record is also written so its epoch line can be checked after contents().
        writeRinex2NavRecord(file_, f);
        // orbit[4][2] is the week and orbit[6][0] the transmission time, the fifth and seventh
        // orbit lines of the GPS record.
        EXPECT_EQ(f.orbit[4][2].view(), c.weekField) << c.toc;
        EXPECT_EQ(f.orbit[6][0].view(), c.transmitField) << c.toc;
    }
    const auto lines = splitLines(contents());
    // Three records of eight lines each, with epoch lines at 1, 9 and 17, so the text holds one
    // line before the first record.
    ASSERT_EQ(lines.size(), 1 + 3 * 8u);
    EXPECT_EQ(lines[1].substr(0, 22), cases[0].epoch);
    EXPECT_EQ(lines[9].substr(0, 22), cases[1].epoch);
    EXPECT_EQ(lines[17].substr(0, 22), cases[2].epoch);
}

TEST_F(NavFileTest, GpsRecordWithoutWeekIsNotWritten) {
    GpsNavRecord r = gpsRecord();
    // Week 0 makes the writer refuse the record and leave the file empty.
    r.week = 0;
    EXPECT_FALSE(writeRinex2GpsNavRecord(file_, 3, r, options_));
    EXPECT_EQ(contents(), "");
}

GalileoNavRecord galileoRecord() {
    GalileoNavRecord r;
    r.valid = 1;
    r.week = 1050;   // GPS week 2074, from Sunday 6 October 2019
    r.toc = 303000;  // Wednesday 9 October 12:10:00
    r.toe = 303000;
    // Printed as the only value of the last orbit line.
    r.transmitTow = 300000;
    r.healthBits = 0x05;  // bits 0 and 2
    r.sisa = 107;
    r.iodNav = 77;
    // bgdE5a and bgdE5b are the last two values of the seventh orbit line.
    r.bgdE5a = -2.3283064365e-09;
    r.bgdE5b = 4.656612873e-10;
    r.af0 = 1.5e-04;
    r.af1 = -3.5e-12;
    r.af2 = 0;
    r.crs = 20.0;
    r.deltaN = 3.25e-09;
    r.m0 = -0.75;
    r.cuc = 1e-06;
    r.e = 2.5e-04;
    r.cus = 8e-06;
    r.sqrtA = 5440.6;
    r.cic = -4e-08;
    r.omega0 = 3.0;
    r.cis = 2e-08;
    r.i0 = 0.96;
    r.crc = 180.25;
    r.omega = -1.5;
    r.omegaDot = -5.5e-09;
    r.idot = 2e-10;
    return r;
}

TEST_F(NavFileTest, GalileoHeaderAndRecord) {
    options_.fortranD = false;  // every exponent letter becomes E
    ASSERT_TRUE(writeRinex2GalNavHeader(file_, header_, options_));
    ASSERT_TRUE(writeRinex2GalNavRecord(file_, 11, galileoRecord(), options_));
    ASSERT_TRUE(finishRinex2NavFile(file_));
    ASSERT_TRUE(finishRinex2NavFile(file_));  // a second call adds nothing
    const std::string text = contents();
    expectLines(
        text,
        {
            // "E" also in column 41, where readers look for the system.
            "     2.11" + sp(11) + "N: E GALILEO    " + sp(4) + "E" + sp(19) +
                "RINEX VERSION / TYPE",
            "RINEX Version 1.0.0 TALVEN Technology   02/14/21 10:11:12   PGM / RUN BY / DATE ",
            sp(60) + "COMMENT             ",
            "  "
            "  1.3039E-08"
            "  2.2352E-08"
            " -5.9605E-08"
            " -1.1921E-07" +
                sp(10) + "ION ALPHA           ",
            "  "
            "  1.0445E+05"
            "  9.8304E+04"
            " -1.3107E+05"
            " -3.2768E+05" +
                sp(10) + "ION BETA            ",
            "   "
            " 9.313225746155E-10"
            " 1.776356839400E-15"
            "   589824"
            "      204"
            " DELTA-UTC: A0,A1,T,W",
            "    18" + sp(54) + "LEAP SECONDS        ",
            sp(60) + "END OF HEADER",
            // The Galileo record as readers expect it: letter and number, four-digit
            // year, whole seconds, orbit lines indented by four blanks.
            "E11 2019 10 09 12 10 00"
            "  .150000000000E-03"
            " -.350000000000E-11"
            "  .000000000000E+01",
            "    "
            "  .770000000000E+02"
            "  .200000000000E+02"
            "  .325000000000E-08"
            " -.750000000000E+00",
            "    "
            "  .100000000000E-05"
            "  .250000000000E-03"
            "  .800000000000E-05"
            "  .544060000000E+04",
            "    "
            "  .303000000000E+06"
            " -.400000000000E-07"
            "  .300000000000E+01"
            "  .200000000000E-07",
            "    "
            "  .960000000000E+00"
            "  .180250000000E+03"
            " -.150000000000E+01"
            " -.550000000000E-08",
            "    "
            "  .200000000000E-09"
            "  .513000000000E+03"
            "  .207400000000E+04" +
                kBlank19,
            // SISA 107 is 2 + 7 x 0.16 = 3.12 m; health bits 0 and 2 give 1 + 2.
            "    "
            "  .312000000000E+01"
            "  .300000000000E+01"
            " -.232830643650E-08"
            "  .465661287300E-09",
            // The transmission time of the message, not the week.
            "    "
            "  .300000000000E+06" +
                kBlank19 + kBlank19 + kBlank19,
        });
    // Index 40 is column 41 of the first line, where the system letter stands.
    EXPECT_EQ(text[40], 'E');
    // The last line ends in the blanks of its final empty field, then one newline.
    EXPECT_EQ(text.substr(text.size() - 2), " \n");
    const auto lines = splitLines(text);
    test::expectNavFileColumns(lines, 3, 7);
}

TEST(GalileoNavFields, SisaHealthAndTransmissionWeek) {
    struct Sisa {
        int index;
        const char* metres;
    };
    // SISA maps to metres in four bands. 0–49 step by 0.01 m. 50–74 give 0.5 + 0.02(n − 50), so 74
    // gives 0.98. 75–99 give 1 + 0.04(n − 75), so 99 gives 1.96. 100–125 give 2 + 0.16(n − 100),
    // so 125 gives 6.0. 126 and above print −1.
    const Sisa sisa[] = {
        {0, "  .000000000000D+01"},   {1, "  .100000000000D-01"},   {49, "  .490000000000D+00"},
        {50, "  .500000000000D+00"},  {51, "  .520000000000D+00"},  {74, "  .980000000000D+00"},
        {75, "  .100000000000D+01"},  {99, "  .196000000000D+01"},  {100, "  .200000000000D+01"},
        {125, "  .600000000000D+01"}, {126, " -.100000000000D+01"}, {255, " -.100000000000D+01"},
    };
    NavWriteOptions options;
    for (const Sisa& s : sisa) {
        GalileoNavRecord r = galileoRecord();
        r.sisa = static_cast<uint8_t>(s.index);
        NavRecordFields f;
        ASSERT_TRUE(makeGalNavFields(11, r, options, f));
        EXPECT_EQ(f.orbit[5][0].view(), s.metres) << "SISA index " << s.index;
    }
    struct Health {
        uint8_t bits;
        const char* value;
    };
    // Each health bit moves to a fixed place: bit 0 stays, bit 1 goes to 64, bit 2 to 2, bit 3 to
    // 4, bit 4 to 128 and bit 5 to 256. So 0x3F sums to 1 + 64 + 2 + 4 + 128 + 256 = 455.
    const Health health[] = {{0x01, "  .100000000000D+01"}, {0x02, "  .640000000000D+02"},
                             {0x04, "  .200000000000D+01"}, {0x08, "  .400000000000D+01"},
                             {0x10, "  .128000000000D+03"}, {0x20, "  .256000000000D+03"},
                             {0x3F, "  .455000000000D+03"}, {0x00, "  .000000000000D+01"}};
    for (const Health& h : health) {
        GalileoNavRecord r = galileoRecord();
        r.healthBits = h.bits;
        NavRecordFields f;
        ASSERT_TRUE(makeGalNavFields(11, r, options, f));
        EXPECT_EQ(f.orbit[5][1].view(), h.value) << int(h.bits);
    }
    // Sent late on Saturday for a toe early next week (the decoder already counted
    // the next week): the transmission time lies before that week's start.
    GalileoNavRecord r = galileoRecord();
    // Traced: 604000 − 604800 = −800, printed against the week 2074 that toc and toe fall in.
    r.transmitTow = 604000;
    r.toe = r.toc = 0;
    NavRecordFields f;
    ASSERT_TRUE(makeGalNavFields(11, r, options, f));
    EXPECT_EQ(f.orbit[6][0].view(), " -.800000000000D+03");
    EXPECT_EQ(f.orbit[4][2].view(), "  .207400000000D+04");
}

GlonassNavRecord glonassRecord() {
    GlonassNavRecord r;
    r.valid = 1;
    // healthy 1 prints health 0 as the last value of the first orbit line; the unhealthy copy
    // prints 1.
    r.healthy = 1;
    r.week = 2145;
    r.messageTime = 100000;  // Monday
    r.tb = 3600;             // 01:00 Moscow time: 22:00 UTC of Sunday
    r.leapSeconds = 0;       // the string carried none
    // tauN prints with its sign flipped (" -.125000000000D-04"), while gammaN keeps its sign.
    r.tauN = 1.25e-05;
    r.gammaN = -1.818989403546e-12;
    r.tk = 77400;
    // Positions, velocities and accelerations print in kilometres: 19100000 m becomes .191D+05 and
    // vx −2345.6789 becomes −2.3456789.
    r.x = 19100000;
    r.vx = -2345.6789;
    r.ax = 9.313225746e-07;
    r.y = -12345678.9;
    r.vy = 0;
    r.ay = 0;
    r.z = 1000;
    r.vz = 3500;
    r.az = -1.862645149231e-06;
    // Printed as the last value of the third orbit line, ".300000000000D+01".
    r.en = 3;
    r.channel = 2;
    return r;
}

TEST_F(NavFileTest, GlonassHeaderAndRecord) {
    ASSERT_TRUE(writeRinex2GloNavHeader(file_, header_, options_));
    ASSERT_TRUE(writeRinex2GloNavRecord(file_, 7, glonassRecord(), header_, options_));
    GlonassNavRecord unhealthy = glonassRecord();
    // The health field of this copy prints 1 instead of 0.
    unhealthy.healthy = 0;
    unhealthy.messageTime = 20000;  // Sunday: tb lies in the previous week
    ASSERT_TRUE(writeRinex2GloNavRecord(file_, 7, unhealthy, header_, options_));
    ASSERT_TRUE(finishRinex2NavFile(file_));
    const std::string text = contents();
    expectLines(
        text,
        {
            "     2.11" + sp(11) + "G: GLONASS NAV DATA " + sp(20) + "RINEX VERSION / TYPE",
            "RINEX Version 1.0.0 TALVEN Technology   02/14/21 10:11:12   PGM / RUN BY / DATE ",
            sp(60) + "COMMENT             ",
            "  2021"
            "     2"
            "    14"
            "   "
            " -.465661287310D-08" +
                sp(20) + "CORR TO SYSTEM TIME ",
            "    18" + sp(54) + "LEAP SECONDS        ",
            sp(60) + "END OF HEADER",
            // tb in UTC: 22:00:00 exactly, although the record carries no leap seconds.
            " 7"
            " 21"
            "  2"
            " 14"
            " 22"
            "  0"
            "  0.0"
            " -.125000000000D-04"
            " -.181898940354D-11"
            // The message frame time as UTC time of day: tk 21:30:00 Moscow time lies
            // 3 h 30 min before tb, at 18:30:00 UTC = 66600 s.
            "  .666000000000D+05",
            "   "
            "  .191000000000D+05"
            " -.234567890000D+01"
            "  .931322574600D-09"
            "  .000000000000D+01",
            "   "
            " -.123456789000D+05"
            "  .000000000000D+01"
            "  .000000000000D+01"
            " -.500000000000D+01",
            "   "
            "  .100000000000D+01"
            "  .350000000000D+01"
            " -.186264514923D-08"
            "  .300000000000D+01",
            // Unhealthy, and tb on the Saturday before the message's week.
            " 7"
            " 21"
            "  2"
            " 13"
            " 22"
            "  0"
            "  0.0"
            " -.125000000000D-04"
            " -.181898940354D-11"
            "  .666000000000D+05",
            "   "
            "  .191000000000D+05"
            " -.234567890000D+01"
            "  .931322574600D-09"
            "  .100000000000D+01",
            "   "
            " -.123456789000D+05"
            "  .000000000000D+01"
            "  .000000000000D+01"
            " -.500000000000D+01",
            "   "
            "  .100000000000D+01"
            "  .350000000000D+01"
            " -.186264514923D-08"
            "  .300000000000D+01",
        });
    const auto lines = splitLines(text);
    test::expectNavFileColumns(lines, 2, 3);
}

TEST(GlonassNavFields, ReferenceTimeInUtc) {
    struct Case {
        double messageTime;
        int tb;
        int16_t recordLeap;
        int day, hour;  // UTC, February 2021
    };
    // Moscow time is UTC + 3 h. tb 43200 (12:00) on Monday 15 February is 09:00 UTC, and tb 3600
    // (01:00) on Monday is 22:00 UTC on Sunday the 14th.
    const Case cases[] = {
        {100000, 3600, 0, 14, 22},   // Monday message, tb before Moscow midnight + 3 h
        {100000, 3600, 18, 14, 22},  // the record's own count makes no difference
        {20000, 3600, 0, 13, 22},    // Sunday message: Saturday of the previous week
        {100000, 43200, 0, 15, 9},   // 12:00 Moscow time is 09:00 UTC
    };
    HeaderFields header;
    header.leapSeconds = 18;
    NavWriteOptions options;
    for (const Case& c : cases) {
        GlonassNavRecord r = glonassRecord();
        r.messageTime = c.messageTime;
        r.tb = c.tb;
        // Header leap seconds stay 18 while the record's count varies, and the UTC epoch does not
        // move.
        r.leapSeconds = c.recordLeap;
        NavRecordFields f;
        ASSERT_TRUE(makeGloNavFields(7, r, header, options, f));
        EXPECT_EQ(f.epoch.day, c.day) << c.messageTime << " " << c.tb;
        EXPECT_EQ(f.epoch.hour, c.hour) << c.messageTime << " " << c.tb;
        EXPECT_EQ(f.epoch.minute, 0);
        EXPECT_EQ(f.epoch.second, 0.0);
    }
    // A slot without an almanac channel takes the ephemeris' own.
    NavRecordFields f;
    ASSERT_TRUE(makeGloNavFields(25, glonassRecord(), header, options, f));
    // orbit[1][3] is the field where the fixture's slot-7 record printed −5.
    EXPECT_EQ(f.orbit[1][3].view(), "  .200000000000D+01");
}

// The message frame time: seconds of the UTC week (tk + nd x 86400) in RINEX 3.04 and
// the UTC time of day in RINEX 2.11, the day taken from tb.
TEST(GlonassNavFields, FrameTimeInUtc) {
    struct Case {
        const char* name;
        double messageTime;
        int tb, tk;
        const char* week;
        const char* day;
    };
    // In the Thursday case, tb 12:00 Moscow is 09:00 UTC, 4 × 86400 + 32400 = 378000. tk 42300
    // (11:45 Moscow) is 08:45 UTC: 31500 s of the day and 345600 + 31500 = 377100 s of the week.
    // In the week-start case, tk 00:45 Moscow is 21:45 UTC Saturday, 78300 s of the day, and 6 ×
    // 86400 + 78300 = 596700 in the previous week.
    const Case cases[] = {
        // tb 12:00 Moscow time = Thursday 09:00 UTC (378000 s); tk 15 min before.
        {"Thursday", 4 * 86400 + 40000, 43200, 42300, "  .377100000000D+06", "  .315000000000D+05"},
        // tb 00:15 Moscow time of Thursday = Wednesday 21:15 UTC (335700 s); tk at 00:00.
        {"Moscow midnight", 4 * 86400 - 9000, 900, 0, "  .334800000000D+06", "  .756000000000D+05"},
        // tb Sunday 01:00 Moscow = Saturday 22:00 UTC of the week before; tk 00:45.
        {"week start", 600, 3600, 2700, "  .596700000000D+06", "  .783000000000D+05"},
    };
    HeaderFields header;
    header.leapSeconds = 18;
    NavWriteOptions options;
    for (const Case& c : cases) {
        GlonassNavRecord r = glonassRecord();
        r.messageTime = c.messageTime;
        r.tb = c.tb;
        r.tk = c.tk;
        NavRecordFields f;
        ASSERT_TRUE(makeGloNavFields(7, r, header, options, f));
        // clock[2] holds the seconds-of-week value and frameTimeOfDay the time-of-day value.
        EXPECT_EQ(f.clock[2].view(), c.week) << c.name;
        EXPECT_EQ(f.frameTimeOfDay.view(), c.day) << c.name;
    }
}

TEST(NavTexts, LeapSecondsText) {
    // Right-aligned in six columns, as in the LEAP SECONDS line.
    EXPECT_EQ(rinex3LeapSecondsText(18), "    18");
    EXPECT_EQ(rinex3LeapSecondsText(255), "   255");
}

}  // namespace
}  // namespace obsforge
