#pragma once

// Streams for the spool's tests: generated logs, disconnects that lose bytes,
// the conversion of the whole stream with --period, and a recording of the
// same stream through the spool, period by period.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "engine/conversion_engine.h"
#include "engine/result_codes.h"
#include "recorder/period_conversion.h"
#include "recorder/spool.h"
#include "tests/support/test_files.h"
#include "tools/log_generator.h"

namespace obsforge::recorder {

inline constexpr int kReferenceWeek = 2300;
inline constexpr double kMidnight = 345600;  // 10 March 2022, 00:00 GPS time
inline constexpr int64_t kRunTime = 1700000000;

inline Scenario baseScenario(double seconds, double interval) {
    Scenario s;
    s.startTowSeconds = kMidnight;
    s.durationSeconds = seconds;
    s.intervalSeconds = interval;
    s.slipProbability = 0;
    return s;
}

// The stream a receiver delivers when disconnects lose the bytes between the
// fractions given (resumed from "now").
inline std::vector<uint8_t> withLostRanges(const std::vector<uint8_t>& stream,
                                           const std::vector<std::pair<double, double>>& lost) {
    std::vector<uint8_t> delivered;
    size_t at = 0;
    for (const auto& [from, to] : lost) {
        const size_t begin = size_t(from * double(stream.size()));
        const size_t end = size_t(to * double(stream.size()));
        delivered.insert(delivered.end(), stream.begin() + long(at), stream.begin() + long(begin));
        at = end;
    }
    delivered.insert(delivered.end(), stream.begin() + long(at), stream.end());
    return delivered;
}

struct OutputForm {
    bool rinex2 = true;
    bool rinex3 = true;
    bool compact = false;
    bool gzip = false;
    uint32_t intervalSeconds = 0;  // --interval; 0: the stream's own
    static OutputForm plain() { return {}; }
    static OutputForm archive() { return {true, true, true, true}; }
    static OutputForm every(uint32_t seconds) {
        OutputForm form;
        form.intervalSeconds = seconds;
        return form;
    }
};

inline void fillSettings(ConversionSettings& settings, const std::string& outputDirectory,
                         uint32_t period, const OutputForm& form) {
    settings.siteCode = "ABCD";
    settings.outputDirectory = outputDirectory;
    settings.referenceWeek = kReferenceWeek;
    settings.runTime = kRunTime;
    settings.periodSeconds = period;
    settings.writeRinex2 = form.rinex2;
    settings.writeRinex3 = form.rinex3;
    settings.compactRinex = form.compact;
    settings.gzip = form.gzip;
    settings.intervalSeconds = form.intervalSeconds;
    settings.intervalGiven = form.intervalSeconds > 0;
}

struct BatchRun {
    int code = 0;
    std::string failure;
    size_t files = 0;
};

// `convert --period` of the whole stream, with the same options.
inline BatchRun convertWhole(const std::vector<uint8_t>& stream, const std::string& output,
                             uint32_t period, const OutputForm& form) {
    RecordingProgressChannel channel;
    ConversionSettings settings;
    fillSettings(settings, output, period, form);
    settings.inputFile = LogInput::fromBytes(stream);
    settings.inputFileName = "stream.dat";
    settings.progressWindow = &channel;
    ConversionEngine engine;
    BatchRun run;
    run.code = engine.runConversion(&settings);
    run.failure = engine.summary().failureText;
    run.files = engine.summary().filesWritten.size();
    return run;
}

struct RecordRun {
    std::vector<std::string> failures;
    uint64_t lateFrames = 0;
    int periodsConverted = 0;
};

// Converts and releases every held period that is no longer open (all of
// them when `all`): what the recorder does when a period is over.
inline void convertClosed(StreamSpool& spool, const std::string& output, uint32_t period,
                          const OutputForm& form, bool all, RecordRun& run) {
    if (all) spool.closeOpenPeriod();
    for (const HeldPeriod& held : spool.heldPeriods()) {
        if (held.open) continue;
        ConversionEngine engine;
        const ConversionOutcome outcome = convertPeriod(
            spool.inputOf(held.start),
            [&](ConversionSettings& settings) { fillSettings(settings, output, period, form); },
            engine);
        if (outcome.resultCode != kResultConverted)
            run.failures.push_back(outcome.input + ": " + failureReason(outcome));
        ++run.periodsConverted;
        spool.release(held.start);
    }
}

// Feeds the stream to a spool in DIR in pieces of 1 to `largest` bytes,
// syncing now and then, converting each period when the next one starts.
inline RecordRun recordStream(const std::vector<uint8_t>& stream, const std::string& spoolDir,
                              const std::string& output, uint32_t period, const OutputForm& form,
                              std::mt19937& random, size_t largest) {
    RecordRun run;
    std::string error;
    auto spool = StreamSpool::open(spoolDir, period, error, form.intervalSeconds);
    EXPECT_TRUE(spool) << error;
    if (!spool) return run;
    size_t at = 0;
    int pieces = 0;
    while (at < stream.size()) {
        const size_t piece = std::min(stream.size() - at, size_t(random() % largest) + 1);
        spool->append({stream.data() + at, piece});
        at += piece;
        if (++pieces % 16 == 0) {
            EXPECT_TRUE(spool->sync(std::to_string(at), error)) << error;
            convertClosed(*spool, output, period, form, false, run);
        }
    }
    spool->endOfStream();
    EXPECT_TRUE(spool->sync(std::to_string(at), error)) << error;
    convertClosed(*spool, output, period, form, true, run);
    run.lateFrames = spool->counts().lateFrames;
    return run;
}

// Both directories hold the same file names with the same bytes.
inline void expectSameFiles(const std::string& expected, const std::string& actual) {
    namespace fs = std::filesystem;
    auto names = [](const std::string& dir) {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(dir))
            found.push_back(entry.path().filename().string());
        std::sort(found.begin(), found.end());
        return found;
    };
    const std::vector<std::string> want = names(expected);
    ASSERT_EQ(want, names(actual));
    for (const std::string& name : want) {
        const std::string a = test::readFileBytes(fs::path(expected) / name);
        const std::string b = test::readFileBytes(fs::path(actual) / name);
        if (a == b) continue;
        size_t at = 0;
        while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
        ADD_FAILURE() << name << " differs from byte " << at << ":\n"
                      << a.substr(at > 200 ? at - 200 : 0, 400) << "\n----\n"
                      << b.substr(at > 200 ? at - 200 : 0, 400);
    }
}

}  // namespace obsforge::recorder
