// What a surveyor or an archive operator found when trying the converter
// hard: one row per finding, each run through the command-line program as its
// own process, each asserting the sound outcome (files on disk, names, exit
// status, the summary's counts and notes). Then the kill test: a long
// conversion killed at random moments leaves only complete RINEX files.
#include "tests/e2e/fault_table.h"

namespace obsforge {
namespace {

// 1. Two logs whose names share four characters, first epochs in one minute:
// the second is refused, naming the first; the first keeps its files; --jobs 2
// writes the same names and bytes.
TEST_F(FaultTable, LongNamesOfTwoLogsCollide) {
    writeLog(in("SITEa.dat"), minuteScenario(1));
    writeLog(in("SITEb.dat"), minuteScenario(2));
    Json sequential;
    ProgramRun run = convert({"--rinex2", "-o", out(), (root_ / "in").string()}, &sequential);
    EXPECT_EQ(run.status, 1) << run.err;
    ASSERT_EQ(sequential.size(), 2u);
    EXPECT_TRUE(sequential[0]["converted"]);
    expectComplete(sequential[0]["filesWritten"]);
    EXPECT_EQ(sequential[1]["resultCode"], kResultNameTaken);
    EXPECT_NE(sequential[1]["failure"].get<std::string>().find("SITEa.dat"), std::string::npos);
    EXPECT_TRUE(sequential[1]["filesWritten"].empty());

    fs::create_directories(root_ / "out2");
    Json parallel;
    convert({"--rinex2", "--jobs", "2", "-o", (root_ / "out2").string(), (root_ / "in").string()},
            &parallel);
    EXPECT_EQ(parallel[1]["resultCode"], kResultNameTaken);
    EXPECT_EQ(contents(out()), contents((root_ / "out2").string()));
}

// 2. The 28th log of one site and day finds every session character taken and
// fails on its own; the 27 before it keep their files.
TEST_F(FaultTable, SessionCharactersRunOut) {
    for (int i = 0; i < 28; ++i) {
        Scenario scenario = minuteScenario(uint64_t(i + 1), 345600 + 60.0 * i);
        scenario.durationSeconds = 4;
        char name[32];
        std::snprintf(name, sizeof name, "hour%02d.dat", i);
        writeLog(in(name), scenario);
    }
    Json summaries;
    ProgramRun run =
        convert({"--rinex2", "--no-rinex3", "-o", out(), (root_ / "in").string()}, &summaries);
    EXPECT_EQ(run.status, 1);
    ASSERT_EQ(summaries.size(), 28u);
    for (int i = 0; i < 27; ++i) EXPECT_TRUE(summaries[size_t(i)]["converted"]) << i;
    EXPECT_EQ(summaries[27]["resultCode"], kResultSessionsExhausted);
    EXPECT_TRUE(fs::exists(out() + "hour0690.22o"));
    EXPECT_TRUE(fs::exists(out() + "hour069z.22o"));
    int observationFiles = 0;
    for (const auto& [name, bytes] : contents(out())) observationFiles += name.ends_with("o");
    EXPECT_EQ(observationFiles, 27);
}

// 3. A file at an output name is kept unless --overwrite; a symbolic link is
// never followed: with --overwrite the link itself is replaced.
TEST_F(FaultTable, ExistingFilesAndLinksAreKept) {
    writeLog(in("SITE.dat"), minuteScenario());
    fs::create_directories(root_ / "names");
    Json first;
    convert({"-o", (root_ / "names").string(), in("SITE.dat")}, &first);
    const std::string name =
        fs::path(first[0]["filesWritten"][0].get<std::string>()).filename().string();
    const fs::path victim = root_ / "victim.txt";
    writeBytes(victim.string(), {'k', 'e', 'e', 'p'});
    fs::create_symlink(victim, out() + name);

    Json refused;
    ProgramRun run = convert({"-o", out(), in("SITE.dat")}, &refused);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(refused[0]["resultCode"], kResultOutputExists);
    EXPECT_NE(refused[0]["failure"].get<std::string>().find(name), std::string::npos);
    EXPECT_TRUE(fs::is_symlink(out() + name));
    EXPECT_EQ(contents(out()).size(), 1u);  // nothing else written, no temporary file left

    Json replaced;
    run = convert({"--overwrite", "-o", out(), in("SITE.dat")}, &replaced);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_FALSE(fs::is_symlink(out() + name));
    EXPECT_EQ(test::readFileBytes(victim), "keep");
    expectComplete(replaced[0]["filesWritten"]);

    // Files per period: a file standing at a later period's name fails the log,
    // and the periods before it, finished already, are not kept either.
    Scenario straddling = minuteScenario(1, 345540);
    straddling.durationSeconds = 120;
    writeLog(in("PERI.dat"), straddling);
    fs::remove_all(root_ / "names");
    fs::create_directories(root_ / "names");
    Json periods;
    convert({"--period", "15m", "-o", (root_ / "names").string(), in("PERI.dat")}, &periods);
    const std::string later =
        fs::path(periods[0]["filesWritten"].back().get<std::string>()).filename().string();
    fs::remove_all(root_ / "out");
    fs::create_directories(root_ / "out");
    writeBytes(out() + later, {'k', 'e', 'e', 'p'});
    Json failed;
    run = convert({"--period", "15m", "-o", out(), in("PERI.dat")}, &failed);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(failed[0]["resultCode"], kResultOutputExists);
    EXPECT_TRUE(failed[0]["filesWritten"].empty());
    std::vector<std::string> left;
    for (const auto& [entry, bytes] : contents(out())) left.push_back(entry);
    EXPECT_EQ(left, std::vector<std::string>{later});
    EXPECT_EQ(test::readFileBytes(out() + later), "keep");
}

// 4. A log that grows while it is converted: the passes read the length it had
// when it was opened, so the header and the records agree.
TEST_F(FaultTable, AGrowingLogIsReadAsItWasOpened) {
    const LogSummary opened = writeLog(in("GROW.dat"), minuteScenario(1));
    std::string error;
    std::unique_ptr<LogInput> input = LogInput::open(in("GROW.dat"), &error);
    ASSERT_TRUE(input) << error;
    writeLog(in("GROW.dat"), minuteScenario(2, 345660), /*append=*/true);

    RecordingProgressChannel channel;
    ConversionEngine engine;
    ConversionSettings settings;
    settings.inputFile = std::move(input);
    settings.inputFileName = "GROW.dat";
    settings.inputDirectory = root_.string() + "/in/";
    settings.outputDirectory = out();
    settings.progressWindow = &channel;
    settings.referenceWeek = 2300;
    ASSERT_EQ(engine.runConversion(&settings), kResultConverted);
    EXPECT_EQ(engine.summary().epochs, opened.intactEpochs);
    const e2e::ObsFileContents file = e2e::readRinex3Obs(engine.summary().filesWritten.front());
    EXPECT_EQ(e2e::incompleteness(file), "");
    EXPECT_EQ(file.headerLast, file.epochTimes.back());
}

// 5. Two recordings in one log: a receiver restarted a day earlier, and two
// receivers' logs concatenated. The later part is left out with a note and
// counted; its ephemerides stay out of the navigation files; the header names
// the receiver whose epochs it holds.
TEST_F(FaultTable, TwoRecordingsInOneLog) {
    const LogSummary kept = writeLog(in("BACK.dat"), minuteScenario(1));
    const LogSummary earlier = writeLog(in("BACK.dat"), minuteScenario(2, 345600 - 86400), true);
    Json back;
    ProgramRun run = convert({"-o", out(), in("BACK.dat")}, &back);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(back[0]["epochs"], kept.intactEpochs);
    EXPECT_EQ(back[0]["epochsLeftOut"]["beforeFirstEpoch"], earlier.intactEpochs);
    EXPECT_EQ(back[0]["constellations"]["GPS"]["ephemerides"], kept.gps.ephemerides);
    ASSERT_EQ(back[0]["notes"].size(), 1u);
    EXPECT_NE(back[0]["notes"][0].get<std::string>().find(std::to_string(earlier.intactEpochs) +
                                                          " epochs from"),
              std::string::npos);
    expectComplete(back[0]["filesWritten"]);

    Scenario otherReceiver = minuteScenario(3, 345660);
    otherReceiver.productInfo = "OFSIM-GNSS,SN0777,OBSFORGE";
    writeLog(in("TWOR.dat"), minuteScenario(1));
    const LogSummary second = writeLog(in("TWOR.dat"), otherReceiver, true);
    Json two;
    run = convert({"-o", out(), in("TWOR.dat")}, &two);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(two[0]["epochsLeftOut"]["otherReceiver"], second.intactEpochs);
    ASSERT_EQ(two[0]["notes"].size(), 1u);
    EXPECT_NE(two[0]["notes"][0].get<std::string>().find("SN0777"), std::string::npos);
    const std::string header = test::readFileBytes(two[0]["filesWritten"][0].get<std::string>());
    EXPECT_NE(header.find("SN0042"), std::string::npos);
    EXPECT_EQ(header.find("SN0777"), std::string::npos);

    // Files per period account for the same epochs with the same notes, and the
    // earlier recording's ephemerides, logged while a later period is open,
    // reach no navigation file: a period's own recording alone writes as many.
    Scenario straddling = minuteScenario(1, 345540);  // across a quarter-hour boundary
    straddling.durationSeconds = 120;
    fs::create_directories(root_ / "alone");
    Json alone;
    writeLog(in("ALON.dat"), straddling);
    run = convert({"--period", "15m", "-o", (root_ / "alone").string(), in("ALON.dat")}, &alone);
    ASSERT_EQ(run.status, 0) << run.err;
    const LogSummary straddled = writeLog(in("PERB.dat"), straddling);
    const LogSummary before = writeLog(in("PERB.dat"), minuteScenario(2, 345540 - 86400), true);
    Json periods;
    run = convert({"--period", "15m", "-o", out(), in("PERB.dat")}, &periods);
    EXPECT_EQ(run.status, 0) << run.err;
    expectComplete(periods[0]["filesWritten"]);
    EXPECT_EQ(periods[0]["epochs"], straddled.intactEpochs);
    EXPECT_EQ(periods[0]["epochsLeftOut"]["beforeFirstEpoch"], before.intactEpochs);
    EXPECT_EQ(periods[0]["constellations"], alone[0]["constellations"]);
    ASSERT_EQ(periods[0]["notes"].size(), 1u);
    EXPECT_NE(periods[0]["notes"][0].get<std::string>().find(std::to_string(before.intactEpochs) +
                                                             " epochs from"),
              std::string::npos);
    EXPECT_EQ(periods[0]["filesWritten"].size(), alone[0]["filesWritten"].size());

    Json twoPeriods;
    run = convert({"--period", "1h", "-o", out(), in("TWOR.dat")}, &twoPeriods);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(twoPeriods[0]["epochs"], two[0]["epochs"]);
    EXPECT_EQ(twoPeriods[0]["epochsLeftOut"], two[0]["epochsLeftOut"]);
    EXPECT_EQ(twoPeriods[0]["notes"], two[0]["notes"]);
}

// 6. SIGTERM, SIGHUP and SIGINT cancel with a message and 128 + the signal,
// leaving no file; a file-size limit becomes a write failure with its text.
TEST_F(FaultTable, InterruptionsLeaveNoHalfWrittenFile) {
    Scenario hour = minuteScenario();
    hour.durationSeconds = 3600;
    writeLog(in("LONG.dat"), hour);
    for (auto [signal, name] :
         {std::pair{SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}, {SIGINT, "SIGINT"}}) {
        SCOPED_TRACE(name);
        fs::remove_all(root_ / "out");
        fs::create_directories(root_ / "out");
        ProgramOptions options;
        options.signal = signal;
        options.signalAfter = std::chrono::milliseconds(300);
        options.signalWhen = [this] { return !fs::is_empty(root_ / "out"); };
        ProgramRun run = convert({"--rinex2", "-o", out(), in("LONG.dat")}, nullptr, options);
        EXPECT_FALSE(run.timedOut);
        if (run.status == 0) continue;  // finished before the signal came
        EXPECT_EQ(run.status, 128 + signal) << run.err;
        EXPECT_NE(run.err.find(std::string("interrupted by ") + name), std::string::npos)
            << run.err;
        // A signal that comes after the log's files took their names leaves them, and
        // the program says the log was converted.
        if (run.err.find("1 of 1 files converted") == std::string::npos) {
            EXPECT_TRUE(contents(out()).empty());
        }
    }
    fs::remove_all(root_ / "out");
    fs::create_directories(root_ / "out");
    ProgramOptions limited;
    limited.fileSizeLimit = 100000;
    ProgramRun run = convert({"--rinex2", "-o", out(), in("LONG.dat")}, nullptr, limited);
    EXPECT_EQ(run.status, 1);
    EXPECT_FALSE(run.killedBySignal);
    EXPECT_NE(run.err.find("File too large"), std::string::npos) << run.err;
    EXPECT_TRUE(contents(out()).empty());
}

// 7. --ephemeris-only on a log without ephemerides writes nothing and says so.
TEST_F(FaultTable, EphemerisOnlyWithoutEphemerides) {
    Scenario scenario = minuteScenario();
    scenario.writeEphemerides = false;
    writeLog(in("NOEP.dat"), scenario);
    Json summaries;
    ProgramRun run = convert({"--ephemeris-only", "-o", out(), in("NOEP.dat")}, &summaries);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(summaries[0]["resultCode"], kResultNoEpochWritten);
    EXPECT_TRUE(contents(out()).empty());
}

// 8. Nothing waits forever: a FIFO, a device or a FIFO among a directory's
// logs is refused or skipped at once.
TEST_F(FaultTable, NoRunWaitsForever) {
    writeLog(in("GOOD.dat"), minuteScenario());
    ASSERT_EQ(mkfifo(in("PIPE.dat").c_str(), 0600), 0);
    ProgramOptions quick;
    quick.timeLimit = std::chrono::seconds(20);

    ProgramRun run = convert({"-o", out(), in("PIPE.dat")}, nullptr, quick);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("is a pipe"), std::string::npos) << run.err;

