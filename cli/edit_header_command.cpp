/*
 * Runs the edit-header command, which rewrites the station records of RINEX observation headers or
 * only compares them. parseEditHeaderOptions reads the arguments and hands header values to
 * convert's own value parser. runEditHeaderCommand expands directories into files, sweeps stale
 * temporary files, and passes each file to editHeaderOfFile. That function builds the wanted
 * values from the site log's equipment at TIME OF FIRST OBS, with header options laid over them,
 * and then checks, rewrites or renames the file. Renaming an observation file also renames the
 * navigation files of its set, and the run loop skips those paths afterwards. Outcomes are printed
 * one by one as text, or once at the end as a JSON array.
 */
#include "cli/edit_header_command.h"

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>

#include "engine/geodesy.h"
#include "receiver/gps_time.h"
#include "rinex/header_rewrite.h"
#include "rinex/staged_file.h"
#include "sitelog/equipment_gaps.h"
#include "sitelog/site_log.h"

namespace obsforge {

namespace {

// Header options of convert that edit-header takes, checked by convert's parser.
constexpr const char* kHeaderOptions[] = {"--marker-name", "--marker-position", "--antenna",
                                          "--antenna-height"};
// Long-name parts: they only rename (with --rename) or are checked.
constexpr const char* kNameOptions[] = {"--monument", "--receiver", "--country"};

// The auto parameter makes this a template, so it takes either option table; the name must equal
// one entry exactly, so "--antenna=X" matches only after the value has been split off.
bool isOneOf(const std::string& name, const auto& list) {
    return std::any_of(std::begin(list), std::end(list),
                       [&](const char* option) { return name == option; });
}

// Adds no escaping: a quote inside the text is shown as it is.
std::string quoted(const std::string& text) {
    return "'" + text + "'";
}

// Each char goes through unsigned char because std::toupper is undefined for negative values other
// than EOF, and bytes above 127 are negative where char is signed.
std::string upper(std::string text) {
    for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Two texts match when they are equal after cutting leading and trailing spaces and ignoring case,
// so " trm59800.00 " matches "TRM59800.00". A text of only spaces becomes empty (the erase at
// find_last_not_of + 1 turns npos into 0), so it matches "".
bool sameText(const std::string& a, const std::string& b) {
    auto trim = [](std::string text) {
        text.erase(0, text.find_first_not_of(' '));
        text.erase(text.find_last_not_of(' ') + 1);
        return upper(text);
    };
    return trim(a) == trim(b);
}

// Only '/' separates directories; a path without one is its own base name.
std::string baseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The trailing slash is kept, so directoryPart(path) + newName names a sibling file; with no slash
// the result is empty and the new name stays relative to the working directory.
std::string directoryPart(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A marker name that is a four-character site code names the file's station.
std::optional<std::string> siteOfMarkerName(const std::optional<std::string>& markerName) {
    // Only exactly four letters or digits count: "abcd" gives "ABCD", while "AB-1" or a
    // nine-character name gives nothing.
    if (!markerName || markerName->size() != 4) return std::nullopt;
    for (char c : *markerName) {
        if (!std::isalnum(static_cast<unsigned char>(c))) return std::nullopt;
    }
    return upper(*markerName);
}

// The header options as station values: convert's settings turned into header fields.
void takeHeaderOption(const std::string& name, const ConvertOptions& parsed,
                      EditHeaderOptions& options) {
    // Reads the value that parseConvertValueOption has just stored in `parsed.settings`, so this
    // must run after that call succeeded for the same option. A name outside the seven handled
    // ones changes nothing.
    const ConversionSettings& s = parsed.settings;
    if (name == "--marker-name") {
        options.station.markerName = s.markerName;
    } else if (name == "--marker-position") {
        // Convert keeps latitude and longitude in degree-minute-second form; they are turned into
        // radians and, with the height, into the earth-centred XYZ that APPROX POSITION XYZ holds.
        const EcefPosition marker = geodeticToEcef(dmsToRadians(s.markerLatitude),
                                                   dmsToRadians(s.markerLongitude), s.markerHeight);
        options.station.position = XyzMetres{marker.x, marker.y, marker.z};
    } else if (name == "--antenna") {
        options.station.antennaType = s.antennaType;
    } else if (name == "--antenna-height") {
        options.station.deltaHeight = s.antennaHeight;
    } else if (name == "--monument") {
        options.name.monument = s.monumentNumber;
    } else if (name == "--receiver") {
        options.name.receiver = s.receiverNumber;
    } else if (name == "--country") {
        options.name.country = s.countryCode;
    }
}

// What the site log says about one file: the values for its header, the long-name parts,
// the receiver the site log names (for --check), and notes.
struct SiteLogFacts {
    StationValues values;
    // Kept apart from `values` because the edit keeps the recording's own receiver identity and
    // firmware, while --check still compares the header with the site log's receiver.
    StationValues receiverOfSiteLog;
    NamePartsWanted name;
    std::vector<std::string> notes;
    std::vector<FieldDisagreement> problems;  // what --check lists beside the fields
    // Set again at the end of siteLogFacts, because a change near the file's start replaces the
    // whole struct with one that has no path.
    std::string path;
    std::string changeInside;  // the equipment changes inside the file's span
    std::string error;         // the file cannot be edited from this site log
};

// Picks the station whose site log is looked up. A station-style file name wins; otherwise the
// first four characters of the header's marker name are used (a marker name of "abcd 10101M001"
// gives "ABCD"); with neither, the result is empty.
std::string siteCodeOf(const std::string& path, const StationValues& current) {
    if (auto parts = stationNameParts(baseName(path))) return upper(parts->site);
    if (current.markerName && current.markerName->size() >= 4) {
        return upper(current.markerName->substr(0, 4));
    }
    return {};
}

// The header values of the site log's equipment at `time`; false when a value does not
// fit its field (`facts.error` says which).
bool valuesAt(const SiteLog& log, UtcSeconds time, const ObservationHeader& header,
              const StationValues& current, SiteLogFacts& facts) {
    // Looks up the antenna and receiver entries in force at `time`; either may be absent, and the
    // checks below record that as a problem rather than an error.
    const StationEquipment equipment = stationAt(log, time);
    const SiteHeaderResult result = siteHeaderValues(log, equipment);
    if (!result.values) {
        facts.error = result.error.text();
        return false;
    }
    const SiteHeaderValues& site = *result.values;
    auto given = [](const std::string& text) {
        return text.empty() ? std::nullopt : std::optional<std::string>(text);
    };
    // Every field is reset first, so calling this again on the same struct for another time leaves
    // nothing from the earlier call.
    facts.values = StationValues{};
    facts.receiverOfSiteLog = StationValues{};
    facts.notes = site.notes;  // what the header values settled: letters in ASCII, cuts
    facts.problems.clear();
    StationValues& v = facts.values;
    v.markerName = given(site.markerName);
    v.markerNumber = given(site.markerNumber);
    // MARKER TYPE is only taken for headers of version 3 or later.
    if (header.version >= 3) v.markerType = given(site.markerType);
    v.observer = given(site.observer);
    v.agency = given(site.agency);
    if (site.hasPosition) v.position = XyzMetres{site.x, site.y, site.z};

    const std::string at = formatUtc(time);
    if (equipment.antenna) {
        v.antennaSerial = given(site.antennaSerial);
        v.antennaType = given(site.antennaType);
        // The eccentricities are taken only as a set, and only when the site log gives them;
        // otherwise the header's delta values are not asked to change.
        if (site.hasEccentricities) {
            v.deltaHeight = site.deltaUp;
            v.deltaEast = site.deltaEast;
            v.deltaNorth = site.deltaNorth;
        }
    } else {
        facts.problems.push_back(
            {"antenna (ANT # / TYPE)", "-", "no antenna entry in force at " + at});
    }
    if (equipment.receiver) {
        StationValues& r = facts.receiverOfSiteLog;
        r.receiverSerial = given(site.receiverSerial);
        r.receiverType = given(site.receiverType);
        r.receiverVersion = given(site.receiverFirmware);
        const std::string serial = current.receiverSerial.value_or("");
        const std::string firmware = current.receiverVersion.value_or("");
        // The header names no receiver serial, so every receiver value of the site log is taken.
        if (serial.empty()) {
            v = overlaid(v, r);
        } else if (sameText(serial, site.receiverSerial)) {
            // The firmware is a fact of the recording: it stays.
            v.receiverSerial = r.receiverSerial;
            v.receiverType = r.receiverType;
            // An empty site-log firmware raises no note; an empty header firmware against a named
            // one does, and it is quoted as ''.
            if (!site.receiverFirmware.empty() && !sameText(firmware, site.receiverFirmware)) {
                facts.notes.push_back("receiver " + serial + " ran firmware " + quoted(firmware) +
                                      ", the site log names " + quoted(site.receiverFirmware) +
                                      ": the site log needs an update");
            }
        } else {
            // A different serial means a different receiver recorded the file: its serial, type
            // and version are left to the header and only noted.
            facts.notes.push_back("the file was recorded by receiver " + quoted(serial) + " (" +
                                  current.receiverType.value_or("") + "), the site log names " +
                                  quoted(site.receiverSerial) + " (" + site.receiverType + ") at " +
                                  at + "; REC # / TYPE / VERS is kept");
        }
    } else {
        facts.problems.push_back(
            {"receiver", "", "the site log has no receiver entry in force at " + at});
    }
    facts.name.site = given(site.nameSite);
    // Without a site code from the site log, a four-character marker name supplies it, as in
    // siteOfMarkerName.
    if (!facts.name.site) facts.name.site = siteOfMarkerName(v.markerName);
    facts.name.monument = given(site.nameMonument);
    facts.name.receiver = given(site.nameReceiver);
    facts.name.country = given(site.nameCountry);
    return true;
}

// The records a header edit writes are the same for both (the receiver's too).
bool sameValues(const StationValues& a, const StationValues& b) {
    // Serialises each record to one string: "=" plus the value, or "-" when absent, so an empty
    // value differs from a missing one. Numbers go through std::to_string, so differences below
    // 0.000001 compare equal.
    auto text = [](const StationValues& v) {
        std::string joined;
        for (const auto* field : {&v.markerName, &v.markerNumber, &v.markerType, &v.observer,
                                  &v.agency, &v.receiverSerial, &v.receiverType, &v.receiverVersion,
                                  &v.antennaSerial, &v.antennaType})
            joined += (*field ? "=" + **field : std::string("-")) + '\n';
        for (const auto* number : {&v.deltaHeight, &v.deltaEast, &v.deltaNorth})
            joined += (*number ? std::to_string(**number) : std::string("-")) + '\n';
        // An absent position adds nothing and a present one adds digits, so the two still differ.
        if (v.position)
            joined += std::to_string(v.position->x) + std::to_string(v.position->y) +
                      std::to_string(v.position->z);
        return joined;
    };
    return text(a) == text(b);
}

// The UTC time of a header time as convert places site-log times: GPS time less the
// header's LEAP SECONDS, or those of its date when the header gives none.
UtcSeconds utcOfHeaderTime(const HeaderTime& time, std::optional<int> leapSeconds) {
    // Without a LEAP SECONDS record, the leap-second count in force on the first epoch's date is
    // used, so a header with and without the record resolve to the same UTC when the record is
    // right.
    if (!leapSeconds) leapSeconds = leapSecondsOnDate(time.year, time.month, time.day);
    return utcSecondsOf(time, leapSeconds);
}

SiteLogFacts siteLogFacts(const std::string& path, const EditHeaderOptions& options,
                          const ObservationHeader& header, const StationValues& current) {
    SiteLogFacts facts;
    // The site code comes from the file name or the marker name, and lets a --sitelog directory
    // pick this station's log.
    const SiteLogFound found = resolveSiteLog(options.siteLog, siteCodeOf(path, current));
    if (found.path.empty()) {
        facts.error =
            found.reason.empty() ? "no site log found in " + options.siteLog : found.reason;
        return facts;
    }
    facts.path = found.path;
    SiteLogRead read = readSiteLog(found.path);
    if (!read.log) {
        facts.error = read.error.text();
        return facts;
    }
    SiteLog& log = *read.log;
    // Runs before any time lookup, so stationAt and equipmentChangesWithin below see the log with
    // its gaps already closed.
    closeMinuteGaps(log);
    const std::optional<HeaderTime> first = headerTime(header, "TIME OF FIRST OBS");
    if (!first) {
        facts.error =
            "no readable TIME OF FIRST OBS: the site log's equipment of the file's "
            "time cannot be chosen";
        return facts;
    }
    const std::optional<int> leap = headerLeapSeconds(header);
    // The values for the whole file start as those at its first epoch; later changes can replace
    // or block them.
    const UtcSeconds start = utcOfHeaderTime(*first, leap);
    std::vector<std::string> edgeNotes;
    std::string changeInside;
    if (!valuesAt(log, start, header, current, facts)) return facts;
    if (const std::optional<HeaderTime> last = headerTime(header, "TIME OF LAST OBS")) {
        // The range is asked up to one second past the last epoch, so a change at the last epoch's
        // own second is still seen.
        const UtcSeconds end = utcOfHeaderTime(*last, leap);
        // As convert splits: only where a record changes, and never less than a minute
        // from the file's first or last epoch (the change then takes effect there).
        for (const UtcSeconds change : equipmentChangesWithin(log, start, end + 1)) {
            // A fresh struct per change: valuesAt fills it, and it is either compared, adopted or
            // dropped.
            SiteLogFacts after;
            if (!valuesAt(log, change, header, current, after)) {
                facts.error = after.error;
                return facts;
            }
            // A record change in the site log that alters no header field, the receiver's
            // included, needs no split and is skipped.
            if (sameValues(facts.values, after.values) &&
                sameValues(facts.receiverOfSiteLog, after.receiverOfSiteLog))
                continue;
            // A change less than kContinuousGapSeconds after the first epoch, or before the last
            // one, is moved to that edge. In a file shorter than that span both tests can hold,
            // and then the start wins.
            const bool nearStart = change - start < kContinuousGapSeconds;
            const bool nearEnd = end - change < kContinuousGapSeconds;
            if (nearStart || nearEnd) {
                edgeNotes.push_back("the site log's equipment change at " + formatUtc(change) +
                                    " falls within the " + (nearStart ? "first" : "last") +
                                    " minute of the file: it takes effect at the file's " +
                                    (nearStart ? "start" : "end"));
                if (nearStart) {
                    // A change at the start makes the new equipment true for the whole file, so
                    // its values, notes and problems replace the earlier ones. A change at the end
                    // keeps the values from the start.
                    facts = std::move(after);
                }
                continue;
            }
            // Only the first change inside the file is reported; it alone already makes one header
            // impossible.
            if (changeInside.empty()) {
                changeInside = "the site log's receiver or antenna changes at " +
                               formatUtc(change) + ", inside the file (" + formatUtc(start) +
                               " to " + formatUtc(end) + ")";
            }
        }
    } else {
        edgeNotes.push_back(
            "no TIME OF LAST OBS: equipment changes after the first epoch "
            "are not looked for");
    }
    facts.path = found.path;
    facts.changeInside = changeInside;
    // Under --check the inside change is listed as a disagreement; editHeaderOfFile refuses the
    // rewrite when the field is set.
    if (!changeInside.empty()) facts.problems.push_back({"equipment", "", changeInside});
    facts.notes.insert(facts.notes.begin(), edgeNotes.begin(), edgeNotes.end());
    // What the reading settled: letters in ASCII, entries that contradict each other.
    facts.notes.insert(facts.notes.begin(), log.notes.begin(), log.notes.end());
    return facts;
}

// A header option that replaces a different site log value, for the notes.
void noteOverrides(const StationValues& site, const EditHeaderOptions& options,
                   std::vector<std::string>& notes) {
    // Notes only a real override: when the option and the site log give the same value (compared
    // as in sameText), nothing is written.
    auto note = [&](const char* option, bool differs, const std::string& siteValue) {
        if (differs)
            notes.push_back(std::string(option) + " wins over the site log's " + siteValue);
    };
    const StationValues& o = options.station;
    if (o.markerName && site.markerName)
        note("--marker-name", !sameText(*o.markerName, *site.markerName), quoted(*site.markerName));
    if (o.antennaType && site.antennaType)
        note("--antenna", !sameText(*o.antennaType, *site.antennaType), quoted(*site.antennaType));
    if (o.deltaHeight && site.deltaHeight) {
        // Heights that differ by 0.00005 m or less are taken as equal.
        note("--antenna-height", std::fabs(*o.deltaHeight - *site.deltaHeight) > 0.00005,
             "antenna height " + std::to_string(*site.deltaHeight));
    }
    // Positions are not compared: a given --marker-position is always noted when the site log also
    // has one.
    if (o.position && site.position) note("--marker-position", true, "position");
}

}  // namespace

bool EditHeaderOutcome::unsound() const {
    // An outcome that makes the exit status 1. A kept name that no longer matches the header
    // counts too, since the set would be archived under a wrong station name.
    return result == Result::kFailed || result == Result::kDisagrees || !nameWanted.empty();
}

EditHeaderParse parseEditHeaderOptions(const std::vector<std::string>& args) {
    EditHeaderParse result;
    EditHeaderOptions options;
    // Collects convert's checked values. takeHeaderOption copies each one into `options` right
    // after it is parsed, so repeating an option makes the last value win.
    ConvertOptions parsed;
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        // After "--", and for any argument not starting with '-' (including a lone "-", which is
        // taken as a file name), the argument is a file.
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
            options.files.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        std::optional<std::string> attached;
        // Only long options take "=value"; "-h=x" stays whole and is rejected as unknown.
        if (const size_t equals = arg.find('=');
            equals != std::string::npos && arg.starts_with("--")) {
            attached = arg.substr(equals + 1);
            arg = arg.substr(0, equals);
        }
        // The flags take no value. Any other known option takes its value either after '=' or from
        // the next argument, even when that argument begins with '-'.
        bool* flag = arg == "--check"                 ? &options.check
                     : arg == "--rename"              ? &options.rename
                     : arg == "--keep-original"       ? &options.keepOriginal
                     : arg == "--json"                ? &options.json
                     : arg == "--help" || arg == "-h" ? &options.help
                                                      : nullptr;
        if (flag) {
            if (attached) {
                result.error = "option " + arg + " takes no value";
                return result;
            }
            *flag = true;
            continue;
        }
        const bool header = isOneOf(arg, kHeaderOptions), name = isOneOf(arg, kNameOptions);
        if (!header && !name && arg != "--sitelog") {
            // The message quotes the argument as typed, with any "=value" still on it.
            result.error = "unknown option " + quoted(args[i]) + " for edit-header";
            return result;
        }
        std::string value;
        if (attached) {
            value = *attached;
        } else if (i + 1 < args.size()) {
            value = args[++i];
        } else {
            result.error = "option " + arg + " needs a value";
            return result;
        }
        if (arg == "--sitelog") {
            if (std::string error = checkSiteLogPath(value); !error.empty()) {
                result.error = "option --sitelog: " + error;
                return result;
            }
            options.siteLog = value;
            continue;
        }
        // Convert's own checks apply, such as the ranges and lengths named in the help text; their
        // message follows the option's name.
        if (std::string error = parseConvertValueOption(arg, value, parsed); !error.empty()) {
            result.error = "option " + arg + ": " + error;
            return result;
        }
        takeHeaderOption(arg, parsed, options);
        // Records which options were given, both for the checks below and for the edit; a repeated
        // option appears more than once.
        options.optionsGiven.push_back(arg);
    }
    // --help is returned before the remaining checks, so it works with no files and no other
    // options.
    if (options.help) {
        result.options = std::move(options);
        return result;
    }
    if (options.files.empty()) {
        result.error = "edit-header needs at least one RINEX observation file";
        return result;
    }
    const bool headerOption =
        std::any_of(options.optionsGiven.begin(), options.optionsGiven.end(),
                    [](const std::string& o) { return isOneOf(o, kHeaderOptions); });
    // Something must change. That can be a site log, a header option, or --rename with name
    // options (optionsGiven is then made of name options only). --check with only name options
    // falls into this error too.
    if (options.siteLog.empty() && !headerOption &&
        !(options.rename && !options.optionsGiven.empty())) {
        result.error = options.check ? "--check compares headers with a site log: give --sitelog"
                                     : "nothing to change: give --sitelog or header options";
        return result;
    }
    if (options.check && (options.rename || options.keepOriginal)) {
        result.error = "--check rewrites nothing; --rename and --keep-original go without it";
        return result;
    }
    result.options = std::move(options);
    return result;
}

namespace {

// The navigation files of a renamed observation file's set follow it: a set is
// archived under one name.
void renameNavigationFiles(const std::string& observationPath, const NamePartsWanted& name,
                           EditHeaderOutcome& outcome) {
    // A failed rename of a navigation file becomes a note, not a failure: the observation file has
    // already been handled.
    for (const std::string& navigation : navigationFilesOfSet(observationPath)) {
        const std::string newName = renamedForStation(baseName(navigation), name);
        if (newName == baseName(navigation)) continue;
        const std::string newPath = directoryPart(navigation) + newName;
        if (const std::string error = renameObservationFile(navigation, newPath); !error.empty()) {
            outcome.notes.push_back("navigation file " + navigation + " not renamed: " + error);
            continue;
        }
        outcome.navigationRenamed.push_back(newPath);
        // The old paths let the run loop skip these files when a directory listed them too.
        outcome.navigationRenamedFrom.push_back(navigation);
    }
}

// The name parts the options give win over the site log's.
void overlayNameOptions(NamePartsWanted& name, const EditHeaderOptions& options) {
    // A four-character marker name given as an option also sets the name's site, over the site
    // log's.
    if (auto site = siteOfMarkerName(options.station.markerName)) name.site = site;
    for (const auto& [part, given] : {std::pair{&name.monument, &options.name.monument},
                                      std::pair{&name.receiver, &options.name.receiver},
                                      std::pair{&name.country, &options.name.country}}) {
        // Only the parts given as options replace the site log's; the others stay as they are.
        if (*given) *part = *given;
    }
}

// A navigation file given on its own holds no station records: only its name can
// follow the site log's station or the options.
EditHeaderOutcome renameNavigationFile(const std::string& path, const EditHeaderOptions& options) {
    EditHeaderOutcome outcome;
    outcome.path = path;
    NamePartsWanted name;
    if (!options.siteLog.empty()) {
        // No header is read, so only the file name can pick the station.
        const SiteLogFound found = resolveSiteLog(options.siteLog, siteCodeOf(path, {}));
        if (found.path.empty()) {
            outcome.error = found.reason;
            return outcome;
        }
        const SiteLogRead read = readSiteLog(found.path);
        if (!read.log) {
            outcome.error = read.error.text();
            return outcome;
        }
        // The equipment is empty because no time is known; only the long-name parts are used. A
        // site log whose header values cannot be built leaves the name to the options alone.
        const SiteHeaderResult site = siteHeaderValues(*read.log, StationEquipment{});
        if (site.values) {
            auto given = [](const std::string& text) {
                return text.empty() ? std::nullopt : std::optional<std::string>(text);
            };
            name.site = given(site.values->nameSite);
            if (!name.site) name.site = siteOfMarkerName(given(site.values->markerName));
            name.monument = given(site.values->nameMonument);
            name.receiver = given(site.values->nameReceiver);
            name.country = given(site.values->nameCountry);
        }
        outcome.siteLog = found.path;
    }
    overlayNameOptions(name, options);
    const std::string fileName = baseName(path);
    const std::string newName = renamedForStation(fileName, name);
    // Under --check only the file name is compared, since a navigation file has no station
    // records.
    if (options.check) {
        if (newName != fileName) outcome.disagreements.push_back({"file name", fileName, newName});
        outcome.result = outcome.disagreements.empty() ? EditHeaderOutcome::Result::kAgrees
                                                       : EditHeaderOutcome::Result::kDisagrees;
        return outcome;
    }
    outcome.result = EditHeaderOutcome::Result::kUnchanged;
    if (newName == fileName) return outcome;
    if (!options.rename) {
        // The name is only reported; unsound() then turns it into exit status 1.
        outcome.nameWanted = newName;
        return outcome;
    }
    const std::string newPath = directoryPart(path) + newName;
    if (const std::string error = renameObservationFile(path, newPath); !error.empty()) {
        outcome.error = error;
        outcome.result = EditHeaderOutcome::Result::kFailed;
        return outcome;
    }
    outcome.result = EditHeaderOutcome::Result::kRenamed;
    outcome.renamedTo = newPath;
    return outcome;
}

// A killed edit leaves its hidden temporary file beside the file it was writing: the
// next edit of that directory removes those no live process holds.
void sweepTemporaryFiles(const std::vector<std::string>& files, FILE* out) {
    // The time this run began goes with the names to removeStaleStagedFilesOf for every directory.
    timespec startedAt{};
    clock_gettime(CLOCK_REALTIME, &startedAt);
    std::map<std::string, std::vector<std::string>> namesByDirectory;
    // Groups the files by directory, so each directory is swept once with the names of all its
    // files.
    for (const std::string& path : files)
        namesByDirectory[directoryPart(path)].push_back(baseName(path));
    for (const auto& [directory, names] : namesByDirectory) {
        const std::vector<std::string> removed =
            removeStaleStagedFilesOf(directory.empty() ? "." : directory, names, startedAt);
        if (removed.empty()) continue;
        std::string list;
        for (const std::string& name : removed) list += (list.empty() ? "" : ", ") + name;
        std::fprintf(out,
                     "note: removed %zu temporary file%s that an edit stopped before its end left "
                     "in %s: %s\n",
                     removed.size(), removed.size() == 1 ? "" : "s",
                     directory.empty() ? "." : directory.c_str(), list.c_str());
    }
}

bool isDirectory(const std::string& path) {
    struct stat status {};
    // stat follows symbolic links, so a link to a directory is expanded. A path that stat cannot
    // read counts as a file, and opening it later reports the error.
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

std::vector<std::string> editHeaderFiles(const std::vector<std::string>& arguments) {
    std::vector<std::string> files;
    for (const std::string& argument : arguments) {
        if (!isDirectory(argument)) {
            files.push_back(argument);
            continue;
        }
        // The trailing slash lets entries be joined as directory + name.
        const std::string directory = argument.ends_with('/') ? argument : argument + "/";
        std::vector<std::string> observations, navigations;
        std::error_code code;
        // The std::error_code overloads mean an unreadable directory yields no files instead of
        // throwing.
        for (const auto& entry : std::filesystem::directory_iterator(directory, code)) {
            const std::string name = entry.path().filename().string();
            std::error_code entryCode;
            // Hidden files (the edit's own temporary files among them), entries that are not
            // regular files, and names without station parts are left out.
            if (name.starts_with('.') || !entry.is_regular_file(entryCode) ||
                !stationNameParts(name))
                continue;
            (isNavigationFileName(name) ? navigations : observations).push_back(directory + name);
        }
        // Observation files come first, so each renames its set's navigation files before the loop
        // reaches them; the loop then skips the old paths.
        std::sort(observations.begin(), observations.end());
        std::sort(navigations.begin(), navigations.end());
        // Files from different directory arguments stay in the order the arguments were given.
        files.insert(files.end(), observations.begin(), observations.end());
        files.insert(files.end(), navigations.begin(), navigations.end());
    }
    return files;
}

EditHeaderOutcome editHeaderOfFile(const std::string& path, const EditHeaderOptions& options,
                                   const std::atomic<bool>& interrupted) {
    if (isNavigationFileName(baseName(path))) return renameNavigationFile(path, options);
    EditHeaderOutcome outcome;
    outcome.path = path;
    std::string error;
    std::unique_ptr<ObservationFileEdit> file = ObservationFileEdit::open(path, &error);
    if (!file) {
        outcome.error = error;
        return outcome;
    }
    const ObservationHeader& header = file->header();
    // The header's current station values decide the receiver handling and the site code, and are
    // what --check compares.
    const StationValues current = stationValuesOf(header);

    StationValues wanted;
    NamePartsWanted name;
    SiteLogFacts facts;
    if (!options.siteLog.empty()) {
        facts = siteLogFacts(path, options, header, current);
        if (!facts.error.empty()) {
            outcome.error = facts.error;
            return outcome;
        }
        outcome.siteLog = facts.path;
        outcome.notes = facts.notes;
        wanted = facts.values;
        name = facts.name;
        // Overrides are noted against the site log's values before the options are laid over them.
        noteOverrides(facts.values, options, outcome.notes);
    }
    // The given header options replace the site log's values field by field.
    wanted = overlaid(wanted, options.station);
    // Another antenna than the site log's: the site log's serial is not its serial.
    if (options.station.antennaType && facts.values.antennaType &&
        !sameText(*options.station.antennaType, *facts.values.antennaType) &&
        facts.values.antennaSerial) {
        // An empty serial, not an absent one, so ANT # / TYPE is written without the site log's
        // serial instead of pairing that serial with another antenna.
        wanted.antennaSerial = std::string();
        const std::string& serial = *facts.values.antennaSerial;
        const std::string& type = *facts.values.antennaType;
        outcome.notes.push_back("the site log's antenna serial " + quoted(serial) +
                                " belongs to its " + quoted(type) +
                                ": ANT # / TYPE gives no serial for --antenna");
    }
    overlayNameOptions(name, options);
    const std::string fileName = baseName(path);
    const std::string newName = renamedForStation(fileName, name);

    if (options.check) {
        // The receiver is checked against the site log's entry itself: the edit keeps the
        // file's firmware (and a different receiver's identity), the check reports them.
        StationValues expected = overlaid(wanted, facts.receiverOfSiteLog);
        // The options are laid on again, so they still win over the site log's receiver values.
        expected = overlaid(expected, options.station);
        outcome.disagreements = compareStation(current, expected, header.version);
        outcome.disagreements.insert(outcome.disagreements.end(), facts.problems.begin(),
                                     facts.problems.end());
        if (newName != fileName) outcome.disagreements.push_back({"file name", fileName, newName});
        outcome.result = outcome.disagreements.empty() ? EditHeaderOutcome::Result::kAgrees
                                                       : EditHeaderOutcome::Result::kDisagrees;
        return outcome;
    }
    // Reached only without --check; in a check this problem is a listed disagreement instead.
    if (!facts.changeInside.empty()) {
        // One header cannot be true for both sides of the change.
        outcome.error = facts.changeInside +
                        "; a header edit cannot split a file: convert its log again with "
                        "--sitelog, which splits the files at the change";
        return outcome;
    }
    // Missing antenna or receiver entries are not errors here: the header keeps its record, and a
    // note says so.
    for (const FieldDisagreement& problem : facts.problems) {
        outcome.notes.push_back(problem.expected + "; the header's " + problem.field + " is kept");
    }

    const HeaderEdit edit = editStationRecords(header, wanted);
    // Without --rename a mismatching name is only reported in nameWanted; the file keeps its path.
    const bool renaming = newName != fileName && options.rename;
    if (newName != fileName && !options.rename) outcome.nameWanted = newName;
    const std::string finalPath = renaming ? directoryPart(path) + newName : path;
    if (!edit.changedLabels.empty()) {
        // The staged write goes straight to the new name when renaming, so one step both rewrites
        // and renames. The interrupted flag is handed to writeEdited.
        error = file->writeEdited(edit.bytes, finalPath, options.keepOriginal, &interrupted);
        if (!error.empty()) {
            outcome.error = error;
            return outcome;
        }
        outcome.changedLabels = edit.changedLabels;
        outcome.result = EditHeaderOutcome::Result::kRewritten;
    } else if (renaming) {
        // The open file is closed before its path is renamed.
        file.reset();
        error = renameObservationFile(path, finalPath);
        if (!error.empty()) {
            outcome.error = error;
            return outcome;
        }
        outcome.result = EditHeaderOutcome::Result::kRenamed;
    } else {
        outcome.result = EditHeaderOutcome::Result::kUnchanged;
    }
    // The navigation files are looked up by the old observation path, and only after the
    // observation file has taken its new name.
    if (renaming) {
        outcome.renamedTo = finalPath;
        renameNavigationFiles(path, name, outcome);
    }
    return outcome;
}

std::string formatEditHeaderOutcome(const EditHeaderOutcome& o) {
    using Result = EditHeaderOutcome::Result;
    std::string text = o.path + ": ";
    auto join = [](const std::vector<std::string>& items) {
        std::string joined;
        for (const std::string& item : items) joined += (joined.empty() ? "" : ", ") + item;
        return joined;
    };
    switch (o.result) {
        case Result::kRewritten:
            text += "header rewritten" + (o.siteLog.empty() ? "" : " from " + o.siteLog) + " (" +
                    join(o.changedLabels) + ")";
            break;
        case Result::kRenamed:
            // The rename itself is added below from renamedTo, so this outcome reads as "header
            // already as asked; renamed to ...".
            text += "header already as asked";
            break;
        case Result::kUnchanged:
            text += "header already as asked; the file is left as it is";
            break;
        case Result::kAgrees:
            text += "agrees with " + (o.siteLog.empty() ? std::string("the options") : o.siteLog);
            break;
        case Result::kDisagrees:
            text += std::to_string(o.disagreements.size()) +
                    (o.disagreements.size() == 1 ? " field disagrees" : " fields disagree") +
                    " with " + (o.siteLog.empty() ? std::string("the options") : o.siteLog);
            break;
        case Result::kFailed:
            text += "not edited: " + o.error;
            break;
    }
    if (!o.renamedTo.empty()) text += "; renamed to " + baseName(o.renamedTo);
    for (size_t i = 0; i < o.navigationRenamed.size(); ++i) {
        text += (i == 0 ? " with its navigation files " : ", ") + baseName(o.navigationRenamed[i]);
    }
    text += "\n";
    for (const FieldDisagreement& d : o.disagreements) {
        // A problem of the site log has no header value, only its text.
        const bool problem = d.inHeader.empty() && !d.missing && !d.text;
        // A site-log problem has no header value, so its text alone is shown; a field disagreement
        // shows both values through shownInHeader and shownExpected.
        text += "  " + d.field + ": " +
                (problem ? d.expected
                         : "header " + shownInHeader(d) + ", expected " + shownExpected(d)) +
                "\n";
    }
    if (!o.nameWanted.empty()) {
        text +=
            "  the name no longer matches the header: " + o.nameWanted + " (--rename renames it)\n";
    }
    for (const std::string& note : o.notes) text += "  note: " + note + "\n";
    return text;
}

std::string editHeaderOutcomesJson(const std::vector<EditHeaderOutcome>& outcomes) {
    using Result = EditHeaderOutcome::Result;
    nlohmann::ordered_json json = nlohmann::ordered_json::array();
    for (const EditHeaderOutcome& o : outcomes) {
        // Indexed by the Result value, so this list has to stay in the order in which Result's
        // enumerators are declared.
        static constexpr const char* kResults[] = {"rewritten", "unchanged", "renamed",
                                                   "agrees",    "disagrees", "failed"};
        nlohmann::ordered_json item;
        item["path"] = o.path;
        item["result"] = kResults[int(o.result)];
        if (!o.siteLog.empty()) item["siteLog"] = o.siteLog;
        if (o.result == Result::kRewritten) item["recordsRewritten"] = o.changedLabels;
        if (!o.renamedTo.empty()) item["renamedTo"] = o.renamedTo;
        if (!o.navigationRenamed.empty()) item["navigationRenamed"] = o.navigationRenamed;
        if (!o.nameWanted.empty()) item["nameWanted"] = o.nameWanted;
        // Both check results get a "disagreements" array, an empty one included, so a reader can
        // tell a checked file from an edited one.
        if (o.result == Result::kAgrees || o.result == Result::kDisagrees) {
            item["disagreements"] = nlohmann::ordered_json::array();
            for (const FieldDisagreement& d : o.disagreements) {
                // The values themselves: a record the header lacks is null.
                nlohmann::ordered_json entry = {
                    {"field", d.field},
                    {"header",
                     d.missing ? nlohmann::ordered_json() : nlohmann::ordered_json(d.inHeader)},
                    {"expected", d.expected}};
                if (d.distanceMetres) entry["distanceMetres"] = *d.distanceMetres;
                item["disagreements"].push_back(std::move(entry));
            }
        }
        item["notes"] = o.notes;
        if (!o.error.empty()) item["error"] = o.error;
        json.push_back(std::move(item));
    }
    // Header bytes quoted in notes and disagreements need not be UTF-8.
    return json.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

int runEditHeaderCommand(const std::vector<std::string>& args, const ConsoleStreams& streams,
                         std::atomic<bool>& interrupted, const std::atomic<int>* interruptSignal) {
    const EditHeaderParse parse = parseEditHeaderOptions(args);
    // A bad option prints the parser's one-line message and exits with kExitUsage, before any file
    // is touched.
    if (!parse.options) {
        std::fprintf(streams.err,
                     "obsforge-cli edit-header: %s\nTry 'obsforge-cli edit-header --help'.\n",
                     parse.error.c_str());
        return kExitUsage;
    }
    const EditHeaderOptions& options = *parse.options;
    if (options.help) {
        std::fputs(editHeaderHelpText(), streams.out);
        return 0;
    }
    std::vector<EditHeaderOutcome> outcomes;
    int status = 0;
    const std::vector<std::string> files = editHeaderFiles(options.files);
    // With --json the sweep's notes go to standard error, so standard output holds only the JSON
    // array.
    sweepTemporaryFiles(files, options.json ? streams.err : streams.out);
    std::vector<std::string> renamedWithTheirSet;
    for (const std::string& path : files) {
        // The interruption is checked between files, so a file whose write has started is finished
        // or left by writeEdited.
        if (interrupted.load()) break;
        // Renamed already with its set's observation file.
        if (std::find(renamedWithTheirSet.begin(), renamedWithTheirSet.end(), path) !=
            renamedWithTheirSet.end())
            continue;
        EditHeaderOutcome outcome = editHeaderOfFile(path, options, interrupted);
        // The status only ever moves from 0 to 1, so one unsound file sets the exit status of the
        // whole run.
        if (outcome.unsound()) status = 1;
        if (outcome.result == EditHeaderOutcome::Result::kFailed) {
            std::fprintf(streams.err, "obsforge-cli: %s: %s\n", path.c_str(),
                         outcome.error.c_str());
        }
        if (!options.json) std::fputs(formatEditHeaderOutcome(outcome).c_str(), streams.out);
        renamedWithTheirSet.insert(renamedWithTheirSet.end(), outcome.navigationRenamedFrom.begin(),
                                   outcome.navigationRenamedFrom.end());
        outcomes.push_back(std::move(outcome));
    }
    // The JSON array is written after the loop, and an interrupted run still prints the outcomes
    // of the files it reached.
    if (options.json) std::fputs(editHeaderOutcomesJson(outcomes).c_str(), streams.out);
    if (interrupted.load()) {
        // The run exits with 128 plus the recorded signal, or plus SIGINT when none was recorded,
        // so SIGTERM (15) gives 143.
        const int signal =
            interruptSignal && interruptSignal->load() != 0 ? interruptSignal->load() : SIGINT;
        std::fprintf(streams.err,
                     "obsforge-cli: interrupted; the file being written was left as it was\n");
        return 128 + signal;
    }
    return status;
}

const char* editHeaderHelpText() {
    // The exit-status paragraph describes what runEditHeaderCommand returns: 1 for unsound
    // outcomes, kExitUsage for bad options, and 128 plus the signal when interrupted.
    return R"(Usage: obsforge-cli edit-header [OPTIONS] FILE|DIR...

Rewrites the station records of the headers of RINEX 2.11 and 3.x observation
files (plain, Compact RINEX .yyD/.crx, and gzipped .gz of either) from a site
log and/or header options, leaving every byte after the header as it was. Each
file is written under a hidden temporary name beside it and renamed over the
original only once complete and on the disk. A directory stands for the RINEX
files in it; navigation files are only renamed.

Values
      --sitelog FILE|DIR  IGS site log (version 1 or 2.0), or a directory of
                          them from which each file's station is picked; the
                          equipment is that installed at TIME OF FIRST OBS
      --marker-name NAME  marker name, at most 60 characters
      --marker-position LAT,LON,HEIGHT
                          marker position as convert takes it; written as
                          APPROX POSITION XYZ
      --antenna TYPE      IGS antenna type, at most 20 characters
      --antenna-height M  antenna height above the marker, 0 to 999.999 m
      --monument N, --receiver N, --country CCC
                          RINEX 3 long-name parts (used with --rename, --check)
  A header option wins over the site log's value, with a note.

What is done
      --check             rewrite nothing: list per file each header field that
                          disagrees with the site log (and the options); exit
                          status 1 when any does
      --rename            rename a file whose name no longer matches its new
                          header (site, or long-name monument, receiver, country),
                          with the navigation files of its set
      --keep-original     keep each rewritten file's original as FILE.orig
      --json              the outcomes as one JSON array on standard output
  -h, --help              this text

Exit status: 0 every file edited (or already right, or agreeing under --check),
1 a file failed, kept a name its header no longer matches, or disagrees under
--check, 2 a bad option, 128 + the signal when interrupted.
)";
}

}  // namespace obsforge
