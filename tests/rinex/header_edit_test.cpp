/*
 * Tests the RINEX observation-header tools: finding where a header ends in a byte stream, reading
 * it into an ObservationHeader, rewriting station records in the file's own layout, comparing
 * station values, renaming station files, finding the navigation files of a set, and reading
 * header times. Two fixtures are built with line(): a padded RINEX 2.11 header and an unpadded
 * Compact RINEX 3 header. The header() helper parses them, so every edit starts from a header that
 * was read first. The edit tests check exact bytes, so their expectations rest on the column rules
 * line() keeps.
 */
#include "rinex/header_edit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/test_files.h"

namespace obsforge {
namespace {

using test::sp;

// "<60 columns of values><label>", padded to 80 columns when `padded`.
std::string line(const std::string& values, const std::string& label, bool padded = false) {
    // Values are cut or padded to exactly 60 columns, so the label always starts at column 61; a
    // value text longer than 60 columns would be truncated here.
    std::string text = values;
    text.resize(60, ' ');
    text += label;
    // With a 20-column label such as RINEX VERSION / TYPE this adds nothing; END OF HEADER (13
    // columns) gets 7 blanks.
    if (padded) text.resize(80, ' ');
    return text + "\n";
}

// A RINEX 2.11 header as the RINEX 2.11 writer lays it out (labels padded, END OF
// HEADER without its line end: the first record starts with one).
std::string rinex2Header() {
    // The newline is removed so the header ends at column 80; findHeaderEnd must then count the
    // first record's leading newline as the header's line end.
    std::string end = line("", "END OF HEADER", true);
    end.pop_back();
    return line("     2.11           OBSERVATION DATA    M (MIXED)", "RINEX VERSION / TYPE", true) +
           line("RINEX Version 1.0.0 TALVEN Technology   12/13/26 08:37:50", "PGM / RUN BY / DATE",
                true) +
           line("", "COMMENT", true) + line("", "MARKER NAME", true) +
           line("                    TALVEN Technology", "OBSERVER / AGENCY", true) +
           line("SN0042              OFSIM-GNSS          2.7.1", "REC # / TYPE / VERS", true) +
           line("101                 TALVEN_AT100    NONE", "ANT # / TYPE", true) +
           line("  4279276.0221   642726.4639  4670593.8579", "APPROX POSITION XYZ", true) +
           line("        0.0000        0.0000        0.0000", "ANTENNA: DELTA H/E/N", true) +
           line("  2022     3    10     0     0    0.0000000     GPS", "TIME OF FIRST OBS", true) +
           line("  2022     3    10     0     1   59.0000000     GPS", "TIME OF LAST OBS", true) +
           end;
}

// A Compact RINEX 3.0 header: labels not padded, no trailing blanks.
std::string compactRinex3Header() {
    // Drops the newline that line() added, then every trailing blank, and puts the newline back.
    // Blanks before the label at column 61 stay, so a record with blank values keeps its 60
    // leading blanks.
    auto trimmed = [](std::string text) {
        text.pop_back();
        // find_last_not_of cannot return npos here because every label has non-blank characters;
        // npos + 1 would wrap to 0 and erase the whole line.
        text.erase(text.find_last_not_of(' ') + 1);
        return text + "\n";
    };
    std::string text;
    // APPROX POSITION XYZ is left blank so the compact edit can fill it in. There is no TIME OF
    // LAST OBS, and LEAP SECONDS gives the 18 s used by the time test.
    for (const std::string& l :
         {line("3.0                 COMPACT RINEX FORMAT", "CRINEX VERS   / TYPE"),
          line("Obsforge 1.0.0                          13-Dec-26 08:37", "CRINEX PROG / DATE"),
          line("     3.04           OBSERVATION DATA    M", "RINEX VERSION / TYPE"),
          line("", "MARKER NAME"), line("GEODETIC", "MARKER TYPE"),
          line("SN0042              OFSIM-GNSS          2.7.1", "REC # / TYPE / VERS"),
          line("101                 TALVEN_AT100    NONE", "ANT # / TYPE"),
          line("", "APPROX POSITION XYZ"),
          line("        0.0000        0.0000        0.0000", "ANTENNA: DELTA H/E/N"),
          line("  2022    03    10    00    00    0.0000000     GPS", "TIME OF FIRST OBS"),
          line("  18", "LEAP SECONDS"), line("", "END OF HEADER")}) {
        text += trimmed(l);
    }
    return text;
}

// EXPECT_TRUE records a failure without leaving the test, and the default ObservationHeader lets
// the test go on and report its later mismatches too.
ObservationHeader header(const std::string& bytes) {
    ObservationHeaderRead read = readObservationHeader(bytes);
    EXPECT_TRUE(read.header) << read.error;
    return read.header ? *read.header : ObservationHeader{};
}

TEST(HeaderEnd, FindsTheEndOrSaysWhyThereIsNone) {
    const std::string good = rinex2Header();
    // 500 bytes stop well before END OF HEADER; with complete false the search asks for more input
    // instead of failing.
    EXPECT_EQ(findHeaderEnd(good.substr(0, 500), false).state, HeaderEnd::State::kNeedMore);
    // The appended first epoch record starts with the newline that closes END OF HEADER, as the
    // RINEX 2.11 writer lays it out.
    HeaderEnd end = findHeaderEnd(good + "\n 22  3 10  0  0  0.0000000  0 27G 1", false);
    ASSERT_EQ(end.state, HeaderEnd::State::kFound);
    EXPECT_EQ(end.size, good.size() + 1);  // with the line end the first record brings
    // With complete true the end of the input closes the last line, so the size is the header's
    // own length with no line end.
    EXPECT_EQ(findHeaderEnd(good, true).size, good.size());  // a file of its header alone

    // complete says whether more bytes can still follow; error is a fragment searched for in the
    // returned message.
    struct Case {
        const char* name;
        std::string bytes;
        bool complete;
        const char* error;
    };
    const std::string first =
        line("     3.04           OBSERVATION DATA    M", "RINEX VERSION / TYPE");
    // Only the missing-END-OF-HEADER case is complete, because only final input lets that absence
    // become an error instead of a request for more; the other cases fail while more input could
    // still come.
    const std::vector<Case> cases = {
        {"binary bytes", std::string(200, '\x01'), false, "not a RINEX observation file"},
        {"a text file", "hello\nworld\n", false, "not a RINEX observation file"},
        {"a line past column 80", first + std::string(81, 'x') + "\n", false,
         "header line 2 is longer than 80 columns"},
        {"no END OF HEADER", first + line("", "MARKER NAME"), true,
         "the header has no END OF HEADER line"},
        {"an endless header",
         [&] {
             // COMMENT lines are added until the text passes kMaxHeaderBytes, so the search has to
             // give up at the limit even though complete is false.
             std::string text = first;
             while (text.size() <= kMaxHeaderBytes) text += line("", "COMMENT");
             return text;
         }(),
         false, "no END OF HEADER in the first 1024 KiB"},
    };
    for (const Case& c : cases) {
        const HeaderEnd result = findHeaderEnd(c.bytes, c.complete);
        EXPECT_EQ(result.state, HeaderEnd::State::kFailed) << c.name;
        // Only a fragment is matched, so the message may carry more detail around it.
        EXPECT_NE(result.error.find(c.error), std::string::npos) << c.name << ": " << result.error;
    }
}

TEST(ObservationHeaderRead, TakesObservationHeadersOnly) {
    const ObservationHeader plain = header(rinex2Header());
    EXPECT_EQ(plain.version, 2);
    EXPECT_FALSE(plain.compact);
    // paddedLabels records whether the lines run out to column 80; edits copy this form into the
    // lines they write.
    EXPECT_TRUE(plain.paddedLabels);
    const ObservationHeader compact = header(compactRinex3Header());
    EXPECT_EQ(compact.version, 3);
    EXPECT_TRUE(compact.compact);
    EXPECT_FALSE(compact.paddedLabels);

    struct Case {
        std::string bytes;
        const char* error;
    };
    // Every case has its END OF HEADER, so each refusal comes from the version lines: a navigation
    // file type, version 4.00, Compact RINEX 2.0, and a Compact RINEX header without its program
    // line.
    const std::vector<Case> cases = {
        {line("     3.04           N: GNSS NAV DATA    M", "RINEX VERSION / TYPE") +
             line("", "END OF HEADER"),
         "not an observation file (file type 'N')"},
        {line("     4.00           OBSERVATION DATA    M", "RINEX VERSION / TYPE") +
             line("", "END OF HEADER"),
         "RINEX version '4.00' is not 2.x or 3.x"},
        {line("2.0                 COMPACT RINEX FORMAT", "CRINEX VERS   / TYPE") +
             line("", "END OF HEADER"),
         "Compact RINEX version '2.0'"},
        {line("3.0                 COMPACT RINEX FORMAT", "CRINEX VERS   / TYPE") +
             line("     3.04           OBSERVATION DATA    M", "RINEX VERSION / TYPE") +
             line("", "END OF HEADER"),
         "no CRINEX PROG / DATE line"},
    };
    for (const Case& c : cases) {
        const ObservationHeaderRead read = readObservationHeader(c.bytes);
        EXPECT_FALSE(read.header) << c.error;
        EXPECT_NE(read.error.find(c.error), std::string::npos) << read.error;
    }
}

TEST(StationEdit, RewritesOnlyTheRecordsThatChangeInTheFilesOwnForm) {
    const ObservationHeader plain = header(rinex2Header());
    StationValues wanted;
    wanted.markerName = "ALGO";
    wanted.markerNumber = "40104M002";
    wanted.markerType = "GEODETIC";  // no such record in RINEX 2.11
    wanted.antennaType = "TRM59800.00     SCIS";
    wanted.deltaHeight = 1.2345;
    // The changed labels come in header order and include MARKER NUMBER, which the header lacks
    // and the edit adds. MARKER TYPE is absent from the list.
    const HeaderEdit edit = editStationRecords(plain, wanted);
    EXPECT_EQ(edit.changedLabels,
              (std::vector<std::string>{"MARKER NAME", "MARKER NUMBER", "ANT # / TYPE",
                                        "ANTENNA: DELTA H/E/N"}));
    std::string expected = rinex2Header();
    // The replacement happens at the first match. ASSERT_NE inside the lambda returns only from
    // the lambda, and the test goes on to compare bytes.
    auto replace = [&](const std::string& from, const std::string& to) {
        const size_t at = expected.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        expected.replace(at, from.size(), to);
    };
    // The inserted MARKER NUMBER line is padded to 80 columns like its neighbours, because this
    // header has paddedLabels set.
    replace(line("", "MARKER NAME", true),
            line("ALGO", "MARKER NAME", true) + line("40104M002", "MARKER NUMBER", true));
    // Only the antenna type and radome columns change; the serial 101 in the first 20 columns
    // stays as it was.
    replace(line("101                 TALVEN_AT100    NONE", "ANT # / TYPE", true),
            line("101                 TRM59800.00     SCIS", "ANT # / TYPE", true));
    // Only the height changes: 1.2345 in a 14-column field with four decimals. East and north keep
    // their text.
    replace(line("        0.0000        0.0000        0.0000", "ANTENNA: DELTA H/E/N", true),
            line("        1.2345        0.0000        0.0000", "ANTENNA: DELTA H/E/N", true));
    EXPECT_EQ(edit.bytes, expected);

    // The edited header asks for nothing more.
    const HeaderEdit again = editStationRecords(header(edit.bytes), wanted);
    EXPECT_TRUE(again.changedLabels.empty());
    EXPECT_EQ(again.bytes, edit.bytes);

    // Compact RINEX keeps no trailing blanks; a blank position gets its value.
    const ObservationHeader compact = header(compactRinex3Header());
    StationValues place;
    // The negative z checks the sign in the 14-column field: -4670593.9 becomes -4670593.9000.
    place.position = XyzMetres{4279276.0, 642726.5, -4670593.9};
    place.receiverType = "TALVEN R100";
    const HeaderEdit compactEdit = editStationRecords(compact, place);
    EXPECT_EQ(compactEdit.changedLabels,
              (std::vector<std::string>{"REC # / TYPE / VERS", "APPROX POSITION XYZ"}));
    // Serial, type and version fill 20 + 20 + 5 columns, and sp(15) brings the text to 60 before
    // the label. Only blanks after the label are trimmed.
    EXPECT_NE(compactEdit.bytes.find("SN0042              TALVEN R100         2.7.1" + sp(15) +
                                     "REC # / TYPE / VERS\n"),
              std::string::npos);
    // Three 14-column values make 42 columns, and sp(18) pads them to 60.
    EXPECT_NE(compactEdit.bytes.find("  4279276.0000   642726.5000 -4670593.9000" + sp(18) +
                                     "APPROX POSITION XYZ\n"),
              std::string::npos);
    // The size is unchanged because both records keep their 60 columns before the label, and the
    // new receiver type takes the old one's 20-column field.
    EXPECT_EQ(compactEdit.bytes.size(), compactRinex3Header().size());
}

TEST(StationEdit, PutsAMissingRecordInItsPlace) {
    // No MARKER NUMBER and no OBSERVER / AGENCY: each goes after the station record before it.
    const ObservationHeader compact = header(compactRinex3Header());
    StationValues wanted;
    wanted.markerNumber = "40104M002";
    wanted.agency = "NTS";
    const HeaderEdit edit = editStationRecords(compact, wanted);
    // The three surrounding records are found by label alone. Only the two inserted lines are
    // matched in full, to check their columns.
    const size_t name = edit.bytes.find("MARKER NAME\n");
    const size_t number = edit.bytes.find("40104M002" + sp(51) + "MARKER NUMBER\n");
    const size_t type = edit.bytes.find("MARKER TYPE\n");
    // The agency sits in the second 20-column field with the observer blank: 20 + 3 + 37 = 60
    // columns before the label.
    const size_t agency = edit.bytes.find(sp(20) + "NTS" + sp(37) + "OBSERVER / AGENCY\n");
    const size_t receiver = edit.bytes.find("REC # / TYPE / VERS\n");
    ASSERT_NE(number, std::string::npos);
    ASSERT_NE(agency, std::string::npos);
    // These checks place MARKER NUMBER between MARKER NAME and MARKER TYPE, and OBSERVER / AGENCY
    // between MARKER TYPE and REC # / TYPE / VERS.
    EXPECT_LT(name, number);
    EXPECT_LT(number, type);
    EXPECT_LT(type, agency);
    EXPECT_LT(agency, receiver);
}

TEST(StationCompare, NamesEachFieldThatDisagrees) {
    StationValues site;
    site.markerName = "ALGO";
    site.markerNumber = "40104M002";
    site.markerType = "GEODETIC";
    site.receiverSerial = "SN0042";
    site.receiverType = "TALVEN R100";
    site.receiverVersion = "2.7.1";
    site.antennaSerial = "5000";
    site.antennaType = "TRM59800.00     NONE";
    site.deltaHeight = 1.2345;
    site.deltaEast = -0.002;
    site.deltaNorth = 0.001;
    site.position = XyzMetres{4279276.0, 642726.5, 4670593.9};

    // Case and surrounding blanks do not count, nor a blank radome for NONE.
    StationValues header = site;
    header.markerName = "algo ";
    header.antennaType = "TRM59800.00";
    // The offset is sqrt(36 + 36 + 25) ≈ 9.85 m, which still counts as agreement; the 10.5 m shift
    // of z below is reported.
    header.position = XyzMetres{4279276.0 + 6, 642726.5 - 6, 4670593.9 + 5};  // 9.8 m
    // The third argument is the RINEX major version; with 3, MARKER TYPE takes part in the
    // comparison.
    EXPECT_TRUE(compareStation(header, site, 3).empty());

    // field is the exact name expected in the report, record label included.
    struct Case {
        const char* field;
        std::function<void(StationValues&)> spoil;
    };
    // Each spoiler changes one value, so exactly one disagreement must come back. A value reset to
    // empty disagrees with a set one, as for MARKER NUMBER, antenna north and position.
    const std::vector<Case> cases = {
        {"MARKER NAME", [](StationValues& v) { v.markerName = "ALGP"; }},
        {"MARKER NUMBER", [](StationValues& v) { v.markerNumber.reset(); }},
        {"MARKER TYPE", [](StationValues& v) { v.markerType = "NON_GEODETIC"; }},
        {"receiver serial (REC # / TYPE / VERS)",
         [](StationValues& v) { v.receiverSerial = "SN0043"; }},
        {"receiver type (REC # / TYPE / VERS)",
         [](StationValues& v) { v.receiverType = "OFSIM-GNSS"; }},
        {"receiver firmware (REC # / TYPE / VERS)",
         [](StationValues& v) { v.receiverVersion = "2.7.2"; }},
        {"antenna serial (ANT # / TYPE)", [](StationValues& v) { v.antennaSerial = "5001"; }},
        {"antenna type (ANT # / TYPE)",
         [](StationValues& v) { v.antennaType = "TRM59800.80     NONE"; }},
        {"antenna radome (ANT # / TYPE)",
         [](StationValues& v) { v.antennaType = "TRM59800.00     SCIS"; }},
        {"antenna height (ANTENNA: DELTA H/E/N)", [](StationValues& v) { v.deltaHeight = 1.2346; }},
        {"antenna east (ANTENNA: DELTA H/E/N)", [](StationValues& v) { v.deltaEast = 0.002; }},
        {"antenna north (ANTENNA: DELTA H/E/N)", [](StationValues& v) { v.deltaNorth.reset(); }},
        {"APPROX POSITION XYZ", [](StationValues& v) { v.position->z += 10.5; }},
        {"APPROX POSITION XYZ", [](StationValues& v) { v.position.reset(); }},
    };
    for (const Case& c : cases) {
        StationValues spoiled = site;
        c.spoil(spoiled);
        const std::vector<FieldDisagreement> found = compareStation(spoiled, site, 3);
        // The ASSERT ensures found[0] is read only when exactly one entry exists.
        ASSERT_EQ(found.size(), 1u) << c.field;
        EXPECT_EQ(found[0].field, c.field);
    }
    // RINEX 2.11 has no MARKER TYPE to compare.
    StationValues noType = site;
    noType.markerType.reset();
    // The same missing MARKER TYPE would be reported under version 3, as the case list above
    // shows.
    EXPECT_TRUE(compareStation(noType, site, 2).empty());
}

TEST(StationFileNames, RenameTheStationPartInTheNamesOwnCase) {
    struct Case {
        const char* name;
        NamePartsWanted wanted;
        const char* renamed;
    };
    // The first member is the four-character station name, the next two are the single characters
    // after it, and the last is the country; empty members keep what the name has. The output
    // takes the case of the existing name, whatever case is asked for.
    const std::vector<Case> cases = {
        {"algo0690.22O", {"NRC1", {}, {}, {}}, "nrc10690.22O"},
        {"ALGO0690.22D.gz", {"nrc1", {}, {}, {}}, "NRC10690.22D.gz"},
        {"algo069a15.22o",
         {"NRC1", {}, {}, "CAN"},
         "nrc1069a15.22o"},  // short names have no country
        {"algo0690.22O", {"ALGO", {}, {}, {}}, "algo0690.22O"},
        {"ALGO12USA_R_20220690000_15M_01S_MO.rnx",
         {"ALGO", "0", "0", "CAN"},
         "ALGO00CAN_R_20220690000_15M_01S_MO.rnx"},
        {"ALGO12USA_R_20220690000_15M_01S_MO.crx.gz",
         {"NRC1", {}, {}, {}},
         "NRC112USA_R_20220690000_15M_01S_MO.crx.gz"},
        {"ALGO12USA_R_20220690000_15M_01S_MO.rnx",
         {{}, {}, {}, "usa"},
         "ALGO12USA_R_20220690000_15M_01S_MO.rnx"},
        {"station.obs", {"NRC1", {}, {}, {}}, "station.obs"},  // not a RINEX name: left as it is
        // Navigation files of a set follow their observation file.
        {"algo0690.22n", {"NRC1", {}, {}, {}}, "nrc10690.22n"},
        {"ALGO069A15.22G.gz", {"nrc1", {}, {}, {}}, "NRC1069A15.22G.gz"},
        {"ALGO12USA_R_20220690000_01D_EN.rnx",
         {"NRC1", "0", "0", "CAN"},
         "NRC100CAN_R_20220690000_01D_EN.rnx"},
    };
    // Names that match neither the short nor the long RINEX form come back unchanged.
    for (const Case& c : cases) EXPECT_EQ(renamedForStation(c.name, c.wanted), c.renamed) << c.name;
}

TEST(StationFileNames, NavigationFilesAndTheirSet) {
    // These cover short names with a navigation type letter (gzipped or not) and long names whose
    // last field marks navigation data.
    for (const char* name :
         {"algo0690.22n", "ALGO0690.22G", "algo069a15.22l.gz", "ALGO00CAN_R_20220690000_01D_MN.rnx",
          "ALGO00CAN_R_20220690000_01D_GN.rnx.gz"})
        EXPECT_TRUE(isNavigationFileName(name)) << name;
    // The .22o, .22d, .crx and MO names are observation files, and algo.nav fits neither naming
    // form.
    for (const char* name :
         {"algo0690.22o", "algo0690.22d.gz", "ALGO00CAN_R_20220690000_01D_MO.crx", "algo.nav",
          "ALGO00CAN_R_20220690000_01D_MO.rnx"})
        EXPECT_FALSE(isNavigationFileName(name)) << name;

    test::TempDir dir("obsforge-nav-set-");
    // Each file holds one byte that is not RINEX, so a match here can only come from the name.
    for (const char* name :
         {"algo0690.22o", "algo0690.22n", "algo0690.22g.gz", "algo0691.22n",
          "ALGO00CAN_R_20220690000_01D_30S_MO.crx.gz", "ALGO00CAN_R_20220690000_01D_MN.rnx",
          "ALGO00CAN_R_20220690000_01D_EN.rnx.gz", "ALGO00CAN_R_20220690100_01H_MN.rnx"})
        std::ofstream(dir.path() + name) << "x";
    // The directory prefix is cut from each path, and the list is sorted so the comparison does
    // not depend on the order the paths come back in.
    const auto names = [&](const std::string& observation) {
        std::vector<std::string> found;
        for (const std::string& path : navigationFilesOfSet(dir.path() + observation))
            found.push_back(path.substr(dir.path().size()));
        std::sort(found.begin(), found.end());
        return found;
    };
    // algo0691.22n differs from the observation name in one character and stays out; the gzipped
    // .22g file is included.
    EXPECT_EQ(names("algo0690.22o"), (std::vector<std::string>{"algo0690.22g.gz", "algo0690.22n"}));
    // The hourly MN file starting at 0100 stays out; the daily EN and MN files with the
    // observation's start time are in.
    EXPECT_EQ(names("ALGO00CAN_R_20220690000_01D_30S_MO.crx.gz"),
              (std::vector<std::string>{"ALGO00CAN_R_20220690000_01D_EN.rnx.gz",
                                        "ALGO00CAN_R_20220690000_01D_MN.rnx"}));
}

TEST(HeaderTimes, FirstObservationInUtc) {
    const ObservationHeader compact = header(compactRinex3Header());
    // The time system is read from the record's last field, GPS here.
    const std::optional<HeaderTime> first = headerTime(compact, "TIME OF FIRST OBS");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->system, "GPS");
    // 2022-03-10T00:00:00 GPS is 18 s earlier in UTC.
    EXPECT_EQ(utcSecondsOf(*first, headerLeapSeconds(compact)), 1646870400 - 18);
    // Without leap seconds the GPS time is returned as it is.
    EXPECT_EQ(utcSecondsOf(*first, std::nullopt), 1646870400);
    // The compact fixture has no TIME OF LAST OBS, so no time is returned.
    EXPECT_FALSE(headerTime(compact, "TIME OF LAST OBS"));
}

}  // namespace
}  // namespace obsforge
