/*
 * Turns the arguments of the convert command into ConvertOptions. Two static tables map long
 * option names to handlers: value handlers check their text and store it, returning an error text
 * or an empty one, and flag handlers only assign a field. walkOptions goes through the arguments,
 * rewrites the short and attached forms into long names, and looks each name up in the caller's
 * extra tables before the built-in ones; the first error ends the walk. parseConvertOptions then
 * checks the rules that involve several options and fills in the default period for --join. The
 * remaining functions copy the settings field by field for each log and hold the help text.
 */
#include "cli/convert_options.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>

#include "engine/geodesy.h"
#include "receiver/gps_time.h"
#include "sitelog/site_log.h"

namespace obsforge {

namespace {

// Length and range limits that the handlers below enforce for the header fields.
constexpr size_t kMarkerNameMax = 60;
constexpr size_t kAntennaTypeMax = 20;
constexpr size_t kAntennaHeightTextMax = 8;
constexpr double kAntennaHeightMax = 999.999;
constexpr double kMarkerHeightLimit = 99999.999;
// Seven days of 86400 seconds each (7 × 24 × 3600).
constexpr int kSecondsPerWeekWhole = 604800;

// A whole number, all of the text (an optional sign, then digits).
bool parseInteger(const std::string& text, long long* value) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    if (begin != end && *begin == '+') ++begin;
    if (begin == end) return false;
    auto [stop, error] = std::from_chars(begin, end, *value);
    return error == std::errc{} && stop == end;
}

// A decimal number with a point, all of the text, whatever the locale.
bool parseDecimal(const std::string& text, double* value) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    if (begin != end && *begin == '+') ++begin;
    if (begin == end || *begin == '+') return false;
    auto [stop, error] = std::from_chars(begin, end, *value, std::chars_format::fixed);
    return error == std::errc{} && stop == end && std::isfinite(*value);
}

// There is always at least one part, and empty pieces are kept: "a,,b" gives "a", "" and "b", and
// "" gives one empty part.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(separator, start);
        parts.push_back(
            text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return parts;
        start = at + 1;
    }
}

std::string quoted(const std::string& text) {
    return "'" + text + "'";
}

// --start / --end: "WEEK:TOW" (whole numbers, as the dialog's week and time
// of week edits take them) or a calendar time in the GPS time scale.
std::string parseGpsTime(const std::string& text, double* packed) {
    const std::string expected =
        "a GPS week and time of week WEEK:TOW or a GPS time YYYY-MM-DDTHH:MM:SS";
    if (text.find('T') != std::string::npos) {
        int year, month, day, hour, minute, second;
        char tail;
        if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &year, &month, &day, &hour,
                        &minute, &second, &tail) != 6 ||
            text.size() != 19) {
            return "expects " + expected + ", not " + quoted(text);
        }
        CalendarTime calendar;
        calendar.year = year;
        calendar.month = month;
        calendar.day = day;
        calendar.hour = hour;
        calendar.minute = minute;
        calendar.second = second;
        int week = 0;
        double secondsOfWeek = 0;
        // Hours, minutes and seconds are bounded here; calendarToGps refuses the remaining invalid
        // times.
        if (hour > 23 || minute > 59 || second > 59 ||
            !calendarToGps(calendar, &week, &secondsOfWeek)) {
            return quoted(text) + " is not a valid GPS time from 1980-01-06T00:00:00 on";
        }
        *packed = packGpsTime(week, secondsOfWeek);
        return {};
    }
    const std::vector<std::string> parts = split(text, ':');
    long long week = 0, tow = 0;
    // The week form takes whole numbers only, so "2300:0.5" and "2300" fail at this check.
    if (parts.size() != 2 || !parseInteger(parts[0], &week) || !parseInteger(parts[1], &tow)) {
        return "expects " + expected + ", not " + quoted(text);
    }
    // The dialog refuses 0 for both fields and reads at most four week digits.
    if (week < 1 || week > 9999) {
        return "the GPS week must be a whole number from 1 to 9999, not " + quoted(parts[0]);
    }
    if (tow < 1 || tow > kSecondsPerWeekWhole) {
        return "the time of week must be whole seconds from 1 to 604800, not " + quoted(parts[1]);
    }
    // The end of a week is the start of the next: the same instant as the
    // calendar time, whichever way it is written.
    if (tow == kSecondsPerWeekWhole) {
        ++week;
        tow = 0;
    }
    *packed = packGpsTime(int(week), double(tow));
    return {};
}

