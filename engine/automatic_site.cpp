/*
 * Picks the site code for a log's files: the four-character ID of the site log resolved for the
 * log's name, else the code taken from the name whenever no site log is given, found, readable or
 * holds a four-character ID.
 */
#include "engine/automatic_site.h"

#include "engine/run_names.h"
#include "sitelog/site_log.h"

namespace obsforge {

std::string automaticSiteCode(const std::string& logName, const std::string& siteLogPath) {
    const std::string fromName = siteCodeFromLogName(logName);
    if (siteLogPath.empty()) return fromName;
    const SiteLogFound found = resolveSiteLog(siteLogPath, fromName);
    if (found.path.empty()) return fromName;
    const SiteLogRead read = readSiteLog(found.path);
    if (!read.log || read.log->fourCharacterId.value.size() != 4) return fromName;
    return read.log->fourCharacterId.value;
}

}  // namespace obsforge
