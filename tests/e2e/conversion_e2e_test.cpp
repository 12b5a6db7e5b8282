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
#include <tuple>

#include "engine/conversion_engine.h"
#include "engine/conversion_observer.h"
#include "obsforge/version.h"
#include "qc/quality_check.h"
#include "receiver/gps_time.h"
#include "rinex/compact_rinex.h"
#include "tests/e2e/rinex_reader.h"
#include "tests/support/compact_rinex_decoder.h"
#include "tests/support/rinex_format_check.h"
#include "tests/support/test_files.h"
#include "tools/log_generator.h"

namespace obsforge {
namespace {

namespace fs = std::filesystem;
using e2e::NavFileContents;
using e2e::ObsFileContents;

// Logs start on 10 March 2022 (week 2200, Thursday 00:00), day 069, unless a case
// moves them.
constexpr const char* kShortStem = "test0690.22";
// The same reference week goes to the engine, the quality check and gpsToCalendar, so all three
// place the log's weeks alike.
constexpr int kReferenceWeek = 2300;
// The run date also stamps the Compact RINEX header that checkArchiveForms rebuilds, so the
// expected and the written archives can match.
constexpr int64_t kRunTime = 1646870400;  // fixed run dates: repeated runs compare byte for byte

// "test" + day of year + "0." + two-digit year: the short names of a log's files.
std::string shortStem(const LogSummary& log) {
    CalendarTime start;
    gpsToCalendar(log.startWeek, log.startTow, &start, kReferenceWeek);
    char text[32];
    // With the default scenario the log starts on day 69 of 2022. The text is then 'test' + '069'
    // + '0.' + '22', which equals kShortStem.
    std::snprintf(text, sizeof text, "test%03d0.%02d", start.dayOfYear, start.year % 100);
    return text;
}

using test::TempDir;

// One engine run as the checks see it: the result code, the summary, the labels and message boxes
// it sent, and the names found in the output directory. dir is that directory; it ends with a
// slash so names can be appended to it.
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
    // The log is handed over from memory through LogInput::fromBytes, and TEST.dat is the name the
    // refusal messages quote.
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
    // Progress goes to a recording channel so labels and boxes can be compared after the run.
    RecordingProgressChannel channel;
    ConversionSettings settings = baseSettings(std::move(log), outputDir, &channel);
    // The edit runs after the base settings, so a case can switch off either version or override
    // any other field.
    if (edit) edit(settings);
    ConversionEngine engine;
    Conversion result;
    result.code = engine.runConversion(&settings);
    result.summary = engine.summary();
    // Only events of the label-message kind count as labels; boxes come from the channel's own
    // list.
    for (const ProgressEvent& event : channel.events(kProgressLabelMessage))
        result.labels.push_back(event.text);
    result.boxes = channel.messageBoxes();
    result.dir = outputDir;
    // The error_code overload of directory_iterator does not throw, so an output directory that
    // was never created yields an empty file set.
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(outputDir, error))
        result.files.insert(entry.path().filename().string());
    return result;
}

// The one file of the directory whose name ends with `suffix`; empty if none or several.
std::string fileEndingWith(const Conversion& conversion, const std::string& suffix) {
    // A second match returns the empty string at once, so an ambiguous suffix reads as no file. A
    // single match comes back as the directory plus the name: for example, 'O.rnx' picks the one
    // observation file among the .rnx outputs.
    std::string found;
    for (const std::string& name : conversion.files)
        if (name.size() >= suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
            if (!found.empty()) return {};
            found = name;
        }
    return found.empty() ? found : conversion.dir + found;
}

// Every file of a conversion passes the strict format check.
void expectConformingFiles(const Conversion& result) {
    // Each file is read whole and checked on its own; a failure lists every problem found, under
    // the file's name.
    for (const std::string& name : result.files) {
        const std::vector<std::string> problems =
            test::RinexFormatCheck::check(test::readFileBytes(result.dir + name));
        EXPECT_TRUE(problems.empty()) << name << ": " << ::testing::PrintToString(problems);
    }
}

