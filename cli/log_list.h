#pragma once

#include <string>
#include <vector>

namespace obsforge {

// One log to convert, split the way the settings want it.
struct LogEntry {
    std::string path;       // as given, or directory + name
    std::string directory;  // ends with "/" ("./" for a bare name)
    std::string fileName;   // base name
    // A joined recording: its logs, read one after the other (path is the first).
    std::vector<std::string> joined;
    bool afterReceiverChange = false;  // a joined recording a change of receiver started
    std::vector<std::string> notes;
};

// Expands the command line's LOG arguments: a directory stands for its ".dat"
// files (any case of the extension) in name order; anything else is taken as a
// file, to be opened later. A directory's entries named like a log that are no
// regular file (a FIFO, a device, a directory) are passed over, each with a
// note in `skipped` when given. False with `error` set for a directory that
// cannot be read or holds no log.
bool expandLogArguments(const std::vector<std::string>& arguments, std::vector<LogEntry>* logs,
                        std::string* error, std::vector<std::string>* skipped = nullptr);

// Splits a path into directory (with its trailing "/") and base name.
LogEntry splitLogPath(const std::string& path);

// A directory text with exactly one trailing "/".
std::string withTrailingSlash(std::string directory);

}  // namespace obsforge