    Json summaries;
    run = convert({"-o", out(), (root_ / "in").string()}, &summaries, quick);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(summaries.size(), 1u);
    EXPECT_NE(run.err.find("PIPE.dat: skipped, not a regular file"), std::string::npos) << run.err;

    for (const std::string& target :
         {std::string("/dev/zero"), std::string("/dev/urandom"), in("PIPE.dat")}) {
        run = runProgram({cliPath(), "inspect", target}, quick);
        EXPECT_FALSE(run.timedOut) << target;
        EXPECT_EQ(run.status, 1) << target;
        EXPECT_NE(run.err.find("not a log file"), std::string::npos) << run.err;
    }
}

// 9. Time window edges: the end of a week and the same calendar instant give
// the same epochs; an empty window is a bad option; a window outside the log
// fails that log and says why.
TEST_F(FaultTable, TimeWindowEdges) {
    Scenario scenario = minuteScenario(1, 604800 - 300);
    scenario.startWeek = 1929;
    scenario.durationSeconds = 600;
    writeLog(in("EDGE.dat"), scenario);
    Json byWeek, byCalendar;
    convert({"--end", "1929:604800", "-o", out(), in("EDGE.dat")}, &byWeek);
    fs::create_directories(root_ / "out2");
    convert({"--end", "2017-01-01T00:00:00", "-o", (root_ / "out2").string(), in("EDGE.dat")},
            &byCalendar);
    EXPECT_EQ(byWeek[0]["epochs"], 301);
    EXPECT_EQ(byWeek[0]["epochs"], byCalendar[0]["epochs"]);

    ProgramRun run =
        convert({"--start", "1929:604000", "--end", "1929:603000", "-o", out(), in("EDGE.dat")});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("--start is after --end"), std::string::npos) << run.err;

    Json outside;
    run = convert({"--start", "1931:100", "-o", out(), in("EDGE.dat")}, &outside);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(outside[0]["resultCode"], kResultWindowOutsideLog);
    EXPECT_NE(outside[0]["failure"].get<std::string>().find("time window"), std::string::npos);
}

// 10. --json names the files that exist, in UTF-8, whatever the path's alphabet.
TEST_F(FaultTable, JsonPathsAreUtf8) {
    writeLog(in("SITE.dat"), minuteScenario());
    const std::string zurich = out() + "Zürich";
    fs::create_directories(zurich);
    Json summaries;
    ProgramRun run = convert({"-o", zurich, in("SITE.dat")}, &summaries);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("Zürich"), std::string::npos);
    for (const Json& path : summaries[0]["filesWritten"])
        EXPECT_TRUE(fs::exists(path.get<std::string>())) << path;
}