// One angle of --marker-position: decimal degrees or DEG:MIN:SEC, packed with
// the sign of the whole angle (so -0:30:00 is half a degree south or west).
std::string parseAngle(const std::string& text, const char* what, int degreeLimit, double* packed) {
    const std::string limits =
        std::to_string(-degreeLimit) + " and +" + std::to_string(degreeLimit);
    if (text.find(':') == std::string::npos) {
        double degrees = 0;
        if (!parseDecimal(text, &degrees)) {
            return std::string("the ") + what + " must be decimal degrees or DEG:MIN:SEC, not " +
                   quoted(text);
        }
        if (std::fabs(degrees) > degreeLimit) {
            return std::string("Please enter a marker position ") + what + " value between " +
                   limits + ".";
        }
        // The magnitude is split into degrees, minutes and seconds: 47.3769 gives 47°, 0.3769 × 60
        // = 22.614 so 22 minutes, and 0.614 × 60 = 36.84 seconds. signbit keeps the sign apart, so
        // -0.5 gives a negative 0:30:00, and "-0" still counts as negative.
        const double magnitude = std::fabs(degrees);
        const int wholeDegrees = int(magnitude);
        const double minutesFraction = (magnitude - wholeDegrees) * 60.0;
        const int wholeMinutes = int(minutesFraction);
        const double seconds = (minutesFraction - wholeMinutes) * 60.0;
        *packed = packDms(std::signbit(degrees), wholeDegrees, wholeMinutes, seconds);
        return {};
    }
    const std::vector<std::string> parts = split(text, ':');
    long long degrees = 0, minutes = 0;
    double seconds = 0;
    // Degrees and minutes must be whole numbers and seconds may be decimal: "47:22.5:00" fails
    // here.
    if (parts.size() != 3 || !parseInteger(parts[0], &degrees) ||
        !parseInteger(parts[1], &minutes) || !parseDecimal(parts[2], &seconds)) {
        return std::string("the ") + what + " must be decimal degrees or DEG:MIN:SEC, not " +
               quoted(text);
    }
    // The limit is checked on the degrees part alone; the minutes and seconds checks follow.
    if (degrees < -degreeLimit || degrees > degreeLimit) {
        return std::string("Please enter a marker position ") + what + " degrees value between " +
               limits + ".";
    }
    // Minutes and seconds stay below 60: 60 belongs to the next degree or minute.
    if (minutes < 0 || minutes >= 60) {
        return std::string("Please enter a marker position ") + what +
               " minutes value between 0 and 60.";
    }
    if (seconds < 0 || seconds >= 60) {
        return std::string("Please enter a marker position ") + what +
               " seconds value between 0 and 60.";
    }
    // The sign comes from the text, not from the number, because "-0" parses as 0: "-0:30:00" is
    // half a degree negative.
    const bool negative = !parts[0].empty() && parts[0][0] == '-';
    *packed = packDms(negative, int(std::llabs(degrees)), int(minutes), seconds);
    return {};
}

// The settings change only when all three parts are valid; the first error is returned and the
// settings are left as they were.
std::string parseMarkerPosition(const std::string& text, ConversionSettings& settings) {
    const std::vector<std::string> parts = split(text, ',');
    if (parts.size() != 3) return "expects LAT,LON,HEIGHT, not " + quoted(text);
    double latitude = 0, longitude = 0, height = 0;
    if (std::string error = parseAngle(parts[0], "latitude", 90, &latitude); !error.empty())
        return error;
    if (std::string error = parseAngle(parts[1], "longitude", 180, &longitude); !error.empty())
        return error;
    if (!parseDecimal(parts[2], &height)) {
        return "the height must be metres above the ellipsoid, not " + quoted(parts[2]);
    }
    if (std::fabs(height) > kMarkerHeightLimit) {
        return "Please enter a marker position height value between -99999.999 and +99999.999.";
    }
    settings.useMarkerPosition = true;
    settings.markerLatitude = latitude;
    settings.markerLongitude = longitude;
    settings.markerHeight = height;
    return {};
}