// Removes the EPHEM1B frames of one constellation (type byte 0 GPS, 1 Galileo,
// 3 GLONASS, right after the seven header bytes of the payload).
std::vector<uint8_t> withoutEphemerides(const std::vector<uint8_t>& log, uint8_t type) {
    static const std::string kTag = "[EPHEM1B]";
    std::vector<uint8_t> out;
    out.reserve(log.size());
    size_t i = 0;
    // The log is scanned tag by tag, and the bytes before each tag are copied. A frame of the
    // chosen type is skipped whole. For anything else only the tag is copied and the scan resumes
    // just past it, so the rest of that frame is copied as ordinary bytes.
    while (i < log.size()) {
        auto next = std::search(log.begin() + long(i), log.end(), kTag.begin(), kTag.end());
        size_t at = size_t(next - log.begin());
        out.insert(out.end(), log.begin() + long(i), next);
        if (at >= log.size()) break;
        // The 16-bit little-endian length sits right after the nine tag bytes, at offsets 9 and
        // 10. A tag too close to the end reads as length 0.
        size_t length = at + 11 <= log.size() ? size_t(log[at + 9] | (log[at + 10] << 8)) : 0;
        size_t frameSize = length + 16;
        // The type byte sits at offset 18: nine tag bytes, two length bytes, then the seven header
        // bytes of the payload. A frame that would run past the end is kept.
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
// A signal type missing from the table gives nullptr, and expectedTypes then leaves that type out.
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

// Pairs of group and band are sorted by group, then each band expands to code, phase, Doppler and
// strength. For example, GPS L1CA and L2C give group 0 '1C' and group 6 '2X', so the list is C1C
// L1C D1C S1C C2X L2X D2X S2X. E1B is listed only when its output is on.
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

// Sums the filled counts of every type of one system whose code starts with kind, so 'C' counts
// the code fields over all bands. A system absent from the file gives 0.
long filledOfKind(const ObsFileContents& file, char system, char kind) {
    long count = 0;
    auto it = file.filledFields.find(system);
    if (it == file.filledFields.end()) return 0;
    for (const auto& [type, filled] : it->second)
        if (type[0] == kind) count += filled;
    return count;
}

// Times are matched as whole milliseconds rather than compared as doubles. Epoch k lies at
// startTow + k * interval: for example, 345600 + 3 * 1 gives the key 345603000. The epoch is kept
// only when no damaged tow rounds to the same key, and the result is in ascending GPS seconds.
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

// Describes one constellation for the loops below: its RINEX letter, the RINEX 2.11 navigation
// suffix letter, the end of the RINEX 3.04 navigation name, and accessors into the generator's
// truth and the conversion's written counts.
struct SystemView {
    char letter;
    const char* navSuffix2;
    const char* navSuffix3;
    const ConstellationSummary& (*of)(const LogSummary&);
    const ConversionSummary::System& (*written)(const ConversionSummary&);
};
// Lambdas without captures convert to the plain function pointers that SystemView holds.
const SystemView kSystems[] = {
    {'G', "n", "_GN.rnx", [](const LogSummary& s) -> const ConstellationSummary& { return s.gps; },
     [](const ConversionSummary& s) -> const ConversionSummary::System& { return s.gps; }},
    {'R', "g", "_RN.rnx",
     [](const LogSummary& s) -> const ConstellationSummary& { return s.glonass; },
     [](const ConversionSummary& s) -> const ConversionSummary::System& { return s.glonass; }},
    {'E', "l", "_EN.rnx",
     [](const LogSummary& s) -> const ConstellationSummary& { return s.galileo; },
     [](const ConversionSummary& s) -> const ConversionSummary::System& { return s.galileo; }},
};

// A null member leaves the scenario, the settings or the bytes as generated. A negative window
// bound means no bound, and interval 0 means no user interval.
struct Case {
    const char* name;
    std::function<void(Scenario&)> scenario = nullptr;
    SettingsEdit settings = nullptr;
    std::function<std::vector<uint8_t>(const std::vector<uint8_t>&)> damage = nullptr;
    // Seconds after the log's start of the window, and the user interval.
    double windowStart = -1, windowEnd = -1;
    int interval = 0;
};

// gtest calls this to print a parameter, so failures name the case rather than printing its raw
// bytes.
void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

// The scenario runs for two minutes with the fixed seed 7, and each case changes it from there.
Scenario shortScenario() {
    Scenario scenario;
    scenario.durationSeconds = 120;
    scenario.seed = 7;
    return scenario;
}

void checkConversion(const Case& c, const Scenario& scenario, const GeneratedLog& log,
                     const Conversion& result, const ConversionSettings& used) {
    const LogSummary& truth = log.summary;
    // A converted log must also have sent no label and no box; each failure prints both lists.
    ASSERT_EQ(result.code, kResultConverted)
        << "labels: " << ::testing::PrintToString(result.labels)
        << " boxes: " << ::testing::PrintToString(result.boxes);
    EXPECT_TRUE(result.labels.empty()) << ::testing::PrintToString(result.labels);
    EXPECT_TRUE(result.boxes.empty()) << ::testing::PrintToString(result.boxes);
    expectConformingFiles(result);
    const std::string stem = shortStem(truth);

    // Which files: observation files in each chosen version, one navigation
    // file per version for every constellation with an ephemeris.
    std::set<std::string> expectedShort;
    // RINEX 2.11 files are checked by their short names, while the RINEX 3.04 files, ending in
    // .rnx, are only counted. With all three systems holding ephemerides and both versions on,
    // that makes four short names (o, n, g, l) and four .rnx files.
    size_t expectedLong = 0;
    if (used.writeRinex2) expectedShort.insert(stem + "o");
    if (used.writeRinex3) ++expectedLong;
    for (const SystemView& system : kSystems) {
        if (system.of(truth).ephemerides == 0) continue;
        if (used.writeRinex2) expectedShort.insert(stem + system.navSuffix2);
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
        // Window bounds are offsets from the log's start, and both ends are included. The interval
        // keeps only the times whose GPS seconds are whole multiples of it.
        if (c.windowStart >= 0 && t < start + c.windowStart) continue;
        if (c.windowEnd >= 0 && t > start + c.windowEnd) continue;
        if (c.interval > 0 && std::fmod(t, c.interval) != 0) continue;
        expectedTimes.push_back(t);
    }
    const bool everyEpoch = c.windowStart < 0 && c.windowEnd < 0 && c.interval == 0;
    EXPECT_EQ(result.summary.epochs, long(expectedTimes.size()));
    // Nothing readable is lost: every intact epoch is written or counted under a reason.
    // (A log joined with itself holds every intact epoch twice.)
    const long copies = c.damage && c.damage(std::vector<uint8_t>{1}).size() == 2 ? 2 : 1;
    EXPECT_EQ(result.summary.epochs + result.summary.leftOut.total(), copies * truth.intactEpochs);
    // The interval stated is the spacing of the epochs written; none with a single epoch.
    double spacing = 0;
    // This is the smallest step between expected times; it stays 0 when fewer than two times
    // remain, as in the single-epoch case.
    for (size_t k = 1; k < expectedTimes.size(); ++k) {
        const double step = expectedTimes[k] - expectedTimes[k - 1];
        if (spacing == 0 || step < spacing) spacing = step;
    }
    // With a user interval or a single epoch, the summary's interval must equal that spacing and
    // no gap may be counted.
    if (c.interval > 0 || expectedTimes.size() == 1) {
        EXPECT_EQ(result.summary.interval, spacing);
        EXPECT_EQ(result.summary.gaps, 0);
        // A grid finer than the log is noted; a grid the log fills is not.
        const bool noted =
            std::any_of(result.summary.notes.begin(), result.summary.notes.end(),
                        [](const std::string& n) { return n.starts_with("Interval "); });
        // For example, with whole-second epochs every 5 s and an interval of 2, only every second
        // epoch is a multiple of 2. The spacing is then 10, which exceeds 2, so a note is
        // expected; when the spacing equals the interval there is none.
        EXPECT_EQ(noted, c.interval > 0 && spacing > c.interval);
        if (used.writeRinex3) {
            char frequency[16];
            // The RINEX 3.04 name states the spacing in two-digit seconds, such as '_10S_MO.rnx'
            // for 10 s. A single epoch has spacing 0, so its name ends in '_00U_MO.rnx'.
            std::snprintf(frequency, sizeof frequency, "_%02dS_MO.rnx", int(spacing));
            EXPECT_NE(fileEndingWith(result, spacing > 0 ? frequency : "_00U_MO.rnx"), "");
        }
    }

    // The fixed-block format 0 carries no Doppler: none may be written.
    const bool dopplerWritten =
        used.outputDoppler && scenario.includeDoppler && scenario.measurementFormat != 0;

    std::vector<ObsFileContents> obsFiles;
    if (used.writeRinex2) {
        ObsFileContents r2 = e2e::readRinex2Obs(result.dir + stem + "o");
        EXPECT_EQ(r2.version, 2.11);
        // The RINEX 2.11 list is one list for every system, stored under the key ' '. In each case
        // it names the same eight types, with D1 and D2 included even when they stay empty.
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
            // With ephemeris-only output a constellation without ephemerides
            // has no satellite to write, so the header does not list it.
            if (sys.satellites.empty() ||
                (used.ephemerisOnly && sys.satellitesWithEphemeris.empty())) {
                EXPECT_EQ(r3.types.count(system.letter), 0u) << system.letter;
                continue;
            }
            SCOPED_TRACE(std::string("RINEX 3.04 system ") + system.letter);
            EXPECT_EQ(r3.types[system.letter], expectedTypes(sys, used.outputGalileoE1B));
            // With E1B in the log but not written, the code fields fall short of
            // intactObservations, so the exact counts below are skipped.
            const bool e1bHidden = !used.outputGalileoE1B &&
                                   std::count(sys.signals.begin(), sys.signals.end(), kSigGalE1B);
            // Exact counts need every epoch, because a window, an interval or ephemeris-only
            // output each drop observations.
            if (everyEpoch && !used.ephemerisOnly && !e1bHidden) {
                // Every signal record of an intact frame gives one code field.
                EXPECT_EQ(filledOfKind(r3, system.letter, 'C'), sys.intactObservations);
                // and is counted as one signal observation.
                EXPECT_EQ(system.written(result.summary).signalObservations,
                          sys.intactObservations);
            }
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
        // Epoch times must equal the expected list exactly and in order, in both versions.
        EXPECT_EQ(file.epochTimes, expectedTimes);
        for (const SystemView& system : kSystems) {
            const ConstellationSummary& sys = system.of(truth);
            std::set<int> expected(sys.satellites.begin(), sys.satellites.end());
            // Ephemeris-only output keeps only the satellites that have an ephemeris in the log.
            if (used.ephemerisOnly) {
                std::set<int> withEphemeris(sys.satellitesWithEphemeris.begin(),
                                            sys.satellitesWithEphemeris.end());
                std::erase_if(expected, [&](int sat) { return !withEphemeris.count(sat); });
            }
            std::set<int> actual = file.satellites.count(system.letter)
                                       ? file.satellites.at(system.letter)
                                       : std::set<int>{};
            // With all epochs the two sets must match. With a window or an interval the written
            // satellites must be a subset, and a system may be empty only when it was empty in the
            // truth.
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

    // Navigation headers: ionosphere, UTC and GLONASS time corrections only as the
    // log's almanacs carried them.
    auto hasLabel = [](const NavFileContents& nav, const std::string& label) {
        return std::any_of(nav.header.begin(), nav.header.end(), [&](const std::string& line) {
            return e2e::headerLabel(line) == label;
        });
    };
    // The headers follow the scenario: ionosphere and UTC labels appear only when almanacs were
    // written, and the GLONASS correction only when they were written with strings.
    const bool gpsAlmanac = scenario.writeAlmanacs;
    const bool tauC = scenario.writeAlmanacs && scenario.glonassAlmanacWithStrings;
    for (const SystemView& system : kSystems) {
        if (system.of(truth).ephemerides == 0) continue;
        SCOPED_TRACE(std::string("navigation header ") + system.letter);
        if (used.writeRinex2) {
            NavFileContents nav = e2e::readNav(result.dir + stem + system.navSuffix2, false);
            if (system.letter == 'R') {
                EXPECT_EQ(hasLabel(nav, "CORR TO SYSTEM TIME"), tauC);
            } else {
                EXPECT_EQ(hasLabel(nav, "ION ALPHA"), gpsAlmanac);
                EXPECT_EQ(hasLabel(nav, "DELTA-UTC: A0,A1,T,W"), gpsAlmanac);
            }
        }
        if (used.writeRinex3) {
            NavFileContents nav = e2e::readNav(fileEndingWith(result, system.navSuffix3), true);
            // LEAP SECONDS is expected in every 3.04 navigation header, including the no-almanac
            // case, which passes leapSeconds 18 in the settings.
            EXPECT_TRUE(hasLabel(nav, "LEAP SECONDS"));
            EXPECT_EQ(hasLabel(nav, "IONOSPHERIC CORR"), gpsAlmanac && system.letter != 'R');
            // In 3.04 both the GLONASS correction and the GPS and Galileo UTC correction go under
            // TIME SYSTEM CORR, and only the files other than GLONASS get IONOSPHERIC CORR.
            EXPECT_EQ(hasLabel(nav, "TIME SYSTEM CORR"), system.letter == 'R' ? tauC : gpsAlmanac);
        }
    }

    // Navigation files: one record per distinct ephemeris logged, in both versions
    // (at most that many when frames were damaged).
    const bool damagedFrames = truth.badChecksumFrames + truth.badLengthFrames > 0;
    for (const SystemView& system : kSystems) {
        const ConstellationSummary& sys = system.of(truth);
        if (sys.ephemerides == 0) continue;
        auto expectRecords = [&](const NavFileContents& nav) {
            if (damagedFrames) {
                EXPECT_LE(nav.records, sys.distinctEphemerides);
                EXPECT_GT(nav.records, 0);
                EXPECT_LE(nav.satellites.size(), sys.satellitesWithEphemeris.size());
            } else {
                EXPECT_EQ(nav.records, sys.distinctEphemerides);
                // The summary's ephemeris count must match the distinct records as well, but only
                // when no frame was damaged.
                EXPECT_EQ(system.written(result.summary).ephemerides, sys.distinctEphemerides);
                EXPECT_EQ(nav.satellites.size(), sys.satellitesWithEphemeris.size());
            }
        };
        SCOPED_TRACE(std::string("navigation ") + system.letter);
        if (used.writeRinex2) {
            NavFileContents nav = e2e::readNav(result.dir + stem + system.navSuffix2, false);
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

// The same conversion with --crx --gzip: every file gunzips to exactly the Compact RINEX
// of the plain observation file or to the plain navigation file, and the Compact RINEX
// decodes (with the independent test decoder) to the plain observation file.
void checkArchiveForms(const Conversion& plain, const std::vector<uint8_t>& log,
                       const SettingsEdit& edit) {
    // The plain run's edit is applied first and compression is switched on after it, so the two
    // runs agree in every other setting.
    TempDir dir;
    Conversion archive = convert(log, dir.path(), [&](ConversionSettings& settings) {
        edit(settings);
        settings.compactRinex = settings.gzip = true;
    });
    // Both runs must give the same code and the same number of files: compression changes names
    // and contents, not which files exist.
    ASSERT_EQ(archive.code, plain.code);
    ASSERT_EQ(archive.files.size(), plain.files.size());
    for (const std::string& name : plain.files) {
        SCOPED_TRACE(name);
        // Observation files end in 'o' (RINEX 2.11) or contain '_MO.' (RINEX 3.04). Only they get
        // Compact RINEX, while every file gets gzip.
        const bool observation = name.back() == 'o' || name.find("_MO.") != std::string::npos;
        OutputCompression compression;
        compression.compactRinex = observation;
        compression.gzip = true;
        const std::string stored = compressedFileName(name, compression);
        ASSERT_TRUE(archive.files.count(stored)) << stored;
        const std::string original = test::readFileBytes(plain.dir + name);
        const std::string restored = test::gunzipFile(archive.dir + stored);
        // Navigation files must gunzip to identical bytes.
        if (!observation) {
            EXPECT_EQ(restored, original);
            continue;
        }
        // The expected Compact RINEX is rebuilt from the plain file with the program text and the
        // kRunTime date, and compared byte for byte. Decoding it back must also give the plain
        // lines, trailing blanks aside.
        CompactRinexEncoder encoder(std::string("Obsforge ") + kVersionText,
                                    crinexDateText(kRunTime));
        std::string expected(encoder.process(original));
        expected += encoder.finish();
        EXPECT_EQ(encoder.error(), "");
        EXPECT_EQ(restored, expected);
        EXPECT_EQ(test::linesWithoutTrailingBlanks(test::decodeCompactRinex(restored)),
                  test::linesWithoutTrailingBlanks(original));
    }
}

// The same conversion into files per period writes and accounts for exactly the
// epochs the whole-log files do: the same counts by reason, the same notes.
void expectSameAccountingPerPeriod(const Conversion& whole, const std::vector<uint8_t>& log,
                                   const SettingsEdit& edit, uint32_t periodSeconds) {
    // The per-period run reuses the edit, so the window, interval and run time match the whole-log
    // run; only periodSeconds differs.
    TempDir dir;
    const Conversion periods = convert(log, dir.path(), [&](ConversionSettings& settings) {
        if (edit) edit(settings);
        settings.periodSeconds = periodSeconds;
    });
    ASSERT_EQ(periods.code, whole.code);
    expectConformingFiles(periods);
    const ConversionSummary& a = whole.summary;
    const ConversionSummary& b = periods.summary;
    EXPECT_EQ(b.epochs, a.epochs);
    EXPECT_EQ(b.gaps, a.gaps);
    EXPECT_EQ(std::tie(b.firstWeek, b.firstTow, b.lastWeek, b.lastTow),
              std::tie(a.firstWeek, a.firstTow, a.lastWeek, a.lastTow));
    // All seven left-out reasons are compared one by one, not just their total.
    const auto reasons = [](const ConversionSummary::EpochsLeftOut& left) {
        return std::vector<long>{left.beforeFirst, left.notLater,    left.outsideWindow,
                                 left.offGrid,     left.undecodable, left.otherReceiver,
                                 left.noSatellite};
    };
    EXPECT_EQ(reasons(b.leftOut), reasons(a.leftOut));
    // Only the notes that contain ' left out: ' have to match between the two runs.
    const auto leftOutNotes = [](const ConversionSummary& summary) {
        std::vector<std::string> notes;
        for (const std::string& note : summary.notes)
            if (note.find(" left out: ") != std::string::npos) notes.push_back(note);
        return notes;
    };
    EXPECT_EQ(leftOutNotes(b), leftOutNotes(a));
}

// The check's epochs, satellites, satellite epochs and signal observations per
// system are the conversion's own, which are those of the files.
void expectCheckCountsWhatIsWritten(const QualityReport& report, const ConversionSummary& summary) {
    // Satellites and satellite epochs are summed from the report's per-satellite figures of one
    // system, and observations are taken from its per-system figures. Each must equal the
    // conversion's written counts.
    EXPECT_EQ(report.epochsPresent, summary.epochs);
    for (const SystemView& system : kSystems) {
        SCOPED_TRACE(system.letter);
        const ConversionSummary::System& written = system.written(summary);
        int satellites = 0;
        long satelliteEpochs = 0, observations = 0;
        for (const SatelliteFigures& sat : report.satellites) {
            if (sat.system != system.letter) continue;
            ++satellites;
            satelliteEpochs += sat.epochs;
        }
        for (const SystemFigures& figures : report.systems)
            if (figures.system == system.letter) observations = figures.observations;
        EXPECT_EQ(satellites, written.satellites);
        EXPECT_EQ(satelliteEpochs, written.satelliteEpochs);
        EXPECT_EQ(observations, written.signalObservations);
    }
}

class ConversionEndToEnd : public ::testing::TestWithParam<Case> {};

TEST_P(ConversionEndToEnd, WritesWhatTheLogHolds) {
    const Case& c = GetParam();
    Scenario scenario = shortScenario();
    if (c.scenario) c.scenario(scenario);
    GeneratedLog log = generateLog(scenario);
    // Damage acts on the bytes only; the truth in log.summary still describes the undamaged log
    // unless it is adjusted below.
    std::vector<uint8_t> bytes = c.damage ? c.damage(log.bytes) : log.bytes;
    // Of the cases, only withoutEphemerides shrinks the log, and each case that uses it removes
    // GLONASS (type 3), so the GLONASS ephemeris truth is zeroed.
    if (bytes.size() < log.bytes.size()) {
        // The frames removed are ephemerides: the summary's counts drop with them.
        log.summary.glonass.ephemerides = log.summary.glonass.distinctEphemerides = 0;
        log.summary.glonass.satellitesWithEphemeris.clear();
    }

    TempDir dir;
    ConversionSettings used;
    // One edit serves the checked run, the archive run and the per-period run. It fixes the run
    // time and applies the case, then turns the window offsets into packed GPS times in the log's
    // start week. It also sets the interval and copies the settings in effect into used, for the
    // checks.
    SettingsEdit edit = [&](ConversionSettings& settings) {
        settings.runTime = kRunTime;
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
    // The quality check rides along and must count what the files hold.
    QualityOptions qualityOptions;
    qualityOptions.referenceWeek = kReferenceWeek;
    QualityCheck check(qualityOptions);
    // The engine's observer events are forwarded into the check during the one conversion, and
    // finish then gives the check's report for TEST.dat.
    ForwardingObserver<QualityCheck> observer(check);
    Conversion result = convert(bytes, dir.path(), [&](ConversionSettings& settings) {
        edit(settings);
        settings.observer = &observer;
    });
    checkConversion(c, scenario, log, result, used);
    expectCheckCountsWhatIsWritten(check.finish("TEST.dat"), result.summary);
    // The archive run and the per-period run convert the same bytes again, each into a temporary
    // directory of its own.
    checkArchiveForms(result, bytes, edit);
    expectSameAccountingPerPeriod(result, bytes, edit, 60);
}

// A log that starts at 21:00 GPS time of a day of the week (0: Sunday): GLONASS
// reference times then lie in the next Moscow day.
std::function<void(Scenario&)> startingOn(int day) {
    // For example, day 4 gives 4 * 86400 + 75600 = 421200 s into the week, which is Thursday
    // 21:00.
    return [day](Scenario& s) { s.startTowSeconds = day * 86400.0 + 75600.0; };
}

// Every frame appears twice, so each intact epoch reaches the engine twice and the accounting
// check expects twice intactEpochs.
std::vector<uint8_t> joinedWithItself(const std::vector<uint8_t>& log) {
    std::vector<uint8_t> joined = log;
    joined.insert(joined.end(), log.begin(), log.end());
    return joined;
}

// The fields come in order: name, scenario edit, settings edit, damage, window start, window end,
// interval. 'time window' keeps the epochs 20 to 80 s after the start, both ends included, and 'a
// single epoch' sets both bounds to 40.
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
    {"starting on Sunday", startingOn(0)},
    {"starting on Monday", startingOn(1)},
    {"starting on Tuesday", startingOn(2)},
    {"starting on Wednesday", startingOn(3)},
    {"starting on Thursday", startingOn(4)},
    {"starting on Friday", startingOn(5)},
    {"starting on Saturday", startingOn(6)},
    {"ephemerides logged again and again", [](Scenario& s) { s.ephemerisRepeatSeconds = 20; }},
    {"log joined with itself", nullptr, nullptr, joinedWithItself},
    {"a single epoch", nullptr, nullptr, nullptr, 40, 40},
    {"interval 1 s on a 5 s log", [](Scenario& s) { s.intervalSeconds = 5; }, nullptr, nullptr, -1,
     -1, 1},
    {"interval 2 s on a 5 s log", [](Scenario& s) { s.intervalSeconds = 5; }, nullptr, nullptr, -1,
     -1, 2},
    {"GLONASS almanac without tau_c", [](Scenario& s) { s.glonassAlmanacWithStrings = false; }},
    {"no almanacs, leap seconds given", [](Scenario& s) { s.writeAlmanacs = false; },
     [](ConversionSettings& settings) { settings.leapSeconds = 18; }},
};

// gtest accepts only letters, digits and underscores in parameter names, so every other character
// becomes '_': 'interval 30 s' becomes 'interval_30_s'. The cast keeps negative char values away
// from isalnum.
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
    // Thirty seconds of log are enough, and the directory 'missing/' inside the temporary
    // directory is never created.
    Scenario scenario = shortScenario();
    scenario.durationSeconds = 30;
    const std::vector<uint8_t> log = generateLog(scenario).bytes;
    TempDir dir;
    const std::string missing = dir.path() + "missing/";

    Conversion both = convert(log, missing);
    // With both versions on, the RINEX 2.11 observation file is the one that fails. Its box text,
    // with CRLF line ends, is also the summary's failure text.
    EXPECT_EQ(both.code, kResultRinex2ObsOpenFailed);
    const std::string box =
        "Unable to Open File " + missing + kShortStem +
        "o for Write\r\nThis probably means the file is open in another editor\r\n"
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
    // The RINEX 3.04 box ends with a plain newline, unlike the CRLF line ends of the RINEX 2.11
    // box.
    EXPECT_TRUE(rinex3.boxes[0].ends_with("_MO.rnx\n")) << rinex3.boxes[0];
    EXPECT_TRUE(rinex3.files.empty());
}

// Logs the job refuses: result code and the exact text, and no output file.
TEST(ConversionEndToEndFailures, RefusedLogsWriteNothing) {
    // Each refusal gives its result code and the exact labels and boxes; the leap-second case
    // expects both a label and a box.
    struct Refusal {
        const char* name;
        std::function<void(Scenario&)> scenario;
        int code;
        std::vector<std::string> labels;
        std::vector<std::string> boxes;
        SettingsEdit settings = nullptr;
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
        {"no epoch on the interval's grid",
         [](Scenario& s) { s.startTowSeconds += 0.5, s.intervalSeconds = 2; },
         kResultNoObservations,
         {"No epoch of (TEST.dat) lies on the 2 s output interval - No valid files can be "
          "generated."},
         {},
         [](ConversionSettings& settings) {
             // The start is shifted by half a second on a 2 s log, so each epoch carries half a
             // second and none lands on the requested 2 s grid.
             settings.intervalGiven = true;
             settings.intervalSeconds = 2;
         }},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        Scenario scenario = shortScenario();
        scenario.durationSeconds = 30;
        // Each case starts from the same 30 s scenario and then breaks it in its own way.
        c.scenario(scenario);
        TempDir dir;
        Conversion result = convert(generateLog(scenario).bytes, dir.path(), c.settings);
        EXPECT_EQ(result.code, c.code);
        EXPECT_EQ(result.labels, c.labels);
        EXPECT_EQ(result.boxes, c.boxes);
        // A refused log must leave the output directory empty.
        EXPECT_TRUE(result.files.empty()) << ::testing::PrintToString(result.files);
    }
}

// From one log the two versions carry the same facts: epochs, satellites, every
// observation value, antenna, receiver, position, interval, first and last epoch,
// and in the navigation files the same records, leap seconds, ionosphere and time
// parameters.
TEST(ConversionEndToEndVersions, BothVersionsCarryTheSameFacts) {
    // GPS and GLONASS get exactly the signals listed here, while Galileo keeps the scenario's
    // default.
    Scenario scenario = shortScenario();
    scenario.gpsSignals = {kSigGpsL1CA, kSigGpsL1P, kSigGpsL2C, kSigGpsL2P};
    scenario.glonassSignals = {kSigGloG1CA, kSigGloG1P, kSigGloG2CA, kSigGloG2P};
    GeneratedLog log = generateLog(scenario);
    TempDir dir;
    const Conversion result = convert(log.bytes, dir.path());
    ASSERT_EQ(result.code, kResultConverted);
    const std::string stem = dir.path() + shortStem(log.summary);
    const std::string obs3 = fileEndingWith(result, "_MO.rnx");

    bool found = false;
    auto header2 = e2e::headerRecords(e2e::fileLines(stem + "o", found));
    auto header3 = e2e::headerRecords(e2e::fileLines(obs3, found));
    // Each header label must appear exactly once in the 2.11 file and hold the same text in both
    // versions.
    for (const char* label :
         {"ANT # / TYPE", "REC # / TYPE / VERS", "APPROX POSITION XYZ", "ANTENNA: DELTA H/E/N",
          "INTERVAL", "TIME OF FIRST OBS", "TIME OF LAST OBS", "MARKER NAME"}) {
        EXPECT_EQ(header2[label], header3[label]) << label;
        EXPECT_EQ(header2[label].size(), 1u) << label;
    }

    // The RINEX 3.04 codes a RINEX 2.11 field may come from, per system.
    const std::map<std::pair<char, std::string>, std::vector<std::string>> sources = {
        {{'G', "C1"}, {"C1C"}},        {{'G', "C2"}, {"C2L", "C2X"}}, {{'G', "L1"}, {"L1C", "L1W"}},
        {{'G', "L2"}, {"L2L", "L2W"}}, {{'G', "P1"}, {"C1W"}},        {{'G', "P2"}, {"C2W"}},
        {{'G', "D1"}, {"D1C", "D1W"}}, {{'G', "D2"}, {"D2L", "D2W"}}, {{'R', "C1"}, {"C1C"}},
        {{'R', "C2"}, {"C2C"}},        {{'R', "L1"}, {"L1C"}},        {{'R', "L2"}, {"L2C"}},
        {{'R', "P1"}, {"C1P"}},        {{'R', "P2"}, {"C2P"}},        {{'R', "D1"}, {"D1C"}},
        {{'R', "D2"}, {"D2C"}},        {{'E', "C1"}, {"C1X"}},        {{'E', "L1"}, {"L1X"}},
        {{'E', "D1"}, {"D1X"}}};
    const e2e::ObservationValues values2 = e2e::readObservationValues(stem + "o", false);
    const e2e::ObservationValues values3 = e2e::readObservationValues(obs3, true);
    ASSERT_FALSE(values2.empty());
    std::set<std::pair<double, std::string>> keys2, keys3;
    for (const auto& entry : values2) keys2.insert(entry.first);
    for (const auto& entry : values3) keys3.insert(entry.first);
    EXPECT_EQ(keys2, keys3);  // the same satellites in the same epochs
    long compared = 0, mismatched = 0;
    for (const auto& [key, fields] : values2) {
        const auto other = values3.find(key);
        if (other == values3.end()) continue;
        for (const auto& [type, value] : fields) {
            // A 2.11 value matches when any of its listed 3.04 codes holds the same value; GPS L2,
            // for example, may come from L2L or L2W.
            const auto candidates = sources.find({key.second[0], type});
            ASSERT_NE(candidates, sources.end()) << key.second << " " << type;
            bool same = false;
            for (const std::string& code : candidates->second) {
                const auto v = other->second.find(code);
                same = same || (v != other->second.end() && v->second == value);
            }
            ++compared;
            // Only the first five mismatches are printed, but all of them are counted.
            if (!same && ++mismatched <= 5)
                ADD_FAILURE() << key.second << " " << type << " " << value << " at " << key.first;
        }
        // The primary signal's values are in both files, in both directions.
        for (const char* quantity : {"C1", "L1", "D1"}) {
            const std::string code =
                key.second[0] == 'E' ? std::string(quantity) + "X" : std::string(quantity) + "C";
            EXPECT_EQ(fields.count(quantity), other->second.count(code))
                << key.second << " " << code;
        }
    }
    // Requiring more than 10000 comparisons keeps the check from passing on a nearly empty file.
    EXPECT_GT(compared, 10000);
    EXPECT_EQ(mismatched, 0);

    // Navigation: the same records, and the same header facts in both versions.
    const char* suffixes2 = "ngl";
    // suffixes2 is indexed by k like these: 'n' for G, 'g' for R, 'l' for E.
    const char* suffixes3[] = {"_GN.rnx", "_RN.rnx", "_EN.rnx"};
    const char systems[] = {'G', 'R', 'E'};
    // Reads a number from the first line of a header record. A 'D' exponent becomes 'E' so atof
    // can parse it, for example '0.1D-07' as 1e-8, and a missing record gives 0.
    auto value = [](const std::vector<std::string>& lines, size_t start, size_t width) {
        std::string text = lines.empty() ? std::string() : e2e::field(lines[0], start, width);
        std::replace(text.begin(), text.end(), 'D', 'E');
        return std::atof(text.c_str());
    };
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(std::string("navigation ") + systems[k]);
        const std::string nav2 = stem + suffixes2[k];
        const std::string nav3 = fileEndingWith(result, suffixes3[k]);
        e2e::NavigationRecords records2 = e2e::readNavigationRecords(nav2, systems[k]);
        e2e::NavigationRecords records3 = e2e::readNavigationRecords(nav3, systems[k]);
        ASSERT_FALSE(records2.empty());
        if (systems[k] == 'R') {
            // The frame time: seconds of the UTC week in 3.04, UTC time of day in 2.11.
            for (auto& [key, fields] : records3) {
                EXPECT_EQ(std::fmod(std::atof(fields[2].c_str()), 86400.0),
                          std::atof(records2[key][2].c_str()));
                // The frame was sent shortly before tb, in the same week here.
                EXPECT_NEAR(std::atof(fields[2].c_str()), std::fmod(key.second, 604800.0), 3600)
                    << key.first;
                fields[2] = records2[key][2];
            }
        }
        // After that adjustment the records must match field for field in both versions.
        EXPECT_EQ(records2, records3);
        auto h2 = e2e::headerRecords(e2e::fileLines(nav2, found));
        auto h3 = e2e::headerRecords(e2e::fileLines(nav3, found));
        // Leap seconds must agree between the versions and equal 18.
        EXPECT_EQ(value(h2["LEAP SECONDS"], 0, 6), value(h3["LEAP SECONDS"], 0, 6));
        EXPECT_EQ(value(h2["LEAP SECONDS"], 0, 6), 18);
        if (systems[k] == 'R') {
            ASSERT_EQ(h3["TIME SYSTEM CORR"].size(), 1u);
            EXPECT_EQ(e2e::field(h3["TIME SYSTEM CORR"][0], 0, 4), "GLUT");
            // GLUT in 3.04 and CORR TO SYSTEM TIME in 2.11 carry the same correction, read from
            // different columns.
            EXPECT_NEAR(value(h3["TIME SYSTEM CORR"], 5, 17),
                        value(h2["CORR TO SYSTEM TIME"], 21, 19), 1e-18);
            continue;
        }
        ASSERT_EQ(h3["IONOSPHERIC CORR"].size(), 2u);
        // The two 3.04 lines, GPSA then GPSB, each hold four coefficients of 12 columns starting
        // at column 5. In 2.11, ION ALPHA and ION BETA start at column 2.
        for (size_t line = 0; line < 2; ++line) {
            const std::vector<std::string> one3 = {h3["IONOSPHERIC CORR"][line]};
            const std::vector<std::string> one2 = {h2[line == 0 ? "ION ALPHA" : "ION BETA"].at(0)};
            EXPECT_EQ(e2e::field(one3[0], 0, 4), line == 0 ? "GPSA" : "GPSB");
            for (size_t v = 0; v < 4; ++v)
                EXPECT_EQ(value(one3, 5 + 12 * v, 12), value(one2, 2 + 12 * v, 12));
        }
        const auto& utc2 = h2["DELTA-UTC: A0,A1,T,W"];
        const auto& utc3 = h3["TIME SYSTEM CORR"];
        ASSERT_EQ(utc3.size(), 1u);
        EXPECT_EQ(e2e::field(utc3[0], 0, 4), "GPUT");
        // The GPUT values A0, A1, reference time and week are compared one by one, because columns
        // and widths differ between the two headers.
        EXPECT_NEAR(value(utc3, 5, 17), value(utc2, 3, 19), 1e-19);
        EXPECT_NEAR(value(utc3, 22, 16), value(utc2, 22, 19), 1e-24);
        EXPECT_EQ(value(utc3, 39, 6), value(utc2, 41, 9));
        EXPECT_EQ(value(utc3, 46, 4), value(utc2, 50, 9));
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
        // Stray brackets are off in the first pass so the exact checks apply; the second pass adds
        // them to 3 % of frames.
        scenario.faults.strayBracketFraction = strayBrackets ? 0.03 : 0.0;
        GeneratedLog log = generateLog(scenario);
        // More than 10 damaged and 500 intact epochs are required so that the checks below have
        // something to find.
        ASSERT_GT(log.summary.damagedEpochs.size(), 10u);
        ASSERT_GT(log.summary.intactEpochs, 500);

        TempDir dir;
        Conversion result = convert(log.bytes, dir.path());
        ASSERT_EQ(result.code, kResultConverted);
        expectConformingFiles(result);
        const std::vector<double> intact = intactEpochTimes(log.summary);
        ASSERT_EQ(intact.size(), size_t(log.summary.intactEpochs));
        // A copy with no damaged tows gives every epoch on the log's grid, the limit of what may
        // be written at all.
        LogSummary undamaged = log.summary;
        undamaged.damagedEpochTows.clear();
        const std::vector<double> all = intactEpochTimes(undamaged);

        ObsFileContents r2 = e2e::readRinex2Obs(dir.path() + kShortStem + "o");
        ObsFileContents r3 = e2e::readRinex3Obs(fileEndingWith(result, "O.rnx"));
        for (const ObsFileContents* file : {&r2, &r3}) {
            SCOPED_TRACE("RINEX " + std::to_string(file->version));
            EXPECT_TRUE(file->problems.empty()) << ::testing::PrintToString(file->problems);
            // set_difference needs sorted ranges, and intactEpochTimes already returns its times
            // in ascending order.
            ASSERT_TRUE(std::is_sorted(file->epochTimes.begin(), file->epochTimes.end()));
            std::vector<double> missing, invented;
            // Missing epochs are intact epochs that were not written.
            std::set_difference(intact.begin(), intact.end(), file->epochTimes.begin(),
                                file->epochTimes.end(), std::back_inserter(missing));
            // Invented epochs are written times that do not lie on the log's grid at all.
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
        // Every intact epoch is written or counted under a reason.
        const long accounted = result.summary.epochs + result.summary.leftOut.total();
        // Without stray brackets every count is exact. With them, readable damaged epochs may add
        // to the counts, hence the lower bounds.
        if (!strayBrackets) {
            EXPECT_EQ(accounted, log.summary.intactEpochs);
            EXPECT_EQ(filledOfKind(r3, 'G', 'C'), log.summary.gps.intactObservations);
            EXPECT_EQ(filledOfKind(r3, 'R', 'C'), log.summary.glonass.intactObservations);
            EXPECT_EQ(filledOfKind(r3, 'E', 'C'), log.summary.galileo.intactObservations);
        } else {
            EXPECT_GE(accounted, log.summary.intactEpochs);
            EXPECT_GE(filledOfKind(r3, 'G', 'C'), log.summary.gps.intactObservations);
        }
        // Here the periods are 120 s long and no settings edit is applied.
        expectSameAccountingPerPeriod(result, log.bytes, {}, 120);
    }
}

}  // namespace
}  // namespace obsforge
