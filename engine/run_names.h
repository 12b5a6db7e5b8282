#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace obsforge {

// The file names written by the logs of one run, so that no log's file
// replaces another's. Short (RINEX 2.11) names hold only four characters of
// the log's name and its day: a log whose short names were already written
// earlier in the run takes the next free session character instead of 0 (a,
// b, c, ... z); when all 27 are taken the log fails. RINEX 3.04 long names
// have no such character: a log whose long name was already written fails,
// naming the earlier log. Logs claim in the order of their index in the run,
// whatever order parallel conversions reach this point in, so a parallel run
// writes the same names as a sequential one.
// The site code a log's name gives: the first four ASCII letters or digits
// before its extension (anything else is passed over), upper case, padded with "0" when the name
// holds fewer; empty when it holds none.
std::string siteCodeFromLogName(const std::string& logName);

// The site of a log's RINEX 2.11 short names, lower case: the site the user
// named (`userSite`; empty when none), so that both versions' files carry the
// same site, else the one the log's name gives. Empty when neither gives one.
std::string shortNameSite(const std::string& logName, const std::string& userSite);

class RunNameRegistry {
  public:
    struct Claim {
        enum class Outcome { Claimed, SessionsExhausted, NameTaken } outcome = Outcome::Claimed;
        char session = '0';
        std::string takenPath;   // NameTaken: the path already written
        std::string earlierLog;  // NameTaken: the log that wrote it
    };
    // Waits until every log with a lower index has claimed or finished, then
    // claims for log `fileIndex` (named `logName` in texts) its short names
    // `shortStem` + session + suffix for each of `shortSuffixes` (e.g. ".21O";
    // none when no short name is written) and the whole paths `longPaths`.
    // `settles`: the log claims nothing more, so later logs may claim; a log
    // with files per period claims once per period and settles with its last.
    Claim claim(int fileIndex, const std::string& logName, const std::string& shortStem,
                const std::vector<std::string>& shortSuffixes,
                const std::vector<std::string>& longPaths, bool settles = true);
    // The log is done (converted, failed or cancelled); later logs stop waiting for it.
    void finish(int fileIndex);

  private:
    bool mayClaim(int fileIndex) const;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::set<int> settled_;                     // indexes that claimed or finished
    std::map<std::string, std::string> taken_;  // whole path -> the log that claimed it
};

}  // namespace obsforge
