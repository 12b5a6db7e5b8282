#include "sitelog/site_log.h"

namespace obsforge {

// First outline: the parser and the checks follow.
UtcSeconds utcFromCalendar(int, int, int, int, int, int) {
    return 0;
}
std::string formatUtc(UtcSeconds) {
    return {};
}
std::string SiteLogError::text() const {
    return message;
}
SiteLogRead readSiteLog(const std::string& path) {
    SiteLogRead result;
    result.error = {path, 0, "", "not read yet"};
    return result;
}
SiteLogRead parseSiteLog(std::string_view, const std::string& path) {
    return readSiteLog(path);
}
SiteLogFound findSiteLog(const std::string&, std::string_view) {
    return {};
}
SiteLogFound resolveSiteLog(const std::string&, std::string_view) {
    return {};
}
StationEquipment stationAt(const SiteLog&, UtcSeconds) {
    return {};
}
std::vector<UtcSeconds> equipmentChangesWithin(const SiteLog&, UtcSeconds, UtcSeconds) {
    return {};
}
SiteHeaderResult siteHeaderValues(const SiteLog&, const StationEquipment&) {
    return {};
}
ReceiverCheck checkReceiver(const SiteLog&, const StationEquipment&, std::string_view,
                            std::string_view, std::string_view) {
    return {};
}

}  // namespace obsforge
