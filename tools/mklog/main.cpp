// obsforge-mklog: writes a synthetic receiver log (and optionally its JSON
// summary) from a scenario given on the command line.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/log_generator.h"

namespace {

// Help text printed by --help. The defaults it quotes match the initial values in Scenario, so a
// change to one should be made in the other too. The 25 cycles quoted for --phase-outliers is
// QualityFeatures::outlierCycles, which no option changes.
const char* kUsage =
    "Usage: obsforge-mklog --out FILE.dat [options]\n"
    "\n"
    "Writes a receiver log exactly as a receiver would, from a scenario (time,\n"
    "duration, interval, position, constellations, signals, measurement format,\n"
    "faults), and a JSON summary of what went in.\n"
    "\n"
    "Scenario:\n"
    "  --seed N                 random seed (default 1)\n"
    "  --week N                 GPS week of the first epoch (default 2200)\n"
    "  --tow SECONDS            time of week of the first epoch (default 345600)\n"
    "  --duration SECONDS       length of the log (default 300)\n"
    "  --interval SECONDS       epoch interval (default 1)\n"
    "  --position LAT,LON,H     receiver position, degrees and metres\n"
    "  --clock BIAS,DRIFT       receiver clock offset (s) and drift (s/s)\n"
    "  --systems LETTERS        constellations: G GPS, R GLONASS, E Galileo (default GRE)\n"
    "  --gps-signals LIST       of L1CA,L1P,L2C,L2P,L5 (default L1CA,L2P,L2C)\n"
    "  --glonass-signals LIST   of G1CA,G1P,G2CA,G2P (default G1CA,G2CA)\n"
    "  --galileo-signals LIST   of E1B,E1BC,E5a,E5b,E5AltBOC (default E1BC,E5a,E5b)\n"
    "  --format N               measurement format 0..3 (default 1; 0 is GPS only)\n"
    "  --no-doppler             leave the Doppler out\n"
    "  --mask DEGREES           elevation mask (default 10)\n"
    "  --noise METRES           pseudorange noise at zenith (default 0.15)\n"
    "  --slip-probability P     cycle slip chance per signal and epoch (default 1e-4)\n"
    "  --no-ephemerides         write no EPHEM1B\n"
    "  --ephemeris-every SECONDS  log each ephemeris again this often (default: once)\n"
    "  --no-almanacs            write no ALM1B\n"
    "  --almanac-every SECONDS  almanac repeat (default 300)\n"
    "  --glonass-almanac-588    GLONASS almanac without strings 5 and 14\n"
    "  --no-pvt                 write no PVT1B\n"
    "  --pvt-every N            PVT1B every N epochs (default 1)\n"
    "  --pvt-compact            compact PVT1B layout (version 1)\n"
    "  --leap N                 GPS-UTC leap seconds (default 18)\n"
    "  --product TEXT           text after [PRODUCTINFO]\n"
    "  --receiver-version TEXT  text after [VERSION] (e.g. NAV,1,2.7.1)\n"
    "  --no-echoes              no echoed command lines\n"
    "Faults:\n"
    "  --bad-crc FRACTION       frames with a wrong checksum\n"
    "  --garbage FRACTION       gaps between frames filled with garbage bytes\n"
    "  --bad-length FRACTION    frames with a length field out of range\n"
    "  --stray-bracket FRACTION frames preceded by a lone '['\n"
    "  --cut                    end the log inside the last measurement frame\n"
    "  --text-line N            add a text line of N characters\n"
    "  --no-measurements        write no MEAS1B\n"
    "  --no-leap                no leap seconds in the almanac or GLONASS strings\n"
    "  --dated-ahead START,SECONDS\n"
    "                           date the measurement frame of the epoch START s after\n"
    "                           the first SECONDS s ahead (repeatable)\n"
    "Quality features:\n"
    "  --flat-noise             the pseudorange noise at every elevation\n"
    "  --multipath METRES       code multipath: a sinusoid of this amplitude, 2-6 min period\n"
    "  --dropout START,LENGTH   no measurements for LENGTH s from START s (repeatable)\n"
    "  --signal-dropout SIGNAL,START,LENGTH\n"
    "                           no satellite tracks SIGNAL (e.g. L2P, G2CA, E5a) for\n"
    "                           LENGTH s from START s (repeatable)\n"
    "  --clock-resets           step the clock back 1 ms whenever it passes 0.5 ms\n"
    "  --missing-first-signal N N epochs in which one satellite lacks its first signal\n"
    "  --phase-outliers N       N epochs in which one signal's phase is 25 cycles off\n"
    "Output:\n"
    "  --out FILE               the log\n"
    "  --split-every SECONDS    also write the log cut into consecutive logs, a new\n"
    "                           one on every multiple of SECONDS in GPS time, as\n"
    "                           FILE with _000, _001, ... before its extension\n"
    "  --split-overlap SECONDS  every cut log repeats this much of the one before\n"
    "  --summary FILE           JSON summary of what went in ('-' for standard output)\n"
    "  --help                   this text\n";

// Thrown by the parsing helpers and option checks below and caught once in main, which prints the
// message with a hint to try --help and exits with status 2 before anything is generated.
struct UsageError {
    std::string message;
};

// Accepts text only if strtod consumes all of it and reports no range error. So "1.5s" fails on
// the trailing character, "" fails on the empty check, and "1e400" fails because errno becomes
// ERANGE. The caller does any range check that is specific to the option.
double parseNumber(const std::string& option, const std::string& text) {
    char* end = nullptr;
    // strtod reports overflow only through errno and never clears it, so errno is reset first to
    // keep an earlier failure from rejecting good input.
    errno = 0;
    double v = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || errno != 0)
        throw UsageError{option + ": not a number: '" + text + "'"};
    return v;
}

