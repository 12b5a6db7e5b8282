#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace obsforge {

// The short (RINEX 2.11) file names written by the files of one run. Short
// names hold only four characters of the log's name and its day, so two logs
// of one day would overwrite each other; a file whose names were already
// written earlier in the run takes the next free session character instead
// of 0 (a, b, c, ...). Files claim in the order of their index in the run,
// whatever order parallel conversions reach this point in, so a parallel run
// writes the same names as a sequential one.
class RunNameRegistry {
public:
    // Waits until every file with a lower index has claimed or finished, then
    // returns the session character for a file whose short names are
    // `directory` + stem + session + suffix for each suffix (e.g. ".21O").
    char claim(int fileIndex, const std::string& directory, const std::string& stem,
               const std::vector<std::string>& suffixes);
    // The file is done (converted, failed or cancelled); later files stop waiting for it.
    void finish(int fileIndex);

private:
    bool mayClaim(int fileIndex) const;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::set<int> settled_;       // indexes that claimed or finished
    std::set<std::string> taken_;  // whole paths
};

}  // namespace obsforge
