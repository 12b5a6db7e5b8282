// The recorder's spool: how fast received bytes are framed and kept (against
// copying them into memory), and what converting an hour from the spool costs
// against converting a log of the same hour.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "engine/conversion_engine.h"
#include "recorder/period_conversion.h"
#include "recorder/spool.h"
#include "tools/log_generator.h"

namespace {

using namespace obsforge;
namespace fs = std::filesystem;

// Start time of week of every generated log; the day benchmark adds whole hours to it.
constexpr double kMidnight = 345600;

// Two hours at 1 Hz, GPS, GLONASS and Galileo.
const std::vector<uint8_t>& twoHours() {
    // Generated on the first call only, so no benchmark times the generation of this stream.
    static const std::vector<uint8_t> bytes = [] {
        Scenario s;
        s.startTowSeconds = kMidnight;
        s.durationSeconds = 2 * 3600;
        s.intervalSeconds = 1;
        return generateLog(s).bytes;
    }();
    return bytes;
}

// Any earlier contents are removed before the directory is created again, so each call starts
// empty; where it is called inside a timed loop, the removal is timed too.
fs::path scratch(const std::string& name) {
    const fs::path path = fs::temp_directory_path() / ("obsforge-spool-bench-" + name);
    fs::remove_all(path);
    fs::create_directories(path);
    return path;
}

// Both conversion benchmarks fill the same settings so their costs compare: hourly periods, RINEX
// 2 and 3, compact and gzipped, overwrite so repeated iterations replace earlier output, and a
// fixed run time so every iteration gets identical settings.
void settingsFor(ConversionSettings& settings, const fs::path& output) {
    settings.siteCode = "ABCD";
    settings.outputDirectory = output.string() + "/";
    settings.periodSeconds = kPeriodHour;
    settings.writeRinex2 = true;
    settings.writeRinex3 = true;
    settings.compactRinex = true;
    settings.gzip = true;
    settings.overwrite = true;
    settings.runTime = 1700000000;
}

// Baseline for the spool: the stream is taken in the same 4096-byte pieces the spool benchmarks
// append, the last piece holding only what remains, e.g. 1000 bytes when 5096 are left.
void BM_CopyIntoMemory(benchmark::State& state) {
    const std::vector<uint8_t>& stream = twoHours();
    for (auto _ : state) {
        std::vector<uint8_t> copy;
        for (size_t at = 0; at < stream.size(); at += 4096) {
            const size_t piece = std::min<size_t>(4096, stream.size() - at);
            copy.insert(copy.end(), stream.begin() + long(at), stream.begin() + long(at + piece));
        }
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations() * stream.size()));
}
BENCHMARK(BM_CopyIntoMemory)->Unit(benchmark::kMillisecond);

// Each iteration opens a new spool in an emptied directory, so every pass frames and writes the
// whole two hours from nothing.
void BM_SpoolAppendAndSync(benchmark::State& state) {
    const std::vector<uint8_t>& stream = twoHours();
    for (auto _ : state) {
        const fs::path dir = scratch("append");
        std::string error;
        auto spool = recorder::StreamSpool::open(dir.string(), kPeriodHour, error);
        for (size_t at = 0; at < stream.size(); at += 4096) {
            const size_t piece = std::min<size_t>(4096, stream.size() - at);
            spool->append({stream.data() + at, piece});
            // A sync for every 100 pieces: about once a second of a 1 Hz stream.
            if ((at / 4096) % 100 == 99) spool->sync("", error);
        }
        // A last sync writes out the pieces after the final hundredth-piece sync.
        spool->sync("", error);
    }
    state.SetBytesProcessed(int64_t(state.iterations() * stream.size()));
}
BENCHMARK(BM_SpoolAppendAndSync)->Unit(benchmark::kMillisecond);

