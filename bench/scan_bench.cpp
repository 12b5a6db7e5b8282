// First-epoch search, leap-second search and scan pass over a one-hour, 1 Hz,
// three-constellation log held in memory.
#include <benchmark/benchmark.h>

#include "engine/conversion_engine.h"
#include "tools/log_generator.h"

namespace obsforge {
namespace {

// Drops every message; the engine still formats them.
class SilentChannel : public ProgressChannel {
  public:
    void send(const ProgressEvent&) override {}
    void post(const ProgressEvent&) override {}
    void messageBox(const std::string&, MessageBoxKind) override {}
};

const std::vector<uint8_t>& oneHourLog() {
    static const std::vector<uint8_t> log = [] {
        Scenario scenario;
        scenario.durationSeconds = 3600;
        return generateLog(scenario).bytes;
    }();
    return log;
}

void BM_SearchesAndScanPass(benchmark::State& state) {
    const std::vector<uint8_t>& log = oneHourLog();
    SilentChannel channel;
    ConversionEngine engine;
    for (auto _ : state) {
        ConversionSettings settings;
        settings.inputFile = LogInput::fromMemory(log.data(), log.size());
        settings.inputFileName = "BENCH.dat";
        settings.progressWindow = &channel;
        settings.writeRinex3 = false;
        settings.referenceWeek = 2300;
        // With no output version chosen the conversion ends after its scan.
        benchmark::DoNotOptimize(engine.runConversion(&settings));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(log.size()));
    state.counters["log_MB"] = double(log.size()) / 1e6;
}
BENCHMARK(BM_SearchesAndScanPass)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace obsforge

BENCHMARK_MAIN();
