// Files per period and joined logs, end to end: the records of the period
// files are exactly those of the file of the whole log, every period file's
// header describes its own records, and logs cut from one recording join back
// into the files of the whole recording.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>

#include "engine/conversion_engine.h"
#include "engine/log_join.h"
#include "engine/period_plan.h"
#include "receiver/ephem1b.h"
#include "tests/e2e/rinex_reader.h"
#include "tools/log_generator.h"

namespace obsforge {
namespace {

namespace fs = std::filesystem;

constexpr int kReferenceWeek = 2300;
constexpr double kMidnight = 345600;  // 10 March 2022 (day 069), 00:00 GPS time
constexpr int64_t kRunTime = 1700000000;

using test::TempDir;

Scenario scenario(double startTow, double seconds, double interval = 30) {
    Scenario s;
    s.startTowSeconds = startTow;
    s.durationSeconds = seconds;
    s.intervalSeconds = interval;
    return s;
}

// Converts `input` with both versions; returns the files written, in the order opened.
std::vector<std::string> convert(std::unique_ptr<LogInput> input, const std::string& outputDir,
                                 uint32_t periodSeconds, bool ephemerisOnly = false,
                                 const std::function<void(ConversionSettings&)>& edit = {}) {
    RecordingProgressChannel channel;
    ConversionSettings settings;
    settings.inputFile = std::move(input);
    settings.inputFileName = "DAYS.dat";
    settings.outputDirectory = outputDir;
    settings.progressWindow = &channel;
    settings.referenceWeek = kReferenceWeek;
    settings.writeRinex2 = true;
    settings.writeRinex3 = true;
    settings.runTime = kRunTime;
    settings.periodSeconds = periodSeconds;
    settings.ephemerisOnly = ephemerisOnly;
    if (edit) edit(settings);
    ConversionEngine engine;
    EXPECT_EQ(engine.runConversion(&settings), kResultConverted);
    return engine.summary().filesWritten;
}

std::vector<std::string> convert(const std::vector<uint8_t>& log, const std::string& outputDir,
                                 uint32_t periodSeconds, bool ephemerisOnly = false) {
    return convert(LogInput::fromBytes(log), outputDir, periodSeconds, ephemerisOnly);
}

std::string nameOf(const std::string& path) {
    return fs::path(path).filename().string();
}

bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The files of one kind ("o", "n", "_MO.rnx", "_GN.rnx", ...), in the order written.
std::vector<std::string> ofKind(const std::vector<std::string>& files, const std::string& kind) {
    std::vector<std::string> found;
    for (const std::string& path : files) {
        const std::string name = nameOf(path);
        const bool rinex3 = endsWith(name, ".rnx");
        if (kind.size() == 1 ? !rinex3 && name.back() == kind[0] : endsWith(name, kind))
            found.push_back(path);
    }
    return found;
}

// The record lines of a file: everything after its header, without the empty
// line that ends a navigation file.
std::vector<std::string> recordLines(const std::string& path) {
    bool found = false;
    std::vector<std::string> lines = e2e::fileLines(path, found);
    EXPECT_TRUE(found) << path;
    auto end = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return e2e::headerLabel(line) == "END OF HEADER";
    });
    EXPECT_NE(end, lines.end()) << path;
    std::vector<std::string> records(end == lines.end() ? end : end + 1, lines.end());
    while (!records.empty() && records.back().empty()) records.pop_back();
    return records;
}

std::vector<std::string> concatenatedRecords(const std::vector<std::string>& files) {
    std::vector<std::string> all;
    for (const std::string& path : files) {
        std::vector<std::string> records = recordLines(path);
        all.insert(all.end(), records.begin(), records.end());
    }
    return all;
}

// The same for navigation files, each record (a line whose first two columns are
// not blank and the lines after it) taken only the first time a file holds it:
// a period's file repeats the ephemerides in force at its start.
std::vector<std::string> firstNavRecords(const std::vector<std::string>& files) {
    std::vector<std::string> all;
    std::set<std::string> seen;
    for (const std::string& path : files) {
        std::vector<std::vector<std::string>> records;
        for (const std::string& line : recordLines(path)) {
            if (records.empty() || !e2e::trimmed(e2e::field(line, 0, 2)).empty())
                records.emplace_back();
            records.back().push_back(line);
        }
        for (const std::vector<std::string>& record : records) {
            std::string text;
            for (const std::string& line : record) text += line + "\n";
            if (seen.insert(text).second) all.insert(all.end(), record.begin(), record.end());
        }
    }
    return all;
}