// 11. Site codes from log names: letters and digits only, upper case in long
// names and lower case in short names; a name without any needs --site.
TEST_F(FaultTable, SiteCodesFromLogNames) {
    const struct {
        const char* log;
        const char* site;
    } cases[] = {{"my log.dat", "MYLO"},
                 {".hidden.dat", "HIDD"},
                 {"a1.dat", "A100"},
                 {"-dash.dat", "DASH"},
                 {"Zürich.dat", "ZRIC"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.log);
        fs::remove_all(root_ / "out");
        fs::create_directories(root_ / "out");
        writeLog(in(c.log), minuteScenario());
        Json summaries;
        ProgramRun run = convert({"--rinex2", "-o", out(), in(c.log)}, &summaries);
        ASSERT_EQ(run.status, 0) << run.err;
        std::string lower = c.site;
        for (char& ch : lower) ch = char(std::tolower(ch));
        EXPECT_TRUE(fs::exists(out() + lower + "0690.22o"));
        EXPECT_TRUE(summaries[0]["rinex3ObsName"].get<std::string>().starts_with(c.site));
    }
    writeLog(in("øø.dat"), minuteScenario());
    Json refused;
    ProgramRun run = convert({"-o", out(), in("øø.dat")}, &refused);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(refused[0]["resultCode"], kResultNoSiteCode);
    run = convert({"--site", "ABCD", "--overwrite", "-o", out(), in("øø.dat")}, &refused);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(refused[0]["rinex3ObsName"].get<std::string>().starts_with("ABCD"));
}

// Smaller things: "converted" once per file on a pipe; -o naming a file.
TEST_F(FaultTable, SmallerThings) {
    writeLog(in("SITE.dat"), minuteScenario());
    ProgramRun run =
        runProgram({cliPath(), "convert", "--reference-week", "2300", "-o", out(), in("SITE.dat")});
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string both = run.out + run.err;
    size_t count = 0;
    for (size_t at = both.find(": converted"); at != std::string::npos;
         at = both.find(": converted", at + 1))
        ++count;
    EXPECT_EQ(count, 1u) << both;

    run = runProgram({cliPath(), "convert", "-o", in("SITE.dat"), in("SITE.dat")});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("is not a directory"), std::string::npos) << run.err;
}

// 13. Quality reports: two logs of one name checked into one directory keep
// the first log's report and refuse the second, naming the first; a report that
// cannot be written whole (file-size limit) leaves nothing under its name and
// says why.
TEST_F(FaultTable, QualityReportsAreWholeAndNeverReplacedWithinARun) {
    fs::create_directories(root_ / "in" / "a");
    fs::create_directories(root_ / "in" / "b");
    writeLog(in("a/SITE.dat"), minuteScenario(1));
    writeLog(in("b/SITE.dat"), minuteScenario(2, 345600 + 3600));
    for (const std::string command : {"convert", "qc"}) {
        fs::remove_all(root_ / "out");
        fs::create_directories(root_ / "out");
        std::vector<std::string> args = {cliPath(), command,          "--reference-week",
                                         "2300",    "--no-figure",    "-o",
                                         out(),     in("a/SITE.dat"), in("b/SITE.dat")};
        if (command == "convert") args.insert(args.begin() + 2, "--qc");
        ProgramRun run = runProgram(args);
        EXPECT_EQ(run.status, 1) << command << run.err;
        EXPECT_NE(run.err.find(in("b/SITE.dat") + ": " + out() + "SITE.qc.json"), std::string::npos)
            << command << run.err;
        EXPECT_NE(run.err.find("already written for " + in("a/SITE.dat")), std::string::npos)
            << command << run.err;
        const Json report = Json::parse(test::readFileBytes(out() + "SITE.qc.json"));
        EXPECT_EQ(report["epochs"]["first"]["tow"], 345600.0) << command;
    }
    // The JSON summaries tell each log's report too.
    fs::remove_all(root_ / "out");
    fs::create_directories(root_ / "out");
    Json summaries;
    ProgramRun run = convert(
        {"--qc", "--no-figure", "-o", out(), in("a/SITE.dat"), in("b/SITE.dat")}, &summaries);
    EXPECT_EQ(run.status, 1) << run.err;
    ASSERT_EQ(summaries.size(), 2u) << run.out;
    EXPECT_EQ(summaries[0]["qualityFiles"], Json::array({out() + "SITE.qc.json"}));
    EXPECT_TRUE(summaries[0]["qualityFailure"].is_null());
    EXPECT_EQ(summaries[1]["qualityFiles"], Json::array());
    EXPECT_NE(summaries[1]["qualityFailure"].get<std::string>().find("already written for"),
              std::string::npos)
        << summaries[1];

    fs::remove_all(root_ / "out");
    fs::create_directories(root_ / "out");
    ProgramOptions limited;
    limited.fileSizeLimit = 4096;
    run = runProgram(
        {cliPath(), "qc", "--reference-week", "2300", "--no-figure", "-o", out(), in("a/SITE.dat")},
        limited);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("File too large"), std::string::npos) << run.err;
    EXPECT_TRUE(contents(out()).empty());
}

// 14. Files per period with --jobs 2: a log keeps its claim on the names of all
// its periods, so a later log of the list whose first period an earlier log
// also fills is the one refused, as in a sequential run, and the files are the same.
TEST_F(FaultTable, PeriodNamesAreClaimedInListOrderWithJobs) {
    Scenario whole = minuteScenario(1);
    whole.durationSeconds = 1800;
    writeLog(in("SITEa.dat"), whole);
    Scenario late = minuteScenario(2, 345600 + 1200);
    late.durationSeconds = 300;
    writeLog(in("SITEb.dat"), late);
    const std::vector<std::string> args = {"--period", "15m", "--rinex2", (root_ / "in").string()};
    std::vector<std::string> sequentialArgs = args;
    sequentialArgs.insert(sequentialArgs.begin(), {"-o", out()});
    Json sequential;
    ProgramRun run = convert(sequentialArgs, &sequential);
    EXPECT_EQ(run.status, 1) << run.err;
    ASSERT_EQ(sequential.size(), 2u);
    EXPECT_TRUE(sequential[0]["converted"]) << sequential[0];
    EXPECT_EQ(sequential[1]["resultCode"], kResultNameTaken);

    fs::create_directories(root_ / "out2");
    std::vector<std::string> parallelArgs = args;
    parallelArgs.insert(parallelArgs.begin(), {"--jobs", "2", "-o", (root_ / "out2").string()});
    Json parallel;
    run = convert(parallelArgs, &parallel);
    EXPECT_EQ(run.status, 1) << run.err;
    ASSERT_EQ(parallel.size(), 2u);
    EXPECT_TRUE(parallel[0]["converted"]) << parallel[0];
    EXPECT_EQ(parallel[1]["resultCode"], kResultNameTaken);
    EXPECT_EQ(contents(out()), contents((root_ / "out2").string()));
}

