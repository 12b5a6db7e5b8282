// Site logs as stations really write them, read by the command-line program:
// big logs, units after values, letters outside ASCII, version 1 country names,
// logs that contradict themselves, and the files that are no site log at all.
#include "tests/e2e/fault_table.h"

namespace obsforge {
namespace {

const std::string kRealSiteLogs = std::string(OBSFORGE_SOURCE_DIR) + "/tests/data/sitelog/real/";

// A version 2.0 site log of station TEST whose receiver and antenna are the
// generator's; the tests change it line by line.
std::string siteLog() {
    return "     TEST00DEU Site Information Form (site log v2.0)\n\n"
           "0.   Form\n\n"
           "     Date Prepared            : 2022-03-01\n\n"
           "1.   Site Identification of the GNSS Monument\n\n"
           "     Site Name                : Test Roof\n"
           "     Nine Character ID        : TEST00DEU\n"
           "     IERS DOMES Number        : 10001M001\n\n"
           "2.   Site Location Information\n\n"
           "     Country or Region        : DEU\n"
           "     Approximate Position (ITRF)\n"
           "       X coordinate (m)       : 4027881.628\n"
           "       Y coordinate (m)       : 306998.763\n"
           "       Z coordinate (m)       : 4919499.013\n\n"
           "3.   GNSS Receiver Information\n\n"
           "3.1  Receiver Type            : OFSIM GNSS\n"
           "     Serial Number            : SN0042\n"
           "     Firmware Version         : 2.7.1\n"
           "     Date Installed           : 2020-01-01T00:00Z\n"
           "     Date Removed             : (CCYY-MM-DDThh:mmZ)\n\n"
           "3.x  Receiver Type            : (A20, from rcvr_ant.tab; see instructions)\n\n"
           "4.   GNSS Antenna Information\n\n"
           "4.1  Antenna Type             : TALAT100        NONE\n"
           "     Serial Number            : 77\n"
           "     Marker->ARP Up Ecc. (m)  : 1.5000\n"
           "     Marker->ARP North Ecc(m) : 0.0100\n"
           "     Marker->ARP East Ecc(m)  : 0.0200\n"
           "     Date Installed           : 2020-01-01T00:00Z\n"
           "     Date Removed             : (CCYY-MM-DDThh:mmZ)\n\n"
           "12.  Responsible Agency (if different from 11.)\n\n"
           "     Agency                   : Test Survey Agency\n";
}

// `text` with its first `from` replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary).write(text.data(), std::streamsize(text.size()));
}

std::string allNotes(const Json& summary) {
    std::string text;
    if (summary.contains("notes"))
        for (const Json& note : summary["notes"]) text += note.get<std::string>() + "\n";
    return text;
}

// The observation file of RINEX 3 a summary lists.
std::string rinex3Observations(const Json& summary) {
    for (const Json& path : summary["filesWritten"])
        if (path.get<std::string>().ends_with("MO.rnx")) return path.get<std::string>();
    return {};
}

// Whether a process whose command line names `argument` has a file of `directory`
// open: the program is reading its site logs (and has set up its signal handlers).
bool readingFrom(const std::string& argument, const std::string& directory) {
    for (const auto& process : fs::directory_iterator("/proc")) {
        const std::string pid = process.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        if (test::readFileBytes(process.path() / "cmdline").find(argument) == std::string::npos)
            continue;
        std::error_code error;
        for (const auto& fd : fs::directory_iterator(process.path() / "fd", error)) {
            const fs::path target = fs::read_symlink(fd.path(), error);
            if (!error && target.string().starts_with(directory)) return true;
        }
    }
    return false;
}

// 8. Reading is linear in the site log's size, a site log above the size no site
// log reaches is refused at once, and SIGTERM ends a conversion whose directory
// holds big candidate logs of its station (each of which is read).
TEST_F(FaultTable, BigSiteLogsAreReadInLinearTimeRefusedAboveTheBoundAndInterruptible) {
    writeLog(in("TEST.dat"), minuteScenario());
    // 3.5 MB of continuation lines under one label, as a log's free text is written.
    std::string big = replaced(siteLog(), "     IERS DOMES Number",
                               "     Additional Information   : the pillar\n"
                               "     IERS DOMES Number");
    std::string continuation;
    while (continuation.size() < 3'500'000)
        continuation += "                              : and more words about the pillar\n";
    big = replaced(big, "     IERS DOMES Number", continuation + "     IERS DOMES Number");
    const std::string directory = (root_ / "sitelogs").string() + "/";
    fs::create_directories(directory);
    for (const char* name :
         {"test00deu_20220301.log", "test01deu_20220301.log", "TEST_20220301.log"})
        writeText(directory + name, big);

    ProgramOptions quick;
    quick.timeLimit = std::chrono::seconds(20);
    Json summaries;
    ProgramRun run =
        convert({"-o", out(), "--sitelog", directory + "test00deu_20220301.log", in("TEST.dat")},
                &summaries, quick);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(headerRecord(rinex3Observations(summaries[0]), "MARKER NUMBER").substr(0, 9),
              "10001M001");

    fs::remove_all(root_ / "out");
    fs::create_directories(root_ / "out");
    ProgramOptions interrupted = quick;
    interrupted.signal = SIGTERM;
    interrupted.signalWhen = [&] { return readingFrom(in("TEST.dat"), directory); };
    run = convert({"-o", out(), "--sitelog", directory, in("TEST.dat")}, nullptr, interrupted);
    EXPECT_FALSE(run.timedOut);
    if (run.status != 0) {  // else finished before the signal came
        EXPECT_EQ(run.status, 128 + SIGTERM) << run.err;
        EXPECT_FALSE(run.killedBySignal) << run.err;
        EXPECT_NE(run.err.find("interrupted by SIGTERM"), std::string::npos) << run.err;
        EXPECT_TRUE(contents(out()).empty());
    }

    const std::string huge = directory + "huge.log";
    writeText(huge, big + big);  // 7 MB: more than any site log holds
    run = convert({"-o", out(), "--sitelog", huge, in("TEST.dat")}, &summaries, quick);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 1);
    ASSERT_EQ(summaries.size(), 1u);
    EXPECT_EQ(summaries[0]["resultCode"], kResultSiteLogUnusable);
    const std::string failure = summaries[0]["failure"].get<std::string>();
    EXPECT_NE(failure.find("huge.log"), std::string::npos) << failure;
    EXPECT_NE(failure.find("4 MiB"), std::string::npos) << failure;
}

