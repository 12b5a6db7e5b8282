// End-to-end conversions of generated logs: every file the engine writes is
// read back with the reader of this folder and compared with what the
// generator put into the log.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <set>

#include "engine/conversion_engine.h"
#include "tests/e2e/rinex_reader.h"
#include "tools/log_generator.h"

namespace obsforge {
namespace {

namespace fs = std::filesystem;
using e2e::NavFileContents;
using e2e::ObsFileContents;

// Every log starts on 10 March 2022 (week 2200, Thursday 00:00), day 069.
constexpr const char* kShortStem = "TEST0690.22";
constexpr int kReferenceWeek = 2300;

using test::TempDir;

struct Conversion {
    int code = 0;
    ConversionSummary summary;
    std::vector<std::string> labels, boxes;
    std::set<std::string> files;  // names in the output directory
    std::string dir;
};

using SettingsEdit = std::function<void(ConversionSettings&)>;

ConversionSettings baseSettings(std::vector<uint8_t> log, const std::string& outputDir,
                                ProgressChannel* channel) {
    ConversionSettings settings;
    settings.inputFile = LogInput::fromBytes(std::move(log));
    settings.inputFileName = "TEST.dat";
    settings.inputDirectory = "/nonexistent/";
    settings.outputDirectory = outputDir;
    settings.progressWindow = channel;
    settings.referenceWeek = kReferenceWeek;
    settings.writeRinex2 = true;
    settings.writeRinex3 = true;
    return settings;
}

Conversion convert(std::vector<uint8_t> log, const std::string& outputDir,
                   const SettingsEdit& edit = {}) {
    RecordingProgressChannel channel;
    ConversionSettings settings = baseSettings(std::move(log), outputDir, &channel);
    if (edit) edit(settings);
    ConversionEngine engine;
    Conversion result;
    result.code = engine.runConversion(&settings);
    result.summary = engine.summary();
    for (const ProgressEvent& event : channel.events(kProgressLabelMessage))
        result.labels.push_back(event.text);
    result.boxes = channel.messageBoxes();
    result.dir = outputDir;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(outputDir, error))
        result.files.insert(entry.path().filename().string());
    return result;
}

// The one file of the directory whose name ends with `suffix`; empty if none or several.
std::string fileEndingWith(const Conversion& conversion, const std::string& suffix) {
    std::string found;
    for (const std::string& name : conversion.files)
        if (name.size() >= suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
            if (!found.empty()) return {};
            found = name;
        }
    return found.empty() ? found : conversion.dir + found;
}

// Removes the EPHEM1B frames of one constellation (type byte 0 GPS, 1 Galileo,
// 3 GLONASS, right after the seven header bytes of the payload).
std::vector<uint8_t> withoutEphemerides(const std::vector<uint8_t>& log, uint8_t type) {
    static const std::string kTag = "[EPHEM1B]";
    std::vector<uint8_t> out;
    out.reserve(log.size());
    size_t i = 0;
    while (i < log.size()) {
        auto next = std::search(log.begin() + long(i), log.end(), kTag.begin(), kTag.end());
        size_t at = size_t(next - log.begin());
        out.insert(out.end(), log.begin() + long(i), next);
        if (at >= log.size()) break;
        size_t length = at + 11 <= log.size() ? size_t(log[at + 9] | (log[at + 10] << 8)) : 0;
        size_t frameSize = length + 16;
        if (at + frameSize <= log.size() && log[at + 18] == type) {
            i = at + frameSize;
        } else {
            out.insert(out.end(), log.begin() + long(at), log.begin() + long(at + kTag.size()));
            i = at + kTag.size();
        }
    }
    return out;
}

// RINEX 3.04 codes of a generator signal type, in header order (code, phase,
// Doppler, strength), and the position of its group in the header.
struct SignalCodes {
    char system;
    int group;
    const char* band;  // e.g. "1C"
};
const SignalCodes* codesOf(int measType) {
    static const std::map<int, SignalCodes> kTable = {
        {kSigGpsL1CA, {'G', 0, "1C"}}, {kSigGpsL1P, {'G', 1, "1W"}},
        {kSigGpsL2C, {'G', 6, "2X"}},  {kSigGpsL2P, {'G', 5, "2W"}},
        {kSigGpsL5, {'G', 8, "5X"}},   {kSigGloG1CA, {'R', 0, "1C"}},
        {kSigGloG1P, {'R', 1, "1P"}},  {kSigGloG2CA, {'R', 2, "2C"}},
        {kSigGloG2P, {'R', 3, "2P"}},  {kSigGalE1B, {'E', 0, "1C"}},
        {kSigGalE1BC, {'E', 1, "1X"}}, {kSigGalE5a, {'E', 2, "5X"}},
        {kSigGalE5b, {'E', 4, "7X"}},  {kSigGalE5AltBoc, {'E', 6, "8X"}},
    };
    auto it = kTable.find(measType);
    return it == kTable.end() ? nullptr : &it->second;
}

std::vector<std::string> expectedTypes(const ConstellationSummary& system, bool galileoE1B) {
    std::vector<std::pair<int, std::string>> groups;
    for (int type : system.signals) {
        const SignalCodes* codes = codesOf(type);
        if (!codes || (type == kSigGalE1B && !galileoE1B)) continue;
        groups.push_back({codes->group, codes->band});
    }
    std::sort(groups.begin(), groups.end());
    std::vector<std::string> types;
    for (const auto& [group, band] : groups)
        for (const char* quantity : {"C", "L", "D", "S"}) types.push_back(quantity + band);
    return types;
}

long filledOfKind(const ObsFileContents& file, char system, char kind) {
    long count = 0;
    auto it = file.filledFields.find(system);
    if (it == file.filledFields.end()) return 0;
    for (const auto& [type, filled] : it->second)
        if (type[0] == kind) count += filled;
    return count;
}

std::vector<double> intactEpochTimes(const LogSummary& log) {
    std::set<long> damaged;
    for (double tow : log.damagedEpochTows) damaged.insert(std::lround(tow * 1000));
    std::vector<double> times;
    for (int k = 0; k < log.epochs; ++k) {
        double tow = log.startTow + k * log.interval;
        if (!damaged.count(std::lround(tow * 1000)))
            times.push_back(e2e::gpsSecondsOf(log.startWeek, tow));
    }
    return times;
}

struct SystemView {
    char letter;
    const char* navSuffix2;
    const char* navSuffix3;
    const ConstellationSummary& (*of)(const LogSummary&);
};
const SystemView kSystems[] = {
    {'G', "N", "_GN.rnx", [](const LogSummary& s) -> const ConstellationSummary& { return s.gps; }},
    {'R', "G", "_RN.rnx",
     [](const LogSummary& s) -> const ConstellationSummary& { return s.glonass; }},
    {'E', "L", "_EN.rnx",
     [](const LogSummary& s) -> const ConstellationSummary& { return s.galileo; }},
};

struct Case {
    const char* name;
    std::function<void(Scenario&)> scenario = nullptr;
    SettingsEdit settings = nullptr;
    std::function<std::vector<uint8_t>(const std::vector<uint8_t>&)> damage = nullptr;
    // Seconds after the log's start of the window, and the user interval.
    double windowStart = -1, windowEnd = -1;
    int interval = 0;
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

Scenario shortScenario() {
    Scenario scenario;
    scenario.durationSeconds = 120;
    scenario.seed = 7;
    return scenario;
}

void checkConversion(const Case& c, const Scenario& scenario, const GeneratedLog& log,
                     const Conversion& result, const ConversionSettings& used) {
    const LogSummary& truth = log.summary;
    ASSERT_EQ(result.code, kResultConverted)
        << "labels: " << ::testing::PrintToString(result.labels)
        << " boxes: " << ::testing::PrintToString(result.boxes);
    EXPECT_TRUE(result.labels.empty()) << ::testing::PrintToString(result.labels);
    EXPECT_TRUE(result.boxes.empty()) << ::testing::PrintToString(result.boxes);

    // Which files: observation files in each chosen version, one navigation
    // file per version for every constellation with an ephemeris.
    std::set<std::string> expectedShort;
    size_t expectedLong = 0;
    if (used.writeRinex2) expectedShort.insert(std::string(kShortStem) + "O");
    if (used.writeRinex3) ++expectedLong;
    for (const SystemView& system : kSystems) {
        if (system.of(truth).ephemerides == 0) continue;
        if (used.writeRinex2) expectedShort.insert(std::string(kShortStem) + system.navSuffix2);
        if (used.writeRinex3) ++expectedLong;
    }
    std::set<std::string> actualShort;
    size_t actualLong = 0;
    for (const std::string& name : result.files) {
        if (name.ends_with(".rnx"))
            ++actualLong;
        else
            actualShort.insert(name);
    }
    EXPECT_EQ(actualShort, expectedShort);
    EXPECT_EQ(actualLong, expectedLong) << ::testing::PrintToString(result.files);

    // Which epochs: the intact ones inside the window, on the interval's grid.
    std::vector<double> expectedTimes;
    const double start = e2e::gpsSecondsOf(truth.startWeek, truth.startTow);
    for (double t : intactEpochTimes(truth)) {
        if (c.windowStart >= 0 && t < start + c.windowStart) continue;
        if (c.windowEnd >= 0 && t > start + c.windowEnd) continue;
        if (c.interval > 0 && std::fmod(t, c.interval) != 0) continue;
        expectedTimes.push_back(t);
    }
    const bool everyEpoch = c.windowStart < 0 && c.windowEnd < 0 && c.interval == 0;
    EXPECT_EQ(result.summary.epochs, long(expectedTimes.size()));

    const bool dopplerWritten = used.outputDoppler && scenario.includeDoppler;

    std::vector<ObsFileContents> obsFiles;
    if (used.writeRinex2) {
        ObsFileContents r2 = e2e::readRinex2Obs(result.dir + kShortStem + "O");
        EXPECT_EQ(r2.version, 2.11);
        EXPECT_EQ(r2.types[' '],
                  (std::vector<std::string>{"C1", "C2", "L1", "L2", "P2", "P1", "D1", "D2"}));
        if (!dopplerWritten) {
            EXPECT_EQ(r2.filledFields2["D1"] + r2.filledFields2["D2"], 0);
        }
        obsFiles.push_back(r2);
    }
    if (used.writeRinex3) {
        ObsFileContents r3 = e2e::readRinex3Obs(fileEndingWith(result, "O.rnx"));
        EXPECT_EQ(r3.version, 3.04);
        for (const SystemView& system : kSystems) {
            const ConstellationSummary& sys = system.of(truth);
            if (sys.satellites.empty()) {
                EXPECT_EQ(r3.types.count(system.letter), 0u) << system.letter;
                continue;
            }
            SCOPED_TRACE(std::string("RINEX 3.04 system ") + system.letter);
            EXPECT_EQ(r3.types[system.letter], expectedTypes(sys, used.outputGalileoE1B));
            const bool e1bHidden = !used.outputGalileoE1B &&
                                   std::count(sys.signals.begin(), sys.signals.end(), kSigGalE1B);
            if (everyEpoch && !used.ephemerisOnly && !e1bHidden) {
                // Every signal record of an intact frame gives one code field.
                EXPECT_EQ(filledOfKind(r3, system.letter, 'C'), sys.intactObservations);
            }
            // With ephemeris-only output a constellation without ephemerides
            // keeps its header types but has no satellite lines.
            if (used.ephemerisOnly && sys.satellitesWithEphemeris.empty()) continue;
            long doppler = filledOfKind(r3, system.letter, 'D');
            if (dopplerWritten) {
                EXPECT_GT(doppler, 0);
            } else {
                EXPECT_EQ(doppler, 0);
            }
            if (used.outputSnr) {
                EXPECT_GT(filledOfKind(r3, system.letter, 'S'), 0);
            } else {
                EXPECT_EQ(filledOfKind(r3, system.letter, 'S'), 0);
            }
        }
        obsFiles.push_back(r3);
    }
    for (const ObsFileContents& file : obsFiles) {
        SCOPED_TRACE("RINEX " + std::to_string(file.version));
        ASSERT_TRUE(file.found);
        EXPECT_TRUE(file.problems.empty()) << ::testing::PrintToString(file.problems);
        EXPECT_EQ(file.epochTimes, expectedTimes);
        for (const SystemView& system : kSystems) {
            const ConstellationSummary& sys = system.of(truth);
            std::set<int> expected(sys.satellites.begin(), sys.satellites.end());
            if (used.ephemerisOnly) {
                std::set<int> withEphemeris(sys.satellitesWithEphemeris.begin(),
                                            sys.satellitesWithEphemeris.end());
                std::erase_if(expected, [&](int sat) { return !withEphemeris.count(sat); });
            }
            std::set<int> actual = file.satellites.count(system.letter)
                                       ? file.satellites.at(system.letter)
                                       : std::set<int>{};
            if (everyEpoch) {
                EXPECT_EQ(actual, expected) << system.letter;
            } else {
                EXPECT_TRUE(
                    std::includes(expected.begin(), expected.end(), actual.begin(), actual.end()))
                    << system.letter;
                EXPECT_EQ(actual.empty(), expected.empty()) << system.letter;
            }
        }
    }

    // Navigation files: one record per EPHEM1B frame, in both versions (at
    // most that many when frames were damaged).
    const bool damagedFrames = truth.badChecksumFrames + truth.badLengthFrames > 0;
    for (const SystemView& system : kSystems) {
        const ConstellationSummary& sys = system.of(truth);
        if (sys.ephemerides == 0) continue;
        auto expectRecords = [&](const NavFileContents& nav) {
            if (damagedFrames) {
                EXPECT_LE(nav.records, sys.ephemerides);
                EXPECT_GT(nav.records, 0);
                EXPECT_LE(nav.satellites.size(), sys.satellitesWithEphemeris.size());
            } else {
                EXPECT_EQ(nav.records, sys.ephemerides);
                EXPECT_EQ(nav.satellites.size(), sys.satellitesWithEphemeris.size());
            }
        };
        SCOPED_TRACE(std::string("navigation ") + system.letter);
        if (used.writeRinex2) {
            NavFileContents nav = e2e::readNav(result.dir + kShortStem + system.navSuffix2, false);
            EXPECT_EQ(nav.version, 2.11);
            expectRecords(nav);
        }
        if (used.writeRinex3) {
            NavFileContents nav = e2e::readNav(fileEndingWith(result, system.navSuffix3), true);
            EXPECT_EQ(nav.version, 3.04);
            expectRecords(nav);
        }
    }
}

class ConversionEndToEnd : public ::testing::TestWithParam<Case> {};

TEST_P(ConversionEndToEnd, WritesWhatTheLogHolds) {
    const Case& c = GetParam();
    Scenario scenario = shortScenario();
    if (c.scenario) c.scenario(scenario);
    GeneratedLog log = generateLog(scenario);
    std::vector<uint8_t> bytes = c.damage ? c.damage(log.bytes) : log.bytes;
    if (c.damage) {
        // The frames removed are ephemerides: the summary's counts drop with them.
        log.summary.glonass.ephemerides = 0;
        log.summary.glonass.satellitesWithEphemeris.clear();
    }

    TempDir dir;
    ConversionSettings used;
    SettingsEdit edit = [&](ConversionSettings& settings) {
        if (c.settings) c.settings(settings);
        const double start = log.summary.startTow;
        if (c.windowStart >= 0) {
            settings.startTimeGiven = true;
            settings.startTime = packGpsTime(log.summary.startWeek, start + c.windowStart);
        }
        if (c.windowEnd >= 0) {
            settings.endTimeGiven = true;
            settings.endTime = packGpsTime(log.summary.startWeek, start + c.windowEnd);
        }
        if (c.interval > 0) {
            settings.intervalGiven = true;
            settings.intervalSeconds = uint32_t(c.interval);
        }
        used.writeRinex2 = settings.writeRinex2;
        used.writeRinex3 = settings.writeRinex3;
        used.outputDoppler = settings.outputDoppler;
        used.outputSnr = settings.outputSnr;
        used.outputGalileoE1B = settings.outputGalileoE1B;
        used.ephemerisOnly = settings.ephemerisOnly;
    };
    Conversion result = convert(bytes, dir.path(), edit);
    checkConversion(c, scenario, log, result, used);
}

const Case kCases[] = {
    {"format 0 GPS only",
     [](Scenario& s) {
         s.measurementFormat = 0;
         s.glonass = s.galileo = false;
     }},
    {"format 1 all systems", [](Scenario& s) { s.measurementFormat = 1; }},
    {"format 2 all systems", [](Scenario& s) { s.measurementFormat = 2; }},
    {"format 3 all systems", [](Scenario& s) { s.measurementFormat = 3; }},
    {"GPS alone with every GPS signal",
     [](Scenario& s) {
         s.glonass = s.galileo = false;
         s.gpsSignals = {kSigGpsL1CA, kSigGpsL1P, kSigGpsL2C, kSigGpsL2P, kSigGpsL5};
     }},
    {"GLONASS alone with every GLONASS signal",
     [](Scenario& s) {
         s.gps = s.galileo = false;
         s.glonassSignals = {kSigGloG1CA, kSigGloG1P, kSigGloG2CA, kSigGloG2P};
     }},
    {"Galileo alone with every Galileo signal",
     [](Scenario& s) {
         s.gps = s.glonass = false;
         s.galileoSignals = {kSigGalE1B, kSigGalE1BC, kSigGalE5a, kSigGalE5b, kSigGalE5AltBoc};
     },
     [](ConversionSettings& settings) { settings.outputGalileoE1B = true; }},
    {"Galileo E1B left out by default",
     [](Scenario& s) {
         s.gps = s.glonass = false;
         s.galileoSignals = {kSigGalE1B, kSigGalE1BC, kSigGalE5a};
     }},
    {"no Doppler in the log", [](Scenario& s) { s.includeDoppler = false; }},
    {"Doppler output off", nullptr,
     [](ConversionSettings& settings) { settings.outputDoppler = false; }},
    {"signal strength off", nullptr,
     [](ConversionSettings& settings) { settings.outputSnr = false; }},
    {"RINEX 2.11 only", nullptr,
     [](ConversionSettings& settings) { settings.writeRinex3 = false; }},
    {"RINEX 3.04 only", nullptr,
     [](ConversionSettings& settings) { settings.writeRinex2 = false; }},
    {"time window", nullptr, nullptr, nullptr, 20, 80},
    {"interval 30 s", nullptr, nullptr, nullptr, -1, -1, 30},
    {"time window and interval 10 s", nullptr, nullptr, nullptr, 15, 95, 10},
    {"log cut inside the last frame", [](Scenario& s) { s.faults.cutLastFrame = true; }},
    {"garbage between frames",
     [](Scenario& s) {
         s.faults.garbageFraction = 0.2;
         s.faults.garbageMaxBytes = 200;
     }},
    {"bad checksums", [](Scenario& s) { s.faults.badChecksumFraction = 0.05; }},
    {"no GLONASS ephemerides", nullptr, nullptr,
     [](const std::vector<uint8_t>& log) { return withoutEphemerides(log, 3); }},
    {"no GLONASS ephemerides, ephemeris-only", nullptr,
     [](ConversionSettings& settings) { settings.ephemerisOnly = true; },
     [](const std::vector<uint8_t>& log) { return withoutEphemerides(log, 3); }},
};

std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    std::string name;
    for (const char* p = info.param.name; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, ConversionEndToEnd, ::testing::ValuesIn(kCases), caseName);

// An output directory that cannot be written: the first file that does not
// open stops the job with its box.
TEST(ConversionEndToEndFailures, UnwritableOutputDirectory) {
    Scenario scenario = shortScenario();
    scenario.durationSeconds = 30;
    const std::vector<uint8_t> log = generateLog(scenario).bytes;
    TempDir dir;
    const std::string missing = dir.path() + "missing/";

    Conversion both = convert(log, missing);
    EXPECT_EQ(both.code, kResultRinex2ObsOpenFailed);
    const std::string box =
        "Unable to Open File " + missing + kShortStem +
        "O for Write\r\nThis probably means the file is open in another editor\r\n"
        "You can close that editor or choose another file and try again";
    EXPECT_EQ(both.boxes, std::vector<std::string>{box});
    EXPECT_EQ(both.summary.failureText, box);
    EXPECT_TRUE(both.files.empty());

    // A RINEX 3.04 file that cannot be created fails the file the same way.
    Conversion rinex3 = convert(log, missing, [](ConversionSettings& s) { s.writeRinex2 = false; });
    EXPECT_EQ(rinex3.code, kResultRinex3ObsOpenFailed);
    ASSERT_EQ(rinex3.boxes.size(), 1u);
    EXPECT_TRUE(rinex3.boxes[0].starts_with("Unable to open Rinex 3 Observation file:" + missing +
                                            "TEST12USA_R_"));
    EXPECT_TRUE(rinex3.boxes[0].ends_with("_MO.rnx\n")) << rinex3.boxes[0];
    EXPECT_TRUE(rinex3.files.empty());
}

// Logs the job refuses: result code and the exact text, and no output file.
TEST(ConversionEndToEndFailures, RefusedLogsWriteNothing) {
    struct Refusal {
        const char* name;
        std::function<void(Scenario&)> scenario;
        int code;
        std::vector<std::string> labels;
        std::vector<std::string> boxes;
    } cases[] = {
        {"no measurements",
         [](Scenario& s) { s.faults.noMeasurements = true; },
         kResultNoObservations,
         {"No observations Found in (TEST.dat) - No valid files can be generated."},
         {}},
        {"no leap seconds",
         [](Scenario& s) { s.faults.noLeapSeconds = true; },
         kResultNoUniqueLeapSecond,
         {"Unique Leap Second Not Found - No valid files can be generated."},
         {"No Leap Second Found - Please enter a value for Leap Second and Try Again."}},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        Scenario scenario = shortScenario();
        scenario.durationSeconds = 30;
        c.scenario(scenario);
        TempDir dir;
        Conversion result = convert(generateLog(scenario).bytes, dir.path());
        EXPECT_EQ(result.code, c.code);
        EXPECT_EQ(result.labels, c.labels);
        EXPECT_EQ(result.boxes, c.boxes);
        EXPECT_TRUE(result.files.empty()) << ::testing::PrintToString(result.files);
    }
}

// A damaged log loses nothing that was readable: every epoch whose measurement
// frame is intact is written, in both versions, with all its signals. Frames
// behind a stray "[" count as damaged but stay readable, so the output may hold
// those epochs as well; with the other kinds of damage it holds exactly the
// intact ones.
TEST(ConversionEndToEndDamage, EveryIntactEpochIsWritten) {
    for (bool strayBrackets : {false, true}) {
        SCOPED_TRACE(strayBrackets ? "with stray brackets" : "checksums, lengths and garbage");
        Scenario scenario;
        scenario.seed = 11;
        scenario.durationSeconds = 600;
        scenario.faults.badChecksumFraction = 0.03;
        scenario.faults.garbageFraction = 0.05;
        scenario.faults.badLengthFraction = 0.02;
        scenario.faults.strayBracketFraction = strayBrackets ? 0.03 : 0.0;
        GeneratedLog log = generateLog(scenario);
        ASSERT_GT(log.summary.damagedEpochs.size(), 10u);
        ASSERT_GT(log.summary.intactEpochs, 500);

        TempDir dir;
        Conversion result = convert(log.bytes, dir.path());
        ASSERT_EQ(result.code, kResultConverted);
        const std::vector<double> intact = intactEpochTimes(log.summary);
        ASSERT_EQ(intact.size(), size_t(log.summary.intactEpochs));
        LogSummary undamaged = log.summary;
        undamaged.damagedEpochTows.clear();
        const std::vector<double> all = intactEpochTimes(undamaged);

        ObsFileContents r2 = e2e::readRinex2Obs(dir.path() + kShortStem + "O");
        ObsFileContents r3 = e2e::readRinex3Obs(fileEndingWith(result, "O.rnx"));
        for (const ObsFileContents* file : {&r2, &r3}) {
            SCOPED_TRACE("RINEX " + std::to_string(file->version));
            EXPECT_TRUE(file->problems.empty()) << ::testing::PrintToString(file->problems);
            ASSERT_TRUE(std::is_sorted(file->epochTimes.begin(), file->epochTimes.end()));
            std::vector<double> missing, invented;
            std::set_difference(intact.begin(), intact.end(), file->epochTimes.begin(),
                                file->epochTimes.end(), std::back_inserter(missing));
            std::set_difference(file->epochTimes.begin(), file->epochTimes.end(), all.begin(),
                                all.end(), std::back_inserter(invented));
            EXPECT_EQ(missing.size(), 0u)
                << "first intact epoch missing at tow "
                << (missing.empty() ? 0 : std::fmod(missing[0], 604800.0));
            EXPECT_EQ(invented.size(), 0u);
            if (!strayBrackets) {
                EXPECT_EQ(file->epochTimes.size(), intact.size());
            }
        }
        if (!strayBrackets) {
            EXPECT_EQ(filledOfKind(r3, 'G', 'C'), log.summary.gps.intactObservations);
            EXPECT_EQ(filledOfKind(r3, 'R', 'C'), log.summary.glonass.intactObservations);
            EXPECT_EQ(filledOfKind(r3, 'E', 'C'), log.summary.galileo.intactObservations);
        } else {
            EXPECT_GE(filledOfKind(r3, 'G', 'C'), log.summary.gps.intactObservations);
        }
    }
}

}  // namespace
}  // namespace obsforge