// Same checks as parseNumber, for base-10 integers, plus an inclusive bound lo..hi. Callers pass
// bounds that fit in int, which makes their int() casts lossless. For example, --format gives
// 0..3, so "4" is reported as "4 is outside 0..3".
long parseInteger(const std::string& option, const std::string& text, long lo, long hi) {
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0)
        throw UsageError{option + ": not an integer: '" + text + "'"};
    if (v < lo || v > hi)
        throw UsageError{option + ": " + text + " is outside " + std::to_string(lo) + ".." +
                         std::to_string(hi)};
    return v;
}

// Both ends are allowed: 0 turns a fault off and 1 applies it to every candidate frame or gap.
double parseFraction(const std::string& option, const std::string& text) {
    double v = parseNumber(option, text);
    if (v < 0 || v > 1) throw UsageError{option + ": fraction must lie in 0..1"};
    return v;
}

// Splits at every comma and keeps empty pieces, so "a,,b" gives three parts and "" gives one empty
// part. An empty piece later fails as a number or signal name instead of being dropped silently.
std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        size_t comma = text.find(',', start);
        // When no comma is left, comma is npos, and npos - start used as a length makes substr
        // take the rest of the string.
        parts.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return parts;
}

// Maps each comma-separated name to a signal type of one system. One unknown name rejects the
// whole list. The result replaces the scenario's default list and does not add to it, in the order
// given, with duplicates kept.
std::vector<uint8_t> parseSignals(const std::string& option, char system, const std::string& text) {
    std::vector<uint8_t> out;
    for (const std::string& name : split(text)) {
        int type = obsforge::loggenSignalFromName(system, name);
        if (type < 0) throw UsageError{option + ": unknown signal '" + name + "'"};
        out.push_back(uint8_t(type));
    }
    return out;
}

// Writes the whole buffer in binary mode. On failure it stores the errno text in *error and
// returns false. The file is closed even when fwrite falls short, and the partial file is left on
// disk.
bool writeFile(const std::string& path, const void* data, size_t size, std::string* error) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        *error = std::strerror(errno);
        return false;
    }
    bool ok = std::fwrite(data, 1, size, f) == size;
    // fclose is evaluated before the && so it always runs. A failed close, for example a flush of
    // buffered data that fails, also counts as a failed write.
    ok = std::fclose(f) == 0 && ok;
    if (!ok) *error = std::strerror(errno);
    return ok;
}

}  // namespace