const char* const kKinds[] = {"o", "n", "g", "l", "_MO.rnx", "_GN.rnx", "_RN.rnx", "_EN.rnx"};

struct PeriodCase {
    const char* name;
    double startTow;
    double seconds;
    uint32_t period;
    std::vector<std::string> rinex2Names;  // observation files, in order
    std::vector<std::string> rinex3Names;
    bool ephemerisOnly = false;
};

std::vector<std::string> hourlyNames(bool rinex3) {
    std::vector<std::string> names;
    for (int hour = 0; hour < 24; ++hour) {
        char name[64];
        if (rinex3) {
            std::snprintf(name, sizeof name, "DAYS12USA_R_2022069%02d00_01H_30S_MO.rnx", hour);
        } else {
            std::snprintf(name, sizeof name, "days069%c.22o", 'a' + hour);
        }
        names.push_back(name);
    }
    return names;
}

const PeriodCase kPeriodCases[] = {
    {"HourlyFilesOfADay", kMidnight, 86400, kPeriodHour, hourlyNames(false), hourlyNames(true)},
    {"QuarterHoursOfAnHour",
     kMidnight + 5 * 3600,
     3600,
     kPeriod15Minutes,
     {"days069f00.22o", "days069f15.22o", "days069f30.22o", "days069f45.22o"},
     {"DAYS12USA_R_20220690500_15M_30S_MO.rnx", "DAYS12USA_R_20220690515_15M_30S_MO.rnx",
      "DAYS12USA_R_20220690530_15M_30S_MO.rnx", "DAYS12USA_R_20220690545_15M_30S_MO.rnx"}},
    // Starts and ends inside its periods; the first file is named after its day, not its first
    // epoch.
    // Satellites whose ephemeris came in an earlier hour are still written.
    {"HoursWithEphemerisOnly",
     kMidnight,
     3 * 3600,
     kPeriodHour,
     {"days069a.22o", "days069b.22o", "days069c.22o"},
     {"DAYS12USA_R_20220690000_01H_30S_MO.rnx", "DAYS12USA_R_20220690100_01H_30S_MO.rnx",
      "DAYS12USA_R_20220690200_01H_30S_MO.rnx"},
     true},
    {"DaysAcrossMidnight",
     kMidnight + 86400 - 5400 + 90,
     3 * 3600,
     kPeriodDay,
     {"days0690.22o", "days0700.22o"},
     {"DAYS12USA_R_20220690000_01D_30S_MO.rnx", "DAYS12USA_R_20220700000_01D_30S_MO.rnx"}},
};

void PrintTo(const PeriodCase& c, std::ostream* out) {
    *out << c.name;
}

class PeriodFiles : public ::testing::TestWithParam<PeriodCase> {};

// The period files hold exactly the records of the one file of the whole log,
// in the same order (navigation records counted the first time a period's file
// holds them), and are named after their periods.
TEST_P(PeriodFiles, RecordsConcatenateToTheFileOfTheWholeLog) {
    const PeriodCase& c = GetParam();
    const GeneratedLog log = generateLog(scenario(c.startTow, c.seconds));
    TempDir dir;
    const std::vector<std::string> whole =
        convert(log.bytes, dir.make("whole"), 0, c.ephemerisOnly);
    const std::vector<std::string> periods =
        convert(log.bytes, dir.make("periods"), c.period, c.ephemerisOnly);

    std::vector<std::string> names;
    for (const std::string& path : ofKind(periods, "o")) names.push_back(nameOf(path));
    EXPECT_EQ(names, c.rinex2Names);
    names.clear();
    for (const std::string& path : ofKind(periods, "_MO.rnx")) names.push_back(nameOf(path));
    EXPECT_EQ(names, c.rinex3Names);

    for (const char* kind : kKinds) {
        const std::vector<std::string> wholeFile = ofKind(whole, kind);
        ASSERT_EQ(wholeFile.size(), 1u) << kind;
        const std::vector<std::string> expected = recordLines(wholeFile.front());
        const bool navigation = std::string(kind) != "o" && std::string(kind) != "_MO.rnx";
        const std::vector<std::string> joined = navigation
                                                    ? firstNavRecords(ofKind(periods, kind))
                                                    : concatenatedRecords(ofKind(periods, kind));
        EXPECT_GT(expected.size(), 0u) << kind;
        EXPECT_TRUE(joined == expected)
            << kind << ": " << joined.size() << " record lines in the period files, "
            << expected.size() << " in the file of the whole log";
    }
}

