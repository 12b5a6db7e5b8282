// Conversions with station metadata from IGS site logs: the header takes the
// equipment installed at each file's first epoch, a file set is split where the
// equipment changes, and the receiver the log names is checked against the site
// log's. Every file written passes the strict format check.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "engine/conversion_engine.h"
#include "tests/e2e/program_runner.h"
#include "tests/support/rinex_format_check.h"
#include "tests/support/test_files.h"
#include "tools/log_generator.h"

namespace obsforge {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Logs of 300 s from 2022-03-10 00:00:00 GPS time, 23:59:42 UTC the day before.
constexpr int kReferenceWeek = 2300;
constexpr int64_t kRunTime = 1646870400;

struct ReceiverRow {
    std::string type, serial, firmware, installed, removed;
};
struct AntennaRow {
    std::string type, serial, up, north, east, installed, removed;
};

// A version 2.0 site log of station TEST00DEU written as the format describes it.
std::string siteLogText(const std::vector<ReceiverRow>& receivers,
                        const std::vector<AntennaRow>& antennas,
                        const std::string& domes = "10001M001") {
    // The text follows the form's layout: the numbered entries come before the blank "3.x" and
    // "4.x" template blocks. Sections 1, 2, 3, 4 and 12 are present, and they hold every value the
    // header tests read back. For example, the default domes gives the MARKER NUMBER "10001M001",
    // and section 12's agency gives "Test Survey Agency".
    std::string text =
        "     TEST00DEU Site Information Form (site log v2.0)\n\n"
        "1.   Site Identification of the GNSS Monument\n\n"
        "     Site Name                : Test Roof\n"
        "     Nine Character ID        : TEST00DEU\n"
        "     IERS DOMES Number        : " +
        domes +
        "\n\n"
        "2.   Site Location Information\n\n"
        "     Country or Region        : DEU\n"
        "     Approximate Position (ITRF)\n"
        "       X coordinate (m)       : 4027881.628\n"
        "       Y coordinate (m)       : 306998.763\n"
        "       Z coordinate (m)       : 4919499.013\n\n"
        "3.   GNSS Receiver Information\n\n";
    // Entries are numbered from 1 in the order given, so the first receiver row becomes "3.1". The
    // site log notes refer to entries by these numbers, for example "entry 3.1".
    int n = 0;
    for (const ReceiverRow& r : receivers) {
        text += "3." + std::to_string(++n) + "  Receiver Type            : " + r.type + "\n" +
                "     Serial Number            : " + r.serial + "\n" +
                "     Firmware Version         : " + r.firmware + "\n" +
                "     Date Installed           : " + r.installed + "\n" +
                "     Date Removed             : " + r.removed + "\n\n";
    }
    // Each numbered section ends with the form's unfilled template entry, so the reader must skip
    // a block whose fields are placeholders.
    text +=
        "3.x  Receiver Type            : (A20, from rcvr_ant.tab; see instructions)\n\n"
        "4.   GNSS Antenna Information\n\n";
    // The counter is reset so that antenna entries also start at 4.1.
    n = 0;
    for (const AntennaRow& a : antennas) {
        text += "4." + std::to_string(++n) + "  Antenna Type             : " + a.type + "\n" +
                "     Serial Number            : " + a.serial + "\n" +
                "     Marker->ARP Up Ecc. (m)  : " + a.up + "\n" +
                "     Marker->ARP North Ecc(m) : " + a.north + "\n" +
                "     Marker->ARP East Ecc(m)  : " + a.east + "\n" +
                "     Date Installed           : " + a.installed + "\n" +
                "     Date Removed             : " + a.removed + "\n\n";
    }
    text +=
        "4.x  Antenna Type             : (A20, from rcvr_ant.tab; see instructions)\n\n"
        "12.  Responsible Agency (if different from 11.)\n\n"
        "     Agency                   : Test Survey Agency\n";
    return text;
}

// The removal date is the form's placeholder "(CCYY-MM-DDThh:mmZ)", while kAntenna leaves it
// empty. The header test passes with both, so both mean the equipment is still installed.
const ReceiverRow kReceiver = {"OFSIM GNSS", "SN0042", "2.7.1", "2020-01-01T00:00Z",
                               "(CCYY-MM-DDThh:mmZ)"};
// The antenna type is the full 20-character IGS field, radome included, and it is compared with
// the header byte for byte. Up, north and east are 1.5, 0.01 and 0.02.
const AntennaRow kAntenna = {"TALAT100        NONE", "77", "1.5000", "0.0100", "0.0200",
                             "2020-01-01T00:00Z",    ""};

std::string writeSiteLog(const TempDir& dir, const std::string& text,
                         const std::string& name = "test00deu_20220301.log") {
    const std::string path = dir.path() + name;
    std::ofstream(path) << text;
    return path;
}

// 300 seconds of logging. The summary later counts 300 epochs, so the scenario records one epoch
// per second.
Scenario scenario() {
    Scenario s;
    s.durationSeconds = 300;
    return s;
}

// Results of one conversion. Files holds the names of every entry in the output directory, so each
// conversion needs an output directory of its own.
struct Conversion {
    int code = 0;
    ConversionSummary summary;
    std::vector<std::string> labels;
    std::set<std::string> files;
    std::string dir;
    // The header lines of a file (up to END OF HEADER).
    std::vector<std::string> header(const std::string& name) const {
        // The END OF HEADER line is included, and reading stops there so the observation body is
        // never scanned.
        std::vector<std::string> lines;
        std::ifstream in(dir + name);
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
            if (line.find("END OF HEADER") != std::string::npos) break;
        }
        return lines;
    }
    // The header line of `label`, without its label; "-" when there is none.
    std::string record(const std::string& name, const std::string& label) const {
        // A label is matched only when it starts at column 61, the label column of a RINEX header
        // line. The first matching line wins, and only its 60 data columns are returned. For
        // example, a MARKER NAME line yields "TEST" padded to 60 characters.
        for (const std::string& line : header(name))
            if (line.size() > 60 && line.substr(60).rfind(label, 0) == 0) return line.substr(0, 60);
        return "-";
    }
    // This is a substring search over the general notes, not over siteLogNotes. Tests can
    // therefore match a fragment such as "--site ABCD wins" without giving the whole note.
    bool noted(const std::string& text) const {
        for (const std::string& note : summary.notes)
            if (note.find(text) != std::string::npos) return true;
        return false;
    }
};