std::string parseAntennaHeight(const std::string& text, double* height) {
    double value = 0;
    if (!parseDecimal(text, &value)) return "expects metres such as 1.5, not " + quoted(text);
    if (value < 0 || value > kAntennaHeightMax) {
        return "Please enter an antenna height value between 0 and 999.999.";
    }
    // Kept to the tenth of a millimetre that the header field (F14.4) and site
    // logs hold; the text's length is checked as the dialog checks its field.
    char rewritten[32];
    std::snprintf(rewritten, sizeof rewritten, "%.4f", value);
    if (std::string(rewritten).size() > kAntennaHeightTextMax) {
        char message[64];
        std::snprintf(message, sizeof message, "Antenna height can't be greater than %f.",
                      kAntennaHeightMax);
        return message;
    }
    std::string trimmed(rewritten);
    trimmed.erase(0, trimmed.find_first_not_of(' '));
    parseDecimal(trimmed, height);
    return {};
}

// Each char is passed as unsigned char, because a negative char value passed to the <cctype> tests
// is undefined. An empty text passes, so callers check the length themselves.
bool allOf(const std::string& text, int (*test)(int)) {
    for (unsigned char c : text) {
        if (!test(c)) return false;
    }
    return true;
}

// The same unsigned char cast as in allOf applies before toupper.
std::string upper(std::string text) {
    for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

// Returns siteLogPathProblem's text unchanged; --sitelog stores its path only when that text is
// empty.
std::string checkSiteLogPath(const std::string& path) {
    return siteLogPathProblem(path);
}

namespace {

using ValueHandler = std::function<std::string(ConvertOptions&, const std::string&)>;
using FlagHandler = std::function<void(ConvertOptions&)>;

// Built once on first use. Each key is the full long name that walkOptions produces, and
// walkOptions prefixes any error returned here with "option NAME: ".
const std::map<std::string, ValueHandler>& valueOptions() {
    static const std::map<std::string, ValueHandler> options = {
        {"--output-dir",
         [](ConvertOptions& o, const std::string& v) -> std::string {
             if (v.empty()) return "expects a directory";
             o.outputDirectory = v;
             return {};
         }},
        {"--interval",
         [](ConvertOptions& o, const std::string& v) -> std::string {
             // "auto" clears both the flag and the seconds. Only the listed texts are taken, so
             // stoul here always sees one of them: "05" or "3" is refused.
             if (v == "auto") {
                 o.settings.intervalGiven = false;
                 o.settings.intervalSeconds = 0;
                 return {};
             }
             for (const char* choice : {"1", "2", "5", "10", "15", "30"}) {
                 if (v == choice) {
                     o.settings.intervalGiven = true;
                     o.settings.intervalSeconds = uint32_t(std::stoul(v));
                     return {};
                 }
             }
             return "expects auto, 1, 2, 5, 10, 15 or 30 (seconds), not " + quoted(v);
         }},
        {"--start",
         [](ConvertOptions& o, const std::string& v) {
             // The given flag follows the outcome of the last --start, and a later valid --start
             // replaces an earlier one.
             std::string error = parseGpsTime(v, &o.settings.startTime);
             o.settings.startTimeGiven = error.empty();
             return error;
         }},
        {"--end",
         [](ConvertOptions& o, const std::string& v) {
             std::string error = parseGpsTime(v, &o.settings.endTime);
             o.settings.endTimeGiven = error.empty();
             return error;
         }},
        {"--leap-seconds",
         [](ConvertOptions& o, const std::string& v) -> std::string {
             long long count = 0;
             // 0 means "not given", as an empty leap-seconds field does.
             if (!parseInteger(v, &count) || count < 0 || count > 255) {
                 return "expects the leap seconds GPS minus UTC as a whole number from 1 to 255, "
                        "not " +
                        quoted(v);
             }
             o.settings.leapSeconds = int32_t(count);
             return {};
         }},
        {"--antenna",
         [](ConvertOptions& o, const std::string& v) -> std::string {
             // From 1 to 20 printable characters; a given antenna also turns off the default
             // antenna.
             if (v.empty() || v.size() > kAntennaTypeMax || !allOf(v, isprint)) {
                 return "expects an IGS antenna type of 1 to 20 characters, not " + quoted(v);
             }
             o.settings.antennaType = v;
             o.settings.useDefaultAntenna = false;
             return {};
         }},
        {"--antenna-height",
         [](ConvertOptions& o, const std::string& v) {
             std::string error = parseAntennaHeight(v, &o.settings.antennaHeight);
             o.settings.antennaHeightGiven = error.empty();
             return error;
         }},
        {"--marker-name",
         [](ConvertOptions& o, const std::string& v) -> std::string {
             // The length is checked before the characters; an empty name passes both checks.
             if (v.size() > kMarkerNameMax) return "Marker name length cannot be greater than 60.";
             // The header would drop such characters and so name another marker.
             if (!allOf(v, isprint)) {
                 return "expects printable ASCII characters (a RINEX header holds no others), "
                        "not " +
                        quoted(v);
             }
             o.settings.markerName = v;
             return {};
         }},
        {"--marker-position",
         [](ConvertOptions& o, const std::string& v) {
             return parseMarkerPosition(v, o.settings);
         }},
        {"--site",
         [](ConvertOptions& o, const std::string& v) -> std::string {
             // Exactly four letters or digits, stored in upper case: "abc1" becomes "ABC1".
             if (v.size() != 4 || !allOf(v, isalnum)) {
                 return "expects a four-character site code of letters and digits, not " +
                        quoted(v);
             }
             o.settings.siteCode = upper(v);
             return {};
         }},
        {"--monument",
         [](ConvertOptions& o, const std::string& v) -> std::string {
             // Stored as a one-character text, together with the given flag.
             if (v.size() != 1 || !allOf(v, isdigit))
                 return "expects one digit 0 to 9, not " + quoted(v);
             o.settings.monumentNumber = v;
             o.settings.monumentGiven = true;
             return {};
         }},
        {"--receiver",
         [](ConvertOptions& o, const std::string& v) -> std::string {
             if (v.size() != 1 || !allOf(v, isdigit))
                 return "expects one digit 0 to 9, not " + quoted(v);
             o.settings.receiverNumber = v;
             o.settings.receiverNumberGiven = true;
             return {};
         }},
        {"--country",
         [](ConvertOptions& o, const std::string& v) -> std::string {
             // Exactly three letters, stored in upper case: "usa" becomes "USA".
             if (v.size() != 3 || !allOf(v, isalpha)) {
                 return "expects a three-letter ISO country code such as USA, not " + quoted(v);
             }
             o.settings.countryCode = upper(v);
             o.settings.countryGiven = true;
             return {};
         }},
        {"--sitelog",
         [](ConvertOptions& o, const std::string& v) {
             std::string error = checkSiteLogPath(v);
             if (error.empty()) o.settings.siteLogPath = v;
             return error;
         }},
        {"--reference-week",
         [](ConvertOptions& o, const std::string& v) -> std::string {
             long long week = 0;
             // 1024 is the first week beyond the range a 10-bit week number can hold (0 to 1023).
             if (!parseInteger(v, &week) || week < 1024 || week > 99999) {
                 return "expects a full GPS week number (1024 or more), not " + quoted(v);
             }
             o.settings.referenceWeek = int(week);
             return {};
         }},
        {"--period",
         [](ConvertOptions& o, const std::string& v) -> std::string {
             // Maps each accepted text to its period constant; no other text is taken.
             static constexpr struct {
                 const char* text;
                 uint32_t seconds;
             } kPeriods[] = {{"15m", kPeriod15Minutes}, {"1h", kPeriodHour}, {"1d", kPeriodDay}};
             for (const auto& period : kPeriods) {
                 if (v == period.text) {
                     o.settings.periodSeconds = period.seconds;
                     return {};
                 }
             }
             return "expects 15m, 1h or 1d (files per 15 minutes, hour or day), not " + quoted(v);
         }},
        {"--mask",
         [](ConvertOptions& o, const std::string& v) -> std::string {
             double degrees = 0;
             // From 0 to 90 degrees. It marks qualityOptionGiven, so runConvertCommand refuses it
             // without --qc.
             if (!parseDecimal(v, &degrees) || degrees < 0 || degrees > 90) {
                 return "expects an elevation mask in degrees from 0 to 90, not " + quoted(v);
             }
             o.elevationMaskDeg = degrees;
             o.qualityOptionGiven = true;
             return {};
         }},
        {"--jobs",
         [](ConvertOptions& o, const std::string& v) -> std::string {
             long long jobs = 0;
             // From 1 to 64; convertLogs further limits the threads to the number of logs.
             if (!parseInteger(v, &jobs) || jobs < 1 || jobs > 64) {
                 return "expects a number of files to convert at once from 1 to 64, not " +
                        quoted(v);
             }
             o.jobs = int(jobs);
             return {};
         }},
    };
    return options;
}

// Each flag only assigns, so of a pair such as --doppler and --no-doppler the last one on the
// command line wins.
const std::map<std::string, FlagHandler>& flagOptions() {
    static const std::map<std::string, FlagHandler> options = {
        {"--rinex2", [](ConvertOptions& o) { o.settings.writeRinex2 = true; }},
        {"--no-rinex2", [](ConvertOptions& o) { o.settings.writeRinex2 = false; }},
        {"--rinex3", [](ConvertOptions& o) { o.settings.writeRinex3 = true; }},
        {"--no-rinex3", [](ConvertOptions& o) { o.settings.writeRinex3 = false; }},
        {"--crx", [](ConvertOptions& o) { o.settings.compactRinex = true; }},
        {"--gzip", [](ConvertOptions& o) { o.settings.gzip = true; }},
        {"--no-leap-search", [](ConvertOptions& o) { o.settings.searchLeapSecond = false; }},
        {"--doppler", [](ConvertOptions& o) { o.settings.outputDoppler = true; }},
        {"--no-doppler", [](ConvertOptions& o) { o.settings.outputDoppler = false; }},
        {"--snr", [](ConvertOptions& o) { o.settings.outputSnr = true; }},
        {"--no-snr", [](ConvertOptions& o) { o.settings.outputSnr = false; }},
        {"--fortran-d", [](ConvertOptions& o) { o.settings.fortranD = true; }},
        {"--no-l2c", [](ConvertOptions& o) { o.settings.outputFreq2L = false; }},
        {"--galileo-e1b", [](ConvertOptions& o) { o.settings.outputGalileoE1B = true; }},
        {"--ephemeris-only", [](ConvertOptions& o) { o.settings.ephemerisOnly = true; }},
        {"--stream", [](ConvertOptions& o) { o.settings.dataSource = "_S_"; }},
        {"--overwrite", [](ConvertOptions& o) { o.settings.overwrite = true; }},
        {"--sitelog-strict", [](ConvertOptions& o) { o.settings.siteLogStrict = true; }},
        {"--join", [](ConvertOptions& o) { o.join = true; }},
        {"--quiet", [](ConvertOptions& o) { o.quiet = true; }},
        {"--json", [](ConvertOptions& o) { o.json = true; }},
        {"--qc", [](ConvertOptions& o) { o.qualityCheck = true; }},
        {"--no-figure",
         [](ConvertOptions& o) {
             // It also marks qualityOptionGiven, so it is refused without --qc, as --mask is.
             o.qualityFigure = false;
             o.qualityOptionGiven = true;
         }},
        {"--help", [](ConvertOptions& o) { o.help = true; }},
        {"--version", [](ConvertOptions& o) { o.version = true; }},
    };
    return options;
}

}  // namespace

// Arguments that are empty, do not start with '-', are "-" itself or come after "--" are inputs,
// kept in order. The rest are rewritten into a long name: "-h" becomes --help, "-oDIR" and "-o
// DIR" become --output-dir, and "--name=value" is split at its first '='. Only long names take the
// '=' form, so "-x=1" is an unknown option.
std::string walkOptions(const std::vector<std::string>& args, ConvertOptions& options,
                        const ExtraOptions& extra) {
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
            options.inputs.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg == "-h") arg = "--help";
        std::optional<std::string> attached;  // --name=value, -oDIR
        if (arg.rfind("-o", 0) == 0 && arg.size() > 2 && arg[1] == 'o') {
            attached = arg.substr(2);
            arg = "--output-dir";
        } else if (arg == "-o") {
            arg = "--output-dir";
        } else if (const size_t equals = arg.find('=');
                   equals != std::string::npos && arg.rfind("--", 0) == 0) {
            attached = arg.substr(equals + 1);
            arg = arg.substr(0, equals);
        }
        // The caller's refused options are checked first, so they win even over built-in names.
        if (auto refused = extra.refused.find(arg); refused != extra.refused.end())
            return "option " + arg + " " + refused->second;
        const auto extraFlag = extra.flags.find(arg);
        const auto flag = flagOptions().find(arg);
        if (extraFlag != extra.flags.end() || flag != flagOptions().end()) {
            // A flag given with a value, such as "--quiet=1", is an error.
            if (attached) return "option " + arg + " takes no value";
            if (extraFlag != extra.flags.end()) {
                extraFlag->second();
            } else {
                flag->second(options);
            }
            continue;
        }
        const auto extraValue = extra.values.find(arg);
        const auto valued = valueOptions().find(arg);
        // The unknown-option message quotes the argument as typed, while the other messages use
        // the rewritten name.
        if (extraValue == extra.values.end() && valued == valueOptions().end())
            return "unknown option " + quoted(args[i]);
        std::string value;
        if (attached) {
            value = *attached;
        } else if (i + 1 < args.size()) {
            // The next argument is taken as the value even when it starts with '-': "--start -o"
            // takes "-o" as the start time.
            value = args[++i];
        } else {
            return "option " + arg + " needs a value";
        }
        const std::string error = extraValue != extra.values.end() ? extraValue->second(value)
                                                                   : valued->second(options, value);
        if (!error.empty()) return "option " + arg + ": " + error;
    }
    return {};
}