// The second hour: from the spool (its context, then its chunk) ...
void BM_ConvertHourFromSpool(benchmark::State& state) {
    const std::vector<uint8_t>& stream = twoHours();
    // The spool is filled and synced once, outside the timed loop; the input of its last held
    // period, the second hour, is what each iteration converts.
    const fs::path dir = scratch("spool");
    std::string error;
    auto spool = recorder::StreamSpool::open(dir.string(), kPeriodHour, error);
    spool->append(stream);
    spool->endOfStream();
    spool->sync("", error);
    const recorder::PeriodInput input = spool->inputOf(spool->heldPeriods().back().start);
    const fs::path output = scratch("spool-out");
    // A new engine for every iteration, so no state from an earlier conversion carries over; an
    // outcome other than converted stops the benchmark with an error.
    for (auto _ : state) {
        ConversionEngine engine;
        const ConversionOutcome outcome = recorder::convertPeriod(
            input, [&](ConversionSettings& settings) { settingsFor(settings, output); }, engine);
        if (outcome.resultCode != kResultConverted) state.SkipWithError("not converted");
    }
}
BENCHMARK(BM_ConvertHourFromSpool)->Unit(benchmark::kMillisecond);

// ... and as a log of that hour's bytes alone, converted as `convert` does.
void BM_ConvertHourLog(benchmark::State& state) {
    const std::vector<uint8_t>& stream = twoHours();
    const fs::path dir = scratch("log");
    std::string error;
    auto spool = recorder::StreamSpool::open(dir.string(), kPeriodHour, error);
    spool->append(stream);
    spool->endOfStream();
    spool->sync("", error);
    // The last path of the second hour's input is its chunk, converted here as a plain log with no
    // context before it.
    const std::string hour = spool->inputOf(spool->heldPeriods().back().start).paths.back();
    const fs::path output = scratch("log-out");
    for (auto _ : state) {
        RecordingProgressChannel channel;
        ConversionSettings settings;
        settingsFor(settings, output);
        settings.inputFile = LogInput::open(hour);
        settings.inputFileName = "ABCD.dat";
        settings.progressWindow = &channel;
        ConversionEngine engine;
        if (engine.runConversion(&settings) != kResultConverted)
            state.SkipWithError("not converted");
    }
}
BENCHMARK(BM_ConvertHourLog)->Unit(benchmark::kMillisecond);

// Resident memory, MB, now.
double residentMegabytes() {
    // The second field of statm is the resident size in pages; times the page size and divided by
    // 2^20 gives MB, e.g. 25600 pages of 4096 bytes is 100 MB.
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1 << 20);
}

// A day at 1 Hz fed hour by hour, each hour released once the next began:
// the resident memory after the first hour and after the last.
void BM_SpoolDayResidentMemory(benchmark::State& state) {
    // Each hour is generated in the loop and appended in 4096-byte pieces with a sync every
    // hundred pieces; every period no longer open is then released.
    for (auto _ : state) {
        const fs::path dir = scratch("day");
        std::string error;
        auto spool = recorder::StreamSpool::open(dir.string(), kPeriodHour, error);
        double afterFirst = 0;
        for (int hour = 0; hour < 24; ++hour) {
            Scenario s;
            s.startTowSeconds = kMidnight + hour * 3600;
            s.durationSeconds = 3600;
            s.intervalSeconds = 1;
            const std::vector<uint8_t> bytes = generateLog(s).bytes;
            for (size_t at = 0; at < bytes.size(); at += 4096) {
                spool->append({bytes.data() + at, std::min<size_t>(4096, bytes.size() - at)});
                if ((at / 4096) % 100 == 99) spool->sync("", error);
            }
            for (const recorder::HeldPeriod& held : spool->heldPeriods()) {
                if (!held.open) spool->release(held.start);
            }
            if (hour == 0) afterFirst = residentMegabytes();
        }
        state.counters["rss_after_hour_1_MB"] = afterFirst;
        state.counters["rss_after_hour_24_MB"] = residentMegabytes();
    }
}
// A single iteration: the day's generation and feeding are costly, and the two counters describe
// one run.
BENCHMARK(BM_SpoolDayResidentMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