INSTANTIATE_TEST_SUITE_P(Periods, PeriodFiles, ::testing::ValuesIn(kPeriodCases),
                         [](const auto& info) { return std::string(info.param.name); });

// What a header says, read back.
struct HeaderFacts {
    double firstObs = -1, lastObs = -1;
    int satelliteCount = -1;
    std::set<char> typeSystems;
    std::set<int> glonassSlots;
    char fileSystem = ' ';
};

double headerEpoch(const std::string& line) {
    return e2e::gpsSecondsOf(
        std::atoi(e2e::field(line, 0, 6).c_str()), std::atoi(e2e::field(line, 6, 6).c_str()),
        std::atoi(e2e::field(line, 12, 6).c_str()), std::atoi(e2e::field(line, 18, 6).c_str()),
        std::atoi(e2e::field(line, 24, 6).c_str()), std::atof(e2e::field(line, 30, 13).c_str()));
}

HeaderFacts readHeader(const std::string& path) {
    HeaderFacts facts;
    bool found = false;
    for (const std::string& line : e2e::fileLines(path, found)) {
        const std::string label = e2e::headerLabel(line);
        if (label == "RINEX VERSION / TYPE") facts.fileSystem = line[40];
        if (label == "TIME OF FIRST OBS") facts.firstObs = headerEpoch(line);
        if (label == "TIME OF LAST OBS") facts.lastObs = headerEpoch(line);
        if (label == "# OF SATELLITES")
            facts.satelliteCount = std::atoi(e2e::field(line, 0, 6).c_str());
        if (label == "SYS / # / OBS TYPES" && line[0] != ' ') facts.typeSystems.insert(line[0]);
        if (label == "GLONASS SLOT / FRQ #") {
            for (size_t at = 4; at + 3 <= 60; at += 7) {
                if (line[at] == 'R')
                    facts.glonassSlots.insert(std::atoi(e2e::field(line, at + 1, 2).c_str()));
            }
        }
        if (label == "END OF HEADER") break;
    }
    return facts;
}

char systemLetter(const std::map<char, std::set<int>>& satellites) {
    if (satellites.size() > 1) return 'M';
    return satellites.empty() ? ' ' : satellites.begin()->first;
}

// Ephemeris messages per hour of 10 March and system ("02GN"), from `fromHour` on,
// read from the log with the tagged-frame search (not the conversion's reader).
std::map<std::string, int> ephemeridesPerHour(const std::vector<uint8_t>& log, int fromHour) {
    std::map<std::string, int> counts;
    std::unique_ptr<LogInput> input = LogInput::fromBytes(log);
    CVelaEPHEM1B ephemeris;
    for (int result; (result = ephemeris.ReadMessage(*input, -1)) != kEndOfFile;) {
        if (result != 0) continue;
        const char* code = ephemeris.ephemerisType == kEphemerisGps       ? "GN"
                           : ephemeris.ephemerisType == kEphemerisGlonass ? "RN"
                                                                          : "EN";
        if (ephemeris.ephemerisType == kEphemerisGps && ephemeris.satNumber >= 33) continue;
        const int hour = int(ephemeris.GetTimeOfWeekMs() / 1000 - uint32_t(kMidnight)) / 3600;
        if (hour < fromHour) continue;
        char key[8];
        std::snprintf(key, sizeof key, "%02d%s", hour, code);
        ++counts[key];
    }
    return counts;
}

// The hourly RINEX 3.04 navigation files' records, keyed as above, in file order.
std::map<std::string, e2e::NavigationRecords> navRecordsPerHour(
    const std::vector<std::string>& files) {
    std::map<std::string, e2e::NavigationRecords> records;
    for (const char* kind : {"_GN.rnx", "_RN.rnx", "_EN.rnx"}) {
        for (const std::string& path : ofKind(files, kind)) {
            const std::string name = nameOf(path);  // DAYS12USA_R_2022069HH00_01H_GN.rnx
            records[name.substr(19, 2) + std::string(kind).substr(1, 2)] =
                e2e::readNavigationRecords(path, std::string(kind)[1] == 'R' ? 'R' : 'G');
        }
    }
    return records;
}