// After a successful walk, help and version skip every later check, so they need no input. The
// other checks run in order and return the first failure. An equal start and end pass.
ConvertParse parseConvertOptions(const std::vector<std::string>& args) {
    ConvertParse result;
    ConvertOptions options;
    if (std::string error = walkOptions(args, options, {}); !error.empty()) {
        result.error = std::move(error);
        return result;
    }
    if (options.help || options.version) {
        result.options = std::move(options);
        return result;
    }
    const ConversionSettings& window = options.settings;
    if (window.startTimeGiven && window.endTimeGiven && window.startTime > window.endTime) {
        result.error = "--start is after --end; the time window holds no epoch";
        return result;
    }
    if (!options.settings.writeRinex2 && !options.settings.writeRinex3) {
        result.error =
            "--no-rinex2 and --no-rinex3 leave nothing to write; choose at least one version";
        return result;
    }
    if (options.inputs.empty()) {
        result.error = "convert needs at least one log file or directory";
        return result;
    }
    if (options.settings.siteLogStrict && options.settings.siteLogPath.empty()) {
        result.error = "--sitelog-strict checks against a site log; add --sitelog FILE|DIR";
        return result;
    }
    // A joined recording is cut into daily files unless asked otherwise.
    if (options.join && options.settings.periodSeconds == 0)
        options.settings.periodSeconds = kPeriodDay;
    result.options = std::move(options);
    return result;
}

