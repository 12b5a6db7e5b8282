/*
 * Checks the RINEX 3.04 navigation writer. Each test builds a decoded GPS, Galileo or GLONASS
 * ephemeris and converts it with the matching `make*NavFields`. It then writes a system header and
 * one record through `Rinex3NavWriter`, and compares the file line by line. `expectText` also
 * checks the header label columns, the 80-column line limit and the layout of the record lines. A
 * last test checks the UTC run-date text.
 */
#include "rinex3/rinex3_nav.h"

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

// One blank D19.12 field: a value that does not fit, or an unused field, takes 19 spaces.
const std::string kBlank19 = sp(19);

class Rinex3NavTest : public ::testing::Test {
  protected:
    void SetUp() override {
        path_ = test::processTempPath("obsforge_rinex3_nav_", ".rnx");
        ASSERT_TRUE(file_.open(path_.string()));
        record_.formatVersion = 3.04;
        record_.observerAgency = "TALVEN Technology";
        // The text for 18 leap seconds becomes the "    18" LEAP SECONDS line of every header.
        record_.leapSecondsText = rinex3LeapSecondsText(18);
        writer_.programVersion = "1.0.0";
        writer_.runDateText = "20210214 101112 UTC";
        header_.leapSeconds = 18;
        // Index 6 holds the channel of GLONASS PRN 7. The record prints it as "-.500000000000D+01"
        // in the last field of its third line.
        header_.gloFreqChannel[6] = -5;
    }
    void TearDown() override { std::filesystem::remove(path_); }

    std::string contents() {
        EXPECT_TRUE(file_.close()) << file_.errorText();
        return test::readFileBytes(path_);
    }

    // `headerLines` receives the number of header lines, so the record check starts at the first
    // record line. GLONASS records ('R') have 3 continuation lines; GPS and Galileo records have
    // 7.
    static void expectText(const std::string& text, const std::vector<std::string>& expected) {
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.back(), '\n');  // every line ends with its line feed
        const auto lines = splitLines(text);
        ASSERT_EQ(lines.size(), expected.size()) << text;
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ(lines[i], expected[i]) << "line " << i;
        size_t headerLines = 0;
        EXPECT_TRUE(test::checkHeaderColumns(lines, &headerLines));
        EXPECT_TRUE(test::checkLineLengths(lines));
        EXPECT_TRUE(test::checkNavRecordColumns({lines.begin() + headerLines, lines.end()}, 3,
                                                lines[headerLines][0] == 'R' ? 3 : 7));
    }

    std::filesystem::path path_;
    OutputFile file_;
    RinexHeaderRecord record_;
    HeaderFields header_;
    NavWriteOptions options_;
    Rinex3NavWriter writer_;
};

// Three 20-column fields: program name and version, agency, and run date.
const std::string kPgmLine = "Obsforge 1.0.0" + sp(6) + "TALVEN Technology" + sp(3) +
                             "20210214 101112 UTC" + sp(1) + "PGM / RUN BY / DATE";

