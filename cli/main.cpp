// obsforge-cli: the command-line side of Obsforge.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cli/log_inspector.h"
#include "obsforge/version.h"
#include "receiver/gps_time.h"
#include "receiver/log_input.h"

namespace {

constexpr const char* kUsage =
    "Usage: obsforge-cli COMMAND [OPTIONS] ...\n"
    "\n"
    "Commands:\n"
    "  inspect [--json] [--reference-week W] LOG.dat...\n"
    "      Reads a receiver log and reports what it holds: frames per message,\n"
    "      what was skipped as damaged and why, the receiver, the first and last\n"
    "      measurement epoch, satellites and signals per constellation,\n"
    "      ephemerides and leap seconds.\n"
    "\n"
    "Options:\n"
    "  --json              machine-readable output, one JSON object per log\n"
    "  --reference-week W  GPS week against which 10-bit week numbers are\n"
    "                      widened (default: the current week)\n"
    "  --help              this text\n"
    "  --version           the program version\n";

int usageError(const std::string& message) {
    std::fprintf(stderr, "obsforge-cli: %s\nTry 'obsforge-cli --help'.\n", message.c_str());
    return 2;
}

bool parseWeek(std::string_view text, int* week) {
    if (text.empty() || text.size() > 5) return false;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    if (value < 1024) return false;
    *week = value;
    return true;
}

int runInspect(const std::vector<std::string>& args) {
    bool json = false;
    int referenceWeek = obsforge::currentReferenceWeek();
    std::vector<std::string> paths;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--json") {
            json = true;
        } else if (arg == "--reference-week") {
            if (i + 1 >= args.size()) return usageError("--reference-week needs a GPS week number");
            if (!parseWeek(args[++i], &referenceWeek)) {
                return usageError("--reference-week takes a full GPS week number (1024 or more), not '" +
                                  args[i] + "'");
            }
        } else if (arg.starts_with("--")) {
            return usageError("unknown option '" + arg + "' for inspect");
        } else {
            paths.push_back(arg);
        }
    }
    if (paths.empty()) return usageError("inspect needs at least one log file");

    int status = 0;
    for (const std::string& path : paths) {
        std::string error;
        auto input = obsforge::LogInput::open(path, &error);
        if (!input) {
            std::fprintf(stderr, "obsforge-cli: cannot read '%s': %s\n", path.c_str(), error.c_str());
            status = 1;
            continue;
        }
        obsforge::LogInspection inspection = obsforge::inspectLog(*input);
        inspection.path = path;
        if (input->hadReadError()) {
            std::fprintf(stderr, "obsforge-cli: read error in '%s'; the report covers what came before it\n",
                         path.c_str());
            status = 1;
        }
        std::string report = json ? obsforge::inspectionJson(inspection, referenceWeek)
                                  : obsforge::formatInspection(inspection, referenceWeek);
        if (!json && paths.size() > 1) report += "\n";
        std::fputs(report.c_str(), stdout);
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const std::string command = args.front();
    args.erase(args.begin());
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (command == "--version") {
        std::printf("obsforge-cli %s\n", obsforge::kVersionText);
        return 0;
    }
    if (command == "inspect") return runInspect(args);
    return usageError("unknown command '" + command + "'");
}