// Every conversion runs with both RINEX 2 and RINEX 3 enabled and with a fixed reference week and
// run time, so the file names and epochs are reproducible. The edit callback is applied last, so a
// test can override any of these defaults.
Conversion convert(const Scenario& log, const std::string& outputDir,
                   const std::function<void(ConversionSettings&)>& edit) {
    RecordingProgressChannel channel;
    ConversionSettings settings;
    // The log bytes are generated in memory, and the input directory is set to a path that does
    // not exist. The conversion therefore has only the supplied bytes and the file name
    // "test0690.dat" to go on.
    settings.inputFile = LogInput::fromBytes(generateLog(log).bytes);
    settings.inputFileName = "test0690.dat";
    settings.inputDirectory = "/nonexistent/";
    settings.outputDirectory = outputDir;
    settings.progressWindow = &channel;
    settings.referenceWeek = kReferenceWeek;
    settings.runTime = kRunTime;
    settings.writeRinex2 = true;
    settings.writeRinex3 = true;
    edit(settings);
    ConversionEngine engine;
    Conversion result;
    // runConversion returns the result code, and the summary is read from the same engine
    // afterwards.
    result.code = engine.runConversion(&settings);
    result.summary = engine.summary();
    // Only message-label events are kept. Failure tests check the last one for the site log path
    // or the reason.
    for (const ProgressEvent& event : channel.events(kProgressLabelMessage))
        result.labels.push_back(event.text);
    result.dir = outputDir;
    // The result is whatever the output directory holds after the run, so a test that expects no
    // output checks that this set is empty.
    for (const auto& entry : fs::directory_iterator(outputDir))
        result.files.insert(entry.path().filename().string());
    return result;
}

void expectConformingFiles(const Conversion& result) {
    // Without this check, a run that wrote nothing would pass the loop below without testing
    // anything.
    EXPECT_FALSE(result.files.empty());
    for (const std::string& name : result.files) {
        const std::vector<std::string> problems =
            test::RinexFormatCheck::check(test::readFileBytes(result.dir + name));
        EXPECT_TRUE(problems.empty()) << name << ": " << ::testing::PrintToString(problems);
    }
}

// Pads or cuts a value to a 20-column RINEX field. For example, "77" becomes "77" followed by 18
// spaces, and a longer text is cut at 20 characters.
std::string field20(const std::string& text) {
    std::string out = text;
    out.resize(20, ' ');
    return out;
}