TEST_F(Rinex3NavTest, GpsFile) {
    GpsNavRecord r;
    r.week = 2145;
    // 7184 s = 1 × 3600 + 59 × 60 + 44, the 01:59:44 shown in the epoch fields. toe, taken from
    // the same value, prints as ".718400000000D+04".
    r.toc = r.toe = 7184;  // 14 February 2021 01:59:44
    r.transmitTime = 3600;
    r.af0 = -1.2345678e-05;
    r.af1 = 1.1368683772e-12;
    r.iode = 45;
    r.crs = -12.34375;
    r.deltaN = 4.5e-09;
    r.m0 = 1.2345678901234;
    r.cuc = -1.5e-06;
    r.e = 0.0123456789;
    r.cus = 7.5e-06;
    r.sqrtA = 5153.65;
    r.cic = 1e-20;  // outside the field: blanks, in both versions
    r.omega0 = -2.5;
    r.cis = -0.0;
    r.i0 = 0.97;
    r.crc = 250.5;
    r.omega = 1e-19;
    r.omegaDot = -8.5e-09;
    r.idot = 1e19;
    r.l2Codes = 1;
    r.svAccuracy = 2.0;
    r.svHealthBits = 0x21;
    r.tgd = -1.1641532182693e-08;
    r.iodc = 301;
    NavRecordFields f;
    ASSERT_TRUE(makeGpsNavFields(5, r, options_, f));
    // Only with `ionParamsValid` set do the GPSA, GPSB and GPUT lines appear. `navCorrections`
    // copies them into the record the writer reads.
    header_.ionParamsValid = true;  // the almanac's ionosphere and UTC values
    header_.ionoAlpha = {1.3039e-8, 2.2352e-8, -5.9605e-8, -1.1921e-7};
    header_.ionoBeta = {104450.0, 98304.0, -131070.0, -327680.0};
    header_.utcA0 = 9.313225746155e-10;
    header_.utcA1 = 1.7763568394e-15;
    header_.utcRefTime = 589824;
    header_.utcRefWeek = 2145;
    record_.corrections = navCorrections(header_);
    ASSERT_TRUE(writer_.writeGpsNavHeader(file_, record_));
    ASSERT_TRUE(writer_.writeNavRecord(file_, f));
    // Values print as D19.12 with a leading ".", and zero prints as ".000000000000D+01". For
    // example, af0 -1.2345678e-05 becomes " -.123456780000D-04", and health 0x21 prints as 33.
    expectText(
        contents(),
        {
            "     3.04" + sp(11) + "N: GNSS NAV DATA" + sp(4) + "G : GPS" + sp(13) +
                "RINEX VERSION / TYPE",
            kPgmLine,
            // A4,1X,4D12.4: the Klobuchar alpha and beta.
            "GPSA   1.3039D-08  2.2352D-08 -5.9605D-08 -1.1921D-07" + sp(7) + "IONOSPHERIC CORR",
            "GPSB   1.0445D+05  9.8304D+04 -1.3107D+05 -3.2768D+05" + sp(7) + "IONOSPHERIC CORR",
            // A4,1X,D17.10,D16.9,1X,I6,1X,I4: A0, A1, tot, WNt.
            "GPUT  9.3132257462D-10 1.776356839D-15 589824 2145" + sp(10) + "TIME SYSTEM CORR",
            "    18" + sp(54) + "LEAP SECONDS",
            sp(60) + "END OF HEADER",
            "G05"
            " 2021"
            " 02"
            " 14"
            " 01"
            " 59"
            " 44"
            " -.123456780000D-04"
            "  .113686837720D-11"
            "  .000000000000D+01",
            "    "
            "  .450000000000D+02"
            " -.123437500000D+02"
            "  .450000000000D-08"
            "  .123456789012D+01",
            "    "
            " -.150000000000D-05"
            "  .123456789000D-01"
            "  .750000000000D-05"
            "  .515365000000D+04",
            "    "
            "  .718400000000D+04" +
                kBlank19 +
                " -.250000000000D+01"
                " -.000000000000D+01",
            "    "
            "  .970000000000D+00"
            "  .250500000000D+03"
            "  .100000000000D-18"
            " -.850000000000D-08",
            "    "
            "  .100000000000D+20"
            "  .100000000000D+01"
            "  .214500000000D+04"
            "  .000000000000D+01",
            "    "
            "  .200000000000D+01"
            "  .330000000000D+02"
            " -.116415321826D-07"
            "  .301000000000D+03",
            // Two fields, then 38 blanks, as in the RINEX 2.11 line.
            "    "
            "  .360000000000D+04"
            "  .400000000000D+01" +
                kBlank19 + kBlank19,
        });
}

// The week prints as 2074, 1024 more than the record's week. Health 0x12 prints as 192 and `sisa`
// 60 as 0.7. toc 303000 s = 3 × 86400 + 43800, which gives day 3 at 12:10:00.
TEST_F(Rinex3NavTest, GalileoFile) {
    GalileoNavRecord r;
    r.week = 1050;
    r.toc = r.toe = 303000;  // Wednesday 9 October 2019 12:10:00
    r.transmitTow = 302990;
    r.healthBits = 0x12;  // bits 1 and 4: 64 + 128
    r.sisa = 60;          // 0.5 + 10 x 0.02 = 0.7 m
    r.iodNav = 3;
    r.af0 = 2.5e-05;
    r.sqrtA = 5440.5;
    r.bgdE5a = 1e-09;
    r.bgdE5b = -1e-09;
    // With `fortranD` off, exponents use 'E' instead of 'D'.
    options_.fortranD = false;
    NavRecordFields f;
    ASSERT_TRUE(makeGalNavFields(30, r, options_, f));
    ASSERT_TRUE(writer_.writeGalNavHeader(file_, record_));
    ASSERT_TRUE(writer_.writeNavRecord(file_, f));
    const std::string zero = "  .000000000000E+01";
    expectText(contents(), {
                               "     3.04" + sp(11) + "N: GNSS NAV DATA" + sp(4) + "E : GALILEO" +
                                   sp(9) + "RINEX VERSION / TYPE",
                               kPgmLine,
                               // No almanac corrections were received: none are printed.
                               "    18" + sp(54) + "LEAP SECONDS",
                               sp(60) + "END OF HEADER",
                               "E30"
                               " 2019"
                               " 10"
                               " 09"
                               " 12"
                               " 10"
                               " 00"
                               "  .250000000000E-04" +
                                   zero + zero,
                               "    "
                               "  .300000000000E+01" +
                                   zero + zero + zero,
                               "    " + zero + zero + zero + "  .544050000000E+04",
                               "    "
                               "  .303000000000E+06" +
                                   zero + zero + zero,
                               "    " + zero + zero + zero + zero,
                               "    " + zero +
                                   "  .513000000000E+03"
                                   "  .207400000000E+04" +
                                   kBlank19,
                               "    "
                               "  .700000000000E+00"
                               "  .192000000000E+03"
                               "  .100000000000E-08"
                               " -.100000000000E-08",
                               "    "
                               "  .302990000000E+06" +
                                   kBlank19 + kBlank19 + kBlank19,
                           });
}