// The header's first and last epoch and file type against the records.
void checkEpochsAndSystems(const e2e::ObsFileContents& records, const HeaderFacts& header) {
    ASSERT_TRUE(records.problems.empty()) << records.problems.front();
    ASSERT_FALSE(records.epochTimes.empty());
    EXPECT_DOUBLE_EQ(header.firstObs, records.epochTimes.front());
    EXPECT_DOUBLE_EQ(header.lastObs, records.epochTimes.back());
    EXPECT_EQ(header.fileSystem, systemLetter(records.satellites));
}

// Each period file of a day cut hourly: its header gives its own first and
// last epoch, satellites, observation types and GLONASS slots, and its
// navigation files serve its own epochs (see below).
TEST(PeriodFiles, EveryHeaderDescribesItsOwnRecords) {
    const GeneratedLog log = generateLog(scenario(kMidnight, 86400));
    TempDir dir;
    const std::vector<std::string> files = convert(log.bytes, dir.path(), kPeriodHour);
    std::set<int> satelliteCounts;
    std::set<std::set<int>> glonassSets;
    for (const std::string& path : ofKind(files, "_MO.rnx")) {
        SCOPED_TRACE(nameOf(path));
        const e2e::ObsFileContents records = e2e::readRinex3Obs(path);
        const HeaderFacts header = readHeader(path);
        ASSERT_NO_FATAL_FAILURE(checkEpochsAndSystems(records, header));
        // Every epoch lies in the hour the name gives.
        const double hourStart = std::floor(records.epochTimes.front() / 3600) * 3600;
        EXPECT_LT(records.epochTimes.back(), hourStart + 3600);
        int satellites = 0;
        std::set<char> systems;
        for (const auto& [system, numbers] : records.satellites) {
            satellites += int(numbers.size());
            systems.insert(system);
        }
        EXPECT_EQ(header.satelliteCount, satellites);
        EXPECT_EQ(header.typeSystems, systems);
        const auto glonass = records.satellites.find('R');
        EXPECT_EQ(header.glonassSlots,
                  glonass == records.satellites.end() ? std::set<int>() : glonass->second);
        satelliteCounts.insert(satellites);
        glonassSets.insert(header.glonassSlots);
    }
    // The day's hours do see different satellites, so the check above means something.
    EXPECT_GT(satelliteCounts.size(), 3u);
    EXPECT_GT(glonassSets.size(), 3u);

    for (const std::string& path : ofKind(files, "o")) {
        SCOPED_TRACE(nameOf(path));
        checkEpochsAndSystems(e2e::readRinex2Obs(path), readHeader(path));
    }
    // Each hour's navigation files hold every ephemeris received in that hour:
    // the records no earlier hour's file holds, counted straight from the log.
    // The others are the ephemerides in force at the hour's start, at most one
    // per satellite.
    const std::map<std::string, e2e::NavigationRecords> written = navRecordsPerHour(files);
    EXPECT_EQ(written.size(), 3u * 24u);  // every hour has every system's navigation file
    EXPECT_EQ(ofKind(files, "n").size() + ofKind(files, "g").size() + ofKind(files, "l").size(),
              written.size());
    std::map<std::string, int> firstWritten;
    std::set<std::pair<std::string, double>> earlier;
    for (const auto& [hourAndKind, records] : written) {
        std::set<std::string> repeated;
        for (const auto& [key, fields] : records) {
            if (earlier.insert(key).second) {
                ++firstWritten[hourAndKind];
            } else {
                EXPECT_TRUE(repeated.insert(key.first).second)
                    << hourAndKind << ": two ephemerides of " << key.first << " from earlier hours";
            }
        }
    }
    EXPECT_EQ(firstWritten, ephemeridesPerHour(log.bytes, 0));

    // Every epoch of every satellite in an hour's observation file has an
    // ephemeris in that hour's navigation files to compute it by: one whose
    // reference time is within two hours (GLONASS: thirty minutes, its tb
    // being UTC here).
    for (const std::string& path : ofKind(files, "_MO.rnx")) {
        const std::string hour = nameOf(path).substr(19, 2);
        long uncovered = 0, satelliteEpochs = 0;
        for (const auto& [key, values] : e2e::readObservationValues(path, true)) {
            const auto& [time, id] = key;
            const std::string kind = id[0] == 'G' ? "GN" : id[0] == 'R' ? "RN" : "EN";
            const double limit = id[0] == 'R' ? 1800 + 18 : 7200;
            const auto file = written.find(hour + kind);
            bool covered = false;
            if (file != written.end()) {
                for (auto at = file->second.lower_bound({id, time - limit});
                     !covered && at != file->second.end() && at->first.first == id &&
                     at->first.second <= time + limit;
                     ++at)
                    covered = true;
            }
            ++satelliteEpochs;
            if (!covered) ++uncovered;
        }
        EXPECT_EQ(uncovered, 0) << nameOf(path) << ": of " << satelliteEpochs
                                << " satellite epochs";
    }
}