// 9. A value with its unit after it is the value; a site log with several
// problems names all of them in one run; the real FYHA log (units in seven
// fields, a malformed Four Character ID) converts with its values.
TEST_F(FaultTable, UnitsAfterValuesAreReadAndEveryProblemIsSaidInOneRun) {
    writeLog(in("TEST.dat"), minuteScenario());
    std::string units = replaced(siteLog(), "4027881.628\n", "4027881.628 m\n");
    units = replaced(units, "1.5000\n", "1.5000 m\n");
    units = replaced(units, "0.0100\n", "0.0100 m\n");
    writeText(in("units.log"), units);
    Json summaries;
    ProgramRun run =
        convert({"-o", out(), "--sitelog", in("units.log"), in("TEST.dat")}, &summaries);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string rinex3 = rinex3Observations(summaries[0]);
    EXPECT_EQ(headerRecord(rinex3, "APPROX POSITION XYZ"),
              "  4027881.6280   306998.7630  4919499.0130                  ");
    EXPECT_EQ(headerRecord(rinex3, "ANTENNA: DELTA H/E/N"),
              "        1.5000        0.0200        0.0100                  ");

    std::string broken = replaced(siteLog(), "306998.763\n", "306998,763 m\n");
    broken = replaced(broken, "     Date Installed           : 2020-01-01T00:00Z\n",
                      "     Date Installed           : 2020-13-01\n");
    broken = replaced(broken, "0.0200\n", "2 cm\n");
    writeText(in("broken.log"), broken);
    run = convert({"-o", out(), "--sitelog", in("broken.log"), in("TEST.dat")}, &summaries);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(summaries[0]["resultCode"], kResultSiteLogUnusable);
    const std::string failure = summaries[0]["failure"].get<std::string>();
    for (const char* said : {"line 18", "Y coordinate (m)", "line 26", "Date Installed", "line 37",
                             "Marker->ARP East Ecc(m)"})
        EXPECT_NE(failure.find(said), std::string::npos) << said << " in " << failure;

    Scenario fynshav = minuteScenario();
    fynshav.startWeek = 1931;  // January 2017: the log's last receiver and antenna entries
    fynshav.productInfo = "LEICA GR25,1830135,LEICA";
    fynshav.versionInfo = "NAV,1,4.02/6.522";
    writeLog(in("fyha.dat"), fynshav);
    run = convert({"-o", out(), "--sitelog", kRealSiteLogs + "fyha_20161220.log", in("fyha.dat")},
                  &summaries);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string fyha = rinex3Observations(summaries[0]);
    EXPECT_EQ(headerRecord(fyha, "MARKER NAME").substr(0, 4), "FYHA");
    EXPECT_EQ(headerRecord(fyha, "APPROX POSITION XYZ"),
              "  3611640.0140   635936.1650  5201014.6360                  ");
    EXPECT_EQ(headerRecord(fyha, "ANTENNA: DELTA H/E/N"),
              "        0.1663        0.0000        0.0000                  ");
    EXPECT_EQ(headerRecord(fyha, "ANT # / TYPE"),
              "10351006            LEIAR25.R4      LEIT                    ");
    EXPECT_NE(allNotes(summaries[0]).find("FHAggggg"), std::string::npos) << allNotes(summaries[0]);
    EXPECT_TRUE(fs::path(fyha).filename().string().starts_with("FYHA")) << fyha;
}

