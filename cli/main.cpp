// obsforge-cli: the command-line side of Obsforge.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "cli/convert_command.h"
#include "cli/edit_header_command.h"
#include "cli/log_inspector.h"
#include "cli/quality_command.h"
#include "cli/record_command.h"
#include "obsforge/version.h"
#include "receiver/gps_time.h"
#include "receiver/log_input.h"

namespace {

// Set by Ctrl-C, SIGTERM (timeout, service managers) and SIGHUP (a closed
// terminal); the running conversions see it at their next cancel poll.
std::atomic<bool> gInterrupted{false};
// Holds the signal that set gInterrupted, for the commands that exit with 128 plus its number.
std::atomic<int> gInterruptSignal{0};
// Lock-free atomics are the shared objects a signal handler may store to, so the build stops if
// these are not lock-free.
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

// The number is stored before the flag, so code that sees gInterrupted set and then reads
// gInterruptSignal gets the matching signal.
extern "C" void onInterrupt(int signal) {
    gInterruptSignal.store(signal);
    gInterrupted.store(true);
}

// Each command calls this before it runs; sa_mask is emptied, so no extra signals are blocked
// while the handler runs.
void catchInterrupts() {
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    action.sa_flags = SA_RESETHAND;  // a second signal ends the program at once
    sigemptyset(&action.sa_mask);
    // All three signals share the one handler; without SA_RESTART, a blocking call they interrupt
    // returns with EINTR.
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

// Only convert asks whether standard error is a terminal; the other commands pass default
// ConsoleStreams.
int runConvert(const std::vector<std::string>& args) {
    catchInterrupts();
    obsforge::ConsoleStreams streams;
    streams.errIsTerminal = isatty(fileno(stderr)) != 0;
    return obsforge::runConvertCommand(args, streams, gInterrupted, &gInterruptSignal);
}

int runEditHeader(const std::vector<std::string>& args) {
    catchInterrupts();
    return obsforge::runEditHeaderCommand(args, obsforge::ConsoleStreams{}, gInterrupted,
                                          &gInterruptSignal);
}

int runRecord(const std::vector<std::string>& args) {
    catchInterrupts();
    // A peer that goes away must not end the recorder with SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    // Unlike the other commands, record is given no pointer to the signal number.
    return obsforge::runRecordCommand(args, obsforge::ConsoleStreams{}, gInterrupted);
}

constexpr const char* kUsage =
    "Usage: obsforge-cli COMMAND [OPTIONS] ...\n"
    "\n"
    "Commands:\n"
    "  convert [OPTIONS] LOG...\n"
    "      Converts receiver logs (or the .dat files of a directory) into RINEX\n"
    "      2.11 and 3.04 files. 'obsforge-cli convert --help' lists its options.\n"
    "  qc [OPTIONS] LOG...\n"
    "      Checks the data quality of receiver logs without writing RINEX:\n"
    "      completeness, cycle slips, multipath, signal strength, receiver\n"
    "      clock. 'obsforge-cli qc --help' lists its options; convert --qc\n"
    "      does the same for every converted log.\n"
    "  inspect [OPTIONS] LOG.dat...\n"
    "      Reads a receiver log and reports what it holds: frames per message,\n"
    "      what was skipped as damaged and why, the receiver, the first and last\n"
    "      measurement epoch, satellites and signals per constellation,\n"
    "      ephemerides and leap seconds. 'obsforge-cli inspect --help' lists\n"
    "      its options.\n"
    "  edit-header [OPTIONS] FILE...\n"
    "      Rewrites the station records (marker, receiver, antenna, position)\n"
    "      of existing RINEX observation files, plain, Compact or gzipped, from a\n"
    "      site log (--sitelog) and/or convert's header options; --check lists\n"
    "      the fields that disagree with the site log instead. 'obsforge-cli\n"
    "      edit-header --help' lists its options.\n"
    "  record SOURCE -o DIR --site CODE [OPTIONS]\n"
    "      Records a receiver's live stream (tcp://, tcp-listen://, serial:,\n"
    "      file: or - for standard input) into DIR: a durable spool, and each\n"
    "      period's RINEX files minutes after the period ends. 'obsforge-cli\n"
    "      record --help' lists its options.\n"
    "\n"
    "Options:\n"
    "  -h, --help          this text\n"
    "      --version       the program version\n";

// Prints the message to standard error and returns 2, the exit status for a bad option or value.
int usageError(const std::string& message) {
    std::fprintf(stderr, "obsforge-cli: %s\nTry 'obsforge-cli --help'.\n", message.c_str());
    return 2;
}

// Accepts one to five digits with a value of at least 1024, so the result fits an int and is a
// full week: "2300" passes, while "1023", "123456", signs and spaces fail.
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

constexpr const char* kInspectHelp =
    "Usage: obsforge-cli inspect [OPTIONS] LOG.dat...\n"
    "\n"
    "Reads receiver logs and reports what they hold: frames per message, what was\n"
    "skipped as damaged and why, the receiver, the first and last measurement\n"
    "epoch, satellites and signals per constellation, ephemerides and leap seconds.\n"
    "\n"
    "      --json              machine-readable output: one JSON object for one log,\n"
    "                          a JSON array of them for several (a log that cannot\n"
    "                          be read is an object with its path and \"failure\")\n"
    "      --reference-week W  GPS week against which 10-bit week numbers are\n"
    "                          widened (default: the current week)\n"
    "  -h, --help              this text\n"
    "\n"
    "Exit status: 0 every log read, 1 a log could not be read (or had a read\n"
    "error), 2 a bad option or value.\n";

// One log that cannot be read, as an entry of inspect's JSON array.
std::string unreadableJson(const std::string& path, const std::string& failure) {
    // ordered_json keeps path before failure, and the replace handler turns bytes that are not
    // valid UTF-8 into the replacement character instead of throwing.
    nlohmann::ordered_json entry;
    entry["path"] = path;
    entry["failure"] = failure;
    return entry.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// All options are parsed before any log is read, so a bad option stops the command with status 2
// and nothing on standard output; a lone "-" or any "-x" other than "-h" is taken as a path.
int runInspect(const std::vector<std::string>& args) {
    bool json = false;
    int referenceWeek = obsforge::currentReferenceWeek();
    std::vector<std::string> paths;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kInspectHelp, stdout);
            return 0;
        } else if (arg == "--json") {
            json = true;
        } else if (arg == "--reference-week") {
            if (i + 1 >= args.size()) return usageError("--reference-week needs a GPS week number");
            if (!parseWeek(args[++i], &referenceWeek)) {
                return usageError(
                    "--reference-week takes a full GPS week number (1024 or more), not '" +
                    args[i] + "'");
            }
        } else if (arg.starts_with("--")) {
            std::fprintf(stderr,
                         "obsforge-cli: unknown option '%s' for inspect\nTry 'obsforge-cli "
                         "inspect --help'.\n",
                         arg.c_str());
            return 2;
        } else {
            paths.push_back(arg);
        }
    }
    if (paths.empty()) return usageError("inspect needs at least one log file");