// Exit status is 0 after success or --help, 2 for any usage error, and 1 when a file cannot be
// written. Options are read left to right, and a repeated option overrides the earlier one. The
// exceptions are --dated-ahead, --dropout and --signal-dropout, which accumulate. The log is
// generated only after every option has been checked.
int main(int argc, char** argv) {
    obsforge::Scenario sc;
    std::string outPath, summaryPath;
    double splitEvery = 0, splitOverlap = 0;
    try {
        std::vector<std::string> args(argv + 1, argv + argc);
        for (size_t i = 0; i < args.size(); ++i) {
            const std::string& a = args[i];
            // Takes the option's argument and advances the loop index past it, so the value is
            // never read as an option. An option given last with no value is a usage error.
            auto value = [&]() -> const std::string& {
                if (i + 1 >= args.size()) throw UsageError{a + " needs a value"};
                return args[++i];
            };
            // Returns at once. Options after --help are never examined, but an error in an option
            // before it has already ended the run.
            if (a == "--help" || a == "-h") {
                std::fputs(kUsage, stdout);
                return 0;
            } else if (a == "--seed") {
                const std::string& v = value();
                char* end = nullptr;
                errno = 0;
                // strtoull accepts a leading minus and wraps it to a huge positive value, so a
                // leading '-' is rejected explicitly to keep "-1" from becoming a seed.
                unsigned long long seed = std::strtoull(v.c_str(), &end, 10);
                if (v.empty() || *end != '\0' || errno != 0 || v[0] == '-')
                    throw UsageError{"--seed: not a non-negative integer: '" + v + "'"};
                sc.seed = seed;
            } else if (a == "--week") {
                sc.startWeek = int(parseInteger(a, value(), 1, 9999));
            } else if (a == "--tow") {
                sc.startTowSeconds = parseNumber(a, value());
                // The week has 604800 seconds, so the time of week must be below that. The
                // whole-millisecond requirement stated in Scenario is not checked here.
                if (sc.startTowSeconds < 0 || sc.startTowSeconds >= 604800)
                    throw UsageError{"--tow: must lie in 0..604800"};
            } else if (a == "--duration") {
                sc.durationSeconds = parseNumber(a, value());
                // The upper bound is 30 days, 30 * 86400 = 2592000 s.
                if (sc.durationSeconds <= 0 || sc.durationSeconds > 30 * 86400.0)
                    throw UsageError{"--duration: must lie in (0, 2592000] seconds"};
            } else if (a == "--interval") {
                sc.intervalSeconds = parseNumber(a, value());
                // 0.001 s is the smallest interval that is a whole number of milliseconds, as
                // Scenario requires.
                if (sc.intervalSeconds < 0.001 || sc.intervalSeconds > 3600)
                    throw UsageError{"--interval: must lie in 0.001..3600"};
            } else if (a == "--position") {
                std::vector<std::string> p = split(value());
                if (p.size() != 3) throw UsageError{"--position: expected LAT,LON,H"};
                sc.latitudeDeg = parseNumber(a, p[0]);
                sc.longitudeDeg = parseNumber(a, p[1]);
                sc.heightM = parseNumber(a, p[2]);
                // Longitude is allowed from -180 to 360, so both signed and 0..360 east
                // conventions pass.
                if (sc.latitudeDeg < -90 || sc.latitudeDeg > 90 || sc.longitudeDeg < -180 ||
                    sc.longitudeDeg > 360 || sc.heightM < -500 || sc.heightM > 9000)
                    throw UsageError{"--position: latitude, longitude or height out of range"};
            } else if (a == "--clock") {
                std::vector<std::string> p = split(value());
                if (p.size() != 2) throw UsageError{"--clock: expected BIAS,DRIFT"};
                sc.clock.biasSeconds = parseNumber(a, p[0]);
                sc.clock.driftSecondsPerSecond = parseNumber(a, p[1]);
                // Limits the bias magnitude to 10 ms and the drift magnitude to 1e-6 s/s.
                if (std::abs(sc.clock.biasSeconds) > 0.01 ||
                    std::abs(sc.clock.driftSecondsPerSecond) > 1e-6)
                    throw UsageError{"--clock: bias beyond 10 ms or drift beyond 1e-6"};
            } else if (a == "--systems") {
                const std::string& v = value();
                // All three systems are cleared first, so the letters given replace the default
                // GRE instead of adding to it. For example, "--systems e" leaves Galileo alone.
                sc.gps = sc.glonass = sc.galileo = false;
                for (char c : v) {
                    if (c == 'G' || c == 'g')
                        sc.gps = true;
                    else if (c == 'R' || c == 'r')
                        sc.glonass = true;
                    else if (c == 'E' || c == 'e')
                        sc.galileo = true;
                    else
                        throw UsageError{std::string("--systems: unknown system letter '") + c +
                                         "'"};
                }
                // An empty value passes the loop with all systems still cleared, so it is checked
                // after the loop.
                if (v.empty()) throw UsageError{"--systems: name at least one of G, R, E"};
            } else if (a == "--gps-signals") {
                sc.gpsSignals = parseSignals(a, 'G', value());
            } else if (a == "--glonass-signals") {
                sc.glonassSignals = parseSignals(a, 'R', value());
            } else if (a == "--galileo-signals") {
                sc.galileoSignals = parseSignals(a, 'E', value());
            } else if (a == "--format") {
                // Only the range is checked. Per Scenario, format 0 carries GPS only, whatever
                // systems are selected.
                sc.measurementFormat = int(parseInteger(a, value(), 0, 3));
            } else if (a == "--no-doppler") {
                sc.includeDoppler = false;
            } else if (a == "--mask") {
                sc.elevationMaskDeg = parseNumber(a, value());
                if (sc.elevationMaskDeg < 0 || sc.elevationMaskDeg > 60)
                    throw UsageError{"--mask: must lie in 0..60"};
            } else if (a == "--noise") {
                sc.pseudorangeNoise = parseNumber(a, value());
                if (sc.pseudorangeNoise < 0 || sc.pseudorangeNoise > 50)
                    throw UsageError{"--noise: must lie in 0..50"};
            } else if (a == "--slip-probability") {
                // A probability per signal and epoch, so any value in 0..1 is accepted.
                sc.slipProbability = parseFraction(a, value());
            } else if (a == "--no-ephemerides") {
                sc.writeEphemerides = false;
            } else if (a == "--ephemeris-every") {
                sc.ephemerisRepeatSeconds = parseNumber(a, value());
                // 0 is the scenario's value for logging each ephemeris only once. Since this
                // option only accepts positive values, leaving it out is the way to keep that
                // behaviour.
                if (sc.ephemerisRepeatSeconds <= 0)
                    throw UsageError{"--ephemeris-every: must be positive"};
            } else if (a == "--no-almanacs") {
                sc.writeAlmanacs = false;
            } else if (a == "--almanac-every") {
                sc.almanacRepeatSeconds = parseNumber(a, value());
                if (sc.almanacRepeatSeconds <= 0)
                    throw UsageError{"--almanac-every: must be positive"};
            } else if (a == "--glonass-almanac-588") {
                sc.glonassAlmanacWithStrings = false;
            } else if (a == "--no-pvt") {
                sc.writePvt = false;
            } else if (a == "--pvt-every") {
                sc.pvtEvery = int(parseInteger(a, value(), 1, 1000000));
            } else if (a == "--pvt-compact") {
                sc.pvtVersion = 1;
            } else if (a == "--leap") {
                // The bounds 1..63 are as coded here.
                sc.leapSeconds = int(parseInteger(a, value(), 1, 63));
            } else if (a == "--product") {
                sc.productInfo = value();
            } else if (a == "--receiver-version") {
                sc.versionInfo = value();
            } else if (a == "--no-echoes") {
                sc.commandEchoes = false;
            } else if (a == "--bad-crc") {
                sc.faults.badChecksumFraction = parseFraction(a, value());
            } else if (a == "--garbage") {
                sc.faults.garbageFraction = parseFraction(a, value());
            } else if (a == "--stray-bracket") {
                sc.faults.strayBracketFraction = parseFraction(a, value());
            } else if (a == "--bad-length") {
                sc.faults.badLengthFraction = parseFraction(a, value());
            } else if (a == "--cut") {
                sc.faults.cutLastFrame = true;
            } else if (a == "--text-line") {
                // Any value from 0 up is accepted. The scenario's default of -1, meaning no long
                // line, is reached only by leaving the option out.
                sc.faults.longTextLineLength = int(parseInteger(a, value(), 0, 10000000));
            } else if (a == "--no-measurements") {
                sc.faults.noMeasurements = true;
            } else if (a == "--no-leap") {
                sc.faults.noLeapSeconds = true;
            } else if (a == "--dated-ahead") {
                std::vector<std::string> p = split(value());
                if (p.size() != 2) throw UsageError{"--dated-ahead: expected START,SECONDS"};
                // START and SECONDS are stored as given, with no sign or range check. The pair
                // goes into FaultOptions::datedAhead.
                sc.faults.datedAhead.emplace_back(parseNumber(a, p[0]), parseNumber(a, p[1]));
            } else if (a == "--flat-noise") {
                sc.quality.flatCodeNoise = true;
            } else if (a == "--multipath") {
                sc.quality.multipathAmplitude = parseNumber(a, value());
                if (sc.quality.multipathAmplitude < 0 || sc.quality.multipathAmplitude > 50)
                    throw UsageError{"--multipath: must lie in 0..50"};
            } else if (a == "--dropout") {
                std::vector<std::string> p = split(value());
                if (p.size() != 2) throw UsageError{"--dropout: expected START,LENGTH"};
                // Stored as a (start, length) pair in QualityFeatures::dropouts, unchecked.
                sc.quality.dropouts.emplace_back(parseNumber(a, p[0]), parseNumber(a, p[1]));
            } else if (a == "--signal-dropout") {
                std::vector<std::string> p = split(value());
                if (p.size() != 3)
                    throw UsageError{"--signal-dropout: expected SIGNAL,START,LENGTH"};
                // The name is tried as GPS, then GLONASS, then Galileo, and the first system that
                // knows it wins. The loop keeps running, but once a type is found the guard skips
                // further lookups.
                int signal = -1;
                for (char system : {'G', 'R', 'E'})
                    if (signal < 0) signal = obsforge::loggenSignalFromName(system, p[0]);
                if (signal < 0) throw UsageError{"--signal-dropout: unknown signal '" + p[0] + "'"};
                sc.quality.signalDropouts.push_back(
                    {signal, parseNumber(a, p[1]), parseNumber(a, p[2])});
            } else if (a == "--clock-resets") {
                sc.clock.millisecondResets = true;
            } else if (a == "--missing-first-signal") {
                sc.quality.missingFirstSignals = int(parseInteger(a, value(), 0, 100000));
            } else if (a == "--phase-outliers") {
                sc.quality.phaseOutliers = int(parseInteger(a, value(), 0, 100000));
            } else if (a == "--out") {
                outPath = value();
            } else if (a == "--split-every") {
                splitEvery = parseNumber(a, value());
                // Pieces start on multiples of this many seconds of GPS time, so a value under one
                // second is rejected.
                if (splitEvery < 1) throw UsageError{"--split-every: at least 1 second"};
            } else if (a == "--split-overlap") {
                splitOverlap = parseNumber(a, value());
                if (splitOverlap < 0) throw UsageError{"--split-overlap: not negative"};
            } else if (a == "--summary") {
                summaryPath = value();
            } else {
                throw UsageError{"unknown option '" + a + "'"};
            }
        }
        // Checked after the loop, so --out may appear anywhere among the options.
        if (outPath.empty()) throw UsageError{"--out FILE is required"};
        // The product and version texts go into the receiver's header lines after their tags. A CR
        // or LF would split such a line, so both are rejected before generation.
        for (char c : sc.productInfo + sc.versionInfo)
            if (c == '\r' || c == '\n')
                throw UsageError{"--product/--receiver-version: no line breaks allowed"};
    } catch (const UsageError& e) {
        std::fprintf(stderr, "obsforge-mklog: %s\n(try --help)\n", e.message.c_str());
        return 2;
    }

    // Generation itself has no error path here. Failures from this point on come only from writing
    // files and give exit status 1.
    obsforge::GeneratedLog log = obsforge::generateLog(sc);
    std::string error;
    // The full log is written first. If a later write of a piece or the summary fails, this file
    // is already on disk.
    if (!writeFile(outPath, log.bytes.data(), log.bytes.size(), &error)) {
        std::fprintf(stderr, "obsforge-mklog: cannot write %s: %s\n", outPath.c_str(),
                     error.c_str());
        return 1;
    }
    if (splitEvery > 0) {
        // Only a dot after the last slash starts an extension. For example, "out/log.dat" becomes
        // "out/log_000.dat", while "run.v2/log" has no extension and becomes "run.v2/log_000".
        const size_t dot = outPath.rfind('.');
        const size_t slash = outPath.rfind('/');
        const bool hasExtension =
            dot != std::string::npos && (slash == std::string::npos || dot > slash);
        const std::string stem = hasExtension ? outPath.substr(0, dot) : outPath;
        const std::string extension = hasExtension ? outPath.substr(dot) : std::string();
        // When overlap is 0, the pieces joined back give the original recording.
        const std::vector<std::vector<uint8_t>> pieces =
            obsforge::cutLog(log, splitEvery, splitOverlap);
        for (size_t i = 0; i < pieces.size(); ++i) {
            char number[32];
            // The index is padded to three digits. From the thousandth piece on the field grows,
            // for example "_1000", which no longer sorts by name after "_999".
            std::snprintf(number, sizeof number, "_%03zu", i);
            const std::string path = stem + number + extension;
            if (!writeFile(path, pieces[i].data(), pieces[i].size(), &error)) {
                std::fprintf(stderr, "obsforge-mklog: cannot write %s: %s\n", path.c_str(),
                             error.c_str());
                return 1;
            }
        }
    }
    if (!summaryPath.empty()) {
        std::string json = obsforge::summaryToJson(log.summary);
        // "-" sends the JSON to standard output. That is the only output written there apart from
        // --help, so it can be piped directly.
        if (summaryPath == "-") {
            std::fputs(json.c_str(), stdout);
        } else if (!writeFile(summaryPath, json.data(), json.size(), &error)) {
            std::fprintf(stderr, "obsforge-mklog: cannot write %s: %s\n", summaryPath.c_str(),
                         error.c_str());
            return 1;
        }
    }
    return 0;
}
