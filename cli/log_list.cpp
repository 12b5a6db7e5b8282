/*
 * Turns the command line's log arguments into LogEntry records. Plain paths are split into
 * directory and file name as given. Each directory is replaced by its regular files whose names
 * end in .dat, sorted by name and joined to the directory with exactly one trailing slash.
 */
#include "cli/log_list.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace obsforge {

namespace {

// The match ignores case, so "A.DAT" matches, while a name that is only ".dat" fails the length
// check.
bool hasDatExtension(const std::string& name) {
    if (name.size() < 5) return false;  // a name of its own before the extension
    std::string extension = name.substr(name.size() - 4);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return extension == ".dat";
}

}  // namespace

// Strips extra trailing slashes and then adds one: "data///" gives "data/", "/" stays "/", and an
// empty text gives "./".
std::string withTrailingSlash(std::string directory) {
    while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
    if (directory.empty()) return "./";
    if (directory.back() != '/') directory += '/';
    return directory;
}

// "logs/a.dat" gives directory "logs/" and name "a.dat"; "a.dat" gives "./" and "a.dat".
LogEntry splitLogPath(const std::string& path) {
    LogEntry entry;
    entry.path = path;
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        entry.directory = "./";
        entry.fileName = path;
    } else {
        entry.directory = path.substr(0, slash + 1);
        entry.fileName = path.substr(slash + 1);
    }
    return entry;
}

bool expandLogArguments(const std::vector<std::string>& arguments, std::vector<LogEntry>* logs,
                        std::string* error, std::vector<std::string>* skipped) {
    namespace fs = std::filesystem;
    for (const std::string& argument : arguments) {
        std::error_code code;
        // With an error code passed, a path that does not exist or cannot be queried counts as no
        // directory, so it is taken as a file here.
        if (!fs::is_directory(argument, code)) {
            logs->push_back(splitLogPath(argument));
            continue;
        }
        std::vector<std::string> names;
        fs::directory_iterator it(argument, code);
        if (code) {
            *error = "cannot read the directory '" + argument + "': " + code.message();
            return false;
        }
        for (const fs::directory_entry& item : it) {
            const std::string name = item.path().filename().string();
            if (!hasDatExtension(name)) continue;
            std::error_code kind;
            // Reading a FIFO or a device could wait forever or never end.
            if (item.is_regular_file(kind)) {
                names.push_back(name);
            } else if (skipped) {
                skipped->push_back(item.path().string() + ": skipped, not a regular file");
            }
        }
        // This error returns at once and leaves in logs the entries already added for earlier
        // arguments.
        if (names.empty()) {
            *error = "the directory '" + argument + "' holds no .dat log";
            return false;
        }
        std::sort(names.begin(), names.end());
        const std::string directory = withTrailingSlash(argument);
        for (const std::string& name : names) {
            logs->push_back(LogEntry{directory + name, directory, name, {}, false, {}});
        }
    }
    return true;
}

}  // namespace obsforge
