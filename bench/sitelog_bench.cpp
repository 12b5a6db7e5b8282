// Reading a 1 MB site log: the real ALIC log grown to 1 MB in the two ways big logs
// grow, long free text (continuation lines under one label) and many entries.
// A site log is read once per conversion, and in a directory every candidate log of
// the station is: reading must take time in proportion to the size.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>

#include "sitelog/site_log.h"

namespace obsforge {
namespace {

constexpr size_t kSize = 1'000'000;

std::string realLog() {
    std::ifstream in(
        std::string(OBSFORGE_SOURCE_DIR) + "/tests/data/sitelog/real/alic_20170223.log",
        std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The log with `first` and then `repeated` until the whole is 1 MB, before section 4.
std::string grown(const std::string& first, const std::string& repeated) {
    std::string log = realLog();
    const size_t at = log.find("\n4.   GNSS Antenna Information");
    std::string added = first;
    while (log.size() + added.size() < kSize) added += repeated;
    log.insert(at + 1, added);
    return log;
}

void readLog(benchmark::State& state, const std::string& log) {
    for (auto _ : state) {
        const SiteLogRead read = parseSiteLog(log, "alic_20170223.log");
        if (!read.log) state.SkipWithError(read.error.text().c_str());
        benchmark::DoNotOptimize(read);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(log.size()));
    state.counters["log_MB"] = double(log.size()) / 1e6;
}

void BM_SiteLog1MBOfContinuationLines(benchmark::State& state) {
    static const std::string log =
        grown("     Additional Information   : the receiver was moved to the new rack\n",
              "                              : and its cable was replaced on the same day\n");
    readLog(state, log);
}

void BM_SiteLog1MBOfReceiverEntries(benchmark::State& state) {
    static const std::string log =
        grown("",
              "3.99 Receiver Type            : LEICA GR25\n"
              "     Satellite System         : GPS+GLO+GAL+BDS+QZSS+SBAS\n"
              "     Serial Number            : 1830439\n"
              "     Firmware Version         : 4.02/6.522\n"
              "     Elevation Cutoff Setting : 0\n"
              "     Date Installed           : 1990-01-01T00:00Z\n"
              "     Date Removed             : 1990-01-01T00:00Z\n\n");
    readLog(state, log);
}

BENCHMARK(BM_SiteLog1MBOfContinuationLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SiteLog1MBOfReceiverEntries)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace obsforge

BENCHMARK_MAIN();