// Runs one built-in value handler by name, without the caller's tables and without the "option
// NAME: " prefix on its error.
std::string parseConvertValueOption(const std::string& name, const std::string& value,
                                    ConvertOptions& options) {
    const auto valued = valueOptions().find(name);
    if (valued == valueOptions().end()) return "unknown option " + quoted(name);
    return valued->second(options, value);
}

// Copies the listed fields one by one; any field not listed starts at its default in the copy.
// inputFile and afterReceiverChange are not listed, and convertOne sets both after copying. The
// copied pointers (progressWindow, runNames, observer) are set again by convertOne for each log.
ConversionSettings copySettings(const ConversionSettings& base) {
    ConversionSettings copy;
    copy.antennaHeight = base.antennaHeight;
    copy.countryCode = base.countryCode;
    copy.monumentNumber = base.monumentNumber;
    copy.receiverNumber = base.receiverNumber;
    copy.siteCode = base.siteCode;
    copy.dataSource = base.dataSource;
    copy.leapSeconds = base.leapSeconds;
    copy.antennaType = base.antennaType;
    copy.progressWindow = base.progressWindow;
    copy.markerHeight = base.markerHeight;
    copy.inputDirectory = base.inputDirectory;
    copy.inputFileName = base.inputFileName;
    copy.markerLatitude = base.markerLatitude;
    copy.markerLongitude = base.markerLongitude;
    copy.markerName = base.markerName;
    copy.outputDirectory = base.outputDirectory;
    copy.outputDoppler = base.outputDoppler;
    copy.fortranD = base.fortranD;
    copy.outputFreq2L = base.outputFreq2L;
    copy.outputGalileoE1B = base.outputGalileoE1B;
    copy.outputSnr = base.outputSnr;
    copy.writeRinex2 = base.writeRinex2;
    copy.writeRinex3 = base.writeRinex3;
    copy.compactRinex = base.compactRinex;
    copy.gzip = base.gzip;
    copy.intervalSeconds = base.intervalSeconds;
    copy.searchLeapSecond = base.searchLeapSecond;
    copy.startTime = base.startTime;
    copy.endTime = base.endTime;
    copy.useDefaultAntenna = base.useDefaultAntenna;
    copy.useMarkerPosition = base.useMarkerPosition;
    copy.intervalGiven = base.intervalGiven;
    copy.startTimeGiven = base.startTimeGiven;
    copy.endTimeGiven = base.endTimeGiven;
    copy.ephemerisOnly = base.ephemerisOnly;
    copy.overwrite = base.overwrite;
    copy.referenceWeek = base.referenceWeek;
    copy.runNames = base.runNames;
    copy.runIndex = base.runIndex;
    copy.periodSeconds = base.periodSeconds;
    copy.observer = base.observer;
    copy.runTime = base.runTime;
    copy.siteLogPath = base.siteLogPath;
    copy.siteLogStrict = base.siteLogStrict;
    copy.antennaHeightGiven = base.antennaHeightGiven;
    copy.monumentGiven = base.monumentGiven;
    copy.receiverNumberGiven = base.receiverNumberGiven;
    copy.countryGiven = base.countryGiven;
    return copy;
}