TEST(SiteLogConversion, TheHeaderTakesTheStationAndItsEquipment) {
    TempDir dir, out;
    // A single receiver and a single antenna, both installed in 2020 and never removed, cover the
    // whole recording.
    const std::string siteLog = writeSiteLog(dir, siteLogText({kReceiver}, {kAntenna}));
    const Conversion result =
        convert(scenario(), out.path(), [&](ConversionSettings& s) { s.siteLogPath = siteLog; });
    ASSERT_EQ(result.code, kResultConverted) << ::testing::PrintToString(result.labels);
    expectConformingFiles(result);
    // The RINEX 3 name's nine-character ID comes from the site log's TEST00DEU. The RINEX 2 name
    // keeps the four-character "test".
    const std::string rinex3 = "TEST00DEU_R_20220690000_15M_01S_MO.rnx";
    const std::string rinex2 = "test0690.22o";
    ASSERT_TRUE(result.files.count(rinex3)) << ::testing::PrintToString(result.files);
    ASSERT_TRUE(result.files.count(rinex2));
    for (const std::string& name : {rinex3, rinex2}) {
        SCOPED_TRACE(name);
        // MARKER NAME takes only the first four characters of the nine-character ID.
        EXPECT_EQ(result.record(name, "MARKER NAME"), field20("TEST") + std::string(40, ' '));
        EXPECT_EQ(result.record(name, "MARKER NUMBER"),
                  field20("10001M001") + std::string(40, ' '));
        // The observer field is left blank. The agency comes from section 12 of the site log.
        EXPECT_EQ(result.record(name, "OBSERVER / AGENCY"),
                  std::string(20, ' ') + "Test Survey Agency" + std::string(22, ' '));
        // The site log's IGS type with the recording's own serial and firmware.
        EXPECT_EQ(result.record(name, "REC # / TYPE / VERS"),
                  field20("SN0042") + field20("OFSIM GNSS") + field20("2.7.1"));
        EXPECT_EQ(result.record(name, "ANT # / TYPE"),
                  field20("77") + "TALAT100        NONE" + std::string(20, ' '));
        // Each coordinate is written in 14 columns with four decimals. For example, 306998.763
        // becomes "   306998.7630", and the 18 remaining data columns are blank.
        EXPECT_EQ(result.record(name, "APPROX POSITION XYZ"),
                  "  4027881.6280   306998.7630  4919499.0130" + std::string(18, ' '));
        // Up, East, North: the site log lists Up, North, East.
        EXPECT_EQ(result.record(name, "ANTENNA: DELTA H/E/N"),
                  "        1.5000        0.0200        0.0100" + std::string(18, ' '));
    }
    // The marker type is set to GEODETIC, although the site log text gives no marker type.
    EXPECT_EQ(result.record(rinex3, "MARKER TYPE"), field20("GEODETIC") + std::string(40, ' '));
    EXPECT_EQ(result.record(rinex2, "MARKER TYPE"), "-");  // RINEX 2.11 has no such record
    // This is a general note naming the site log that was used. siteLogNotes stays empty because
    // the recording's receiver matches entry 3.1.
    EXPECT_TRUE(result.noted("Station metadata from site log " + siteLog));
    EXPECT_TRUE(result.summary.siteLogNotes.empty());
}

