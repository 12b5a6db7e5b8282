/*
 * Checks the site log reader end to end. parseSiteLog and readSiteLog turn text into a SiteLog
 * whose values keep their source lines, or gather every problem into one error that names the log,
 * the line and the field. stationAt picks the receiver and antenna entries in force at an instant,
 * and equipmentChangesWithin lists the instants inside a span where that choice changes.
 * siteHeaderValues and checkReceiver build on that choice, findSiteLog and resolveSiteLog pick a
 * log file, and toAscii and countryCode back the text handling. Most tests build logs in memory
 * through smallLog and parse, so expected line numbers count from smallLog's fixed header.
 */
#include "sitelog/site_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sitelog/ascii_text.h"
#include "sitelog/country_codes.h"
#include "tests/support/test_files.h"

namespace obsforge {
namespace {

// The fixture logs are found under the source tree through the OBSFORGE_SOURCE_DIR macro, which
// the build has to define.
const std::string kDataDir = std::string(OBSFORGE_SOURCE_DIR) + "/tests/data/sitelog/";
// The version 1 fixture is named by a four-character ID and a date, and the version 2 one by a
// nine-character ID and a date. The serial-differs note further down quotes this file name.
const std::string kVersion1 = kDataDir + "abcd_20240115.log";
const std::string kVersion2 = kDataDir + "wxyz00deu_20240301.log";

// This uses EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions
// returning void. On failure it returns an empty SiteLog, so the calling test fails on its own
// checks instead of stopping here.
SiteLog readOrFail(const std::string& path) {
    SiteLogRead read = readSiteLog(path);
    EXPECT_TRUE(read.log.has_value()) << read.error.text();
    return read.log ? *read.log : SiteLog{};
}

// Every in-memory log is named test.log, which is why the error texts are expected to contain
// "site log test.log".
SiteLogRead parse(const std::string& text) {
    return parseSiteLog(text, "test.log");
}

// A small site log: section 1 and whatever `body` adds.
std::string smallLog(const std::string& body) {
    return "     TEST Site Information Form (site log)\n\n"
           "1.   Site Identification of the GNSS Monument\n\n"
           "     Four Character ID        : TEST\n"
           "     IERS DOMES Number        : 10001M001\n\n" +
           body;
}

// Hours and minutes start at zero, so a date alone reads as midnight. The trailing Z is never
// scanned.
UtcSeconds at(const char* text) {
    // Only the tests' own well-formed times.
    int y, mo, d, h = 0, mi = 0;
    std::sscanf(text, "%d-%d-%dT%d:%d", &y, &mo, &d, &h, &mi);
    return utcFromCalendar(y, mo, d, h, mi);
}

TEST(SiteLogTime, CalendarRoundTrip) {
    EXPECT_EQ(utcFromCalendar(1970, 1, 1), 0);
    // 951868800 is 11017 days of 86400 seconds. That is 10957 days for 1970 through 1999 (seven
    // leap years among them), plus 31 for January and 29 for February 2000.
    EXPECT_EQ(utcFromCalendar(2000, 3, 1), 951868800);
    // The round trips cover a leap day and 2100-03-01, the day after February 28 in a century year
    // that is no leap year. formatUtc must give back exactly the minute form that at() reads.
    for (const char* text : {"1999-12-31T23:59Z", "2024-02-29T12:00Z", "2100-03-01T00:00Z"})
        EXPECT_EQ(formatUtc(at(text)), text);
}

// The version 1 fixture holds three real receivers and two real antennas, besides the empty
// template entries of sections 3 and 4.
TEST(SiteLogParse, Version1WithSeveralEntriesTemplatesAndAnOpenLastEntry) {
    const SiteLog log = readOrFail(kVersion1);
    EXPECT_EQ(log.version, 1);
    EXPECT_EQ(log.fourCharacterId.value, "ABCD");
    EXPECT_FALSE(log.nineCharacterId.given());
    EXPECT_EQ(log.domesNumber.value, "12345M001");
    EXPECT_EQ(log.domesNumber.line, 21);
    EXPECT_EQ(log.siteName.value, "Abcd Test Hill");
    EXPECT_EQ(log.country.value, "Germany");
    EXPECT_EQ(log.datePrepared.value, "2024-01-15");
    EXPECT_EQ(log.x.value, "4027881.628");
    EXPECT_EQ(log.y.value, "306998.763");
    EXPECT_EQ(log.z.value, "4919499.013");

    // The template entries 3.x and 4.x are dropped.
    ASSERT_EQ(log.receivers.size(), 3u);
    EXPECT_EQ(log.receivers[0].type.value, "TALVEN R100");
    // number is the entry's index after the section number, so 3.1 gives 1. line is where the
    // entry stands in the fixture.
    EXPECT_EQ(log.receivers[0].number, 1);
    EXPECT_EQ(log.receivers[0].line, 50);
    EXPECT_EQ(log.receivers[0].removed, at("2015-03-02T10:30"));    // a blank in place of T
    EXPECT_EQ(log.receivers[0].installed, at("2010-05-04T00:00"));  // a date alone
    EXPECT_EQ(log.receivers[1].serial.value, "2002");               // blanks around it
    EXPECT_EQ(log.receivers[1].number, 2);                          // "3.2" with one blank
    EXPECT_EQ(log.receivers[2].firmware.value, "3_01");
    EXPECT_FALSE(log.receivers[2].removed.has_value());  // "(CCYY-MM-DDThh:mmZ)"

    ASSERT_EQ(log.antennas.size(), 2u);
    EXPECT_EQ(log.antennas[0].type.value, "TALAT100");
    EXPECT_EQ(log.antennas[0].radome.value, "NONE");
    EXPECT_EQ(log.antennas[1].type.value, "TALCR200.00");
    EXPECT_EQ(log.antennas[1].radome.value, "TALV");
    EXPECT_EQ(log.antennas[1].up.value, "1.2345");
    EXPECT_EQ(log.antennas[1].north.value, "-0.0012");
    EXPECT_EQ(log.antennas[1].east.value, "0.0034");
    EXPECT_FALSE(log.antennas[1].removed.has_value());  // left empty

    // Section 12 is empty: the agency of section 11.
    EXPECT_EQ(log.agency.value, "Abcd Survey Office");
    EXPECT_EQ(log.agencyAbbreviation.value, "ASO");
}

// fourCharacterId is expected to equal the first four letters of the nine-character ID. The
// country is kept as the three-letter code that is written.
TEST(SiteLogParse, Version2WithNineCharacterIdAndCountryCode) {
    const SiteLog log = readOrFail(kVersion2);
    EXPECT_EQ(log.version, 2);
    EXPECT_EQ(log.nineCharacterId.value, "WXYZ00DEU");
    EXPECT_EQ(log.fourCharacterId.value, "WXYZ");
    EXPECT_EQ(log.country.value, "DEU");
    ASSERT_EQ(log.receivers.size(), 1u);
    ASSERT_EQ(log.antennas.size(), 1u);
    // A type line without a radome takes "Antenna Radome Type".
    EXPECT_EQ(log.antennas[0].type.value, "TALAT100");
    EXPECT_EQ(log.antennas[0].radome.value, "SCIS");
    // "none" and an empty value where a number is expected: not given.
    EXPECT_EQ(log.antennas[0].up.value, "000.1000");
    EXPECT_FALSE(log.antennas[0].north.given());
    EXPECT_FALSE(log.antennas[0].east.given());
    // Section 12 names the responsible agency: it wins over section 11.
    EXPECT_EQ(log.agency.value, "Wxyz Geodetic Institute");
}

// The text mixes many irregularities: CRLF line ends, tabs, extra blanks inside a label and none
// after the colon, and a continuation line that starts with a colon. It also has a line with no
// colon at all, two-digit entry numbers, a lower-case t with seconds, a trailing UTC, and a
// template in place of a removal date.
TEST(SiteLogParse, IrregularSpacingLineEndsAndContinuations) {
    const std::string text =
        "     TEST Site Information Form (site log)\r\n"
        "1.   Site Identification of the GNSS Monument\r\n"
        "     Site Name                : Long\r\n"
        "                              : Name\r\n"
        "\tFour Character ID\t: test\r\n"
        "     IERS   DOMES Number  :10001M001\r\n"
        "     A line someone added without a colon\r\n"
        "3.   GNSS Receiver Information\r\n"
        "3.10 Receiver Type : TALVEN R100\r\n"
        "     Serial Number : 9\r\n"
        "     Date Installed : 2020-01-01t06:30:00Z\r\n"
        "     Date Removed : 2021-01-01 UTC\r\n"
        "3.11  Receiver Type : TALVEN R200\r\n"
        "     Date Installed : 2021-01-01\r\n"
        "     Date Removed : CCYY-MM-DDThh:mmZ\r\n";
    const SiteLogRead read = parse(text);
    ASSERT_TRUE(read.log) << read.error.text();
    const SiteLog& log = *read.log;
    // The continuation line's value is joined to the one before it with a single blank.
    EXPECT_EQ(log.siteName.value, "Long Name");
    // The ID written in lower case is read upper-cased.
    EXPECT_EQ(log.fourCharacterId.value, "TEST");
    EXPECT_EQ(log.domesNumber.value, "10001M001");
    ASSERT_EQ(log.receivers.size(), 2u);
    // The whole number after the dot is read, so "3.10" is entry 10, not entry 1.
    EXPECT_EQ(log.receivers[0].number, 10);
    EXPECT_EQ(log.receivers[0].installed, at("2020-01-01T06:30"));
    // A date followed by UTC reads as midnight of that day.
    EXPECT_EQ(log.receivers[0].removed, at("2021-01-01T00:00"));
    EXPECT_FALSE(log.receivers[1].removed.has_value());
    EXPECT_FALSE(log.receivers[1].firmware.given());  // missing altogether
    EXPECT_EQ(log.receivers[1].firmware.line, 0);
}

TEST(SiteLogParse, ErrorsNameTheLogTheLineAndTheField) {
    struct Case {
        const char* what;
        std::string text;
        int line;
        const char* field;
    };
    const std::string receiver = "3.   GNSS Receiver Information\n\n3.1  Receiver Type : X\n";
    // The date cases fail on month 13, on February 29 of 2023 (no leap year), and on a removal one
    // day before the installation.
    const std::vector<Case> cases = {
        {"a date that is no date", smallLog(receiver + "     Date Installed : 2020-13-01\n"), 11,
         "Date Installed"},
        {"a day past the month", smallLog(receiver + "     Date Installed : 2023-02-29\n"), 11,
         "Date Installed"},
        {"removed before installed",
         smallLog(receiver + "     Date Installed : 2020-01-02\n     Date Removed : 2020-01-01\n"),
         12, "Date Removed"},
        {"a coordinate that is no number",
         smallLog("2.   Site Location Information\n       X coordinate (m) : 12a\n"), 9,
         "X coordinate (m)"},
        {"a malformed four-character ID", "1.   Site\n     Four Character ID : AB-D\n", 2,
         "Four Character ID"},
        {"a malformed nine-character ID", "1.   Site\n     Nine Character ID : ABCD0XDEU\n", 2,
         "Nine Character ID"},
        {"no ID at all", "0.   Form\n     Date Prepared : 2020-01-01\n", 0, ""},
        {"binary data", std::string("1.\0\1\2", 5), 0, ""},
    };
    for (const Case& c : cases) {
        const SiteLogRead read = parse(c.text);
        EXPECT_FALSE(read.log.has_value()) << c.what;
        EXPECT_EQ(read.error.line, c.line) << c.what;
        EXPECT_EQ(read.error.field, c.field) << c.what;
        // Every error text names the log through the name that parse passes in.
        EXPECT_NE(read.error.text().find("site log test.log"), std::string::npos) << c.what;
    }
    // A file that cannot be read fails too, and its error text names the path.
    const SiteLogRead missing = readSiteLog(kDataDir + "nosuch_20200101.log");
    EXPECT_FALSE(missing.log.has_value());
    EXPECT_NE(missing.error.text().find("nosuch_20200101.log"), std::string::npos);
}

// Receiver and antenna are checked together at each instant. The fixture changes the receiver
// alone on 2015-03-02 at 10:30, and both on 2022-06-19 at 12:00.
TEST(SiteLogStation, EquipmentInForceAtATime) {
    const SiteLog log = readOrFail(kVersion1);
    struct Case {
        const char* time;
        int receiver;  // entry number, 0: none
        int antenna;
    };
    const Case cases[] = {
        {"2010-05-03T23:59", 0, 0},                              // before anything was installed
        {"2010-05-04T00:00", 1, 1},                              // installation is inclusive
        {"2015-03-02T10:29", 1, 1}, {"2015-03-02T10:30", 2, 1},  // removal is exclusive
        {"2022-06-19T11:59", 2, 1}, {"2022-06-19T12:00", 3, 2},
        {"2090-01-01T00:00", 3, 2},  // open entries stay in force
    };
    for (const Case& c : cases) {
        const StationEquipment equipment = stationAt(log, at(c.time));
        EXPECT_EQ(equipment.receiver ? equipment.receiver->number : 0, c.receiver) << c.time;
        EXPECT_EQ(equipment.antenna ? equipment.antenna->number : 0, c.antenna) << c.time;
    }
}

TEST(SiteLogStation, GapsAndEntriesLeftOpenByMistake) {
    const SiteLogRead read =
        parse(smallLog("3.   GNSS Receiver Information\n"
                       "3.1  Receiver Type : A\n     Date Installed : 2020-01-01\n"  // never closed
                       "3.2  Receiver Type : B\n     Date Installed : 2021-01-01\n"
                       "     Date Removed : 2021-06-01\n"  // a gap follows
                       "3.3  Receiver Type : C\n     Date Installed : 2022-01-01\n"
                       "3.4  Receiver Type : D\n     Date Installed : (CCYY-MM-DDThh:mmZ)\n"));
    ASSERT_TRUE(read.log) << read.error.text();
    // The stationAt result is reduced to the receiver's type letter, or "-" when none is in force,
    // to keep the expectations short.
    auto receiverAt = [&](const char* time) {
        const auto receiver = stationAt(*read.log, at(time)).receiver;
        return receiver ? receiver->type.value : std::string("-");
    };
    EXPECT_EQ(receiverAt("2020-06-01T00:00"), "A");
    EXPECT_EQ(receiverAt("2021-02-01T00:00"), "B");  // the next installation closes A
    EXPECT_EQ(receiverAt("2021-07-01T00:00"), "-");  // removed, nothing installed
    EXPECT_EQ(receiverAt("2023-01-01T00:00"), "C");  // D has no date: never in force

    // Between 2020-06-01 and 2022-06-01 there are three changes: B's installation, B's removal and
    // C's installation. A's installation lies before the span, and D adds none because it has no
    // date.
    EXPECT_EQ(equipmentChangesWithin(*read.log, at("2020-06-01T00:00"), at("2022-06-01T00:00")),
              (std::vector<UtcSeconds>{at("2021-01-01T00:00"), at("2021-06-01T00:00"),
                                       at("2022-01-01T00:00")}));
}

TEST(SiteLogStation, ChangesInsideASpan) {
    const SiteLog log = readOrFail(kVersion1);
    // Receiver and antenna changed together: one split.
    EXPECT_EQ(equipmentChangesWithin(log, at("2022-06-19T00:00"), at("2022-06-20T00:00")),
              std::vector<UtcSeconds>{at("2022-06-19T12:00")});
    // A change at the span's first instant is no split; none inside a quiet span.
    EXPECT_TRUE(
        equipmentChangesWithin(log, at("2022-06-19T12:00"), at("2022-06-20T00:00")).empty());
    EXPECT_TRUE(
        equipmentChangesWithin(log, at("2016-01-01T00:00"), at("2017-01-01T00:00")).empty());
    // From 2010 to 2030 the fixture changes three times: the first installation on 2010-05-04, the
    // receiver swap on 2015-03-02, and the joint swap on 2022-06-19.
    EXPECT_EQ(equipmentChangesWithin(log, at("2010-01-01T00:00"), at("2030-01-01T00:00")).size(),
              3u);
}

TEST(SiteLogHeader, ValuesOfTheEquipmentInForce) {
    const SiteLog log = readOrFail(kVersion1);
    // In 2023 the fixture's third receiver and second antenna are in force, so their values fill
    // the header.
    const SiteHeaderResult result = siteHeaderValues(log, stationAt(log, at("2023-01-01T00:00")));
    ASSERT_TRUE(result.values) << result.error.text();
    const SiteHeaderValues& v = *result.values;
    EXPECT_EQ(v.markerName, "ABCD");
    EXPECT_EQ(v.markerNumber, "12345M001");
    EXPECT_EQ(v.markerType, "GEODETIC");
    EXPECT_EQ(v.agency, "Abcd Survey Office");
    EXPECT_EQ(v.receiverType, "TALVEN R300");
    EXPECT_EQ(v.receiverSerial, "3003");
    EXPECT_EQ(v.receiverFirmware, "3_01");
    EXPECT_EQ(v.antennaSerial, "5150");
    // The antenna field is the type padded to 16 characters, then the radome. TALCR200.00 has 11
    // characters, so 5 blanks come before TALV.
    EXPECT_EQ(v.antennaType, "TALCR200.00     TALV");
    ASSERT_TRUE(v.hasEccentricities);
    EXPECT_DOUBLE_EQ(v.deltaUp, 1.2345);
    EXPECT_DOUBLE_EQ(v.deltaNorth, -0.0012);
    EXPECT_DOUBLE_EQ(v.deltaEast, 0.0034);
    ASSERT_TRUE(v.hasPosition);
    EXPECT_DOUBLE_EQ(v.y, 306998.763);
    EXPECT_TRUE(v.nameSite.empty());  // version 1 has no nine-character ID

    const SiteLog log2 = readOrFail(kVersion2);
    const SiteHeaderResult result2 =
        siteHeaderValues(log2, stationAt(log2, at("2023-01-01T00:00")));
    ASSERT_TRUE(result2.values) << result2.error.text();
    // TALAT100 has 8 characters, so 8 blanks come before the radome SCIS.
    EXPECT_EQ(result2.values->antennaType, "TALAT100        SCIS");
    EXPECT_DOUBLE_EQ(result2.values->deltaUp, 0.1);
    // The north eccentricity, which was not given, becomes 0 in the header values.
    EXPECT_DOUBLE_EQ(result2.values->deltaNorth, 0);
    // However the four name parts split the nine-character ID, together they must spell it in
    // full.
    EXPECT_EQ(result2.values->nameSite + result2.values->nameMonument +
                  result2.values->nameReceiver + result2.values->nameCountry,
              "WXYZ00DEU");

    // Nothing in force: only the station's own values.
    const SiteHeaderResult before = siteHeaderValues(log, stationAt(log, at("2000-01-01T00:00")));
    ASSERT_TRUE(before.values);
    EXPECT_TRUE(before.values->receiverType.empty());
    EXPECT_TRUE(before.values->antennaType.empty());
    EXPECT_FALSE(before.values->hasEccentricities);
    // The marker number comes from the DOMES number, which does not depend on the equipment in
    // force.
    EXPECT_EQ(before.values->markerNumber, "12345M001");
}

// Each case parses without error but is too wide for its header field. The 25-character receiver
// type exceeds 20, the 17-letter antenna type exceeds the 16 left before the radome, and DOME5 has
// five characters for a four-character radome.
TEST(SiteLogHeader, AValueThatDoesNotFitItsRinexFieldIsAnError) {
    struct Case {
        const char* what;
        std::string body;
        int line;
        const char* field;
    };
    const std::string receiver = "3.   GNSS Receiver Information\n3.1  Receiver Type : ";
    const std::string antenna = "4.   GNSS Antenna Information\n4.1  Antenna Type : ";
    const std::string installed = "     Date Installed : 2020-01-01\n";
    const std::vector<Case> cases = {
        {"receiver type", receiver + "A VERY LONG RECEIVER NAME\n" + installed, 9, "Receiver Type"},
        {"receiver serial",
         receiver + "R\n     Serial Number : 123456789012345678901\n" + installed, 10,
         "Serial Number"},
        {"firmware", receiver + "R\n     Firmware Version : 1.2.3.4.5.6.7.8.9.10.11\n" + installed,
         10, "Firmware Version"},
        {"antenna type", antenna + "ABCDEFGHIJKLMNOPQ NONE\n" + installed, 9, "Antenna Type"},
        {"radome", antenna + "ANT\n     Antenna Radome Type : DOME5\n" + installed, 10,
         "Antenna Radome Type"},
        {"antenna serial",
         antenna + "ANT\n     Serial Number : 123456789012345678901\n" + installed, 10,
         "Serial Number"},
        {"eccentricity", antenna + "ANT\n     Marker->ARP Up Ecc. (m) : 1e12\n" + installed, 10,
         "Marker->ARP Up Ecc. (m)"},
        {"coordinate",
         "2.   Location\n       Z coordinate (m) : 1e10\n"
         "       X coordinate (m) : 1\n       Y coordinate (m) : 1\n",
         9, "Z coordinate (m)"},
    };
    for (const Case& c : cases) {
        const SiteLogRead read = parse(smallLog(c.body));
        ASSERT_TRUE(read.log) << c.what << ": " << read.error.text();
        const SiteHeaderResult result =
            siteHeaderValues(*read.log, stationAt(*read.log, at("2021-01-01T00:00")));
        EXPECT_FALSE(result.values.has_value()) << c.what;
        EXPECT_EQ(result.error.line, c.line) << c.what;
        EXPECT_EQ(result.error.field, c.field) << c.what;
        EXPECT_NE(result.error.text().find("does not fit"), std::string::npos) << c.what;
    }
    // Every value that does not fit is named in one run, by line.
    const SiteLogRead all = parse(smallLog(
        receiver + "A VERY LONG RECEIVER NAME\n" + "     Serial Number : 123456789012345678901\n" +
        installed + antenna + "ANT\n" + "     Antenna Radome Type : DOME5\n" + installed));
    ASSERT_TRUE(all.log) << all.error.text();
    const SiteHeaderResult result =
        siteHeaderValues(*all.log, stationAt(*all.log, at("2021-01-01T00:00")));
    EXPECT_FALSE(result.values.has_value());
    // error.line is the first problem's line, while the text lists all three problems in file
    // order, separated by semicolons.
    EXPECT_EQ(result.error.line, 9);
    EXPECT_EQ(
        result.error.text(),
        "site log test.log, line 9, Receiver Type: \"A VERY LONG RECEIVER NAME\" does not fit "
        "the 20 characters of REC # / TYPE / VERS; line 10, Serial Number: "
        "\"123456789012345678901\" does not fit the 20 characters of REC # / TYPE / VERS; "
        "line 14, Antenna Radome Type: \"DOME5\" does not fit the 4 characters of the "
        "radome in ANT # / TYPE");
}

TEST(SiteLogHeader, AnAgencyLongerThanItsFieldGivesWayToItsAbbreviationElseIsCut) {
    const std::string longName = "An Agency With A Name Longer Than Forty Letters";
    struct Case {
        const char* what;
        std::string abbreviation;
        const char* agency;
        std::vector<std::string> noteNames;  // none: no note
    };
    // With no abbreviation the name is cut. Its first 40 characters end in the blank after
    // "Forty", and the expected 39-character value shows that trailing blank dropped.
    const std::vector<Case> cases = {
        {"abbreviation", "AAWANLTFL", "AAWANLTFL", {}},
        {"none", "", "An Agency With A Name Longer Than Forty", {"line 9", "40 characters"}},
        {"abbreviation too long too",
         longName + " Too",
         "An Agency With A Name Longer Than Forty",
         {"Preferred Abbreviation"}},
    };
    for (const Case& c : cases) {
        std::string body = "11.  Agency\n     Agency : " + longName + "\n";
        if (!c.abbreviation.empty())
            body += "     Preferred Abbreviation : " + c.abbreviation + "\n";
        const SiteLogRead read = parse(smallLog(body));
        ASSERT_TRUE(read.log) << c.what;
        // An empty StationEquipment means nothing is in force, so only the station's own values,
        // such as the agency, are built.
        const SiteHeaderResult result = siteHeaderValues(*read.log, {});
        ASSERT_TRUE(result.values) << c.what << ": " << result.error.text();
        EXPECT_EQ(result.values->agency, c.agency) << c.what;
        // A case has at most one note, and an abbreviation that fits draws none.
        ASSERT_EQ(result.values->notes.size(), c.noteNames.empty() ? 0u : 1u) << c.what;
        for (const std::string& name : c.noteNames)
            EXPECT_NE(result.values->notes[0].find(name), std::string::npos)
                << c.what << ": " << result.values->notes[0];
    }
}

TEST(SiteLogReceiverCheck, SerialAndFirmwareAgainstTheEntryInForce) {
    const SiteLog log = readOrFail(kVersion1);
    // This is the fixture's third receiver entry, TALVEN R300 with serial 3003 and firmware 3_01,
    // in force in 2023.
    const StationEquipment r300 = stationAt(log, at("2023-01-01T00:00"));
    struct Case {
        const char* what;
        StationEquipment equipment;
        const char* serial;
        const char* firmware;
        ReceiverCheckOutcome outcome;
        std::vector<std::string> noteNames;  // texts the note must carry
    };
    // Reported serials are compared after surrounding blanks are trimmed. Empty reported serial
    // and firmware give LogUnnamed rather than a mismatch.
    const std::vector<Case> cases = {
        {"agree", r300, "3003", "3_01", ReceiverCheckOutcome::Agrees, {}},
        {"serial case and blanks", r300, " 3003 ", "3_01", ReceiverCheckOutcome::Agrees, {}},
        {"firmware differs",
         r300,
         "3003",
         "3_02",
         ReceiverCheckOutcome::FirmwareDiffers,
         {"3_02", "3_01", "needs an update", "entry 3.3"}},
        {"serial differs",
         r300,
         "4711",
         "3_01",
         ReceiverCheckOutcome::SerialDiffers,
         {"R300-X serial 4711", "TALVEN R300 serial 3003", "abcd_20240115.log"}},
        {"no entry in force",
         stationAt(log, at("2000-01-01T00:00")),
         "3003",
         "3_01",
         ReceiverCheckOutcome::NoEntry,
         {"no receiver"}},
        {"the log names none", r300, "", "", ReceiverCheckOutcome::LogUnnamed, {"TALVEN R300"}},
    };
    for (const Case& c : cases) {
        // R300-X is passed as the receiver's own type. The serial-differs note puts it next to the
        // log's TALVEN R300 and the log's file name.
        const ReceiverCheck check = checkReceiver(log, c.equipment, c.serial, c.firmware, "R300-X");
        EXPECT_EQ(check.outcome, c.outcome) << c.what;
        EXPECT_EQ(check.note.empty(), c.noteNames.empty()) << c.what << ": " << check.note;
        for (const std::string& name : c.noteNames)
            EXPECT_NE(check.note.find(name), std::string::npos) << c.what << ": " << check.note;
    }
}

TEST(SiteLogFind, NewestLogOfTheStationInADirectory) {
    test::TempDir dir;
    // write makes a TEST log through smallLog with a given Date Prepared, and writeFor makes a
    // bare log for another ID. The files below vary the name's date, the ID, the name pattern, the
    // extension and the kind of entry.
    auto write = [&](const std::string& name, const std::string& prepared) {
        std::ofstream(dir.path() + name)
            << smallLog("") << "0.   Form\n     Date Prepared : " << prepared << "\n";
    };
    auto writeFor = [&](const std::string& name, const std::string& id) {
        std::ofstream(dir.path() + name) << "1.  Site\n     Four Character ID : " << id << "\n";
    };
    write("test_20200101.log", "2020-01-01");
    write("TEST00DEU_20230101.log", "2023-01-01");
    write("test_20230101.log", "2023-02-01");  // same name date, prepared later: newest
    writeFor("tesu_20250101.log", "TESU");     // another station
    write("test_2024.log", "2024-01-01");      // not a site log name
    write("test_20250101.txt", "2025-01-01");
    std::filesystem::create_directory(dir.path() + "test_20260101.log");  // not a file

    // Of the two TEST logs whose names carry 20230101, test_20230101.log is chosen. test_2024.log,
    // the .txt file and the directory named like a log are all passed over, even though their
    // dates are later.
    EXPECT_EQ(findSiteLog(dir.path(), "TEST").path, dir.path() + "test_20230101.log");
    // The station is matched regardless of case, so "tesu" finds the TESU log.
    EXPECT_EQ(findSiteLog(dir.path(), "tesu").path, dir.path() + "tesu_20250101.log");
    const SiteLogFound none = findSiteLog(dir.path(), "ZZZZ");
    EXPECT_TRUE(none.path.empty());
    // When nothing matches, the reason names the station that was asked for.
    EXPECT_NE(none.reason.find("ZZZZ"), std::string::npos);

    // A file is taken as given; a directory is searched; a missing path is said.
    EXPECT_EQ(resolveSiteLog(kVersion2, "ABCD").path, kVersion2);
    EXPECT_EQ(resolveSiteLog(dir.path(), "TEST").path, dir.path() + "test_20230101.log");
    const SiteLogFound missing = resolveSiteLog(dir.path() + "gone", "TEST");
    EXPECT_TRUE(missing.path.empty());
    EXPECT_NE(missing.reason.find("does not exist"), std::string::npos);
    // findSiteLog on a directory that does not exist gives a non-empty reason.
    EXPECT_FALSE(findSiteLog(dir.path() + "gone", "TEST").reason.empty());
}

TEST(SiteLogParse, NumbersWithTheirUnitAfterThem) {
    struct Case {
        const char* written;
        const char* value;    // as read; empty: a problem
        const char* problem;  // what the problem says
    };
    // Metre units in several spellings and cases are accepted and dropped. "(F8.4)" and "none"
    // leave the value not given without any problem. Millimetres, centimetres and trailing words
    // are problems.
    const Case cases[] = {
        {"3611640.0140 m", "3611640.0140", ""},
        {"0.1657 m", "0.1657", ""},
        {"-0.0012 (m)", "-0.0012", ""},
        {"1.5 metres", "1.5", ""},
        {"1.5 M", "1.5", ""},
        {"(F8.4)", "", ""},
        {"none", "", ""},
        {"165.7 mm", "", "is not in metres"},
        {"2 cm", "", "is not in metres"},
        {"1.5 m m", "", "is not a number"},
        {"12a", "", "is not a number"},
        {"m", "", "is not a number"},
    };
    for (const Case& c : cases) {
        const SiteLogRead read =
            parse(smallLog("4.   Antenna\n4.1  Antenna Type : ANT\n"
                           "     Marker->ARP Up Ecc. (m) : " +
                           std::string(c.written) + "\n"));
        if (*c.problem == 0) {
            ASSERT_TRUE(read.log) << c.written << ": " << read.error.text();
            EXPECT_EQ(read.log->antennas.at(0).up.value, c.value) << c.written;
        } else {
            EXPECT_FALSE(read.log) << c.written;
            EXPECT_EQ(read.error.line, 10) << c.written;
            EXPECT_NE(read.error.message.find(c.problem), std::string::npos) << read.error.text();
        }
    }
}

// Four faults spread over several sections are all gathered, so a single read reports the whole
// list instead of stopping at the first.
TEST(SiteLogParse, EveryProblemIsNamedInOneRead) {
    const SiteLogRead read =
        parse(smallLog("2.   Site Location Information\n"
                       "       X coordinate (m) : 12a\n"
                       "       Y coordinate (m) : 2 cm\n"
                       "3.   GNSS Receiver Information\n"
                       "3.1  Receiver Type : X\n     Date Installed : 2020-13-01\n"
                       "3.2  Receiver Type : X\n     Date Installed : 2021-01-02\n"
                       "     Date Removed : 2021-01-01\n"));
    ASSERT_FALSE(read.log);
    ASSERT_EQ(read.problems.size(), 4u);
    std::vector<int> lines;
    for (const SiteLogError& problem : read.problems) lines.push_back(problem.line);
    EXPECT_EQ(lines, (std::vector<int>{9, 10, 13, 16}));
    EXPECT_EQ(read.error.text(),
              "site log test.log, line 9, X coordinate (m): \"12a\" is not a number; line 10, "
              "Y coordinate (m): \"2 cm\" is not in metres, the unit of the field; line 13, Date "
              "Installed: \"2020-13-01\" is not a date CCYY-MM-DDThh:mmZ; line 16, Date Removed: "
              "removed before it was installed");
}

// Each case must fail with exactly one problem. XML is recognised with or without a byte order
// mark and declaration, and text over kSiteLogSizeLimit is refused.
TEST(SiteLogParse, FilesThatAreNoTextSiteLog) {
    struct Case {
        const char* what;
        std::string text;
        const char* said;
    };
    const std::vector<Case> cases = {
        {"GeodesyML", "\xEF\xBB\xBF  <?xml version=\"1.0\"?>\n<geo:GeodesyML>\n",
         "XML site logs are not read"},
        {"XML without a declaration", "\n<geo:GeodesyML>\n  Four Character ID : TEST\n",
         "XML site logs are not read"},
        {"too large", smallLog(std::string(size_t(kSiteLogSizeLimit), ' ')), "4 MiB"},
    };
    for (const Case& c : cases) {
        const SiteLogRead read = parse(c.text);
        EXPECT_FALSE(read.log) << c.what;
        EXPECT_EQ(read.problems.size(), 1u) << c.what;
        EXPECT_NE(read.error.text().find(c.said), std::string::npos) << read.error.text();
    }
    test::TempDir dir;
    // Reading from a file refuses the same oversized content and states the file's real size in
    // bytes, which is taken from the filesystem to compare.
    std::ofstream(dir.path() + "big_20240101.log")
        << smallLog("") << std::string(size_t(kSiteLogSizeLimit), '\n');
    const SiteLogRead big = readSiteLog(dir.path() + "big_20240101.log");
    EXPECT_FALSE(big.log);
    const auto size = std::filesystem::file_size(dir.path() + "big_20240101.log");
    EXPECT_NE(big.error.text().find(std::to_string(size) + " bytes"), std::string::npos)
        << big.error.text();
}

// The 20000 continuation lines give the parse enough work for the stop callback to be asked more
// than once. It answers stop on its second call, and asked ending at exactly 2 shows no further
// asking after that.
TEST(SiteLogParse, AStopRequestEndsTheReading) {
    std::string text = smallLog("     Additional Information : a\n");
    for (int i = 0; i < 20000; ++i) text += "                            : more\n";
    int asked = 0;
    const SiteLogRead read = parseSiteLog(text, "test.log", [&] { return ++asked == 2; });
    EXPECT_TRUE(read.stopped);
    EXPECT_FALSE(read.log);
    EXPECT_EQ(asked, 2);
    // With a callback that never stops, the same text parses to a log. So the stop request alone
    // made the first read fail.
    EXPECT_TRUE(parseSiteLog(text, "test.log", [] { return false; }).log);

    test::TempDir dir;
    for (const char* name : {"test_20240101.log", "test00deu_20240101.log"})
        std::ofstream(dir.path() + name) << text;
    // findSiteLog passes its stop request on to the reading. A request made at once leaves it
    // stopped with no path.
    const SiteLogFound found = findSiteLog(dir.path(), "TEST", [] { return true; });
    EXPECT_TRUE(found.stopped);
    EXPECT_TRUE(found.path.empty());
}

// Agency is a field a header takes, so its conversion to ASCII leaves a note naming the line and
// the field. The note shows the original as UTF-8, says the bytes were read as Latin-1, or shows
// the '?' used for a letter with no ASCII form.
TEST(SiteLogParse, LettersOutsideAsciiAreWrittenInAsciiWithANote) {
    struct Case {
        const char* what;
        std::string agency;  // the bytes of the site log
        const char* read;
        const char* noted;  // in the note: the text as UTF-8
    };
    const std::vector<Case> cases = {
        {"UTF-8", "M\xC3\xA9t\xC3\xA9o-France", "Meteo-France", "M\xC3\xA9t\xC3\xA9o-France"},
        {"Latin-1", "Institut f\xFCr Erdmessung", "Institut fur Erdmessung", "Latin-1"},
        {"a letter of another alphabet", "\xD0\x96ukov", "?ukov", "'?'"},
    };
    for (const Case& c : cases) {
        const SiteLogRead read = parse(smallLog("12.  Agency\n     Agency : " + c.agency + "\n"));
        ASSERT_TRUE(read.log) << c.what;
        EXPECT_EQ(read.log->agency.value, c.read) << c.what;
        ASSERT_EQ(read.log->notes.size(), 1u) << c.what;
        EXPECT_NE(read.log->notes[0].find("line 9, Agency"), std::string::npos)
            << read.log->notes[0];
        EXPECT_NE(read.log->notes[0].find(c.noted), std::string::npos) << read.log->notes[0];
    }
    // Fields no header takes are made ASCII without a note.
    const SiteLogRead quiet = parse(smallLog("2.   Location\n     Country : R\xC3\xA9union\n"));
    ASSERT_TRUE(quiet.log);
    EXPECT_EQ(quiet.log->country.value, "Reunion");
    EXPECT_TRUE(quiet.log->notes.empty());
}

// changed must hold exactly when the result differs from the input. unknown must hold when some
// character had no ASCII form and became '?'.
TEST(SiteLogAscii, CharactersAndEncodings) {
    struct Case {
        std::string text;
        TextEncoding encoding;
        const char* ascii;
        bool unknown;
    };
    // The expected texts show accents dropped, letters such as ß and Æ spelt out in ASCII,
    // typographic quotes and dashes given their ASCII forms, and each character of another script
    // turned into one '?'. The Latin-1 case also maps quote and dash bytes to ASCII and turns one
    // other byte into '?'.
    const std::vector<Case> cases = {
        {"Stra\xC3\x9F"
         "e \xC5\x81\xC3\xB3"
         "d\xC5\xBA \xC3\x98rsted \xC3\x86r\xC3\xB8",
         TextEncoding::Utf8, "Strasse Lodz Orsted AEro", false},
        {"e\xCC\x81t\xC3\xA9", TextEncoding::Utf8, "ete", false},  // a combining accent
        {"\xE2\x80\x9CQuoted\xE2\x80\x9D \xE2\x80\x93 \xC8\x98tef\xC4\x83nescu", TextEncoding::Utf8,
         "\"Quoted\" - Stefanescu", false},
        {"\xE6\x9D\xB1\xE4\xBA\xAC", TextEncoding::Utf8, "??", true},
        {"\xC9\x63ole \x96 \x93"
         "cp\x94 \x81",
         TextEncoding::Latin1, "Ecole - \"cp\" ?", true},
        {"plain", TextEncoding::Latin1, "plain", false},
    };
    for (const Case& c : cases) {
        const AsciiText ascii = toAscii(c.text, c.encoding);
        EXPECT_EQ(ascii.text, c.ascii);
        EXPECT_EQ(ascii.changed, c.text != c.ascii) << c.ascii;
        EXPECT_EQ(ascii.unknown, c.unknown) << c.ascii;
    }
    // asUtf8 re-encodes each Latin-1 byte above 127 as two UTF-8 bytes.
    EXPECT_EQ(asUtf8("\xE9t\xE9", TextEncoding::Latin1), "\xC3\xA9t\xC3\xA9");
    for (const char* valid : {"", "abc", "\xC3\xA9", "\xF0\x9F\x98\x80"})
        EXPECT_TRUE(isValidUtf8(valid)) << valid;
    // The invalid inputs are: Latin-1 bytes, a lead byte with nothing after it, an overlong
    // encoding, an encoded surrogate, and a code point above U+10FFFF.
    for (const char* invalid :
         {"\xE9t\xE9", "\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80"})
        EXPECT_FALSE(isValidUtf8(invalid)) << invalid;
}

// An ID that breaks its pattern is replaced by the ID in the file name, upper-cased, with a note
// quoting the written value. The directory part of the path plays no part.
TEST(SiteLogParse, AMalformedIdGivesWayToTheFileName) {
    const std::string text = "1.   Site\n     Four Character ID : FHAggggg\n";
    const SiteLogRead named = parseSiteLog(text, "logs/fyha_20161220.log");
    ASSERT_TRUE(named.log) << named.error.text();
    EXPECT_EQ(named.log->fourCharacterId.value, "FYHA");
    ASSERT_EQ(named.log->notes.size(), 1u);
    EXPECT_NE(named.log->notes[0].find("\"FHAggggg\""), std::string::npos) << named.log->notes[0];
    const SiteLogRead nine =
        parseSiteLog("1.   Site\n     Nine Character ID : ABC\n", "abcd00fra_20200101.log");
    ASSERT_TRUE(nine.log) << nine.error.text();
    // A version 2 file name gives the nine-character ID in the same way.
    EXPECT_EQ(nine.log->nineCharacterId.value, "ABCD00FRA");
    // A file name of a version 1 log cannot stand in for a nine-character ID.
    EXPECT_FALSE(
        parseSiteLog("1.   Site\n     Nine Character ID : ABC\n", "abcd_20200101.log").log);
    // A file name without the ID-and-date pattern cannot stand in, so the malformed ID fails the
    // read.
    EXPECT_FALSE(parseSiteLog(text, "fyha.log").log);
}

TEST(SiteLogStation, EntriesThatContradictEachOtherAreNoted) {
    struct Case {
        const char* what;
        std::string entries;
        std::vector<std::string> noteNames;  // empty: no note
    };
    // entry builds receiver entry n with its installation and removal dates. An empty removal
    // leaves the entry open.
    auto entry = [](int n, const char* installed, const char* removed) {
        return "3." + std::to_string(n) + "  Receiver Type : R" + std::to_string(n) +
               "\n     Date Installed : " + installed + "\n     Date Removed : " + removed + "\n";
    };
    const std::vector<Case> cases = {
        {"one after the other",
         entry(1, "2020-01-01", "2021-01-01") + entry(2, "2021-01-01", ""),
         {}},
        {"the IGS minute convention",
         entry(1, "2020-01-01", "2020-12-31T23:59Z") + entry(2, "2021-01-01", ""),
         {}},
        {"left open", entry(1, "2020-01-01", "") + entry(2, "2021-01-01", ""), {}},
        {"overlap",
         entry(1, "2020-01-01", "2021-06-01") + entry(2, "2021-01-01", ""),
         {"contradicts itself", "entry 3.1 (line 9) is removed at 2021-06-01T00:00Z",
          "entry 3.2 (line 12) was installed at 2021-01-01T00:00Z", "3.2 is taken"}},
        {"overlap of an entry written out of order",
         entry(1, "2021-01-01", "") + entry(2, "2020-01-01", "2022-01-01"),
         {"entry 3.2 (line 12) is removed at 2022-01-01", "entry 3.1 (line 9)"}},
        {"same date",
         entry(1, "2020-01-01", "") + entry(2, "2020-01-01", "2021-01-01"),
         {"entries 3.1 (line 9) and 3.2 (line 12) are both installed at 2020-01-01T00:00Z",
          "3.2, written later, is taken"}},
    };
    for (const Case& c : cases) {
        const SiteLogRead read = parse(smallLog("3.   GNSS Receiver Information\n" + c.entries));
        ASSERT_TRUE(read.log) << c.what << ": " << read.error.text();
        ASSERT_EQ(read.log->notes.size(), c.noteNames.empty() ? 0u : 1u) << c.what;
        for (const std::string& name : c.noteNames)
            EXPECT_NE(read.log->notes[0].find(name), std::string::npos)
                << c.what << ": " << read.log->notes[0];
    }
    // A log full of them tells a few and counts the rest.
    std::string many;
    // Nine entries installed on the same day give eight contradictions. Five notes tell one each,
    // and the sixth counts the remaining three.
    for (int n = 1; n <= 9; ++n) many += entry(n, "2020-01-01", "");
    const SiteLogRead read = parse(smallLog("3.   GNSS Receiver Information\n" + many));
    ASSERT_TRUE(read.log);
    ASSERT_EQ(read.log->notes.size(), 6u);
    EXPECT_NE(read.log->notes[5].find("3 more entries of section 3"), std::string::npos)
        << read.log->notes[5];
}

// countryCode maps version 1 country names to three-letter codes, whatever the case, doubled
// blanks, accents or common variant spellings. A known three-letter code passes through unchanged.
TEST(SiteLogHeader, Version1CountryNamesGiveTheLongNamesCountryCode) {
    const struct {
        const char* country;
        const char* code;  // empty: unknown
    } cases[] = {
        {"Guadeloupe", "GLP"},
        {"R\xC3\xA9union", "REU"},
        {"Korea, Republic of", "KOR"},
        {"The Netherlands", "NLD"},
        {"united  states of AMERICA", "USA"},
        {"Great Britain", "GBR"},
        {"C\xC3\xB4te d'Ivoire", "CIV"},
        {"DNK", "DNK"},
        {"Atlantis", ""},
        {"ABC", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(countryCode(c.country), c.code) << c.country;
        const SiteLogRead read =
            parse(smallLog(std::string("2.   Location\n     Country : ") + c.country + "\n"));
        ASSERT_TRUE(read.log) << c.country;
        const SiteHeaderResult result = siteHeaderValues(*read.log, {});
        ASSERT_TRUE(result.values) << c.country;
        EXPECT_EQ(result.values->nameCountry, c.code) << c.country;
        // Only a non-empty name without a code draws a note. An empty country gives an empty code
        // and no note.
        const bool unknown = *c.code == 0 && *c.country != 0;
        ASSERT_EQ(result.values->notes.size(), unknown ? 1u : 0u) << c.country;
        if (unknown) {
            EXPECT_NE(result.values->notes[0].find(c.country), std::string::npos);
        }
    }
}

TEST(SiteLogFind, OfOneDateTheVersion2LogWinsWhateverTheFileTimes) {
    test::TempDir dir;
    const std::string version1 = dir.path() + "test_20230101.log";
    const std::string version2 = dir.path() + "test00deu_20230101.log";
    // The version 1 file is prepared a month after the version 2 file of the same name date, yet
    // the version 2 log must still win.
    std::ofstream(version1) << smallLog("0.   Form\n     Date Prepared : 2023-02-01\n");
    std::ofstream(version2) << "1.   Site\n     Nine Character ID : TEST00DEU\n"
                            << "0.   Form\n     Date Prepared : 2023-01-01\n";
    // This file has a version 2 name but holds no site log, so it must not be chosen over
    // test00deu_20230101.log.
    std::ofstream(dir.path() + "test01deu_20230101.log") << "not a site log\n";
    std::ofstream(dir.path() + "test_20221231.log") << "not read: an older date\n";
    const auto now = std::filesystem::file_time_type::clock::now();
    // The two files' write times are set an hour apart, in both orders, so the choice cannot
    // depend on them.
    for (bool version1Newer : {true, false}) {
        std::filesystem::last_write_time(version1, now - std::chrono::hours(version1Newer ? 1 : 2));
        std::filesystem::last_write_time(version2, now - std::chrono::hours(version1Newer ? 2 : 1));
        EXPECT_EQ(findSiteLog(dir.path(), "TEST").path, version2) << version1Newer;
    }
    // An empty station name is refused, with a reason that points to the --site option.
    const SiteLogFound nameless = findSiteLog(dir.path(), "");
    EXPECT_TRUE(nameless.path.empty());
    EXPECT_NE(nameless.reason.find("names no station"), std::string::npos) << nameless.reason;
    EXPECT_NE(nameless.reason.find("--site"), std::string::npos) << nameless.reason;
}

}  // namespace
}  // namespace obsforge
