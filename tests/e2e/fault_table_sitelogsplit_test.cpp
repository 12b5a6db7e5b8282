// Site-log changes against the file sets they split, and edit-header's choice of
// site-log entries, its temporary files and its renaming: one row per finding, each
// run through obsforge-cli as its own process.
#include "tests/e2e/fault_table.h"

namespace obsforge {
namespace {

// Logs start at 2022-03-10 00:00:00 GPS time, 2022-03-09 23:59:42 UTC (18 leap seconds).
constexpr double kMidnightTow = 345600;

struct Receiver {
    std::string serial = "SN0042", firmware = "2.7.1", installed = "2020-01-01T00:00Z",
                removed = "";
};
struct Antenna {
    std::string type = "TALAT100        NONE", serial = "77", up = "1.5000",
                installed = "2020-01-01T00:00Z", removed = "";
};

// A version 2.0 site log of TEST00DEU with the entries given.
std::string siteLogText(const std::vector<Receiver>& receivers,
                        const std::vector<Antenna>& antennas) {
    std::string text =
        "     TEST00DEU Site Information Form (site log v2.0)\n\n"
        "1.   Site Identification of the GNSS Monument\n\n"
        "     Site Name                : Test Roof\n"
        "     Nine Character ID        : TEST00DEU\n"
        "     IERS DOMES Number        : 10001M001\n\n"
        "2.   Site Location Information\n\n"
        "     Country or Region        : DEU\n"
        "       X coordinate (m)       : 4027881.628\n"
        "       Y coordinate (m)       : 306998.763\n"
        "       Z coordinate (m)       : 4919499.013\n\n"
        "3.   GNSS Receiver Information\n\n";
    int n = 0;
    for (const Receiver& r : receivers) {
        text += "3." + std::to_string(++n) + "  Receiver Type            : OFSIM GNSS\n" +
                "     Serial Number            : " + r.serial + "\n" +
                "     Firmware Version         : " + r.firmware + "\n" +
                "     Date Installed           : " + r.installed + "\n" +
                "     Date Removed             : " + r.removed + "\n\n";
    }
    text += "4.   GNSS Antenna Information\n\n";
    n = 0;
    for (const Antenna& a : antennas) {
        text += "4." + std::to_string(++n) + "  Antenna Type             : " + a.type + "\n" +
                "     Serial Number            : " + a.serial + "\n" +
                "     Marker->ARP Up Ecc. (m)  : " + a.up + "\n" +
                "     Marker->ARP North Ecc(m) : 0.0100\n" +
                "     Marker->ARP East Ecc(m)  : 0.0200\n" +
                "     Date Installed           : " + a.installed + "\n" +
                "     Date Removed             : " + a.removed + "\n\n";
    }
    return text;
}

// Two antennas, the second installed at `change`.
std::string antennaChangeAt(const std::string& change, const std::string& removed = "") {
    return siteLogText(
        {Receiver{}},
        {Antenna{.removed = removed.empty() ? change : removed},
         Antenna{.type = "TRM57971.00     NONE", .serial = "88", .installed = change}});
}

class SiteLogSplits : public FaultTable {
  protected:
    std::string siteLog(const std::string& text) {
        const std::string path = in("test00deu_20220301.log");
        std::ofstream(path) << text;
        return path;
    }
    std::string log(double startTow, double seconds) {
        Scenario scenario = minuteScenario(3, startTow);
        scenario.durationSeconds = seconds;
        writeLog(in("TEST.dat"), scenario);
        return in("TEST.dat");
    }
    // The observation files in `directory`, by name.
    static std::vector<std::string> observationFiles(const std::string& directory) {
        std::vector<std::string> names;
        for (const auto& [name, bytes] : contents(directory))
            if (name.ends_with("MO.rnx") || name.ends_with("o")) names.push_back(name);
        return names;
    }
    static std::string antennaOf(const std::string& path) {
        return headerRecord(path, "ANT # / TYPE").substr(20, 20);
    }
    static bool noted(const Json& summary, const std::string& text) {
        for (const Json& note : summary["notes"])
            if (note.get<std::string>().find(text) != std::string::npos) return true;
        return false;
    }
};

const std::string kOld = "TALAT100        NONE";
const std::string kNew = "TRM57971.00     NONE";

// 5. A site-log change less than a minute after a file set's start, or before its
// end, takes effect at that edge with a note: the log converts, and no file set
// shorter than a minute appears, with or without periods and in either version.
TEST_F(SiteLogSplits, AChangeWithinAMinuteOfASetsEdgeTakesEffectThere) {
    const struct {
        const char* what;
        double startTow, seconds;
        std::string change;
        std::vector<std::string> options;
        std::vector<std::string> antennas;  // per observation file, in name order
        const char* note;
    } cases[] = {
        {"whole log", kMidnightTow, 300, "2022-03-10T00:00Z", {}, {kNew}, "first minute"},
        {"period 1h",
         kMidnightTow,
         300,
         "2022-03-10T00:00Z",
         {"--period", "1h"},
         {kNew},
         "first minute"},
        {"period 1d",
         kMidnightTow,
         300,
         "2022-03-10T00:00Z",
         {"--period", "1d"},
         {kNew},
         "first minute"},
        {"RINEX 2 only",
         kMidnightTow,
         300,
         "2022-03-10T00:00Z",
         {"--rinex2", "--no-rinex3"},
         {kNew},
         "first minute"},
        {"hourly at 12:00Z",
         kMidnightTow + 43140,
         240,
         "2022-03-10T12:00Z",
         {"--period", "1h"},
         {kOld, kNew},
         "first minute"},
        {"last minute", kMidnightTow, 300, "2022-03-10T00:04Z", {}, {kOld}, "last minute"},
        {"last minute of an hour",
         kMidnightTow + 3300,
         600,
         "2022-03-10T00:59Z",
         {"--period", "1h", "--rinex2"},
         {kOld, kNew, kOld, kNew},
         "last minute"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(out());
        fs::create_directories(out());
        std::vector<std::string> args = {log(c.startTow, c.seconds), "-o", out(), "--sitelog",
                                         siteLog(antennaChangeAt(c.change))};
        args.insert(args.end(), c.options.begin(), c.options.end());
        Json summaries;
        const ProgramRun run = convert(args, &summaries);
        ASSERT_EQ(run.status, 0) << run.err << run.out;
        expectComplete(summaries[0]["filesWritten"]);
        const std::vector<std::string> files = observationFiles(out());
        ASSERT_EQ(files.size(), c.antennas.size());
        for (size_t i = 0; i < files.size(); ++i)
            EXPECT_EQ(antennaOf(out() + files[i]), c.antennas[i]) << files[i];
        EXPECT_TRUE(noted(summaries[0], c.note)) << summaries[0]["notes"];
    }
}

// 6. "Removed 23:59Z, installed 00:00Z": a minute or less between one entry's
// removal and the next one's installation is no span without equipment.
TEST_F(SiteLogSplits, AMinuteBetweenRemovalAndInstallationIsContinuous) {
    const std::string siteLogPath =
        siteLog(antennaChangeAt("2022-03-10T00:02Z", "2022-03-10T00:01Z"));
    for (const bool strict : {false, true}) {
        SCOPED_TRACE(strict ? "strict" : "lenient");
        fs::remove_all(out());
        fs::create_directories(out());
        std::vector<std::string> args = {log(kMidnightTow, 300), "-o", out(), "--sitelog",
                                         siteLogPath};
        if (strict) args.push_back("--sitelog-strict");
        Json summaries;
        const ProgramRun run = convert(args, &summaries);
        ASSERT_EQ(run.status, 0) << run.err;
        const std::vector<std::string> files = observationFiles(out());
        ASSERT_EQ(files.size(), 2u);
        EXPECT_EQ(antennaOf(out() + files[0]), kOld);
        EXPECT_EQ(antennaOf(out() + files[1]), kNew);
        EXPECT_NE(files[1].find("_20220690002_"), std::string::npos) << files[1];
        EXPECT_FALSE(noted(summaries[0], "no antenna installed")) << summaries[0]["notes"];
    }
}

// 7. A file set is split only where a header record changes: a firmware entry
// while the header keeps the log's own firmware, or an Up eccentricity that
// --antenna-height overrides, splits nothing; a changed record still splits.
TEST_F(SiteLogSplits, OnlyAChangedHeaderRecordSplitsTheFiles) {
    const std::string change = "2022-03-10T00:02Z";
    const struct {
        const char* what;
        std::string siteLog;
        std::vector<std::string> options;
        size_t files;
    } cases[] = {
        {"firmware of the log's own receiver",
         siteLogText({Receiver{.firmware = "2.6.0", .removed = change},
                      Receiver{.firmware = "2.7.1", .installed = change}},
                     {Antenna{}}),
         {},
         1},
        {"Up eccentricity under --antenna-height",
         siteLogText({Receiver{}},
                     {Antenna{.removed = change}, Antenna{.up = "1.6000", .installed = change}}),
         {"--antenna-height", "2.0"},
         1},
        {"Up eccentricity",
         siteLogText({Receiver{}},
                     {Antenna{.removed = change}, Antenna{.up = "1.6000", .installed = change}}),
         {},
         2},
        {"antenna serial",
         siteLogText({Receiver{}},
                     {Antenna{.removed = change}, Antenna{.serial = "99", .installed = change}}),
         {},
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(out());
        fs::create_directories(out());
        std::vector<std::string> args = {
            log(kMidnightTow, 300), "-o", out(), "--rinex2", "--sitelog", siteLog(c.siteLog)};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const ProgramRun run = convert(args);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(observationFiles(out()).size(), 2 * c.files);  // both versions
    }
}

// 10. An antenna type given as an option drops the site log's serial of another
// antenna, with a note, in convert and in edit-header alike.
TEST_F(SiteLogSplits, AnAntennaTypeGivenDropsTheSiteLogsSerial) {
    const std::string given = "LEIAR25.R4      LEIT";
    const std::string siteLogPath = siteLog(siteLogText({Receiver{}}, {Antenna{}}));
    Json summaries;
    ProgramRun run =
        convert({log(kMidnightTow, 120), "-o", out(), "--sitelog", siteLogPath, "--antenna", given},
                &summaries);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> files = observationFiles(out());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(headerRecord(out() + files[0], "ANT # / TYPE"),
              std::string(20, ' ') + given + std::string(20, ' '));
    EXPECT_TRUE(noted(summaries[0], "serial")) << summaries[0]["notes"];

    fs::create_directories(root_ / "plain");
    const std::string plain = (root_ / "plain").string() + "/";
    ASSERT_EQ(convert({in("TEST.dat"), "-o", plain}).status, 0);
    const std::string file = plain + observationFiles(plain).at(0);
    run = runProgram(
        {cliPath(), "edit-header", "--sitelog", siteLogPath, "--antenna", given, "--rename", file});
    ASSERT_EQ(run.status, 0) << run.err << run.out;
    const std::string renamed = plain + observationFiles(plain).at(0);
    EXPECT_EQ(headerRecord(renamed, "ANT # / TYPE"),
              std::string(20, ' ') + given + std::string(20, ' '));
    EXPECT_NE(run.out.find("serial"), std::string::npos) << run.out;
}

// 12. edit-header chooses the site log's entries on the time scale convert uses
// (UTC from GPS time with the leap seconds of the file's date, its header having no
// LEAP SECONDS record): it edits a file that convert writes as one set with the
// same antenna, and refuses one that convert splits.
TEST_F(SiteLogSplits, EditHeaderPlacesSiteLogTimesAsConvertDoes) {
    const struct {
        const char* what;
        double startTow, seconds;
        std::string change;
    } cases[] = {
        // 00:01Z is 68 s after the first epoch (23:59:52 UTC): convert splits.
        {"change 68 s after the start", kMidnightTow + 10, 300, "2022-03-10T00:01Z"},
        // 00:05Z is after the last epoch (00:04:52 UTC): one antenna.
        {"change after the end", kMidnightTow, 311, "2022-03-10T00:05Z"},
        {"change in the middle", kMidnightTow, 300, "2022-03-10T00:02Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string siteLogPath = siteLog(antennaChangeAt(c.change));
        const std::string logPath = log(c.startTow, c.seconds);
        const std::string withSiteLog = (root_ / "with").string() + "/";
        const std::string edited = (root_ / "edited").string() + "/";
        for (const std::string& directory : {withSiteLog, edited}) {
            fs::remove_all(directory);
            fs::create_directories(directory);
        }
        ASSERT_EQ(convert({logPath, "-o", withSiteLog, "--sitelog", siteLogPath}).status, 0);
        ASSERT_EQ(convert({logPath, "-o", edited}).status, 0);
        const std::vector<std::string> converted = observationFiles(withSiteLog);
        const std::string file = edited + observationFiles(edited).at(0);
        const ProgramRun run =
            runProgram({cliPath(), "edit-header", "--sitelog", siteLogPath, "--rename", file});
        if (converted.size() > 1) {
            EXPECT_EQ(run.status, 1) << run.out;
            EXPECT_NE(run.err.find("inside the file"), std::string::npos) << run.err;
        } else {
            ASSERT_EQ(run.status, 0) << run.err << run.out;
            const std::vector<std::string> names = observationFiles(edited);
            ASSERT_EQ(names.size(), 1u);
            EXPECT_EQ(antennaOf(edited + names[0]), antennaOf(withSiteLog + converted[0]));
        }
    }
}

// 14. A killed edit-header's hidden temporary file is removed by the next run, and
// --rename renames a whole file set (its navigation files too), given as files or
// as their directory.
TEST_F(SiteLogSplits, EditHeaderSweepsItsTemporaryFilesAndRenamesWholeSets) {
    const std::string logPath = log(kMidnightTow, 120);
    ASSERT_EQ(convert({logPath, "-o", out(), "--rinex2", "--site", "ABCD"}).status, 0);
    const std::string stale = out() + ".abcd0690.22o.k3j9x2.part";
    writeBytes(stale, {'h', 'a', 'l', 'f'});
    const timespec past[2] = {{1600000000, 0}, {1600000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, stale.c_str(), past, 0), 0);
    const std::map<std::string, std::string> before = contents(out());

    const std::string siteLogPath = siteLog(siteLogText({Receiver{}}, {Antenna{}}));
    const ProgramRun run =
        runProgram({cliPath(), "edit-header", "--sitelog", siteLogPath, "--rename", out()});
    ASSERT_EQ(run.status, 0) << run.err << run.out;
    EXPECT_NE(run.out.find(".abcd0690.22o.k3j9x2.part"), std::string::npos) << run.out;
    const std::map<std::string, std::string> after = contents(out());
    EXPECT_EQ(after.size(), before.size() - 1);
    for (const auto& [name, bytes] : after) {
        EXPECT_TRUE(name.starts_with("test") || name.starts_with("TEST00DEU")) << name;
        if (name.ends_with("n") || name.ends_with("g") || name.ends_with("l") ||
            name.ends_with("N.rnx")) {
            std::string old = name;
            old.replace(0, 4, name.starts_with("test") ? "abcd" : "ABCD");
            if (name.starts_with("TEST00DEU")) {
                bool found = false;
                for (const auto& [oldName, oldBytes] : before)
                    if (oldName.starts_with("ABCD") && oldName.substr(9) == name.substr(9)) {
                        EXPECT_EQ(oldBytes, bytes) << name;
                        found = true;
                    }
                EXPECT_TRUE(found) << name;
            } else {
                ASSERT_TRUE(before.count(old)) << name;
                EXPECT_EQ(before.at(old), bytes) << name;
            }
        }
    }
}

}  // namespace
}  // namespace obsforge
