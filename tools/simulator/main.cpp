// obsforge-simulator: serves a receiver log over TCP as a receiver streams it,
// paced by the log's own epochs, with faults put in on purpose, and reports
// what it delivered.

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/log_generator.h"
#include "tools/simulator/simulator.h"

namespace {

namespace sim = obsforge::simulator;

// Printed unchanged by --help. The options it lists match the ones the loop in main accepts, so
// the two must change together.
const char* kUsage =
    "Usage: obsforge-simulator [LOG] [options]\n"
    "\n"
    "Serves a receiver log (or a generated one) over TCP, one client at a time,\n"
    "paced by the log's measurement epochs, with faults on demand, and reports\n"
    "the byte ranges of the log it delivered.\n"
    "\n"
    "Log:\n"
    "  LOG                      the log to serve; without it a generated one\n"
    "  --duration SECONDS       length of the generated log (default 3600)\n"
    "  --interval SECONDS       its epoch interval (default 1)\n"
    "  --seed N                 seed of the generated log and the random closes (default 1)\n"
    "Serving:\n"
    "  --listen ADDRESS:PORT    where to listen (default 127.0.0.1:0); port 0 picks a\n"
    "                           free one; the first line of standard output is always\n"
    "                           'listening ADDRESS:PORT'\n"
    "  --connect ADDRESS:PORT   connect to a listening recorder instead, again after\n"
    "                           every close; the first line is then 'connecting ADDRESS:PORT'\n"
    "  --redial-at-once         with --connect: after a close, connect again at once,\n"
    "                           not waiting for the recorder to close its side\n"
    "  --speed X                log seconds per wall-clock second (default 1; 0: as\n"
    "                           fast as possible); the clock starts with the first client\n"
    "  --resume where|now       after a close, carry on with the next byte (where), or\n"
    "                           where the paced clock stands, losing what went by (now)\n"
    "                           (default where)\n"
    "Faults (OFFSET, START, END: byte offsets in the log; ranges are START..END-1):\n"
    "  --close-at OFFSET        close the connection when OFFSET is next (repeatable)\n"
    "  --close-after BYTES      close every connection after it carried BYTES bytes\n"
    "  --close-random N         close at N offsets drawn from --seed\n"
    "  --stall OFFSET,SECONDS   send nothing for SECONDS (wall clock) at OFFSET (repeatable);\n"
    "                           the paced clock runs on\n"
    "  --drop START,END         never send these bytes (repeatable)\n"
    "  --corrupt START,END      send these bytes inverted (repeatable)\n"
    "Ending (it also ends when the whole log has gone out):\n"
    "  --max-connections N      after N connections\n"
    "  --time-limit SECONDS     after this long\n"
    "Report:\n"
    "  --delivered FILE         the report to FILE (default: standard output, after\n"
    "                           the first line)\n"
    "  --delivered-bytes FILE   the bytes sent, in the order sent\n"
    "  --help                   this text\n";

// Thrown by the parsing helpers and by checks in main. A single catch prints the message with a
// hint and exits with status 2.
struct UsageError {
    std::string message;
};

// Accepts only when strtod used the whole text without error. For example, "1.5x" stops at 'x' and
// overflow sets ERANGE. The range test is negated so that "nan", which compares false with
// everything, is rejected too.
double parseNumber(const std::string& option, const std::string& text, double lo, double hi) {
    char* end = nullptr;
    // strtod only sets errno on failure, so it is cleared first to tell a fresh error from an old
    // one.
    errno = 0;
    const double v = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || errno != 0)
        throw UsageError{option + ": not a number: '" + text + "'"};
    if (!(v >= lo && v <= hi))
        throw UsageError{option + ": " + text + " is outside " + std::to_string(lo) + ".." +
                         std::to_string(hi)};
    return v;
}

// Base-10 only. It rejects trailing text ("12k"), values too large for long long (ERANGE) and
// negatives, so every count returned is zero or more.
int64_t parseCount(const std::string& option, const std::string& text) {
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || v < 0)
        throw UsageError{option + ": not a non-negative integer: '" + text + "'"};
    return v;
}

// Splits at the first comma only. For example, "5,2,3" gives "5" and "2,3", and the second then
// fails to parse as a number.
std::pair<std::string, std::string> splitPair(const std::string& option, const std::string& text) {
    const size_t comma = text.find(',');
    if (comma == std::string::npos)
        throw UsageError{option + ": expected two values separated by a comma: '" + text + "'"};
    return {text.substr(0, comma), text.substr(comma + 1)};
}

