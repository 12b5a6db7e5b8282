// The strict format check flags what the format documents forbid: each case is a
// small conforming file with one fault put in.

#include "tests/support/rinex_format_check.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_files.h"

namespace obsforge {
namespace {

using test::sp;

// Pads or cuts the text to 60 columns and puts the label after it: label("SITE", "MARKER NAME")
// gives "SITE", 56 blanks, then the label and a newline.
std::string label(const std::string& text, const std::string& name) {
    std::string line = text;
    line.resize(60, ' ');
    return line + name + "\n";
}

// A small observation file with three parts left to the caller: the satellite count, the second
// phase-shift line and the interval. An empty interval leaves out the INTERVAL line. The body has
// two epochs 10 s apart, each with only G05.
std::string observationFile(const std::string& satCount, const std::string& phaseShift,
                            const std::string& interval) {
    return label("     3.04           OBSERVATION DATA    G", "RINEX VERSION / TYPE") +
           label("Obsforge 1.0.0      TALVEN Technology   20220310 000000 UTC",
                 "PGM / RUN BY / DATE") +
           label("SITE", "MARKER NAME") + label("GEODETIC", "MARKER TYPE") +
           label(sp(20) + "TALVEN Technology", "OBSERVER / AGENCY") +
           label("1001                R100                1_80", "REC # / TYPE / VERS") +
           label("101                 TALVEN_AT100    NONE", "ANT # / TYPE") +
           label("  4279276.0221   642726.4639  4670593.8579", "APPROX POSITION XYZ") +
           label("        0.0000        0.0000        0.0000", "ANTENNA: DELTA H/E/N") +
           label("G    8 C1C L1C D1C S1C C2W L2W D2W S2W", "SYS / # / OBS TYPES") +
           label("G L1C", "SYS / PHASE SHIFT") + label(phaseShift, "SYS / PHASE SHIFT") +
           (interval.empty() ? "" : label(interval, "INTERVAL")) +
           label("  2022     3    10     0     0    0.0000000     GPS", "TIME OF FIRST OBS") +
           label("  2022     3    10     0     0   10.0000000     GPS", "TIME OF LAST OBS") +
           label(satCount, "# OF SATELLITES") + label("", "END OF HEADER") +
           "> 2022 03 10 00 00  0.0000000  0  1\n"
           "G05  20000000.123 7 105000000.12307      -100.123 7        45.000  \n"
           "> 2022 03 10 00 00 10.0000000  0  1\n"
           "G05  20000001.123 7 105000005.12307      -100.123 7        45.000  \n";
}

TEST(RinexFormatCheck, FlagsObservationFileFaults) {
    // These arguments give the conforming file, which must yield no messages, so each case below
    // differs from a clean file by its one fault only.
    const std::string good = observationFile("     1", "G L2W", "    10.000");
    EXPECT_EQ(test::RinexFormatCheck::check(good), std::vector<std::string>{});
    struct Case {
        const char* name;
        std::string text;
    };
    // Each case only has to produce some message; which message is not checked.
    const Case cases[] = {
        {"left-aligned I6", observationFile("1     ", "G L2W", "    10.000")},
        {"count that differs from the records", observationFile("     2", "G L2W", "    10.000")},
        {"phase shift of a code not listed", observationFile("     1", "G L2Y", "    10.000")},
        {"interval finer than the epochs", observationFile("     1", "G L2W", "     1.000")},
        {"Doppler flag without a value",
         [] {
             std::string t = observationFile("     1", "G L2W", "    10.000");
             // Blanks the 15 columns of the Doppler value but keeps its flag 7, so the field holds
             // a flag with no value.
             return t.replace(t.find("     -100.123 7"), 15, "              7");
         }()},
        {"no line end at the end",
         [] {
             std::string t = observationFile("     1", "G L2W", "    10.000");
             // Drops the final newline of the last record.
             t.pop_back();
             return t;
         }()},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(test::RinexFormatCheck::check(c.text).empty()) << c.name;
}

// A GLONASS navigation file with one record: an epoch line whose third field is frameTime, then
// three orbit lines, each indented by four blanks and holding four zero fields.
std::string glonassNav(const std::string& frameTime) {
    const std::string zero = "  .000000000000D+01";
    return label("     3.04           N: GNSS NAV DATA    R : GLONASS", "RINEX VERSION / TYPE") +
           label("Obsforge 1.0.0      TALVEN Technology   20220310 000000 UTC",
                 "PGM / RUN BY / DATE") +
           label("    18", "LEAP SECONDS") + label("", "END OF HEADER") +
           // Thursday 10 March 2022 09:00:00 UTC: 378000 s of the week.
           "R07 2022 03 10 09 00 00" + zero + zero + frameTime + "\n" + "    " + zero + zero +
           zero + zero + "\n" + "    " + zero + zero + zero + zero + "\n" + "    " + zero + zero +
           zero + zero + "\n";
}

TEST(RinexFormatCheck, FlagsNavigationFileFaults) {
    // 377100 lies 900 s before the record's 378000, within the same week, and is accepted.
    EXPECT_EQ(test::RinexFormatCheck::check(glonassNav("  .377100000000D+06")),
              std::vector<std::string>{});
    // The Moscow time of day instead of the seconds of the UTC week.
    EXPECT_FALSE(test::RinexFormatCheck::check(glonassNav("  .431000000000D+05")).empty());
    // Not a D19.12 field.
    EXPECT_FALSE(test::RinexFormatCheck::check(glonassNav("       377100.00000")).empty());
    // The same ephemeris twice.
    std::string twice = glonassNav("  .377100000000D+06");
    // Appends a copy of everything from the record's id on, so the same record appears twice.
    twice += twice.substr(twice.find("R07"));
    EXPECT_FALSE(test::RinexFormatCheck::check(twice).empty());
    // A Galileo record of a RINEX 2.11 file in the GPS layout ("11 19 10  9 ...").
    const std::string zero = "  .000000000000D+01";
    std::string galileo =
        label("     2.11           N: E GALILEO        E", "RINEX VERSION / TYPE") +
        label("RINEX Version 1.0.0 TALVEN Technology   03/10/22 00:00:00", "PGM / RUN BY / DATE") +
        label("", "END OF HEADER") + "11 22  3 10  9  0  0.0" + zero + zero + zero + "\n";
    // Seven orbit lines, each indented by three blanks, follow the epoch line.
    for (int k = 0; k < 7; ++k) galileo += "   " + zero + zero + zero + zero + "\n";
    EXPECT_FALSE(test::RinexFormatCheck::check(galileo).empty());
}

}  // namespace
}  // namespace obsforge