TEST(SiteLogConversion, AnEquipmentChangeSplitsTheFileSet) {
    TempDir dir, out;
    // The firmware changes at 00:02Z, the antenna at 00:03Z (UTC; GPS is 18 s ahead). The
    // header keeps the log's own firmware, so only the antenna change splits.
    const std::string siteLog = writeSiteLog(
        dir,
        siteLogText({{"OFSIM GNSS", "SN0042", "2.7.0", "2020-01-01T00:00Z", "2022-03-10T00:02Z"},
                     {"OFSIM GNSS", "SN0042", "2.7.1", "2022-03-10T00:02Z", ""}},
                    {{"TALAT100        NONE", "77", "1.5000", "0.0100", "0.0200",
                      "2020-01-01T00:00Z", "2022-03-10T00:03Z"},
                     {"TALCR200.00     TALV", "88", "0.1000", "0", "0", "2022-03-10T00:03Z", ""}}));
    // The GPS/UTC offset moves the antenna change to 00:03:18 GPS. The first part therefore ends
    // at 00:03:17 and the second starts at 00:03:18.
    const Conversion result =
        convert(scenario(), out.path(), [&](ConversionSettings& s) { s.siteLogPath = siteLog; });
    ASSERT_EQ(result.code, kResultConverted) << ::testing::PrintToString(result.labels);
    expectConformingFiles(result);
    struct Part {
        const char* rinex3;
        const char* rinex2;
        const char* first;  // TIME OF FIRST OBS, to the second
        const char* last;
        std::string antenna;
        const char* delta;
    };
    // The later part's RINEX 3 name carries its own start, 0003. The RINEX 2 part takes the
    // session letter 'a' in place of '0'. The zero north and east eccentricities are written as
    // 0.0000.
    const Part parts[] = {
        {"TEST00DEU_R_20220690000_15M_01S_MO.rnx", "test0690.22o", "     0     0    0.",
         "     0     3   17.", field20("77") + "TALAT100        NONE",
         "        1.5000        0.0200        0.0100"},
        {"TEST00DEU_R_20220690003_15M_01S_MO.rnx", "test069a.22o", "     0     3   18.",
         "     0     4   59.", field20("88") + "TALCR200.00     TALV",
         "        0.1000        0.0000        0.0000"},
    };
    for (const Part& part : parts) {
        for (const char* name : {part.rinex3, part.rinex2}) {
            SCOPED_TRACE(name);
            ASSERT_TRUE(result.files.count(name)) << ::testing::PrintToString(result.files);
            // Columns 18 to 35 of TIME OF FIRST OBS are the hour and minute fields and the first
            // six columns of the seconds field. For example, "   17.0000000" is cut to "   17.".
            EXPECT_EQ(result.record(name, "TIME OF FIRST OBS").substr(0, 18 + 18).substr(18),
                      std::string(part.first));
            EXPECT_EQ(result.record(name, "TIME OF LAST OBS").substr(18, 18),
                      std::string(part.last));
            EXPECT_EQ(result.record(name, "ANT # / TYPE").substr(0, 40), part.antenna);
            EXPECT_EQ(result.record(name, "ANTENNA: DELTA H/E/N").substr(0, 42), part.delta);
            // Both parts carry firmware 2.7.1, although the first part falls within entry 3.1's
            // 2.7.0. This shows the header takes the recording's firmware rather than the entry's.
            EXPECT_EQ(result.record(name, "REC # / TYPE / VERS"),
                      field20("SN0042") + field20("OFSIM GNSS") + field20("2.7.1"));
        }
    }
    // The split drops no epoch: the two parts together hold all 300.
    EXPECT_EQ(result.summary.epochs, 300);
    // No part starts at 00:02, so the firmware change alone did not split the set.
    EXPECT_EQ(result.files.count("TEST00DEU_R_20220690002_15M_01S_MO.rnx"), 0u);
    // The first part's entry gives another firmware than the log: the site log needs an update.
    ASSERT_EQ(result.summary.siteLogNotes.size(), 1u);
    EXPECT_NE(result.summary.siteLogNotes[0].find("entry 3.1"), std::string::npos);
    EXPECT_NE(result.summary.siteLogNotes[0].find("needs an update"), std::string::npos);
}

TEST(SiteLogConversion, FilesPerDaySplitAtTheChangeAndNameThePartByItsStart) {
    TempDir dir, out;
    const std::string siteLog =
        writeSiteLog(dir, siteLogText({kReceiver}, {{"TALAT100        NONE", "77", "1.5", "0", "0",
                                                     "2020-01-01T00:00Z", "2022-03-10T00:01Z"},
                                                    {"TALAT100        NONE", "78", "1.5", "0", "0",
                                                     "2022-03-10T00:01Z", ""}}));
    // With daily files and RINEX 2 off, only RINEX 3 names are checked. The change at 00:01Z falls
    // at 00:01:18 GPS, so the second daily file is named from that minute: 0001 rather than 0000.
    const Conversion result = convert(scenario(), out.path(), [&](ConversionSettings& s) {
        s.siteLogPath = siteLog;
        s.periodSeconds = kPeriodDay;
        s.writeRinex2 = false;
    });
    ASSERT_EQ(result.code, kResultConverted) << ::testing::PrintToString(result.labels);
    expectConformingFiles(result);
    EXPECT_EQ(result.record("TEST00DEU_R_20220690000_01D_01S_MO.rnx", "ANT # / TYPE").substr(0, 20),
              field20("77"));
    EXPECT_EQ(result.record("TEST00DEU_R_20220690001_01D_01S_MO.rnx", "ANT # / TYPE").substr(0, 20),
              field20("78"));
}