// Set by the signal handler and read by serveLog through a pointer. volatile sig_atomic_t is the
// type a handler may write.
volatile std::sig_atomic_t stopRequested = 0;
void requestStop(int) {
    stopRequested = 1;
}

}  // namespace

// Parses the options, loads or generates the log, checks and plans the faults, builds the pacing
// schedule, opens the endpoint, then serves and writes the outputs. It exits with 2 for usage
// problems, 1 for I/O failures and 0 otherwise.
int main(int argc, char** argv) {
    std::string logPath, listenAddress = "127.0.0.1:0", connectAddress, reportPath, bytesPath;
    double duration = 3600, interval = 1;
    // Needed because listenAddress has a default, so an explicit --listen could not be told apart
    // from it by value.
    bool listenGiven = false;
    sim::FaultOptions faults;
    sim::ServeOptions serve;
    try {
        std::vector<std::string> args(argv + 1, argv + argc);
        for (size_t i = 0; i < args.size(); ++i) {
            const std::string& a = args[i];
            // Takes the argument after the option by advancing the loop index, so the loop does
            // not see it again. An option given last without its value is an error.
            auto value = [&]() -> const std::string& {
                if (i + 1 >= args.size()) throw UsageError{a + " needs a value"};
                return args[++i];
            };
            if (a == "--help" || a == "-h") {
                std::fputs(kUsage, stdout);
                return 0;
            } else if (a == "--duration") {
                // Bounded between 1 second and 30 days.
                duration = parseNumber(a, value(), 1, 30 * 86400.0);
            } else if (a == "--interval") {
                interval = parseNumber(a, value(), 0.001, 3600);
            } else if (a == "--seed") {
                // Also seeds the generated log, as passed on below.
                faults.seed = uint64_t(parseCount(a, value()));
            } else if (a == "--listen") {
                listenAddress = value();
                listenGiven = true;
            } else if (a == "--connect") {
                connectAddress = value();
            } else if (a == "--redial-at-once") {
                serve.redialAtOnce = true;
            } else if (a == "--speed") {
                serve.speed = parseNumber(a, value(), 0, 1e9);
            } else if (a == "--resume") {
                const std::string& v = value();
                if (v == "where")
                    serve.resume = sim::ResumeMode::WhereStopped;
                else if (v == "now")
                    serve.resume = sim::ResumeMode::Now;
                else
                    throw UsageError{"--resume: 'where' or 'now', not '" + v + "'"};
            } else if (a == "--close-at") {
                faults.closeAt.push_back(parseCount(a, value()));
            } else if (a == "--close-after") {
                faults.closeAfterBytes = parseCount(a, value());
                if (faults.closeAfterBytes == 0) throw UsageError{"--close-after: at least 1 byte"};
            } else if (a == "--close-random") {
                // Clamped to 2^30 before the narrowing to int, so a huge count cannot wrap around.
                faults.randomCloses = int(std::min<int64_t>(parseCount(a, value()), 1 << 30));
            } else if (a == "--stall") {
                // OFFSET,SECONDS; each half is parsed separately, under this option's name.
                const auto [offset, seconds] = splitPair(a, value());
                faults.stalls.push_back({parseCount(a, offset), parseNumber(a, seconds, 0, 86400)});
            } else if (a == "--drop" || a == "--corrupt") {
                const auto [start, end] = splitPair(a, value());
                const sim::ByteRange range{parseCount(a, start), parseCount(a, end)};
                // Ranges are START..END-1, so END equal to START would be empty and is refused.
                if (range.end <= range.start) throw UsageError{a + ": END must lie after START"};
                (a == "--drop" ? faults.drops : faults.corruptions).push_back(range);
            } else if (a == "--max-connections") {
                // Clamped as above. Zero is refused here because serveLog only treats values above
                // zero as a limit.
                serve.maxConnections = int(std::min<int64_t>(parseCount(a, value()), 1 << 30));
                if (serve.maxConnections == 0) throw UsageError{"--max-connections: at least 1"};
            } else if (a == "--time-limit") {
                serve.timeLimitSeconds = parseNumber(a, value(), 0.001, 1e9);
            } else if (a == "--delivered") {
                reportPath = value();
            } else if (a == "--delivered-bytes") {
                bytesPath = value();
            } else if (!a.empty() && a[0] == '-') {
                throw UsageError{"unknown option '" + a + "'"};
            } else if (logPath.empty()) {
                logPath = a;
            } else {
                throw UsageError{"one log only: '" + a + "' is a second"};
            }
        }
        // Checked after the loop, so the order of the options does not matter.
        if (listenGiven && !connectAddress.empty())
            throw UsageError{"--listen and --connect exclude each other"};
        if (serve.redialAtOnce && connectAddress.empty())
            throw UsageError{"--redial-at-once belongs to --connect"};
    } catch (const UsageError& e) {
        std::fprintf(stderr, "obsforge-simulator: %s\n(try --help)\n", e.message.c_str());
        return 2;
    }

    std::vector<uint8_t> log;
    if (logPath.empty()) {
        obsforge::Scenario scenario;
        // The same seed drives both the generated log and the random closes.
        scenario.seed = faults.seed;
        scenario.durationSeconds = duration;
        scenario.intervalSeconds = interval;
        log = obsforge::generateLog(scenario).bytes;
    } else {
        std::ifstream in(logPath, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "obsforge-simulator: cannot read %s: %s\n", logPath.c_str(),
                         std::strerror(errno));
            return 1;
        }
        // Reads the whole file as raw bytes; istreambuf_iterator does not skip whitespace.
        log.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Faults can only be checked once the log size is known, since their offsets refer to it. A
    // non-empty string describes the problem and exits with 2, like a usage error.
    if (const std::string problem = sim::checkFaultOptions(faults, int64_t(log.size()));
        !problem.empty()) {
        std::fprintf(stderr, "obsforge-simulator: %s\n(try --help)\n", problem.c_str());
        return 2;
    }
    // The plan goes into the serve options, where serveLog hands it on when asking for each next
    // action.
    serve.faults = sim::makeFaultPlan(faults, int64_t(log.size()));
    const std::vector<sim::ReleasePoint> schedule = sim::pacingSchedule(sim::findEpochFrames(log));

    std::FILE* bytesFile = nullptr;
    // Opened before serving, so a bad path fails before any client is served. Null means the sent
    // bytes are not recorded.
    if (!bytesPath.empty() && !(bytesFile = std::fopen(bytesPath.c_str(), "wb"))) {
        std::fprintf(stderr, "obsforge-simulator: cannot write %s: %s\n", bytesPath.c_str(),
                     std::strerror(errno));
        return 1;
    }
    sim::Listener listener;
    sim::Dialer dialer;
    // The cast gives both arms of the conditional the common Endpoint type. Only the chosen object
    // is opened below.
    sim::Endpoint& endpoint =
        connectAddress.empty() ? static_cast<sim::Endpoint&>(listener) : dialer;
    std::string error;
    if (connectAddress.empty() ? !listener.open(listenAddress, error)
                               : !dialer.open(connectAddress, error)) {
        std::fprintf(stderr, "obsforge-simulator: %s\n", error.c_str());
        return 1;
    }
    struct sigaction action {};
    action.sa_handler = requestStop;  // no SA_RESTART: a waiting poll returns at once
    // The handler only sets the flag; serveLog notices it between short waits.
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // Writing to a client that has gone then returns an error instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    // Printed and flushed before serving. With port 0 this is how a caller learns the port the
    // kernel picked, while the simulator waits for a client.
    std::printf("%s %s\n", connectAddress.empty() ? "listening" : "connecting",
                endpoint.address().c_str());
    std::fflush(stdout);

    // Blocks until the log is complete, a signal or time limit arrives, a connection limit is
    // reached, or the endpoint is otherwise done.
    const sim::DeliveryRecord record =
        sim::serveLog(endpoint, log, schedule, serve, bytesFile, &stopRequested);
    bool written = true;
    // Buffered write errors only show up at fclose, so its result decides success.
    if (bytesFile) written = std::fclose(bytesFile) == 0;
    if (!written) {
        std::fprintf(stderr, "obsforge-simulator: cannot write %s\n", bytesPath.c_str());
        return 1;
    }
    const std::string report = sim::formatReport(record);
    if (reportPath.empty()) {
        // Without --delivered, the report follows the 'listening' or 'connecting' line on standard
        // output.
        std::fputs(report.c_str(), stdout);
    } else {
        std::ofstream out(reportPath, std::ios::binary);
        out << report;
        // A failed open or write leaves the stream failed, which the flush result reports.
        if (!out.flush()) {
            std::fprintf(stderr, "obsforge-simulator: cannot write %s\n", reportPath.c_str());
            return 1;
        }
    }
    return 0;
}