// With a start time inside an hour, that hour's navigation files hold every
// ephemeris received in the hour, also before the start time, and of those
// received earlier only ones the hour has without a start time (in force at its
// start for a satellite it observes); the next hour's files are unchanged.
TEST(PeriodFiles, AStartTimeInsideAnHourKeepsWhatTheHourReceived) {
    const GeneratedLog log = generateLog(scenario(kMidnight, 3 * 3600));
    TempDir dir;
    const std::map<std::string, e2e::NavigationRecords> window =
        navRecordsPerHour(convert(LogInput::fromBytes(log.bytes), dir.make("window"), kPeriodHour,
                                  false, [](ConversionSettings& s) {
                                      s.startTimeGiven = true;
                                      s.startTime = packGpsTime(2200, kMidnight + 5400);  // 01:30
                                  }));
    const std::map<std::string, e2e::NavigationRecords> hours =
        navRecordsPerHour(convert(log.bytes, dir.make("hours"), kPeriodHour));
    ASSERT_EQ(window.size(), 6u);
    int received = 0;
    for (const char* kind : {"GN", "RN", "EN"}) {
        SCOPED_TRACE(kind);
        const e2e::NavigationRecords& first = window.at(std::string("01") + kind);
        const e2e::NavigationRecords& whole = hours.at(std::string("01") + kind);
        const e2e::NavigationRecords& before = hours.at(std::string("00") + kind);
        for (const auto& [key, fields] : whole) {
            if (before.contains(key)) continue;
            ++received;
            EXPECT_TRUE(first.contains(key)) << key.first << " received in the hour is missing";
        }
        for (const auto& [key, fields] : first)
            EXPECT_TRUE(whole.contains(key)) << key.first << " is not the hour's";
        EXPECT_EQ(window.at(std::string("02") + kind), hours.at(std::string("02") + kind));
    }
    EXPECT_GT(received, 0);
}

void writeLogs(const std::vector<std::vector<uint8_t>>& logs, const std::string& dir,
               std::vector<std::string>* paths) {
    for (size_t i = 0; i < logs.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "part%02zu.dat", i);
        std::ofstream(dir + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(logs[i].data()), std::streamsize(logs[i].size()));
        paths->push_back(dir + name);
    }
}

// The files in `dir`, each with its bytes.
std::map<std::string, std::string> contents(const std::string& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(dir))
        files[entry.path().filename().string()] = test::readFileBytes(entry.path());
    return files;
}

// A day cut into hourly logs (as given, in any order; with or without
// overlap) joins back into exactly the daily files of the day's one log.
TEST(JoinedLogs, HourlyLogsJoinIntoTheDailyFilesOfTheirRecording) {
    const GeneratedLog log = generateLog(scenario(kMidnight, 86400));
    TempDir dir;
    convert(log.bytes, dir.make("whole"), kPeriodDay);
    const std::map<std::string, std::string> expected = contents(dir.path() + "whole");
    ASSERT_EQ(expected.size(), 8u);

    for (const double overlap : {0.0, 600.0}) {
        SCOPED_TRACE("overlap " + std::to_string(overlap));
        const std::vector<std::vector<uint8_t>> pieces = cutLog(log, 3600, overlap);
        ASSERT_EQ(pieces.size(), 24u);
        const std::string logs = dir.make(overlap > 0 ? "overlapping" : "logs");
        std::vector<std::string> paths;
        writeLogs(pieces, logs, &paths);
        std::reverse(paths.begin(), paths.end());  // the order given does not matter
        const JoinPlan plan = planJoinedLogs(paths, kReferenceWeek);
        ASSERT_EQ(plan.recordings.size(), 1u);
        EXPECT_TRUE(plan.alone.empty());
        EXPECT_EQ(nameOf(plan.recordings[0].paths.front()), "part00.dat");
        EXPECT_EQ(nameOf(plan.recordings[0].paths.back()), "part23.dat");

        const std::string out = dir.make(overlap > 0 ? "joinedOverlapping" : "joined");
        std::string error;
        std::unique_ptr<LogInput> input = LogInput::openJoined(plan.recordings[0].paths, &error);
        ASSERT_TRUE(input) << error;
        convert(std::move(input), out, kPeriodDay);
        const std::map<std::string, std::string> joined = contents(out);
        ASSERT_EQ(joined.size(), expected.size());
        for (const auto& [name, bytes] : expected) {
            const auto found = joined.find(name);
            ASSERT_NE(found, joined.end()) << name;
            EXPECT_TRUE(found->second == bytes) << name << " differs";
        }
    }
}