// 11. Letters outside ASCII are written in ASCII (from UTF-8 and from Latin-1),
// with a note; an agency too long for its field is cut, with a note.
TEST_F(FaultTable, NonAsciiLettersAreTransliteratedAndALongAgencyIsCut) {
    writeLog(in("TEST.dat"), minuteScenario());
    const struct {
        const char* what;
        std::string agency;  // as the site log's bytes
        const char* written;
    } cases[] = {
        {"UTF-8", "M\xC3\xA9t\xC3\xA9o-France Guadeloupe", "Meteo-France Guadeloupe"},
        {"Latin-1", "Institut f\xFCr Erdmessung \xC5rhus", "Institut fur Erdmessung Arhus"},
        {"too long", "Bundesamt fuer Kartographie und Geodaesie, Frankfurt am Main",
         "Bundesamt fuer Kartographie und Geodaesi"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root_ / "out");
        fs::create_directories(root_ / "out");
        writeText(in("agency.log"), replaced(siteLog(), "Test Survey Agency", c.agency));
        Json summaries;
        ProgramRun run =
            convert({"-o", out(), "--sitelog", in("agency.log"), in("TEST.dat")}, &summaries);
        ASSERT_EQ(run.status, 0) << run.err;
        std::string expected = std::string(20, ' ') + c.written;
        expected.resize(60, ' ');
        EXPECT_EQ(headerRecord(rinex3Observations(summaries[0]), "OBSERVER / AGENCY"), expected);
        const std::string notes = allNotes(summaries[0]);
        EXPECT_NE(notes.find(c.written), std::string::npos) << notes;
        EXPECT_NE(notes.find("Agency"), std::string::npos) << notes;
    }
}

// 13. A version 1 site log's country name gives the long names' country code
// (an unknown name is noted); of a version 1 and a version 2 log of one station
// and date, the version 2 log is taken whatever the files' times.
TEST_F(FaultTable, Version1CountryNamesAndTheVersion2LogOfADate) {
    writeLog(in("TEST.dat"), minuteScenario());
    const std::string version1 = replaced(
        replaced(replaced(siteLog(), "TEST00DEU Site Information Form (site log v2.0)",
                          "TEST Site Information Form (site log)"),
                 "Nine Character ID        : TEST00DEU", "Four Character ID        : TEST"),
        "Country or Region        : DEU", "Country                  : Guadeloupe");
    const struct {
        const char* country;
        const char* code;   // in the long names
        const char* noted;  // the note on an unknown name
    } cases[] = {{"Guadeloupe", "GLP", ""},
                 {"R\xC3\xA9union", "REU", ""},
                 {"Great Britain", "GBR", ""},
                 {"Atlantis", "USA", "Atlantis"}};  // unknown: --country's default
    for (const auto& c : cases) {
        SCOPED_TRACE(c.country);
        fs::remove_all(root_ / "out");
        fs::create_directories(root_ / "out");
        writeText(in("test_20220301.log"), replaced(version1, "Guadeloupe", c.country));
        Json summaries;
        ProgramRun run = convert(
            {"-o", out(), "--sitelog", in("test_20220301.log"), in("TEST.dat")}, &summaries);
        ASSERT_EQ(run.status, 0) << run.err;
        const std::string name = summaries[0]["rinex3ObsName"].get<std::string>();
        EXPECT_EQ(name.substr(0, 4) + name.substr(6, 3), std::string("TEST") + c.code);
        const std::string notes = allNotes(summaries[0]);
        EXPECT_EQ(notes.find(c.country) != std::string::npos, *c.noted != 0) << notes;
    }

    const std::string directory = (root_ / "sitelogs").string() + "/";
    fs::create_directories(directory);
    writeText(directory + "test_20220301.log", replaced(version1, "Test Roof", "Version One"));
    writeText(directory + "test00deu_20220301.log", siteLog());
    const auto now = fs::file_time_type::clock::now();
    for (bool version1Newer : {true, false}) {
        SCOPED_TRACE(version1Newer ? "version 1 newer" : "version 2 newer");
        fs::last_write_time(directory + "test_20220301.log",
                            now - std::chrono::hours(version1Newer ? 1 : 2));
        fs::last_write_time(directory + "test00deu_20220301.log",
                            now - std::chrono::hours(version1Newer ? 2 : 1));
        fs::remove_all(root_ / "out");
        fs::create_directories(root_ / "out");
        Json summaries;
        ProgramRun run = convert({"-o", out(), "--sitelog", directory, in("TEST.dat")}, &summaries);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(allNotes(summaries[0]).find("test00deu_20220301.log"), std::string::npos)
            << allNotes(summaries[0]);
        EXPECT_EQ(summaries[0]["rinex3ObsName"].get<std::string>().substr(0, 9), "TEST00DEU");
    }
}