// Hourly files split at an antenna change at 00:02Z (00:02:18 GPS): the later part is named
// from its own first epoch inside the hour, as a new receiver of joined logs is, and its
// navigation files still hold the ephemerides in force at its start, though the receiver
// logged them before the change.
TEST(SiteLogConversion, HourlyFilesSplitAtTheChangeNameThePartAndKeepTheEphemeridesInForce) {
    TempDir dir, out;
    const std::string siteLog =
        writeSiteLog(dir, siteLogText({kReceiver}, {{"TALAT100        NONE", "77", "1.5", "0", "0",
                                                     "2020-01-01T00:00Z", "2022-03-10T00:02Z"},
                                                    {"TALAT100        NONE", "78", "1.5", "0", "0",
                                                     "2022-03-10T00:02Z", ""}}));
    // RINEX 2 stays on, so hourly RINEX 2 names are checked as well. The first part is named
    // "test069a.22o" with the hour letter, and the second adds the minutes of its own start:
    // "test069a02.22o".
    const Conversion result = convert(scenario(), out.path(), [&](ConversionSettings& s) {
        s.siteLogPath = siteLog;
        s.periodSeconds = kPeriodHour;
    });
    ASSERT_EQ(result.code, kResultConverted) << ::testing::PrintToString(result.labels);
    expectConformingFiles(result);
    const std::pair<const char*, const char*> parts[] = {
        {"TEST00DEU_R_20220690000_01H_01S_MO.rnx", "test069a.22o"},
        {"TEST00DEU_R_20220690002_01H_01S_MO.rnx", "test069a02.22o"}};
    for (const auto& [rinex3, rinex2] : parts) {
        ASSERT_TRUE(result.files.count(rinex3)) << ::testing::PrintToString(result.files);
        ASSERT_TRUE(result.files.count(rinex2)) << ::testing::PrintToString(result.files);
    }
    // Only the second part's antenna serial is checked here. It must be 78, the entry installed at
    // the change.
    EXPECT_EQ(result.record(parts[1].second, "ANT # / TYPE").substr(0, 20), field20("78"));
    // Both parts' GPS navigation files hold ephemerides, the later one those in force.
    auto records = [&](const std::string& name) {
        // Collects the GPS satellite numbers, such as "G05", that start body lines after END OF
        // HEADER. Continuation lines of a navigation record begin with spaces, so only each
        // record's first line is counted.
        std::ifstream in(result.dir + name);
        std::string line;
        bool body = false;
        std::set<std::string> satellites;
        while (std::getline(in, line)) {
            if (body && !line.empty() && line[0] == 'G') satellites.insert(line.substr(0, 3));
            if (line.find("END OF HEADER") != std::string::npos) body = true;
        }
        return satellites;
    };
    // The first part must hold ephemerides. The second part must hold the same satellites,
    // although all of them were logged before its start.
    const std::set<std::string> first = records("TEST00DEU_R_20220690000_01H_GN.rnx");
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(records("TEST00DEU_R_20220690002_01H_GN.rnx"), first);
}