// A log that ends inside a frame (the receiver lost power) costs the joined
// recording only that frame's epoch: the next log is read from its start.
TEST(JoinedLogs, ALogCutShortCostsOnlyItsLastEpoch) {
    const GeneratedLog log = generateLog(scenario(kMidnight, 7200));
    std::vector<std::vector<uint8_t>> pieces = cutLog(log, 1800);
    ASSERT_EQ(pieces.size(), 4u);
    // The first log ends in the middle of the messages of its last epoch.
    const size_t last = 1800 / 30 - 1;
    const size_t middle = (log.epochMarks[last].offset + log.epochMarks[last + 1].offset) / 2;
    pieces[0].resize(middle);
    TempDir dir;
    std::vector<std::string> paths;
    writeLogs(pieces, dir.make("logs"), &paths);
    std::unique_ptr<LogInput> input = LogInput::openJoined(paths);
    ASSERT_TRUE(input);
    const std::vector<std::string> files = convert(std::move(input), dir.make("out"), kPeriodDay);
    const std::vector<std::string> observations = ofKind(files, "_MO.rnx");
    ASSERT_EQ(observations.size(), 1u);
    const std::vector<double> written = e2e::readRinex3Obs(observations[0]).epochTimes;
    std::vector<double> expected;
    for (size_t e = 0; e < log.epochMarks.size(); ++e) {
        if (e != last) expected.push_back(double(log.epochMarks[e].gpsMilliseconds) / 1000.0);
    }
    EXPECT_EQ(written, expected);
}

// Another receiver starts a new recording, with a note; a log without an
// epoch cannot be placed and is left to be converted on its own.
TEST(JoinedLogs, AnotherReceiverStartsANewRecording) {
    Scenario first = scenario(kMidnight, 1800);
    Scenario second = scenario(kMidnight + 1800, 1800);
    second.productInfo = "OFSIM-GNSS,SN0099,OBSFORGE";
    Scenario third = scenario(kMidnight + 3600, 1800);
    third.productInfo = second.productInfo;
    Scenario empty = scenario(kMidnight, 60);
    empty.faults.noMeasurements = true;
    TempDir dir;
    std::vector<std::string> paths;
    writeLogs({generateLog(third).bytes, generateLog(first).bytes, generateLog(empty).bytes,
               generateLog(second).bytes},
              dir.path(), &paths);
    const JoinPlan plan = planJoinedLogs(paths, kReferenceWeek);
    ASSERT_EQ(plan.recordings.size(), 2u);
    EXPECT_EQ(plan.recordings[0].paths, std::vector<std::string>{paths[1]});
    EXPECT_TRUE(plan.recordings[0].notes.empty());
    EXPECT_EQ(plan.recordings[1].paths, (std::vector<std::string>{paths[3], paths[0]}));
    ASSERT_EQ(plan.recordings[1].notes.size(), 2u);
    EXPECT_EQ(plan.recordings[1].notes[1],
              "The receiver changes from OFSIM-GNSS SN0042 2.7.1 to OFSIM-GNSS SN0099 2.7.1 with "
              "part03.dat: its "
              "logs are joined into a file set of their own.");
    EXPECT_EQ(plan.alone, std::vector<std::string>{paths[2]});
}

}  // namespace
}  // namespace obsforge
