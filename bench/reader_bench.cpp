// Walking and decoding every frame of a one-hour, 1 Hz, three-constellation log.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "receiver/receiver.h"
#include "tools/log_generator.h"

namespace obsforge {
namespace {

// The log is generated on the first call only and the same bytes are returned to every later run,
// so generating it is never part of the timed loop.
const std::vector<uint8_t>& oneHourLog() {
    static const std::vector<uint8_t> log = [] {
        Scenario scenario;
        scenario.durationSeconds = 3600;
        scenario.intervalSeconds = 1;
        return generateLog(scenario).bytes;
    }();
    return log;
}

// Every iteration opens a fresh in-memory input over the same bytes and reads frames until
// ReadNextMessage returns 0; a negative size skips that frame and reading goes on.
void BM_WalkAndDecodeAllFrames(benchmark::State& state) {
    const std::vector<uint8_t>& log = oneHourLog();
    std::vector<uint8_t> buffer(kMessageBufferSize);
    GlonassChannelTable channels;
    // The decoders are built once, outside the loop, so each SetMessage refills the same object as
    // a converter does.
    CVelaMEAS1B measurement(channels);
    CVelaEPHEM1B ephemeris;
    CVelaALM1B almanac(channels);
    CVelaPVT1B pvt1;
    CVelaPVT2B pvt2;
    ReceiverIdentity identity;
    long blocks = 0;
    for (auto _ : state) {
        auto input = LogInput::fromMemory(log.data(), log.size());
        for (int size;
             (size = ReadNextMessage(*input, buffer.data(), int(buffer.size()), identity)) != 0;) {
            if (size < 0) continue;
            const uint8_t* frame = buffer.data();
            // Frames are told apart by their bracketed tag, compared over exactly its length: 8
            // bytes for "[MEAS1B]", 9 for "[EPHEM1B]", 7 for the others.
            if (std::memcmp(frame, "[MEAS1B]", 8) == 0) {
                if (measurement.SetMessage(frame, size_t(size))) blocks += measurement.blockCount;
            } else if (std::memcmp(frame, "[EPHEM1B]", 9) == 0) {
                // Only GPS ephemerides are turned into a navigation record, with a fixed reference
                // week.
                if (ephemeris.SetMessage(frame, size_t(size)) &&
                    ephemeris.ephemerisType == kEphemerisGps) {
                    GpsNavRecord record;
                    ephemeris.MakeGpsNavRecord(record, kReferenceWeekJune2022);
                    benchmark::DoNotOptimize(record);
                }
            } else if (std::memcmp(frame, "[ALM1B]", 7) == 0) {
                almanac.SetMessage(frame, size_t(size));
            } else if (std::memcmp(frame, "[PVT1B]", 7) == 0) {
                pvt1.SetMessage(frame, size_t(size));
            } else if (std::memcmp(frame, "[PVT2B]", 7) == 0) {
                pvt2.SetMessage(frame, size_t(size));
            }
        }
    }
    benchmark::DoNotOptimize(blocks);
    // Bytes processed are iterations times the log size, so the reported rate is whole-log
    // throughput.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(log.size()));
    state.counters["log_MB"] = double(log.size()) / 1e6;
}
BENCHMARK(BM_WalkAndDecodeAllFrames)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace obsforge

BENCHMARK_MAIN();
