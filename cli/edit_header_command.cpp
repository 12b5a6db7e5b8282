#include "cli/edit_header_command.h"

#include <signal.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <nlohmann/json.hpp>

#include "engine/geodesy.h"
#include "rinex/header_rewrite.h"
#include "sitelog/site_log.h"

namespace obsforge {

namespace {

// Header options of convert that edit-header takes, checked by convert's parser.
constexpr const char* kHeaderOptions[] = {"--marker-name", "--marker-position", "--antenna",
                                          "--antenna-height"};
// Long-name parts: they only rename (with --rename) or are checked.
constexpr const char* kNameOptions[] = {"--monument", "--receiver", "--country"};

bool isOneOf(const std::string& name, const auto& list) {
    return std::any_of(std::begin(list), std::end(list),
                       [&](const char* option) { return name == option; });
}

std::string quoted(const std::string& text) {
    return "'" + text + "'";
}

std::string upper(std::string text) {
    for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

bool sameText(const std::string& a, const std::string& b) {
    auto trim = [](std::string text) {
        text.erase(0, text.find_first_not_of(' '));
        text.erase(text.find_last_not_of(' ') + 1);
        return upper(text);
    };
    return trim(a) == trim(b);
}

std::string baseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string directoryPart(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A marker name that is a four-character site code names the file's station.
std::optional<std::string> siteOfMarkerName(const std::optional<std::string>& markerName) {
    if (!markerName || markerName->size() != 4) return std::nullopt;
    for (char c : *markerName) {
        if (!std::isalnum(static_cast<unsigned char>(c))) return std::nullopt;
    }
    return upper(*markerName);
}

// The header options as station values: convert's settings turned into header fields.
void takeHeaderOption(const std::string& name, const ConvertOptions& parsed,
                      EditHeaderOptions& options) {
    const ConversionSettings& s = parsed.settings;
    if (name == "--marker-name") {
        options.station.markerName = s.markerName;
    } else if (name == "--marker-position") {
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
    StationValues receiverOfSiteLog;
    NamePartsWanted name;
    std::vector<std::string> notes;
    std::vector<FieldDisagreement> problems;  // what --check lists beside the fields
    std::string path;
    std::string changeInside;  // the equipment changes inside the file's span
    std::string error;         // the file cannot be edited from this site log
};

std::string siteCodeOf(const std::string& path, const StationValues& current) {
    if (auto parts = stationNameParts(baseName(path))) return upper(parts->site);
    if (current.markerName && current.markerName->size() >= 4) {
        return upper(current.markerName->substr(0, 4));
    }
    return {};
}

SiteLogFacts siteLogFacts(const std::string& path, const EditHeaderOptions& options,
                          const ObservationHeader& header, const StationValues& current) {
    SiteLogFacts facts;
    const SiteLogFound found = resolveSiteLog(options.siteLog, siteCodeOf(path, current));
    if (found.path.empty()) {
        facts.error =
            found.reason.empty() ? "no site log found in " + options.siteLog : found.reason;
        return facts;
    }
    facts.path = found.path;
    const SiteLogRead read = readSiteLog(found.path);
    if (!read.log) {
        facts.error = read.error.text();
        return facts;
    }
    const SiteLog& log = *read.log;
    facts.notes = log.notes;  // what the reading settled: letters in ASCII, contradictions
    const std::optional<HeaderTime> first = headerTime(header, "TIME OF FIRST OBS");
    if (!first) {
        facts.error =
            "no readable TIME OF FIRST OBS: the site log's equipment of the file's "
            "time cannot be chosen";
        return facts;
    }
    const std::optional<int> leap = headerLeapSeconds(header);
    const UtcSeconds start = utcSecondsOf(*first, leap);
    const StationEquipment equipment = stationAt(log, start);
    if (const std::optional<HeaderTime> last = headerTime(header, "TIME OF LAST OBS")) {
        const UtcSeconds end = utcSecondsOf(*last, leap);
        const std::vector<UtcSeconds> changes = equipmentChangesWithin(log, start, end + 1);
        if (!changes.empty()) {
            facts.changeInside = "the site log's receiver or antenna changes at " +
                                 formatUtc(changes.front()) + ", inside the file (" +
                                 formatUtc(start) + " to " + formatUtc(end) + ")";
            facts.problems.push_back({"equipment", "", facts.changeInside});
        }
    } else {
        facts.notes.push_back(
            "no TIME OF LAST OBS: equipment changes after the first epoch "
            "are not looked for");
    }
    const SiteHeaderResult result = siteHeaderValues(log, equipment);
    if (!result.values) {
        facts.error = result.error.text();
        return facts;
    }
    const SiteHeaderValues& site = *result.values;
    facts.notes.insert(facts.notes.end(), site.notes.begin(), site.notes.end());
    auto given = [](const std::string& text) {
        return text.empty() ? std::nullopt : std::optional<std::string>(text);
    };
    StationValues& v = facts.values;
    v.markerName = given(site.markerName);
    v.markerNumber = given(site.markerNumber);
    if (header.version >= 3) v.markerType = given(site.markerType);
    v.observer = given(site.observer);
    v.agency = given(site.agency);
    if (site.hasPosition) v.position = XyzMetres{site.x, site.y, site.z};

    const std::string at = formatUtc(start);
    if (equipment.antenna) {
        v.antennaSerial = given(site.antennaSerial);
        v.antennaType = given(site.antennaType);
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
        if (serial.empty()) {
            v = overlaid(v, r);
        } else if (sameText(serial, site.receiverSerial)) {
            // The firmware is a fact of the recording: it stays.
            v.receiverSerial = r.receiverSerial;
            v.receiverType = r.receiverType;
            if (!site.receiverFirmware.empty() && !sameText(firmware, site.receiverFirmware)) {
                facts.notes.push_back("receiver " + serial + " ran firmware " + quoted(firmware) +
                                      ", the site log names " + quoted(site.receiverFirmware) +
                                      ": the site log needs an update");
            }
        } else {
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
    if (!facts.name.site) facts.name.site = siteOfMarkerName(v.markerName);
    facts.name.monument = given(site.nameMonument);
    facts.name.receiver = given(site.nameReceiver);
    facts.name.country = given(site.nameCountry);
    return facts;
}

// A header option that replaces a different site log value, for the notes.
void noteOverrides(const StationValues& site, const EditHeaderOptions& options,
                   std::vector<std::string>& notes) {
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
        note("--antenna-height", std::fabs(*o.deltaHeight - *site.deltaHeight) > 0.00005,
             "antenna height " + std::to_string(*site.deltaHeight));
    }
    if (o.position && site.position) note("--marker-position", true, "position");
}

}  // namespace

bool EditHeaderOutcome::unsound() const {
    return result == Result::kFailed || result == Result::kDisagrees || !nameWanted.empty();
}

EditHeaderParse parseEditHeaderOptions(const std::vector<std::string>& args) {
    EditHeaderParse result;
    EditHeaderOptions options;
    ConvertOptions parsed;
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
            options.files.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        std::optional<std::string> attached;
        if (const size_t equals = arg.find('=');
            equals != std::string::npos && arg.starts_with("--")) {
            attached = arg.substr(equals + 1);
            arg = arg.substr(0, equals);
        }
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
        if (std::string error = parseConvertValueOption(arg, value, parsed); !error.empty()) {
            result.error = "option " + arg + ": " + error;
            return result;
        }
        takeHeaderOption(arg, parsed, options);
        options.optionsGiven.push_back(arg);
    }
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

EditHeaderOutcome editHeaderOfFile(const std::string& path, const EditHeaderOptions& options,
                                   const std::atomic<bool>& interrupted) {
    EditHeaderOutcome outcome;
    outcome.path = path;
    std::string error;
    std::unique_ptr<ObservationFileEdit> file = ObservationFileEdit::open(path, &error);
    if (!file) {
        outcome.error = error;
        return outcome;
    }
    const ObservationHeader& header = file->header();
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
        noteOverrides(facts.values, options, outcome.notes);
    }
    wanted = overlaid(wanted, options.station);
    if (auto site = siteOfMarkerName(options.station.markerName)) name.site = site;
    for (const auto& [part, given] : {std::pair{&name.monument, &options.name.monument},
                                      std::pair{&name.receiver, &options.name.receiver},
                                      std::pair{&name.country, &options.name.country}}) {
        if (*given) *part = *given;
    }
    const std::string fileName = baseName(path);
    const std::string newName = renamedForStation(fileName, name);

    if (options.check) {
        // The receiver is checked against the site log's entry itself: the edit keeps the
        // file's firmware (and a different receiver's identity), the check reports them.
        StationValues expected = overlaid(wanted, facts.receiverOfSiteLog);
        expected = overlaid(expected, options.station);
        outcome.disagreements = compareStation(current, expected, header.version);
        outcome.disagreements.insert(outcome.disagreements.end(), facts.problems.begin(),
                                     facts.problems.end());
        if (newName != fileName) outcome.disagreements.push_back({"file name", fileName, newName});
        outcome.result = outcome.disagreements.empty() ? EditHeaderOutcome::Result::kAgrees
                                                       : EditHeaderOutcome::Result::kDisagrees;
        return outcome;
    }
    if (!facts.changeInside.empty()) {
        // One header cannot be true for both sides of the change.
        outcome.error = facts.changeInside +
                        "; a header edit cannot split a file: convert its log again with "
                        "--sitelog, which splits the files at the change";
        return outcome;
    }
    for (const FieldDisagreement& problem : facts.problems) {
        outcome.notes.push_back(problem.expected + "; the header's " + problem.field + " is kept");
    }

    const HeaderEdit edit = editStationRecords(header, wanted);
    const bool renaming = newName != fileName && options.rename;
    if (newName != fileName && !options.rename) outcome.nameWanted = newName;
    const std::string finalPath = renaming ? directoryPart(path) + newName : path;
    if (!edit.changedLabels.empty()) {
        error = file->writeEdited(edit.bytes, finalPath, options.keepOriginal, &interrupted);
        if (!error.empty()) {
            outcome.error = error;
            return outcome;
        }
        outcome.changedLabels = edit.changedLabels;
        outcome.result = EditHeaderOutcome::Result::kRewritten;
    } else if (renaming) {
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
    if (renaming) outcome.renamedTo = finalPath;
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
    text += "\n";
    for (const FieldDisagreement& d : o.disagreements) {
        // A problem of the site log has no header value, only its text.
        const bool problem = d.inHeader.empty() && !d.missing && !d.text;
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
        static constexpr const char* kResults[] = {"rewritten", "unchanged", "renamed",
                                                   "agrees",    "disagrees", "failed"};
        nlohmann::ordered_json item;
        item["path"] = o.path;
        item["result"] = kResults[int(o.result)];
        if (!o.siteLog.empty()) item["siteLog"] = o.siteLog;
        if (o.result == Result::kRewritten) item["recordsRewritten"] = o.changedLabels;
        if (!o.renamedTo.empty()) item["renamedTo"] = o.renamedTo;
        if (!o.nameWanted.empty()) item["nameWanted"] = o.nameWanted;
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
    return json.dump(2) + "\n";
}

int runEditHeaderCommand(const std::vector<std::string>& args, const ConsoleStreams& streams,
                         std::atomic<bool>& interrupted, const std::atomic<int>* interruptSignal) {
    const EditHeaderParse parse = parseEditHeaderOptions(args);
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
    for (const std::string& path : options.files) {
        if (interrupted.load()) break;
        EditHeaderOutcome outcome = editHeaderOfFile(path, options, interrupted);
        if (outcome.unsound()) status = 1;
        if (outcome.result == EditHeaderOutcome::Result::kFailed) {
            std::fprintf(streams.err, "obsforge-cli: %s: %s\n", path.c_str(),
                         outcome.error.c_str());
        }
        if (!options.json) std::fputs(formatEditHeaderOutcome(outcome).c_str(), streams.out);
        outcomes.push_back(std::move(outcome));
    }
    if (options.json) std::fputs(editHeaderOutcomesJson(outcomes).c_str(), streams.out);
    if (interrupted.load()) {
        const int signal =
            interruptSignal && interruptSignal->load() != 0 ? interruptSignal->load() : SIGINT;
        std::fprintf(streams.err,
                     "obsforge-cli: interrupted; the file being written was left as it was\n");
        return 128 + signal;
    }
    return status;
}

const char* editHeaderHelpText() {
    return R"(Usage: obsforge-cli edit-header [OPTIONS] FILE...

Rewrites the station records of the headers of RINEX 2.11 and 3.x observation
files (plain, Compact RINEX .yyD/.crx, and gzipped .gz of either) from a site
log and/or header options, leaving every byte after the header as it was. Each
file is written under a hidden temporary name beside it and renamed over the
original only once complete and on the disk.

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
                          header (site, or long-name monument, receiver, country)
      --keep-original     keep each rewritten file's original as FILE.orig
      --json              the outcomes as one JSON array on standard output
  -h, --help              this text

Exit status: 0 every file edited (or already right, or agreeing under --check),
1 a file failed, kept a name its header no longer matches, or disagrees under
--check, 2 a bad option, 128 + the signal when interrupted.
)";
}

}  // namespace obsforge
