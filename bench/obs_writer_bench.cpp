// Observation writers: one hour of 1 Hz epochs, 30 satellites with three signals each,
// written as RINEX 2.11 and RINEX 3.04 records to /dev/null.
#include <benchmark/benchmark.h>

#include <set>

#include "rinex2/rinex2_obs.h"
#include "rinex3/rinex3_writer.h"

namespace obsforge {
namespace {

std::set<ObsCode> groups(std::initializer_list<int> list) {
    std::set<ObsCode> codes;
    for (int g : list)
        for (int q = 0; q < 4; ++q) codes.insert(4 * g + q);
    return codes;
}

void fillSignal(SigObs& s, double range, bool second, uint8_t ssi) {
    (second ? s.pRangeValid : s.rangeValid) = true;
    (second ? s.pRange : s.range) = range;
    (second ? s.pSsi : s.rangeSsi) = ssi;
    (second ? s.pCn0 : s.rangeCn0) = 38.0 + ssi;
    s.phaseValid = s.dopplerValid = s.snrValid = true;
    s.phase = range / 0.19;
    s.doppler = -1234.567 + range * 1e-6;
    s.lockCount = 1;
}

// GPS 12 satellites (L1 C/A, L1 P(Y), L2 P(Y)), GLONASS 9 (G1 C/A, G2 C/A, G2 P),
// Galileo 9 (E1 B+C, E5a I+Q, E5b I+Q).
void fillEpoch(ObsEpoch& epoch) {
    epoch.beginEpoch(2145, 0);
    for (int i = 0; i < 12; ++i) {
        SatObs& s = epoch.gpsSats.findOrAdd(static_cast<uint8_t>(2 + 2 * i));
        fillSignal(s.sig[0], 2.1e7 + i * 12345.678, false, 7);
        fillSignal(s.sig[1], 2.1e7 + i * 12345.678 + 1.2, true, 6);
        fillSignal(s.sig[5], 2.1e7 + i * 12345.678 + 2.3, true, 5);
    }
    for (int i = 0; i < 9; ++i) {
        SatObs& s = epoch.gloSats.findOrAdd(static_cast<uint8_t>(1 + 2 * i));
        fillSignal(s.sig[0], 1.9e7 + i * 23456.789, false, 7);
        fillSignal(s.sig[2], 1.9e7 + i * 23456.789 + 1.5, false, 6);
        fillSignal(s.sig[3], 1.9e7 + i * 23456.789 + 2.5, true, 5);
    }
    for (int i = 0; i < 9; ++i) {
        SatObs& s = epoch.galSats.findOrAdd(static_cast<uint8_t>(3 + 3 * i));
        fillSignal(s.sig[1], 2.3e7 + i * 34567.891, false, 8);
        fillSignal(s.sig[3], 2.3e7 + i * 34567.891 + 0.7, false, 7);
        fillSignal(s.sig[5], 2.3e7 + i * 34567.891 + 0.9, false, 6);
    }
}

void BM_ObsWritersOneHour(benchmark::State& state) {
    HeaderFields header;
    header.obsKinds = {groups({0, 1, 5}), groups({0, 2, 3}), groups({1, 2, 4})};
    OutputOptions options;
    options.writeRinex2 = options.writeRinex3 = true;
    Rinex3Writer writer;
    writer.buildRinex3ObsTypes(header.obsKinds, options);
    OutputFile rinex2("/dev/null");
    writer.obsFile().open("/dev/null");

    ObsEpoch epoch;
    fillEpoch(epoch);
    EpochListing listing;
    int64_t satellites = 0;
    for (auto _ : state) {
        for (int second = 0; second < 3600; ++second) {
            epoch.tow = second;
            // Values move and a lock counter changes now and then, as in real data.
            for (SatSet* set : {&epoch.gpsSats, &epoch.gloSats, &epoch.galSats}) {
                for (SatObs& sat : *set) {
                    for (SigObs& s : sat.sig) {
                        s.range += 0.731;
                        s.pRange += 0.731;
                        s.phase += 3.847;
                        if (second % 600 == 0) ++s.lockCount;
                    }
                }
            }
            writeRinex2ObsEpoch(&rinex2, header, epoch, options, listing);
            writer.writeObsEpoch(listing, epoch, options);
            satellites += listing.count;
        }
    }
    state.counters["satellites/s"] =
        benchmark::Counter(static_cast<double>(satellites), benchmark::Counter::kIsRate);
    // Each satellite is one RINEX 3.04 line and one two-line RINEX 2.11 record.
    state.counters["sat_lines/s"] =
        benchmark::Counter(static_cast<double>(2 * satellites), benchmark::Counter::kIsRate);
    state.SetItemsProcessed(satellites);
    if (!rinex2.close() || !writer.closeAll()) state.SkipWithError("output failed");
}
BENCHMARK(BM_ObsWritersOneHour)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace obsforge
BENCHMARK_MAIN();
