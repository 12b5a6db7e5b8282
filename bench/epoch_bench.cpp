#include <benchmark/benchmark.h>

#include <vector>

#include "epoch/obs_epoch.h"
#include "receiver/meas1b.h"

namespace obsforge {
namespace {

class BenchMeas : public CVelaMEAS1B {
  public:
    BenchMeas(const GlonassChannelTable& table, uint16_t gpsWeek, uint32_t towMs)
        : CVelaMEAS1B(table) {
        week = gpsWeek;
        timeOfWeekMs = towMs;
    }
};

// One hour at 1 Hz with 84 blocks an epoch (12 GPS x 3 signals, 8 GLONASS x 2,
// 8 Galileo x 4), about 300k blocks; a satellite sets and another rises every
// ten minutes so records come and go as in a real log.
std::vector<BenchMeas> hourOfMessages(const GlonassChannelTable& table) {
    std::vector<BenchMeas> messages;
    messages.reserve(3600);
    for (uint32_t second = 0; second < 3600; ++second) {
        BenchMeas& m = messages.emplace_back(table, 2200, 86400000u + second * 1000u);
        const int shift = int(second / 600);
        const auto add = [&](int32_t constellation, int prn, int type) {
            MeasBlock b;
            b.prValid = 1;
            b.dwSatConst = constellation;
            b.satId = uint8_t(prn);
            b.measType = uint8_t(type);
            b.cn0 = 30.0f + float(prn % 20);
            b.lockCount = uint8_t(second);
            b.pseudorange = 2.1e7 + prn * 1e3 + second;
            b.carrierPhase = 1.1e8 + prn * 1e3 + second;
            b.doppler = -500.0 + prn;
            b.phaseValid = 1;
            b.dopplerValid = 1;
            m.blocks.push_back(b);
        };
        for (int i = 0; i < 12; ++i) {
            for (int type : {0, 5, 8}) add(kConstGps, 1 + (i * 3 + shift) % 32, type);
        }
        for (int i = 0; i < 8; ++i) {
            for (int type : {9, 11}) add(kConstGlonass, 1 + (i * 3 + shift) % 24, type);
        }
        for (int i = 0; i < 8; ++i) {
            for (int type : {16, 17, 19, 21}) add(kConstGalileo, 1 + (i * 4 + shift) % 36, type);
        }
        m.blockCount = uint8_t(m.blocks.size());
    }
    return messages;
}

// The epoch building of one scan pass over a one-hour log (decoding excluded).
void BM_ApplyHourOfMeasurements(benchmark::State& state) {
    static const GlonassChannelTable table;
    const std::vector<BenchMeas> messages = hourOfMessages(table);
    ObsEpoch epoch;
    size_t blocks = 0;
    for (const BenchMeas& m : messages) blocks += m.blockCount;
    for (auto _ : state) {
        epoch.reset();
        int usable = 0;
        for (const BenchMeas& m : messages) {
            applyMeasurementMessage(m, &epoch);
            usable += epoch.usable;
        }
        benchmark::DoNotOptimize(usable);
    }
    state.SetItemsProcessed(int64_t(state.iterations() * blocks));
    state.counters["blocks"] = double(blocks);
}
BENCHMARK(BM_ApplyHourOfMeasurements)->Unit(benchmark::kMillisecond);

// The same pass with the message in cache, as when the decoder refills one
// message object per frame: the cost of the epoch building alone.
void BM_ApplyHourOneMessageObject(benchmark::State& state) {
    static const GlonassChannelTable table;
    const std::vector<BenchMeas> messages = hourOfMessages(table);
    BenchMeas current(table, 0, 0);
    current.blocks.reserve(CVelaMEAS1B::kMaxBlocks);
    ObsEpoch epoch;
    for (auto _ : state) {
        epoch.reset();
        int usable = 0;
        for (size_t i = 0; i < messages.size(); ++i) {
            // Only every tenth message is copied in, to keep the copying cheap;
            // the satellites still come and go.
            if (i % 10 == 0) current = messages[i];
            applyMeasurementMessage(current, &epoch);
            usable += epoch.usable;
        }
        benchmark::DoNotOptimize(usable);
    }
}
BENCHMARK(BM_ApplyHourOneMessageObject)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace obsforge

BENCHMARK_MAIN();