    // Several logs with --json make one document: an array of the logs' objects.
    const bool jsonArray = json && paths.size() > 1;
    bool first = true;
    // In array mode each entry loses its trailing newlines and is preceded by "[" for the first
    // entry and "," for the rest, so the closing bracket after the loop completes the array;
    // outside array mode the text is printed as it is.
    auto printEntry = [&](std::string text) {
        if (jsonArray) {
            while (!text.empty() && text.back() == '\n') text.pop_back();
            std::fputs(first ? "[\n" : ",\n", stdout);
        }
        std::fputs(text.c_str(), stdout);
        first = false;
    };
    int status = 0;
    for (const std::string& path : paths) {
        std::string error;
        auto input = obsforge::LogInput::open(path, &error);
        if (!input) {
            std::fprintf(stderr, "obsforge-cli: cannot read '%s': %s\n", path.c_str(),
                         error.c_str());
            // In array mode an unreadable log still gets an entry; with --json and a single path,
            // nothing goes to standard output, only the message to standard error.
            if (jsonArray) printEntry(unreadableJson(path, error));
            status = 1;
            continue;
        }
        obsforge::LogInspection inspection = obsforge::inspectLog(*input);
        inspection.path = path;
        // A read error keeps the partial report but sets the exit status to 1.
        if (input->hadReadError()) {
            std::fprintf(
                stderr, "obsforge-cli: read error in '%s'; the report covers what came before it\n",
                path.c_str());
            status = 1;
        }
        std::string report = json ? obsforge::inspectionJson(inspection, referenceWeek)
                                  : obsforge::formatInspection(inspection, referenceWeek);
        // A blank line separates the plain reports of several logs.
        if (!json && paths.size() > 1) report += "\n";
        printEntry(report);
    }
    if (jsonArray) std::fputs("\n]\n", stdout);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // A file-size limit makes the write fail with its reason instead of
    // killing the process without a word.
    signal(SIGXFSZ, SIG_IGN);
    std::vector<std::string> args(argv + 1, argv + argc);
    // With no command, the usage goes to standard error with status 2; asked for with --help, -h
    // or help, it goes to standard output with 0.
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
    if (command == "convert") return runConvert(args);
    if (command == "edit-header") return runEditHeader(args);
    if (command == "record") return runRecord(args);
    // qc installs the interrupt handlers right here instead of through a run function of its own.
    if (command == "qc") {
        catchInterrupts();
        return obsforge::runQualityCommand(args, obsforge::ConsoleStreams{}, gInterrupted,
                                           &gInterruptSignal);
    }
    return usageError("unknown command '" + command + "'");
}