// Printed as is by --help. Its ranges and defaults are written separately from the handlers that
// enforce them, so a change to a handler's limits does not reach this text.
const char* convertHelpText() {
    return R"(Usage: obsforge-cli convert [OPTIONS] LOG...

Converts receiver logs (.dat) into RINEX observation and navigation files.
A LOG may be a directory: its .dat files are converted in name order. Files
are converted one after the other unless --jobs says otherwise; a summary of
each file follows at the end.

Output
  -o, --output-dir DIR    write every file into DIR, created when it does not
                          exist (default: next to each log)
      --rinex3, --no-rinex3
                          RINEX 3.04 files with long names (default: on)
      --rinex2, --no-rinex2
                          RINEX 2.11 files with short names (default: off)
      --crx               observation files as Compact RINEX: .yyd (RINEX 2.11),
                          _MO.crx (RINEX 3.04)
      --gzip              every file gzipped (.gz), compressed while converting

Time window and sampling
      --start TIME        first epoch to write; TIME is WEEK:TOW (GPS week and
      --end TIME          seconds of week, whole numbers, TOW 1 to 604800) or a
                          GPS time YYYY-MM-DDTHH:MM:SS (default: whole log)
      --interval S        output interval: auto, 1, 2, 5, 10, 15 or 30 seconds
                          (default: auto, the log's own interval)

Leap seconds (GPS minus UTC)
      --leap-seconds N    value to use when the log does not give one, 1 to 255
      --no-leap-search    do not search the log's almanacs for the value first

Observables
      --doppler, --no-doppler
                          Doppler observables (default: on)
      --snr, --no-snr     signal strength observables (default: on)
      --no-l2c            leave out the GPS L2C signal
      --galileo-e1b       also write the Galileo E1B signal
      --ephemeris-only    only satellites that have an ephemeris in the log
      --fortran-d         navigation numbers with D exponents (1.0D+01)

Station and antenna (header records)
      --sitelog FILE|DIR  station metadata from an IGS site log (version 1 or
                          2.0), or from the newest site log of the log's site
                          in DIR: marker name and number, the receiver and
                          antenna installed at each file's first epoch, the
                          antenna eccentricities, the approximate position and
                          the long name's site, monument, receiver and country;
                          a file set is split where the equipment changes. The
                          options below win over it (noted in the summary)
      --sitelog-strict    fail a log whose receiver serial differs from the
                          site log's, or with no equipment installed at its
                          time (default: a note)
      --marker-name NAME  marker name, at most 60 characters
      --marker-position LAT,LON,HEIGHT
                          marker position, WGS 84: latitude and longitude in
                          decimal degrees (47.3769) or DEG:MIN:SEC (47:22:36.84),
                          south and west negative (-0:30:00), height in metres
                          above the ellipsoid
      --antenna TYPE      IGS antenna type, at most 20 characters (default:
                          the receiver maker's antenna)
      --antenna-height M  antenna height above the marker, 0 to 999.999 m,
                          kept to 0.1 mm

RINEX 3.04 file names (SSSSMRCCC_R_...)
      --site CODE         four letters or digits, also the site of the RINEX
                          2.11 short names (default: the first four letters or
                          digits of the log's name, padded with 0)
      --monument N        monument number 0 to 9 (default: 1)
      --receiver N        receiver number 0 to 9 (default: 2)
      --country CCC       three-letter country code (default: USA)
      --stream            data source S (stream) instead of R (receiver)

Archive files
      --period P          files per period aligned in GPS time: 15m, 1h or 1d,
                          each with its own header and navigation files
                          (default: one file set per log)
      --join              take all logs given as one recording: ordered by
                          their first epoch and read one after the other;
                          epochs of overlapping logs are written once; a
                          change of receiver starts a new file set, named
                          from its first epoch inside a period (default
                          period 1d)

Quality check
      --qc                check every converted log: a one-screen summary, and
                          LOG.qc.json and LOG.qc.png beside the RINEX files
      --mask DEG          elevation mask of the check, 0 to 90 (default: 10)
      --no-figure         write no LOG.qc.png

Running
      --reference-week W  GPS week against which the receiver's 10-bit week
                          numbers are read (default: the current week)
      --jobs N            convert N files at once, 1 to 64 (default: 1); the
                          files written are the same as one after the other
      --overwrite         replace files already at the output names (default:
                          such a log fails and the files are kept)
      --quiet             no progress display and no summary; errors still show
      --json              the per-file summaries as JSON on standard output
  -h, --help              this text
      --version           the program version

Every file is written under a temporary name (".NAME.xxxxxx.part") and takes
its name only once complete; a log that fails or is interrupted leaves none.

Exit status: 0 every file converted, 1 a file failed, 2 a bad option or value,
128 + the signal when interrupted (130 Ctrl-C, 143 SIGTERM, 129 SIGHUP).
)";
}

}  // namespace obsforge