// Positions, velocities and accelerations print in km: x 19100000 m becomes ".191D+05" and ay
// 1e-06 m/s² becomes ".1D-08". tauN prints negated, so -2.5e-05 becomes ".25D-04".
TEST_F(Rinex3NavTest, GlonassFile) {
    GlonassNavRecord r;
    r.healthy = 1;
    r.week = 2145;
    r.messageTime = 100000;
    r.tb = 3600;  // 22:00:00 UTC on Sunday 14 February 2021
    r.tauN = -2.5e-05;
    r.gammaN = 9.094947017729e-13;
    r.tk = 2700;  // 00:45:00 Moscow time, 15 min before tb
    r.x = 19100000;
    r.vx = 1500.5;
    r.ax = 0;
    r.y = -250000;
    r.vy = -3000;
    r.ay = 1e-06;
    r.z = 7654321;
    r.vz = 0.125;
    r.az = 0;
    r.en = 0;
    NavRecordFields f;
    ASSERT_TRUE(makeGloNavFields(7, r, header_, options_, f));
    record_.corrections.glonass = true;  // minus tau_c of the GLONASS almanac
    record_.corrections.glonassToUtc = -4.6566128731e-09;
    ASSERT_TRUE(writer_.writeGloNavHeader(file_, record_));
    ASSERT_TRUE(writer_.writeNavRecord(file_, f));
    const std::string zero = "  .000000000000D+01";
    expectText(contents(), {
                               "     3.04" + sp(11) + "N: GNSS NAV DATA" + sp(4) + "R : GLONASS" +
                                   sp(9) + "RINEX VERSION / TYPE",
                               kPgmLine,
                               // A4,1X,D17.10,D16.9,1X,I6,1X,I4; a1, T and W zero for GLONASS.
                               "GLUT -4.6566128731D-09 0.000000000D+00      0    0" + sp(10) +
                                   "TIME SYSTEM CORR",
                               "    18" + sp(54) + "LEAP SECONDS",
                               sp(60) + "END OF HEADER",
                               "R07"
                               " 2021"
                               " 02"
                               " 14"
                               " 22"
                               " 00"
                               " 00"
                               "  .250000000000D-04"
                               "  .909494701772D-12"
                               // Frame time in seconds of the UTC week: Sunday 21:45:00 UTC.
                               "  .783000000000D+05",
                               "    "
                               "  .191000000000D+05"
                               "  .150050000000D+01" +
                                   zero + zero,
                               "    "
                               " -.250000000000D+03"
                               " -.300000000000D+01"
                               "  .100000000000D-08"
                               " -.500000000000D+01",
                               "    "
                               "  .765432100000D+04"
                               "  .125000000000D-03" +
                                   zero + zero,
                           });
}

TEST_F(Rinex3NavTest, LongTextsStayInTheirColumns) {
    record_.observerAgency = std::string(30, 'a');
    writer_.programVersion = std::string(20, 'v');
    writer_.runDateText = std::string(30, 'd');
    ASSERT_TRUE(writer_.writeGpsNavHeader(file_, record_));
    const auto lines = splitLines(contents());
    // No corrections are set, so there are 4 lines: version, program, leap seconds and end of
    // header. The program prefix plus 20 'v' is cut to 11 'v' by the agency at column 20. The
    // agency loses 10 characters to the date at column 40, and the label at column 60 cuts the
    // date to 20.
    ASSERT_EQ(lines.size(), 4u);
    // Each later text overwrites the tail of the one before; the label cuts the last.
    EXPECT_EQ(lines[1], "Obsforge " + std::string(11, 'v') + std::string(20, 'a') +
                            std::string(20, 'd') + "PGM / RUN BY / DATE");
    EXPECT_TRUE(test::checkHeaderColumns(lines));
}

// Seconds since the Unix epoch are formatted as "yyyymmdd hhmmss UTC". Zero gives the epoch's own
// start.
TEST(Rinex3RunDate, UtcText) {
    EXPECT_EQ(rinex3RunDateUtc(1613297472), "20210214 101112 UTC");  // 2021-02-14 10:11:12
    EXPECT_EQ(rinex3RunDateUtc(0), "19700101 000000 UTC");
}

}  // namespace
}  // namespace obsforge