TEST(SiteLogConversion, TheReceiverCheck) {
    struct Case {
        const char* what;
        std::string product;  // the log's [PRODUCTINFO]
        ReceiverRow receiver;
        bool strict;
        int code;
        std::string receiverRecord;  // REC # / TYPE / VERS; empty when nothing is written
        std::vector<std::string> notes;
    };
    // Three site-log entries to compare against the recording, whose own receiver is "OFSIM-GNSS"
    // with serial SN0042 and firmware 2.7.1. "later" is installed after the recording. "other" has
    // another serial. "oldFirmware" gives the serial in lower case, which still counts as the same
    // receiver here, and an older firmware.
    const ReceiverRow later = {"OFSIM GNSS", "SN0042", "2.7.1", "2023-01-01T00:00Z", ""};
    const ReceiverRow other = {"OFSIM GNSS", "SN0099", "2.7.1", "2020-01-01T00:00Z", ""};
    const ReceiverRow oldFirmware = {"OFSIM GNSS", "sn0042", "2.6.0", "2020-01-01T00:00Z", ""};
    // The recording's own REC # / TYPE / VERS line. It is written when the check finds a mismatch
    // but does not stop the conversion. Where the receiver matches, the site log's spelling "OFSIM
    // GNSS" is written instead.
    const std::string own = field20("SN0042") + field20("OFSIM-GNSS") + field20("2.7.1");
    // Each case states the result code, the receiver line expected in both files, and the
    // fragments its site log notes must contain. A strict mismatch must end the conversion with no
    // receiver line and no notes.
    const std::vector<Case> cases = {
        {"firmware differs",
         "OFSIM-GNSS,SN0042,OBSFORGE",
         oldFirmware,
         true,
         kResultConverted,
         field20("SN0042") + field20("OFSIM GNSS") + field20("2.7.1"),
         {"runs firmware 2.7.1", "gives 2.6.0", "the site log needs an update"}},
        {"another serial",
         "OFSIM-GNSS,SN0042,OBSFORGE",
         other,
         false,
         kResultConverted,
         own,
         {"Receiver mismatch at 2022-03-09T23:59Z", "OFSIM-GNSS serial SN0042",
          "OFSIM GNSS serial SN0099"}},
        {"another serial, strict",
         "OFSIM-GNSS,SN0042,OBSFORGE",
         other,
         true,
         kResultSiteLogMismatch,
         "",
         {}},
        {"nothing installed yet",
         "OFSIM-GNSS,SN0042,OBSFORGE",
         later,
         false,
         kResultConverted,
         own,
         {"has no receiver installed at 2022-03-09T23:59Z"}},
        {"nothing installed yet, strict",
         "OFSIM-GNSS,SN0042,OBSFORGE",
         later,
         true,
         kResultSiteLogMismatch,
         "",
         {}},
        {"the log names none",
         "",
         kReceiver,
         true,
         kResultConverted,
         field20("SN0042") + field20("OFSIM GNSS") + field20("2.7.1"),
         {"the log names no receiver serial number"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir, out;
        // Each case gets fresh directories, so files from an earlier case cannot appear in this
        // case's result.
        const std::string siteLog = writeSiteLog(dir, siteLogText({c.receiver}, {kAntenna}));
        Scenario log = scenario();
        log.productInfo = c.product;
        // An empty product is given together with cleared version info, so the recording names no
        // receiver at all. The check is then skipped with a note, and the site log's receiver is
        // written even in strict mode.
        if (c.product.empty()) log.versionInfo.clear();
        const Conversion result = convert(log, out.path(), [&](ConversionSettings& s) {
            s.siteLogPath = siteLog;
            s.siteLogStrict = c.strict;
        });
        ASSERT_EQ(result.code, c.code) << ::testing::PrintToString(result.labels);
        // A strict mismatch writes no files. Its last progress label must name the site log path.
        if (c.code != kResultConverted) {
            EXPECT_TRUE(result.files.empty()) << ::testing::PrintToString(result.files);
            ASSERT_FALSE(result.labels.empty());
            EXPECT_NE(result.labels.back().find(siteLog), std::string::npos)
                << result.labels.back();
            continue;
        }
        expectConformingFiles(result);
        EXPECT_EQ(result.record("test0690.22o", "REC # / TYPE / VERS"), c.receiverRecord);
        EXPECT_EQ(result.record("TEST00DEU_R_20220690000_15M_01S_MO.rnx", "REC # / TYPE / VERS"),
                  c.receiverRecord);
        std::string notes;
        for (const std::string& note : result.summary.siteLogNotes) notes += note + "\n";
        for (const std::string& text : c.notes)
            EXPECT_NE(notes.find(text), std::string::npos) << notes;
        // Notes must appear exactly when the case expects some: a matching receiver leaves
        // siteLogNotes empty, and any mismatch fills it.
        EXPECT_EQ(result.summary.siteLogNotes.empty(), c.notes.empty()) << notes;
    }
}

TEST(SiteLogConversion, OptionsGivenWinOverTheSiteLogAndAreNoted) {
    TempDir dir, out;
    const std::string siteLog = writeSiteLog(dir, siteLogText({kReceiver}, {kAntenna}));
    // Options given on the settings replace the site log's marker name, antenna, up eccentricity,
    // country and site code. Each of these produces a "wins" note.
    const Conversion result = convert(scenario(), out.path(), [&](ConversionSettings& s) {
        s.siteLogPath = siteLog;
        s.markerName = "MY MARKER";
        s.antennaType = "TALCR200.00     TALV";
        s.useDefaultAntenna = false;
        s.antennaHeight = 2.25;
        s.antennaHeightGiven = true;
        s.countryCode = "FRA";
        s.countryGiven = true;
        s.siteCode = "ABCD";
    });
    ASSERT_EQ(result.code, kResultConverted) << ::testing::PrintToString(result.labels);
    expectConformingFiles(result);
    // Both the site code ABCD and the country FRA come from the options, not from TEST00DEU.
    const std::string name = "ABCD00FRA_R_20220690000_15M_01S_MO.rnx";
    ASSERT_TRUE(result.files.count(name)) << ::testing::PrintToString(result.files);
    EXPECT_EQ(result.record(name, "MARKER NAME").substr(0, 20), field20("MY MARKER"));
    // The site log's serial 77 is that of its own antenna, not of the one given.
    EXPECT_EQ(result.record(name, "ANT # / TYPE").substr(0, 40),
              field20("") + "TALCR200.00     TALV");
    // Only the height is replaced, by 2.25. The east and north eccentricities, 0.0200 and 0.0100,
    // still come from the site log.
    EXPECT_EQ(result.record(name, "ANTENNA: DELTA H/E/N").substr(0, 42),
              "        2.2500        0.0200        0.0100");
    for (const char* text :
         {"--marker-name 'MY MARKER' wins", "--antenna 'TALCR200.00     TALV' wins",
          "--antenna-height wins", "--country FRA wins", "--site ABCD wins",
          "antenna serial '77' belongs to its 'TALAT100        NONE'"})
        EXPECT_TRUE(result.noted(text))
            << text << ": " << ::testing::PrintToString(result.summary.notes);
}

TEST(SiteLogConversion, Version1TakesTheLongNamePartsFromTheOptions) {
    TempDir out;
    // A version 1 site log stored with the sources. It has only a four-character ID, so the
    // nine-character name is completed from options and defaults.
    const std::string siteLog = OBSFORGE_SOURCE_DIR "/tests/data/sitelog/abcd_20240115.log";
    // The log is of 2022-03-10: receiver 3.2 (serial 2002) and antenna 4.1 are installed.
    Scenario log = scenario();
    // The serial 2002 matches receiver entry 3.2, which is installed on 2022-03-10. Its site log
    // type, TALVEN R200, is therefore written with the recording's firmware 2.7.1.
    log.productInfo = "OFSIM-GNSS,2002,OBSFORGE";
    const Conversion result = convert(log, out.path(), [&](ConversionSettings& s) {
        s.siteLogPath = siteLog;
        s.monumentNumber = "3";
        s.monumentGiven = true;
    });
    ASSERT_EQ(result.code, kResultConverted) << ::testing::PrintToString(result.labels);
    expectConformingFiles(result);
    // Site code from the four-character ID, the receiver number from its default, the
    // country from the site log's "Country : Germany".
    const std::string name = "ABCD32DEU_R_20220690000_15M_01S_MO.rnx";
    ASSERT_TRUE(result.files.count(name)) << ::testing::PrintToString(result.files);
    // The RINEX 2 name takes the lower-case four-character ID.
    ASSERT_TRUE(result.files.count("abcd0690.22o"));
    EXPECT_EQ(result.record(name, "REC # / TYPE / VERS"),
              field20("2002") + field20("TALVEN R200") + field20("2.7.1"));
    EXPECT_EQ(result.record(name, "ANT # / TYPE").substr(0, 40),
              field20("101") + "TALAT100        NONE");
    EXPECT_EQ(result.record(name, "OBSERVER / AGENCY").substr(20, 20),
              field20("Abcd Survey Office"));

    // --country wins over the country name, with a note naming it.
    TempDir other;
    // A new output directory keeps the two runs' file sets apart. Without --monument, the name
    // carries 1 in its place ("ABCD12") while the receiver default stays 2.
    const Conversion given = convert(log, other.path(), [&](ConversionSettings& s) {
        s.siteLogPath = siteLog;
        s.countryCode = "FRA";
        s.countryGiven = true;
    });
    ASSERT_EQ(given.code, kResultConverted) << ::testing::PrintToString(given.labels);
    EXPECT_TRUE(given.files.count("ABCD12FRA_R_20220690000_15M_01S_MO.rnx"))
        << ::testing::PrintToString(given.files);
    EXPECT_TRUE(given.noted("--country FRA wins over the site log's DEU (Country: Germany)."))
        << ::testing::PrintToString(given.summary.notes);
}

TEST(SiteLogConversion, ADirectoryGivesEachLogTheNewestOfItsStation) {
    TempDir dir, out;
    // Two logs of this station, dated by their names, plus a newer log of another station
    // ("tesx00deu"). The expected MARKER NUMBER 10001M002 shows that the 20220301 log is chosen
    // and the other station's log is ignored despite its later date.
    writeSiteLog(dir, siteLogText({kReceiver}, {kAntenna}, "10001M001"), "test00deu_20200101.log");
    writeSiteLog(dir, siteLogText({kReceiver}, {kAntenna}, "10001M002"), "test00deu_20220301.log");
    writeSiteLog(dir, siteLogText({kReceiver}, {kAntenna}, "10001M003"), "tesx00deu_20250101.log");
    const Conversion result =
        convert(scenario(), out.path(), [&](ConversionSettings& s) { s.siteLogPath = dir.path(); });
    ASSERT_EQ(result.code, kResultConverted) << ::testing::PrintToString(result.labels);
    EXPECT_EQ(result.record("test0690.22o", "MARKER NUMBER").substr(0, 20), field20("10001M002"));

    TempDir empty, out2;
    // A directory with no log for the station fails as unusable, writes nothing, and its last
    // label names the station as "TEST".
    const Conversion none = convert(scenario(), out2.path(),
                                    [&](ConversionSettings& s) { s.siteLogPath = empty.path(); });
    EXPECT_EQ(none.code, kResultSiteLogUnusable);
    EXPECT_TRUE(none.files.empty());
    ASSERT_FALSE(none.labels.empty());
    EXPECT_NE(none.labels.back().find("no site log for TEST"), std::string::npos)
        << none.labels.back();
}

TEST(SiteLogConversion, AValueTooWideForItsRinexFieldFailsNamingLineAndField) {
    TempDir dir, out;
    const std::string siteLog = writeSiteLog(
        dir, siteLogText(
                 {{"OFSIM GNSS", "SN0042-AND-MORE-THAN-TWENTY", "2.7.1", "2020-01-01T00:00Z", ""}},
                 {kAntenna}));
    const Conversion result =
        convert(scenario(), out.path(), [&](ConversionSettings& s) { s.siteLogPath = siteLog; });
    // The conversion fails before writing anything, rather than cutting the serial to fit.
    EXPECT_EQ(result.code, kResultSiteLogUnusable);
    EXPECT_TRUE(result.files.empty());
    ASSERT_FALSE(result.labels.empty());
    EXPECT_NE(result.labels.back().find("site log " + siteLog + ", line 20, Serial Number"),
              std::string::npos)
        << result.labels.back();
}

// The command line: notes in the text and JSON summaries, --sitelog-strict's own
// code and text, and the quality check's report.
TEST(SiteLogCommandLine, SummariesStrictFailureAndQualityCheck) {
    TempDir dir, out;
    // The site log's serial SN0099 differs from the recording's, so every run below meets a
    // receiver mismatch.
    const std::string siteLog = writeSiteLog(
        dir, siteLogText({{"OFSIM GNSS", "SN0099", "2.7.1", "2020-01-01T00:00Z", ""}}, {kAntenna}));
    // The command line reads the log from a file, so the generated bytes are written to disk
    // first. The closing brace closes the stream before the program runs.
    const std::string logPath = dir.path() + "test0690.dat";
    {
        Scenario log = scenario();
        const std::vector<uint8_t> bytes = generateLog(log).bytes;
        std::ofstream(logPath, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    // Without --sitelog-strict the mismatch is only a note: the exit status stays 0, and the note
    // appears in the text summary.
    const e2e::ProgramRun text =
        e2e::runProgram({e2e::cliPath(), "convert", "--sitelog", siteLog, "-o", out.path(),
                         "--reference-week", "2300", logPath});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("Note            Receiver mismatch"), std::string::npos) << text.out;

    // --overwrite is needed because the text run has already written the same files into this
    // output directory.
    const e2e::ProgramRun json =
        e2e::runProgram({e2e::cliPath(), "convert", "--sitelog", siteLog, "-o", out.path(),
                         "--overwrite", "--json", "--reference-week", "2300", logPath});
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_NE(json.out.find("Receiver mismatch at 2022-03-09T23:59Z"), std::string::npos);

    TempDir strictOut;
    // Strict mode exits with status 1 and reports its own result code in the JSON. The output
    // directory it gets stays empty.
    const e2e::ProgramRun strict =
        e2e::runProgram({e2e::cliPath(), "convert", "--sitelog", siteLog, "--sitelog-strict", "-o",
                         strictOut.path(), "--json", "--reference-week", "2300", logPath});
    EXPECT_EQ(strict.status, 1);
    EXPECT_NE(strict.out.find("\"resultCode\":29"), std::string::npos) << strict.out;
    EXPECT_NE(strict.out.find("disagrees with the site log"), std::string::npos) << strict.out;
    EXPECT_TRUE(fs::is_empty(strictOut.path()));

    // The quality check takes --sitelog as well. It prints the mismatch note in its own report
    // layout, with different spacing from the convert summary.
    const e2e::ProgramRun quality =
        e2e::runProgram({e2e::cliPath(), "qc", "--sitelog", siteLog, "--no-figure", "-o",
                         out.path(), "--reference-week", "2300", logPath});
    EXPECT_EQ(quality.status, 0) << quality.err;
    EXPECT_NE(quality.out.find("Note      Receiver mismatch"), std::string::npos) << quality.out;
    const e2e::ProgramRun qualityStrict = e2e::runProgram(
        {e2e::cliPath(), "qc", "--sitelog", siteLog, "--sitelog-strict", "--no-figure",
         "--overwrite", "-o", out.path(), "--reference-week", "2300", logPath});
    // In the strict quality check, the failure text goes to the error stream, unlike the strict
    // convert, whose JSON text goes to the output stream.
    EXPECT_EQ(qualityStrict.status, 1);
    EXPECT_NE(qualityStrict.err.find("disagrees with the site log"), std::string::npos)
        << qualityStrict.err;

    // A site log path that does not exist ends with status 2, distinct from the strict failure's
    // 1.
    const e2e::ProgramRun missing = e2e::runProgram(
        {e2e::cliPath(), "convert", "--sitelog", dir.path() + "nothing.log", logPath});
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("no such site log"), std::string::npos) << missing.err;
}

}  // namespace
}  // namespace obsforge
