// Fuzz entry for the site-log reader: any bytes as a site log's text, then what the
// conversion asks of a site log read: the equipment in force and its header values
// at the entries' own times and a few others, and the receiver check.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "sitelog/site_log.h"

namespace {

using namespace obsforge;

// The times asked: around the first entries' installations and removals, and fixed ones.
std::vector<UtcSeconds> timesOf(const SiteLog& log) {
    std::vector<UtcSeconds> times = {utcFromCalendar(1990, 1, 1), utcFromCalendar(2017, 1, 12),
                                     utcFromCalendar(2090, 1, 1)};
    auto add = [&](const std::optional<UtcSeconds>& time) {
        if (time && times.size() < 24) {
            times.push_back(*time - 1);
            times.push_back(*time);
        }
    };
    for (const ReceiverEntry& entry : log.receivers) add(entry.installed), add(entry.removed);
    for (const AntennaEntry& entry : log.antennas) add(entry.installed), add(entry.removed);
    return times;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // Named as site logs are, so that a malformed ID may take the file name's; every
    // seventh input is read with a stop request at the first chance.
    const SiteLogStop stop = [size] { return size % 7 == 0; };
    const SiteLogRead read = parseSiteLog(text, "fuzz_20240101.log", stop);
    (void)read.error.text();
    if (!read.log) return 0;
    const SiteLog& log = *read.log;
    (void)siteHeaderValues(log, StationEquipment{});
    for (UtcSeconds time : timesOf(log)) {
        const StationEquipment equipment = stationAt(log, time);
        const SiteHeaderResult header = siteHeaderValues(log, equipment);
        (void)header.error.text();
        (void)checkEquipment(log, time, "1830135", "4.02/6.522", "LEICA GR25");
        (void)formatUtc(time);
    }
    // The split times of a span ask every entry at every boundary: only for logs of
    // the sizes real stations have.
    if (log.receivers.size() + log.antennas.size() < 64)
        (void)equipmentChangesWithin(log, utcFromCalendar(1980, 1, 6), utcFromCalendar(2100, 1, 1));
    return 0;
}
