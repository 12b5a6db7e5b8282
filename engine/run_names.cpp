/*
 * Derives four-character site codes from log names and hands out output names across a run's
 * parallel conversions. claim waits on a condition variable until every lower file index has
 * settled, then checks and records names in one map guarded by one mutex. Settling, through claim
 * or finish, wakes the waiting logs.
 */
#include "engine/run_names.h"

#include <cctype>

namespace obsforge {

namespace {
// The order in which session characters are tried: '0' first, then a to z, 27 in all; the
// terminating null ends the search.
constexpr char kSessions[] = "0abcdefghijklmnopqrstuvwxyz";
}

std::string siteCodeFromLogName(const std::string& logName) {
    // The extension is no part of the site's name.
    const size_t dot = logName.rfind('.');
    // dot > 0 keeps a name whose only dot comes first whole, so ".abc" still yields ABC0.
    const std::string stem = dot != std::string::npos && dot > 0 ? logName.substr(0, dot) : logName;
    std::string site;
    for (char c : stem) {
        if (site.size() == 4) break;
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) site += c;
    }
    // "k7-x.log" gives K7X, padded to K7X0; a name with no letter or digit stays empty.
    if (!site.empty()) site.resize(4, '0');
    return site;
}

std::string shortNameSite(const std::string& logName, const std::string& userSite) {
    std::string site;
    for (char c : userSite) {
        if (site.size() == 4) break;
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) site += c;
    }
    if (site.empty()) {
        site = siteCodeFromLogName(logName);
        for (char& c : site) c = char(std::tolower(static_cast<unsigned char>(c)));
    }
    // A user site such as "ab" becomes "ab00"; a site taken from the log name is already four
    // long.
    site.resize(site.empty() ? 0 : 4, '0');
    return site;
}

bool RunNameRegistry::mayClaim(int fileIndex) const {
    // Every lower index must have settled.
    int expected = 0;
    // settled_ is ordered, so counting consecutive indexes from 0 below fileIndex shows whether
    // any is missing: with {0, 1, 3}, index 2 may claim but 3 may not.
    for (int index : settled_) {
        if (index >= fileIndex) break;
        if (index != expected) return false;
        ++expected;
    }
    return expected == fileIndex;
}

RunNameRegistry::Claim RunNameRegistry::claim(int fileIndex, const std::string& logName,
                                              const std::string& shortStem,
                                              const std::vector<std::string>& shortSuffixes,
                                              const std::vector<std::string>& longPaths,
                                              bool settles) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return mayClaim(fileIndex); });
    // The log settles before its names are checked, so even a failed claim releases the logs after
    // it.
    if (settles) {
        settled_.insert(fileIndex);
        changed_.notify_all();
    }
    Claim claim;
    // Long paths are checked before anything is recorded, so a NameTaken claim reserves no name.
    for (const std::string& path : longPaths) {
        if (auto earlier = taken_.find(path); earlier != taken_.end()) {
            claim.outcome = Claim::Outcome::NameTaken;
            claim.takenPath = path;
            claim.earlierLog = earlier->second;
            return claim;
        }
    }
    if (!shortSuffixes.empty()) {
        const char* session = kSessions;
        for (; *session; ++session) {
            bool free = true;
            for (const std::string& suffix : shortSuffixes) {
                if (taken_.count(shortStem + *session + suffix)) free = false;
            }
            if (free) break;
        }
        // With all 27 characters taken, nothing is recorded for this log.
        if (!*session) {
            claim.outcome = Claim::Outcome::SessionsExhausted;
            return claim;
        }
        claim.session = *session;
        for (const std::string& suffix : shortSuffixes)
            taken_.emplace(shortStem + *session + suffix, logName);
    }
    for (const std::string& path : longPaths) taken_.emplace(path, logName);
    return claim;
}

void RunNameRegistry::finish(int fileIndex) {
    std::lock_guard lock(mutex_);
    // Inserting an index already settled leaves the set unchanged.
    settled_.insert(fileIndex);
    changed_.notify_all();
}

}  // namespace obsforge