// Navigation files per period: every file set can be processed on its own, so
// its navigation files hold an ephemeris of every satellite it observes, also
// of those whose ephemeris came before the set began. Hourly files of one log
// and of two joined logs, and an hour cut out with --start/--end.
TEST_F(FaultTable, EveryFileSetHasTheEphemeridesOfItsSatellites) {
    Scenario day = minuteScenario(5);
    day.durationSeconds = 3 * 3600;
    day.intervalSeconds = 30;
    const GeneratedLog log = generateLog(day);
    writeBytes(in("NAVP.dat"), log.bytes);
    // The same recording as the hourly logs its receiver wrote, two minutes overlapping.
    fs::create_directories(root_ / "join");
    const std::vector<std::vector<uint8_t>> hours = cutLog(log, 3600, 120);
    for (size_t hour = 0; hour < hours.size(); ++hour)
        writeBytes((root_ / "join" / ("NAVP" + std::to_string(hour) + ".dat")).string(),
                   hours[hour]);
    const struct {
        const char* name;
        std::vector<std::string> args;
        size_t sets;
    } cases[] = {
        {"hourly", {"--period", "1h", in("NAVP.dat")}, 3},
        {"joined", {"--join", "--period", "1h", (root_ / "join").string()}, 3},
        {"window", {"--start", "2200:349200", "--end", "2200:352770", in("NAVP.dat")}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = root_ / c.name;
        fs::create_directories(dir);
        std::vector<std::string> args = {"--rinex3", "-o", dir.string() + "/"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProgramRun run = convert(args);
        ASSERT_EQ(run.status, 0) << run.err;
        size_t sets = 0;
        for (const auto& entry : fs::directory_iterator(dir)) {
            const std::string obs = entry.path().string();
            const size_t suffix = obs.find("_30S_MO.rnx");
            if (suffix == std::string::npos) continue;
            ++sets;
            std::set<std::string> withEphemeris;
            for (const char* nav : {"_GN.rnx", "_RN.rnx", "_EN.rnx"}) {
                const e2e::NavFileContents file = e2e::readNav(obs.substr(0, suffix) + nav, true);
                withEphemeris.insert(file.satellites.begin(), file.satellites.end());
            }
            for (const auto& [system, numbers] : e2e::readRinex3Obs(obs).satellites) {
                for (const int number : numbers) {
                    char id[8];
                    std::snprintf(id, sizeof id, "%c%02d", system, number);
                    EXPECT_TRUE(withEphemeris.contains(id))
                        << entry.path().filename().string() << ": no ephemeris of " << id;
                }
            }
        }
        EXPECT_EQ(sets, c.sets);
    }
}

// Issue 17, finding 7: a day's gzip files are one gzip member each, so readers that
// stop after the first member (zlib with window bits 31, as Python's
// zlib.decompress(data, 31) reads) get every byte, and `gzip -l` states the true size.
TEST_F(FaultTable, GzipFilesOfADayAreOneMember) {
    Scenario scenario = minuteScenario(17);
    scenario.durationSeconds = 86400;
    scenario.intervalSeconds = 30;
    writeLog(in("GZIP.dat"), scenario);
    ProgramRun run = convert({"--rinex2", "--crx", "--gzip", "-o", out(), in("GZIP.dat")});
    ASSERT_EQ(run.status, 0) << run.err;
    int overOneMebibyte = 0;
    for (const auto& [name, bytes] : contents(out())) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(name.ends_with(".gz"));
        const std::string text = test::gunzipFile(out() + name);
        ASSERT_FALSE(text.empty());
        overOneMebibyte += text.size() > (size_t(1) << 20);
        size_t rest = 1;
        EXPECT_TRUE(test::inflateFirstMember(bytes, &rest) == text);
        EXPECT_EQ(rest, 0u);
        // "compressed uncompressed ratio name" below a heading line.
        const ProgramRun list = runProgram({"/usr/bin/env", "gzip", "-l", out() + name});
        std::istringstream stated(list.out.substr(list.out.find('\n') + 1));
        uint64_t compressed = 0, uncompressed = 0;
        stated >> compressed >> uncompressed;
        EXPECT_EQ(compressed, bytes.size()) << list.out;
        EXPECT_EQ(uncompressed, text.size()) << list.out;
        const ProgramRun python = runProgram(
            {"/usr/bin/env", "python3", "-c",
             "import sys, zlib\nprint(len(zlib.decompress(open(sys.argv[1], 'rb').read(), 31)))",
             out() + name});
        EXPECT_EQ(python.out, std::to_string(text.size()) + "\n") << python.err;
    }
    EXPECT_GT(overOneMebibyte, 0);
}

// Issue 17, finding 11: satellites that lose their second-band signals for a while.
// The Compact RINEX 1.0 file restores the plain file exactly and, as the archives'
// compressor writes it, marks no flag changes for the blank observables that end a
// record (there were "&&" for D2 where L2 was lost).
TEST_F(FaultTable, CompactRinex1MarksNoFlagsOfTrailingBlankObservables) {
    Scenario scenario = minuteScenario(11);
    scenario.durationSeconds = 300;
    scenario.intervalSeconds = 5;
    scenario.quality.signalDropouts = {
        {kSigGpsL2P, 60, 40}, {kSigGpsL2C, 60, 40}, {kSigGloG2CA, 150, 30}};
    writeLog(in("LOSS.dat"), scenario);
    fs::create_directories(root_ / "plain");
    const std::string plainDir = (root_ / "plain").string() + "/";
    ASSERT_EQ(convert({"--rinex2", "--no-rinex3", "-o", plainDir, in("LOSS.dat")}).status, 0);
    ASSERT_EQ(convert({"--rinex2", "--no-rinex3", "--crx", "-o", out(), in("LOSS.dat")}).status, 0);
    std::string plainName, compactName;
    for (const auto& entry : fs::directory_iterator(root_ / "plain"))
        if (entry.path().string().ends_with("o")) plainName = entry.path().string();
    for (const auto& entry : fs::directory_iterator(root_ / "out"))
        if (entry.path().string().ends_with("d")) compactName = entry.path().string();
    ASSERT_FALSE(plainName.empty() || compactName.empty());

    // The log does what the row is about: GPS records whose D2 is blank after D1.
    int trailingBlank = 0;
    for (const auto& [key, fields] : e2e::readObservationValues(plainName, false))
        trailingBlank += key.second[0] == 'G' && fields.count("D1") && !fields.count("D2");
    EXPECT_GT(trailingBlank, 0);

    test::CompactRinexDecoder decoder;
    const std::string restored = decoder.decode(test::readFileBytes(compactName));
    EXPECT_TRUE(test::linesWithoutTrailingBlanks(restored) ==
                test::linesWithoutTrailingBlanks(test::readFileBytes(plainName)));
    EXPECT_EQ(decoder.trailingFlagChanges(), 0);
}

// Issue 17, file names. A change of receiver inside a period starts a file set
// of its own, named from its own first epoch: the long name's start field and
// the short name's next session character (daily) or its minutes (hourly), so
// both receivers' files are written.
TEST_F(FaultTable, AReceiverChangeInsideAPeriodGetsNamesOfItsOwn) {
    const struct {
        const char* period;
        double changeTow;  // first epoch of the second receiver's log
        const char* firstNames[2];
        const char* secondNames[2];
    } cases[] = {
        {"1d",
         345600 + 7200,
         {"join0690.22o", "JOIN12USA_R_20220690000_01D_01S_MO.rnx"},
         {"join069a.22o", "JOIN12USA_R_20220690200_01D_01S_MO.rnx"}},
        {"1h",
         345600 + 5400,
         {"join069b.22o", "JOIN12USA_R_20220690100_01H_01S_MO.rnx"},
         {"join069b30.22o", "JOIN12USA_R_20220690130_01H_01S_MO.rnx"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.period);
        fs::remove_all(root_ / "in");
        fs::remove_all(root_ / "out");
        fs::create_directories(root_ / "in");
        fs::create_directories(root_ / "out");
        const LogSummary first = writeLog(in("join_01.dat"), minuteScenario(1, 345600 + 3600));
        Scenario newFirmware = minuteScenario(2, c.changeTow);
        newFirmware.versionInfo = "NAV,1,2.8.0";
        const LogSummary second = writeLog(in("join_02.dat"), newFirmware);
        Json summaries;
        ProgramRun run = convert({"--join", "--period", c.period, "--rinex2", "-o", out(),
                                  in("join_02.dat"), in("join_01.dat")},
                                 &summaries);
        ASSERT_EQ(run.status, 0) << run.err << run.out;
        ASSERT_EQ(summaries.size(), 2u);
        EXPECT_EQ(summaries[0]["epochs"], first.intactEpochs);
        EXPECT_EQ(summaries[1]["epochs"], second.intactEpochs);
        for (const char* name : c.firstNames) EXPECT_TRUE(fs::exists(out() + name)) << name;
        for (const char* name : c.secondNames) EXPECT_TRUE(fs::exists(out() + name)) << name;
        EXPECT_EQ(summaries[1]["filesWritten"][0], out() + c.secondNames[0]);
        EXPECT_EQ(summaries[1]["rinex3ObsName"], c.secondNames[1]);
        expectComplete(summaries[0]["filesWritten"]);
        expectComplete(summaries[1]["filesWritten"]);
        const std::string notes = summaries[1]["notes"].dump();
        EXPECT_NE(notes.find("The receiver changes"), std::string::npos) << notes;
        EXPECT_NE(notes.find("named from that time"), std::string::npos) << notes;
    }
}

// Issue 17, joined logs of two rates. The automatic interval is the first
// log's; the denser log's epochs between its epochs are left out with a note
// naming the log, the count and the option that keeps them, which does.
TEST_F(FaultTable, JoiningADenserLogSaysWhatTheIntervalLeftOut) {
    Scenario sparse = minuteScenario(1);
    sparse.durationSeconds = 300;
    sparse.intervalSeconds = 5;
    const LogSummary sparseLog = writeLog(in("rate5s.dat"), sparse);
    Scenario dense = minuteScenario(2, 345600 + 300);
    dense.durationSeconds = 300;
    const LogSummary denseLog = writeLog(in("rate1s.dat"), dense);

    Json automatic;
    ProgramRun run =
        convert({"--join", "-o", out(), in("rate5s.dat"), in("rate1s.dat")}, &automatic);
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(automatic.size(), 1u);
    const long lost = automatic[0]["epochsLeftOut"]["offIntervalGrid"].get<long>();
    EXPECT_EQ(lost, denseLog.intactEpochs * 4 / 5);
    EXPECT_EQ(automatic[0]["epochs"].get<long>() + lost,
              sparseLog.intactEpochs + denseLog.intactEpochs);
    const std::string expected = std::to_string(lost) +
                                 " epochs of rate1s.dat left out: the log's epochs are 1 s apart, "
                                 "denser than the 5 s interval settled by the epochs before them; "
                                 "--interval 1 keeps them.";
    EXPECT_NE(automatic[0]["notes"].dump().find(expected), std::string::npos)
        << automatic[0]["notes"];

    fs::remove_all(root_ / "out");
    fs::create_directories(root_ / "out");
    Json kept;
    run = convert({"--join", "--interval", "1", "-o", out(), in("rate5s.dat"), in("rate1s.dat")},
                  &kept);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(kept[0]["epochsLeftOut"]["offIntervalGrid"], 0);
    EXPECT_EQ(kept[0]["epochs"], sparseLog.intactEpochs + denseLog.intactEpochs);
}

// Issue 17, short names in lower case and named by --site. Every RINEX 2.11
// name is entirely lower case, compressed or not; a site given names the short
// names as it names the long ones, and without it both keep the log name's site.
TEST_F(FaultTable, ShortNamesAreLowerCaseAndTakeTheSiteGiven) {
    writeLog(in("L.dat"), minuteScenario());
    const struct {
        std::vector<std::string> options;
        std::vector<std::string> shortNames;
        const char* longSite;
    } cases[] = {
        {{}, {"l0000690.22o", "l0000690.22n", "l0000690.22g", "l0000690.22l"}, "L000"},
        {{"--crx", "--gzip"},
         {"l0000690.22d.gz", "l0000690.22n.gz", "l0000690.22g.gz", "l0000690.22l.gz"},
         "L000"},
        {{"--site", "L3HR", "--crx", "--gzip"},
         {"l3hr0690.22d.gz", "l3hr0690.22n.gz", "l3hr0690.22g.gz", "l3hr0690.22l.gz"},
         "L3HR"},
        {{"--site", "l3hr"},
         {"l3hr0690.22o", "l3hr0690.22n", "l3hr0690.22g", "l3hr0690.22l"},
         "L3HR"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.options));
        fs::remove_all(root_ / "out");
        fs::create_directories(root_ / "out");
        std::vector<std::string> args = {"--rinex2", "-o", out(), in("L.dat")};
        args.insert(args.begin(), c.options.begin(), c.options.end());
        Json summaries;
        ProgramRun run = convert(args, &summaries);
        ASSERT_EQ(run.status, 0) << run.err;
        std::vector<std::string> shortNames;
        for (const auto& [name, bytes] : contents(out())) {
            if (name.find("_R_") == std::string::npos) {
                shortNames.push_back(name);
            } else {
                EXPECT_TRUE(name.starts_with(c.longSite)) << name;
            }
        }
        std::vector<std::string> expected = c.shortNames;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(shortNames, expected);
    }
}

// Issue 17, a log listed twice with hourly short names only: the second is
// refused as one whose names this run already wrote (code 5), not as one
// whose files stood there before the run.
TEST_F(FaultTable, HourlyShortNamesAreClaimedInTheRun) {
    writeLog(in("TWIC.dat"), minuteScenario());
    for (const char* jobs : {"1", "2"}) {
        SCOPED_TRACE(jobs);
        fs::remove_all(root_ / "out");
        fs::create_directories(root_ / "out");
        Json summaries;
        ProgramRun run = convert({"--period", "1h", "--no-rinex3", "--rinex2", "--jobs", jobs, "-o",
                                  out(), in("TWIC.dat"), in("TWIC.dat")},
                                 &summaries);
        EXPECT_EQ(run.status, 1) << run.err;
        ASSERT_EQ(summaries.size(), 2u);
        EXPECT_TRUE(summaries[0]["converted"]) << summaries[0];
        EXPECT_EQ(summaries[1]["resultCode"], kResultNameTaken) << summaries[1];
        EXPECT_NE(summaries[1]["failure"].get<std::string>().find(
                      "twic069a.22o was already written by " + in("TWIC.dat")),
                  std::string::npos)
            << summaries[1]["failure"];
        EXPECT_TRUE(fs::exists(out() + "twic069a.22o"));
    }
}

// Issue 17, the quality check: false slips on whole-cycle data, outliers and
// missing first signals; counts the files do not hold; arcs; qc --marker-position;
// reports replaced without --overwrite; the multipath chart's colours.

Json qualityReportAt(const std::string& path) {
    return Json::parse(test::readFileBytes(path), nullptr, false);
}

// Format-0 logs hold whole cycles and whole metres: the check reports no slip
// the receiver did not flag, and multipath from (nearly) every epoch of every satellite.
TEST_F(FaultTable, QualityCheckOfWholeCycleDataFindsOnlyFlaggedSlips) {
    Scenario scenario = minuteScenario(3);
    scenario.durationSeconds = 1800;
    scenario.measurementFormat = 0;
    scenario.glonass = scenario.galileo = false;
    const LogSummary truth = writeLog(in("WHOLE.dat"), scenario);
    std::set<std::pair<int, double>> flagged;
    for (const InjectedSlip& slip : truth.slips) flagged.insert({slip.satellite, slip.tow});
    ASSERT_GE(flagged.size(), 1u);
    ProgramRun run = runProgram(
        {cliPath(), "qc", "--reference-week", "2300", "--no-figure", "-o", out(), in("WHOLE.dat")});
    ASSERT_EQ(run.status, 0) << run.err;
    const Json report = qualityReportAt(out() + "WHOLE.qc.json");
    long slips = 0;
    for (const Json& sat : report["satellites"]) {
        const std::string name = sat["satellite"];
        slips += sat["slips"].get<long>();
        for (const Json& tow : sat["slip_tow"])
            EXPECT_TRUE(flagged.contains({std::stoi(name.substr(1)), tow.get<double>()}))
                << name << " " << tow;
        if (sat["epochs"].get<long>() >= 60) {
            EXPECT_FALSE(sat["multipath_rms_m"].empty()) << name;
        }
    }
    EXPECT_LE(slips, long(flagged.size()));
    for (const Json& signal : report["signals"])
        EXPECT_GT(signal["multipath_samples"].get<double>(),
                  0.9 * signal["observations"].get<double>())
            << signal["signal"];
}

// A one-epoch phase outlier, or a satellite that lacks its first signal for one
// epoch (the files leave it out there), is no slip, in GPS and GLONASS alike.
TEST_F(FaultTable, QualityCheckTellsOutliersAndMissingSignalsFromSlips) {
    Scenario scenario = minuteScenario(4);
    scenario.durationSeconds = 900;
    scenario.slipProbability = 0;
    scenario.quality.missingFirstSignals = 8;
    scenario.quality.phaseOutliers = 8;
    scenario.gpsSignals = {kSigGpsL1CA, kSigGpsL1P, kSigGpsL2P};
    scenario.glonassSignals = {kSigGloG1CA, kSigGloG1P, kSigGloG2CA};
    const LogSummary truth = writeLog(in("ODD.dat"), scenario);
    std::set<char> systems;
    for (const InjectedSlip& event : truth.missingFirstSignals) systems.insert(event.system);
    ASSERT_TRUE(systems.contains('G') && systems.contains('R'));
    ASSERT_EQ(truth.phaseOutliers.size(), 8u);
    Json summaries;
    ProgramRun run = convert({"--qc", "--no-figure", "-o", out(), in("ODD.dat")}, &summaries);
    ASSERT_EQ(run.status, 0) << run.err;
    const Json report = qualityReportAt(out() + "ODD.qc.json");
    for (const Json& sat : report["satellites"]) {
        EXPECT_EQ(sat["slips"], 0) << sat["satellite"] << sat["slip_tow"];
        EXPECT_EQ(sat["arcs_tow"].size(), 1u) << sat["satellite"];
    }
}

// The check sees the epochs, satellites and signals the files hold: its counts
// are the conversion's summary (here a first signal missing now and then, and
// Galileo E1B, which is not written by default); qc alone gives the same report.
TEST_F(FaultTable, QualityCheckCountsWhatTheFilesHold) {
    Scenario scenario = minuteScenario(5);
    scenario.durationSeconds = 300;
    scenario.quality.missingFirstSignals = 10;
    scenario.galileoSignals = {kSigGalE1B, kSigGalE1BC, kSigGalE5a};
    writeLog(in("COUNT.dat"), scenario);
    Json summaries;
    ProgramRun run = convert({"--qc", "--no-figure", "-o", out(), in("COUNT.dat")}, &summaries);
    ASSERT_EQ(run.status, 0) << run.err;
    const Json report = qualityReportAt(out() + "COUNT.qc.json");
    const Json& written = summaries[0];
    EXPECT_EQ(report["epochs"]["present"], written["epochs"]);
    // The summary's counts are the file's: code fields and satellite records.
    const e2e::ObsFileContents file =
        e2e::readRinex3Obs(written["filesWritten"][0].get<std::string>());
    ASSERT_TRUE(file.found);
    EXPECT_EQ(long(file.epochTimes.size()), written["epochs"].get<long>());
    const std::map<std::string, std::string> names = {
        {"G", "GPS"}, {"R", "GLONASS"}, {"E", "Galileo"}};
    for (const Json& system : report["systems"]) {
        const Json& counts = written["constellations"][names.at(system["system"])];
        EXPECT_EQ(system["observations"], counts["signalObservations"]) << system;
        EXPECT_EQ(system["satellites"], counts["satellites"]) << system;
        long epochs = 0;
        for (const Json& sat : report["satellites"])
            if (sat["satellite"].get<std::string>().substr(0, 1) == system["system"])
                epochs += sat["epochs"].get<long>();
        EXPECT_EQ(epochs, counts["satelliteEpochs"]) << system;
        const char letter = system["system"].get<std::string>()[0];
        long codes = 0;
        for (const auto& [type, filled] : file.filledFields.at(letter))
            if (type[0] == 'C') codes += filled;
        EXPECT_EQ(system["observations"].get<long>(), codes) << system;
        EXPECT_EQ(epochs, file.satelliteRecords.at(letter)) << system;
    }
    fs::create_directories(root_ / "alone");
    run = runProgram({cliPath(), "qc", "--reference-week", "2300", "--no-figure", "-o",
                      (root_ / "alone").string(), in("COUNT.dat")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(qualityReportAt((root_ / "alone" / "COUNT.qc.json").string()), report);
}

// The arcs listed go on over a gap of up to two missing epochs, as the
// multipath arcs do, and end at a longer one.
TEST_F(FaultTable, QualityArcsBridgeGapsOfUpToTwoEpochs) {
    Scenario scenario = minuteScenario(6);
    scenario.durationSeconds = 900;
    scenario.quality.dropouts = {{300, 1}, {450, 2}, {600, 3}};
    writeLog(in("GAPS.dat"), scenario);
    ProgramRun run = runProgram(
        {cliPath(), "qc", "--reference-week", "2300", "--no-figure", "-o", out(), in("GAPS.dat")});
    ASSERT_EQ(run.status, 0) << run.err;
    const Json report = qualityReportAt(out() + "GAPS.qc.json");
    EXPECT_EQ(report["epochs"]["gaps"].size(), 3u);
    long breaks = 0;
    for (const Json& sat : report["satellites"]) {
        const Json& arcs = sat["arcs_tow"];
        for (size_t i = 1; i < arcs.size(); ++i) {
            // Only the three missing epochs at 600 s end an arc: 4 s from the last epoch seen.
            EXPECT_EQ(arcs[i][0].get<double>() - arcs[i - 1][1].get<double>(), 4.0)
                << sat["satellite"] << arcs;
            ++breaks;
        }
    }
    EXPECT_GT(breaks, 10);
}

// qc with --marker-position keeps the receiver's own solutions, as convert --qc
// does: the two reports are the same.
TEST_F(FaultTable, QcWithMarkerPositionKeepsThePositionSolutions) {
    writeLog(in("MARK.dat"), minuteScenario(7));
    const std::vector<std::string> common = {"--reference-week", "2300", "--no-figure",
                                             "--marker-position", "47.3769,8.5417,480.5"};
    fs::create_directories(root_ / "alone");
    std::vector<std::string> alone = {cliPath(), "qc", "-o", (root_ / "alone").string()};
    alone.insert(alone.end(), common.begin(), common.end());
    alone.push_back(in("MARK.dat"));
    ProgramRun run = runProgram(alone);
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> converted = {cliPath(), "convert", "--qc", "-o", out()};
    converted.insert(converted.end(), common.begin(), common.end());
    converted.push_back(in("MARK.dat"));
    run = runProgram(converted);
    ASSERT_EQ(run.status, 0) << run.err;
    const Json report = qualityReportAt((root_ / "alone" / "MARK.qc.json").string());
    EXPECT_EQ(report["position"]["solutions"], 60);
    EXPECT_NEAR(report["position"]["mean_offset_enu_m"][2].get<double>(), -0.5, 1e-3);
    EXPECT_EQ(report, qualityReportAt(out() + "MARK.qc.json"));
}

// A report file already there is kept and the log fails with code 7, naming the
// file, as a RINEX file would; --overwrite replaces it, a link itself and never its target.
TEST_F(FaultTable, QualityReportsAreKeptLikeRinexFiles) {
    writeLog(in("KEEP.dat"), minuteScenario(8));
    const std::string report = out() + "KEEP.qc.json";
    std::ofstream(report) << "an earlier report\n";
    ProgramRun run = runProgram(
        {cliPath(), "qc", "--reference-week", "2300", "--no-figure", "-o", out(), in("KEEP.dat")});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("result code 7"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("Output file " + report + " already exists and is kept"),
              std::string::npos)
        << run.err;
    Json summaries;
    run = convert({"--qc", "--no-figure", "-o", out(), in("KEEP.dat")}, &summaries);
    EXPECT_EQ(run.status, 1);
    ASSERT_EQ(summaries.size(), 1u) << run.out;
    EXPECT_EQ(summaries[0]["resultCode"], kResultOutputExists);
    EXPECT_NE(summaries[0]["failure"].get<std::string>().find(report), std::string::npos)
        << summaries[0];
    EXPECT_EQ(contents(out()),
              (std::map<std::string, std::string>{{"KEEP.qc.json", "an earlier report\n"}}));

    // --overwrite: the link at the name is replaced, its target stays as it was.
    fs::remove(report);
    std::ofstream(in("target.txt")) << "not a report\n";
    fs::create_symlink(in("target.txt"), report);
    for (const std::string command : {"qc", "convert"}) {
        std::vector<std::string> args = {cliPath(), command,       "--reference-week",
                                         "2300",    "--overwrite", "--no-figure",
                                         "-o",      out(),         in("KEEP.dat")};
        if (command == "convert") args.insert(args.begin() + 2, "--qc");
        run = runProgram(args);
        EXPECT_EQ(run.status, 0) << command << run.err;
        EXPECT_FALSE(fs::is_symlink(report)) << command;
        EXPECT_EQ(qualityReportAt(report)["epochs"]["present"], 60) << command;
        EXPECT_EQ(test::readFileBytes(in("target.txt")), "not a report\n") << command;
    }
}

// The colours that fill a square of 5 x 5 pixels somewhere in a part of a PNG
// image, greys and white left out: in a chart, those of its legend's markers.
std::set<uint32_t> solidColours(const std::string& path, unsigned left, unsigned top,
                                unsigned right, unsigned bottom) {
    std::set<uint32_t> colours;
#ifdef OBSFORGE_FIGURE_TEST
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return colours;
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return colours;
    auto at = [&](unsigned x, unsigned y) {
        const uint8_t* p = &pixels[(size_t(y) * image.width + x) * 3];
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    };
    constexpr unsigned kSide = 5;
    right = std::min(right, image.width);
    bottom = std::min(bottom, image.height);
    for (unsigned y = top; y + kSide <= bottom; ++y) {
        for (unsigned x = left; x + kSide <= right; ++x) {
            const uint32_t colour = at(x, y);
            const int red = int(colour >> 16), green = int((colour >> 8) & 255),
                      blue = int(colour & 255);
            if (std::max({red, green, blue}) - std::min({red, green, blue}) < 40) continue;
            bool solid = true;
            for (unsigned dy = 0; dy < kSide && solid; ++dy)
                for (unsigned dx = 0; dx < kSide && solid; ++dx)
                    solid = at(x + dx, y + dy) == colour;
            if (solid) colours.insert(colour);
        }
    }
#else
    (void)path, (void)left, (void)top, (void)right, (void)bottom;
#endif
    return colours;
}

// The multipath chart draws every series in a colour of its own (13 signals here).
TEST_F(FaultTable, MultipathChartTellsEverySeriesApart) {
#ifndef OBSFORGE_FIGURE_TEST
    GTEST_SKIP() << "built without the quality figure";
#endif
    Scenario scenario = minuteScenario(9);
    scenario.durationSeconds = 600;
    scenario.gpsSignals = {kSigGpsL1CA, kSigGpsL1P, kSigGpsL2C, kSigGpsL2P, kSigGpsL5};
    scenario.glonassSignals = {kSigGloG1CA, kSigGloG1P, kSigGloG2CA, kSigGloG2P};
    scenario.galileoSignals = {kSigGalE1BC, kSigGalE5a, kSigGalE5b, kSigGalE5AltBoc};
    writeLog(in("MANY.dat"), scenario);
    ProgramRun run =
        runProgram({cliPath(), "qc", "--reference-week", "2300", "-o", out(), in("MANY.dat")});
    ASSERT_EQ(run.status, 0) << run.err;
    size_t series = 0;
    const Json report = qualityReportAt(out() + "MANY.qc.json");
    for (const Json& signal : report["signals"]) series += signal["multipath_rms_m"].is_number();
    ASSERT_EQ(series, 13u);
    // The figure is 1600 x 1100 pixels under a 28-pixel title; the multipath chart
    // fills the top right quarter.
    EXPECT_EQ(solidColours(out() + "MANY.qc.png", 800, 28, 1600, 564).size(), series);
}

// A log that cannot be opened (missing, a FIFO) fails with result code 27
// (the input is missing) in the JSON and the text summaries, as every
// interface reports it.
TEST_F(FaultTable, EveryFailedLogCarriesAResultCode) {
    ASSERT_EQ(mkfifo(in("PIPE.dat").c_str(), 0600), 0);
    for (const std::string& log : {in("GONE.dat"), in("PIPE.dat")}) {
        Json summaries;
        ProgramRun run = convert({"-o", out(), log}, &summaries);
        EXPECT_EQ(run.status, 1) << log;
        ASSERT_EQ(summaries.size(), 1u) << log;
        EXPECT_EQ(summaries[0]["resultCode"], kResultMissingInput) << log;
        run = runProgram({cliPath(), "convert", "-o", out(), log});
        EXPECT_NE(run.out.find(log + ": not converted (result code 27)\n"), std::string::npos)
            << run.out;
    }
}

// Temporary files a killed conversion left (our pattern, unlocked, older than
// the run) are removed by the next conversion into the directory, with a note;
// one a live writer holds locked, and names of other patterns, are kept.
TEST_F(FaultTable, StaleTemporaryFilesOfAKilledRunAreRemoved) {
    writeLog(in("ABCD0690.dat"), minuteScenario());
    const std::vector<std::string> stale = {".abcd0690.22O.k3x9qa.part",
                                            ".ABCD12USA_R_20220690000_15M_01S_MO.rnx.0a1b2c.part"};
    const std::string locked = ".abcd0690.22N.zz00zz.part";
    const std::vector<std::string> foreign = {".notes.txt.abc123.part", ".abcd0690.22O.part",
                                              "abcd0690.22G.abc123.part"};
    for (const std::string& name : stale) writeBytes(out() + name, {'x'});
    for (const std::string& name : foreign) writeBytes(out() + name, {'x'});
    writeBytes(out() + locked, {'x'});
    const int held = ::open((out() + locked).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    // Written before the run started, as a killed run's files are.
    const auto before = fs::file_time_type::clock::now() - std::chrono::seconds(5);
    for (const auto& entry : fs::directory_iterator(out())) fs::last_write_time(entry, before);

    Json summaries;
    ProgramRun run = convert({"--rinex2", "-o", out(), in("ABCD0690.dat")}, &summaries);
    ::close(held);
    ASSERT_EQ(run.status, 0) << run.err;
    for (const std::string& name : stale) EXPECT_FALSE(fs::exists(out() + name)) << name;
    for (const std::string& name : foreign) EXPECT_TRUE(fs::exists(out() + name)) << name;
    EXPECT_TRUE(fs::exists(out() + locked));
    const std::string notes = summaries[0]["notes"].dump();
    EXPECT_NE(notes.find("Removed 2 temporary files"), std::string::npos) << notes;
    expectComplete(summaries[0]["filesWritten"]);
}

// A day's conversion killed with SIGKILL, SIGTERM and SIGINT at random moments:
// afterwards every file under a RINEX name is complete. Three forms of output:
// one file set for the log, hourly files, and Compact RINEX with gzip. (24
// hours at 30 s, both versions: seconds of work in the sanitizer build, so the
// moments spread over the whole conversion.)
TEST_F(FaultTable, KilledAtRandomMomentsLeavesOnlyCompleteFiles) {
    Scenario scenario = minuteScenario(7);
    scenario.durationSeconds = 86400;
    scenario.intervalSeconds = 30;
    writeLog(in("KILL.dat"), scenario);
    fs::create_directories(root_ / "plain");
    std::mt19937 random(20261213);
    int cutShort = 0;
    const std::vector<std::vector<std::string>> forms = {
        {}, {"--period", "1h"}, {"--crx", "--gzip"}};
    for (const std::vector<std::string>& form : forms) {
        std::vector<std::string> args = {"--rinex2", "-o", out(), in("KILL.dat")};
        args.insert(args.begin(), form.begin(), form.end());
        fs::remove_all(root_ / "out");
        fs::create_directories(root_ / "out");
        const auto started = std::chrono::steady_clock::now();
        ProgramRun whole = convert(args);
        const auto full = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - started);
        ASSERT_EQ(whole.status, 0) << whole.err;
        for (int signal : {SIGKILL, SIGTERM, SIGINT}) {
            for (int round = 0; round < 2; ++round) {
                fs::remove_all(root_ / "out");
                fs::create_directories(root_ / "out");
                ProgramOptions options;
                options.signal = signal;
                options.signalAfter = std::chrono::milliseconds(
                    std::uniform_int_distribution<long>(0, full.count())(random));
                ProgramRun run = convert(args, nullptr, options);
                SCOPED_TRACE(::testing::PrintToString(form) + " signal " + std::to_string(signal) +
                             " after " + std::to_string(options.signalAfter.count()) +
                             " ms, status " + std::to_string(run.status));
                cutShort += run.status != 0;
                for (const auto& [name, bytes] : contents(out())) {
                    if (name.starts_with(".")) {
                        // Only a killed process leaves its temporary files behind.
                        EXPECT_EQ(signal, SIGKILL) << name;
                        EXPECT_TRUE(name.ends_with(".part")) << name;
                        continue;
                    }
                    expectCompleteFile(name, bytes);
                }
            }
        }
    }
    EXPECT_GT(cutShort, 0);
}

// edit-header killed with SIGKILL, SIGTERM and SIGINT at random moments while it rewrites
// a large file, plain and gzipped: the file under the RINEX name is always either the
// original or the whole edited file, byte for byte; only SIGKILL leaves its hidden
// temporary file. (The records are a converted file's, repeated to 24 MiB: the rewrite
// copies them without reading them.)
TEST_F(FaultTable, EditHeaderKilledAtRandomMomentsLeavesTheOriginalIntact) {
    writeLog(in("KILL.dat"), minuteScenario(7));
    ASSERT_EQ(convert({"--no-rinex3", "--rinex2", "-o", out(), in("KILL.dat")}).status, 0);
    const std::string converted = test::readFileBytes(out() + "kill0690.22o");
    const size_t headerEnd = converted.find('\n', converted.find("END OF HEADER")) + 1;
    std::string large = converted.substr(0, headerEnd);
    const std::string records = converted.substr(headerEnd);
    while (large.size() < (24u << 20)) large += records;
    fs::remove_all(root_ / "out");

    std::mt19937 random(20261214);
    int cutShort = 0;
    for (const std::string name : {"kill0690.22O", "kill0690.22O.gz"}) {
        const fs::path directory = root_ / "edit";
        const std::string path = (directory / name).string();
        auto restore = [&](const std::string& bytes) {
            fs::remove_all(directory);
            fs::create_directories(directory);
            std::ofstream(path, std::ios::binary) << bytes;
        };
        std::string original = large;
        if (name.ends_with(".gz")) {
            restore(large);
            ASSERT_EQ(std::system(("gzip -1 '" + path + "'").c_str()), 0);
            original = test::readFileBytes(path);
        }
        const std::vector<std::string> args = {cliPath(), "edit-header", "--marker-name", "KILLED",
                                               path};
        restore(original);
        const auto started = std::chrono::steady_clock::now();
        const ProgramRun whole = runProgram(args);
        const auto full = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - started);
        ASSERT_EQ(whole.status, 0) << whole.err;
        const std::string edited = test::readFileBytes(path);
        ASSERT_NE(edited, original);
        for (int signal : {SIGKILL, SIGTERM, SIGINT}) {
            for (int round = 0; round < 2; ++round) {
                restore(original);
                ProgramOptions options;
                options.signal = signal;
                options.signalAfter = std::chrono::milliseconds(
                    std::uniform_int_distribution<long>(0, full.count())(random));
                const ProgramRun run = runProgram(args, options);
                SCOPED_TRACE(name + " signal " + std::to_string(signal) + " after " +
                             std::to_string(options.signalAfter.count()) + " ms, status " +
                             std::to_string(run.status));
                EXPECT_TRUE(run.status == 0 || run.status == 128 + signal) << run.err;
                for (const auto& [entry, bytes] : contents(directory.string())) {
                    if (entry == name) {
                        // A signal after the rename finds the file already complete.
                        EXPECT_TRUE(bytes == edited || (run.status != 0 && bytes == original));
                        cutShort += bytes == original;
                        continue;
                    }
                    // Only a killed process leaves its hidden temporary file behind.
                    EXPECT_EQ(signal, SIGKILL) << entry;
                    EXPECT_TRUE(entry.starts_with("." + name + ".") && entry.ends_with(".part"))
                        << entry;
                }
                EXPECT_TRUE(contents(directory.string()).contains(name));
            }
        }
    }
    EXPECT_GT(cutShort, 0);
}

// --- Recording a live stream (record): disconnects, stalls and garbage cost
// nothing but the damaged frames; very late frames are counted and kept out of
// every file; a full disk is said and survived; one recorder per directory;
// SIGTERM during a conversion leaves no half file and the next start converts.

TEST_F(RecordFaults, DisconnectsStallsAndGarbageCostOnlyTheDamagedFrames) {
    Scenario scenario = minuteScenario(31);
    scenario.durationSeconds = 3 * 3600;
    scenario.intervalSeconds = 30;
    const int64_t size = int64_t(generateLog(scenario).bytes.size());
    writeLog(in("site.dat"), scenario);
    const std::string third = std::to_string(size / 3), half = std::to_string(size / 2);
    e2e::BackgroundProcess simulator(
        {e2e::simulatorPath(), in("site.dat"), "--speed", "3600", "--close-at", third, "--close-at",
         std::to_string(size * 2 / 3), "--stall", half + ",2", "--corrupt",
         std::to_string(size / 4) + "," + std::to_string(size / 4 + 300), "--time-limit", "60",
         "--delivered-bytes", in("sent.dat")},
        in("sim.out"), in("sim.err"));
    const int port = e2e::simulatorPort(simulator);
    ASSERT_GT(port, 0) << simulator.err();
    e2e::BackgroundProcess recorder(record({"tcp://127.0.0.1:" + std::to_string(port), "--status",
                                            in("status.json"), "--json"}),
                                    in("rec.out"), in("rec.err"));
    ASSERT_EQ(simulator.finish(60), 0) << simulator.err();
    EXPECT_TRUE(receivedAll(in("status.json"), in("sent.dat")));
    recorder.signal(SIGTERM);
    ASSERT_EQ(recorder.finish(), 0) << recorder.err();
    // One JSON object per line, the reconnects among them.
    int connects = 0;
    std::istringstream lines(recorder.err());
    for (std::string line; std::getline(lines, line);) {
        const Json event = Json::parse(line, nullptr, false);
        ASSERT_TRUE(event.is_object()) << line;
        connects += event["event"] == "connected";
    }
    EXPECT_EQ(connects, 3);
    const Json status = Json::parse(test::readFileBytes(in("status.json")));
    EXPECT_EQ(status["reconnects"], 2);
    ASSERT_EQ(runProgram(record({"--finish"})).status, 0);
    expectFilesOfConvert(in("sent.dat"), {"--period", "1h"});
}

TEST_F(RecordFaults, VeryLateFramesAreCountedAndWrittenIntoNoFile) {
    Scenario scenario = minuteScenario(32);
    scenario.durationSeconds = 2 * 3600;
    scenario.intervalSeconds = 30;
    writeLog(in("stream.dat"), scenario);
    ASSERT_EQ(runProgram(record({"file:" + in("stream.dat"), "--once"})).status, 0);
    const auto before = periodFiles(out());
    ASSERT_EQ(before.size(), 8u);
    // Ten minutes of the first hour again: its files are written already.
    Scenario late = minuteScenario(32, 345600 + 300);
    late.durationSeconds = 600;
    late.intervalSeconds = 30;
    writeLog(in("stream.dat"), late, true);
    const ProgramRun again = runProgram(record({"file:" + in("stream.dat"), "--once"}));
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.err.find("record: late-frames 20 measurement frame(s)"), std::string::npos)
        << again.err;
    EXPECT_TRUE(periodFiles(out()) == before);
}

TEST_F(RecordFaults, AFullDiskIsSaidAndTheRecordingGoesOnWhenSpaceReturns) {
    if (std::system("unshare -m true 2>/dev/null") != 0) GTEST_SKIP() << "no mount namespace";
    Scenario scenario = minuteScenario(33);
    scenario.durationSeconds = 3 * 3600;
    scenario.intervalSeconds = 30;
    writeLog(in("stream.dat"), scenario);
    const std::string result = (root_ / "result").string() + "/";
    fs::create_directories(result);
    // A 4 MiB file system, all but 40 KiB taken: the spool cannot hold the
    // stream until the filler goes.
    const std::string script =
        "set -u; mount -t tmpfs -o size=4m tmpfs '" + out() + "' || exit 99\n" +
        "head -c 4153344 /dev/zero > '" + out() + "filler'\n'" + cliPath() +
        "' record 'file:" + in("stream.dat") + "' -o '" + out() + "' --site TEST 2> '" +
        in("rec1.err") + "' &\npid=$!\nsleep 3\nrm '" + out() + "filler'\nsleep 4\n" +
        "kill -TERM $pid; wait $pid; echo \"first $?\"\n'" + cliPath() + "' record -o '" + out() +
        "' --site TEST --finish 2> '" + in("rec2.err") + "'; echo \"finish $?\"\n" + "cp '" +
        out() + "'*.rnx '" + result + "'\n";
    const ProgramRun run = runProgram({"/usr/bin/unshare", "-m", "/bin/sh", "-c", script});
    if (run.status == 99) GTEST_SKIP() << "tmpfs not permitted: " << run.err;
    EXPECT_NE(run.out.find("first 0"), std::string::npos) << run.out << run.err;
    EXPECT_NE(run.out.find("finish 0"), std::string::npos) << run.out << run.err;
    const std::string first = test::readFileBytes(in("rec1.err"));
    EXPECT_NE(first.find("record: spool-failed"), std::string::npos) << first;
    EXPECT_NE(first.find("the disk is full"), std::string::npos) << first;
    EXPECT_NE(first.find("record: spool-resumed"), std::string::npos) << first;
    EXPECT_NE(first.find("record: committed"), std::string::npos) << first;
    EXPECT_EQ(first.find("bytes-lost"), std::string::npos) << first;
    // Nothing lost: the files are convert's of the whole stream.
    fs::remove_all(out());
    fs::rename(result, out());
    expectFilesOfConvert(in("stream.dat"), {"--period", "1h"});
}

TEST_F(RecordFaults, ASecondRecorderOnTheSameDirectoryIsRefused) {
    writeBytes(in("stream.dat"), {});
    e2e::BackgroundProcess first(record({"file:" + in("stream.dat")}), in("first.out"),
                                 in("first.err"));
    ASSERT_TRUE(e2e::BackgroundProcess::waitFor(
        [&] { return first.err().find("record: started") != std::string::npos; }, 30))
        << first.err();
    const ProgramRun second = runProgram(record({"file:" + in("stream.dat")}));
    EXPECT_EQ(second.status, 3);
    EXPECT_NE(second.err.find("another recorder is recording into"), std::string::npos)
        << second.err;
    const ProgramRun finish = runProgram(record({"--finish"}));
    EXPECT_EQ(finish.status, 3) << "--finish takes the lock too";
    first.signal(SIGTERM);
    EXPECT_EQ(first.finish(), 0) << first.err();
    EXPECT_EQ(runProgram(record({"--finish"})).status, 0) << "the lock went with the recorder";
}

TEST_F(RecordFaults, SigtermDuringAConversionLeavesNoHalfFileAndTheNextStartConverts) {
    Scenario scenario = minuteScenario(34);
    scenario.durationSeconds = 2 * 3600;
    writeLog(in("stream.dat"), scenario);
    const std::string errPath = test::processTempPath("obsforge-run-err").string();
    ProgramOptions options;
    options.signal = SIGTERM;
    // Once the stream has ended the day's conversion is under way.
    options.signalWhen = [&] {
        return test::readFileBytes(errPath).find("record: source-ended") != std::string::npos;
    };
    const ProgramRun stopped =
        runProgram(record({"file:" + in("stream.dat"), "--once", "--period", "1d"}), options);
    EXPECT_EQ(stopped.status, 0) << stopped.err;
    EXPECT_NE(stopped.err.find("record: conversion-stopped"), std::string::npos) << stopped.err;
    for (const auto& [name, bytes] : contents(out()))
        EXPECT_TRUE(name == ".obsforge-spool") << "left behind: " << name;
    const ProgramRun finish = runProgram(record({"--finish", "--period", "1d"}));
    ASSERT_EQ(finish.status, 0) << finish.err;
    expectFilesOfConvert(in("stream.dat"), {"--period", "1d"});
}

}  // namespace
}  // namespace obsforge