// 14. A site log that contradicts itself is noted, naming both entries; a
// directory of site logs with a file that names no station says how to name
// one; an XML site log is said to be one.
TEST_F(FaultTable, SelfContradictionsNamelessFilesAndXmlSiteLogsAreSaid) {
    writeLog(in("TEST.dat"), minuteScenario());
    // The first antenna's open removal and the next section.
    const std::string openRemoval = "     Date Removed             : (CCYY-MM-DDThh:mmZ)\n\n";
    const std::string secondAntenna =
        "4.2  Antenna Type             : TALCR200.00     NONE\n"
        "     Serial Number            : 78\n"
        "     Date Installed           : 2021-06-01T00:00Z\n"
        "     Date Removed             : (CCYY-MM-DDThh:mmZ)\n\n";
    const struct {
        const char* what;
        std::string text;
    } contradictions[] = {
        {"overlap",
         replaced(siteLog(), openRemoval + "12.",
                  "     Date Removed             : 2021-09-01T00:00Z\n\n" + secondAntenna + "12.")},
        {"same date",
         replaced(siteLog(), openRemoval + "12.",
                  openRemoval + replaced(secondAntenna, "2021-06-01", "2020-01-01") + "12.")},
    };
    for (const auto& c : contradictions) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root_ / "out");
        fs::create_directories(root_ / "out");
        writeText(in("self.log"), c.text);
        Json summaries;
        ProgramRun run =
            convert({"-o", out(), "--sitelog", in("self.log"), in("TEST.dat")}, &summaries);
        ASSERT_EQ(run.status, 0) << run.err;
        const std::string notes = allNotes(summaries[0]);
        EXPECT_NE(notes.find("contradicts itself"), std::string::npos) << notes;
        EXPECT_NE(notes.find("4.1"), std::string::npos) << notes;
        EXPECT_NE(notes.find("4.2"), std::string::npos) << notes;
    }

    const std::string directory = (root_ / "sitelogs").string() + "/";
    fs::create_directories(directory);
    writeText(directory + "test00deu_20220301.log", siteLog());
    writeLog(in("-_.dat"), minuteScenario());
    ProgramRun run = runProgram({cliPath(), "qc", "--reference-week", "2300", "--sitelog",
                                 directory, "-o", out(), in("-_.dat")});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.find("no site log for  in"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("names no station"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("--site"), std::string::npos) << run.err;

    writeText(in("test.xml"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<geo:GeodesyML xmlns:geo=\"urn:xml-gov-au:icsm:egeodesy:0.4\">\n"
              "  <geo:siteLog><geo:siteIdentification>\n"
              "    <geo:fourCharacterID>TEST</geo:fourCharacterID>\n"
              "  </geo:siteIdentification></geo:siteLog>\n"
              "</geo:GeodesyML>\n");
    Json summaries;
    run = convert({"-o", out(), "--sitelog", in("test.xml"), in("TEST.dat")}, &summaries);
    EXPECT_EQ(run.status, 1);
    const std::string failure = summaries[0]["failure"].get<std::string>();
    EXPECT_NE(failure.find("XML site logs are not read"), std::string::npos) << failure;
    EXPECT_EQ(failure.find("not a site log"), std::string::npos) << failure;
}

}  // namespace
}  // namespace obsforge
