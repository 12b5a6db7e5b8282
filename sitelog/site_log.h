#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace obsforge {

// A UTC instant as seconds since 1970-01-01T00:00Z, leap seconds not counted (the
// calendar arithmetic a site log's dates follow).
using UtcSeconds = int64_t;

// Seconds since 1970 of a UTC calendar time; the date is not checked.
UtcSeconds utcFromCalendar(int year, int month, int day, int hour = 0, int minute = 0,
                           int second = 0);
// "CCYY-MM-DDThh:mmZ", the form site logs write.
std::string formatUtc(UtcSeconds time);

// One value of a site log: its text, trimmed, and where it stands.
struct SiteLogField {
    std::string value;  // empty when not given (absent, empty, a "(placeholder)", none, n/a)
    int line = 0;       // 1-based line of its label; 0 when the label is absent
    bool given() const { return !value.empty(); }
};

// A "3.n" entry of section 3.
struct ReceiverEntry {
    int number = 0;     // n
    int line = 0;       // line of "3.n Receiver Type"
    SiteLogField type;  // IGS receiver name
    SiteLogField satelliteSystem;
    SiteLogField serial;
    SiteLogField firmware;
    SiteLogField dateInstalled;
    SiteLogField dateRemoved;
    std::optional<UtcSeconds> installed;  // none: no readable date (the entry is never in force)
    std::optional<UtcSeconds> removed;    // none: still installed
};

// A "4.n" entry of section 4.
struct AntennaEntry {
    int number = 0;
    int line = 0;         // line of "4.n Antenna Type"
    SiteLogField type;    // IGS antenna name, without the radome
    SiteLogField radome;  // "Antenna Radome Type", else the four characters after the type
    SiteLogField serial;
    SiteLogField up;     // Marker->ARP Up Ecc. (m)
    SiteLogField north;  // Marker->ARP North Ecc(m)
    SiteLogField east;   // Marker->ARP East Ecc(m)
    SiteLogField dateInstalled;
    SiteLogField dateRemoved;
    std::optional<UtcSeconds> installed;
    std::optional<UtcSeconds> removed;
};

// A parsed IGS site log (version 1 or 2.0). Lenient where real logs vary: only the
// fields named here are kept, template entries ("3.x", "4.x") are dropped.
struct SiteLog {
    std::string path;              // as read; error messages name it
    int version = 0;               // 1: "Four Character ID", 2: "Nine Character ID"
    SiteLogField fourCharacterId;  // upper case; taken from the nine-character ID in version 2
    SiteLogField nineCharacterId;  // version 2 only, upper case: SSSS M R CCC
    SiteLogField domesNumber;
    SiteLogField siteName;
    SiteLogField country;                  // version 1: a name; version 2: ISO 3166 alpha-3
    SiteLogField datePrepared;             // section 0
    SiteLogField x, y, z;                  // approximate position (ITRF), metres, as written
    std::vector<ReceiverEntry> receivers;  // in the order written
    std::vector<AntennaEntry> antennas;
    SiteLogField agency;              // section 12 when given, else section 11
    SiteLogField agencyAbbreviation;  // its "Preferred Abbreviation"
    // What the reader settled that the user should hear of (letters written in
    // ASCII, an ID taken from the file name, entries that contradict each other):
    // one sentence each.
    std::vector<std::string> notes;
};

// Why a site log could not be used: the log, the line (0: the whole file) and the field.
struct SiteLogError {
    std::string path;
    int line = 0;
    std::string field;    // label as written in the site log; empty for the whole file
    std::string message;  // what is wrong
    // "site log PATH, line N, FIELD: MESSAGE".
    std::string text() const;
};

struct SiteLogRead {
    std::optional<SiteLog> log;  // set when read
    // When not: the first problem, its message followed by every other problem's
    // line, field and message, so that one run names them all.
    SiteLogError error;
    std::vector<SiteLogError> problems;  // each problem, by line
    bool stopped = false;                // the caller's stop request ended the reading
};

// No site log comes near this size; a larger file is refused unread.
constexpr int64_t kSiteLogSizeLimit = int64_t(4) << 20;  // 4 MiB

// Asked now and then while site logs are read (between lines and files): true
// stops the reading, which then fails with `stopped` set.
using SiteLogStop = std::function<bool()>;

// Reads and parses a site log file.
SiteLogRead readSiteLog(const std::string& path, const SiteLogStop& stop = {});
// Parses the text of a site log; `path` only names it in errors and, when named
// "ssss_ccyymmdd.log", stands in for a malformed ID.
SiteLogRead parseSiteLog(std::string_view text, const std::string& path,
                         const SiteLogStop& stop = {});

// The site log for a station in a directory of site logs of many stations: the files
// named "ssss_ccyymmdd.log" or "ssssmrccc_ccyymmdd.log" (any case) whose ID matches
// `siteCode` (four characters, any case). When several match, the newest by the date
// in the name; of one date, a version 2.0 log before a version 1 log, then the latest
// "Date Prepared", then the name. File times are never asked: copies change them.
struct SiteLogFound {
    std::string path;    // empty when none
    std::string reason;  // why none was found
    bool stopped = false;
};
SiteLogFound findSiteLog(const std::string& directory, std::string_view siteCode,
                         const SiteLogStop& stop = {});

// `--sitelog FILE|DIR`: a file is taken as it is, a directory is searched for `siteCode`.
SiteLogFound resolveSiteLog(const std::string& fileOrDirectory, std::string_view siteCode,
                            const SiteLogStop& stop = {});

// The equipment in force at a UTC time. An entry is in force from its installation
// (inclusive) to its removal (exclusive) and at the latest until the next entry of the
// same section is installed (logs that forgot to close an entry).
struct StationEquipment {
    std::optional<ReceiverEntry> receiver;  // none: no receiver entry in force
    std::optional<AntennaEntry> antenna;
};
StationEquipment stationAt(const SiteLog& log, UtcSeconds time);

// The times strictly inside (from, to) at which the receiver or antenna in force
// changes, ascending: where a file set covering that span is split.
std::vector<UtcSeconds> equipmentChangesWithin(const SiteLog& log, UtcSeconds from, UtcSeconds to);

// RINEX header values a site log yields for the equipment in force. A text is empty and
// a flag false when the site log does not give it.
struct SiteHeaderValues {
    std::string markerName;    // MARKER NAME: the four-character ID
    std::string markerNumber;  // MARKER NUMBER: the DOMES number
    std::string markerType = "GEODETIC";
    std::string observer;  // OBSERVER / AGENCY, A20 (not named by site logs: empty)
    // A40: the agency, or its abbreviation when the name is longer; the name cut to
    // 40 characters when the abbreviation does not fit either.
    std::string agency;
    std::string receiverType;  // REC # / TYPE / VERS, A20 each
    std::string receiverSerial;
    std::string receiverFirmware;
    std::string antennaSerial;  // ANT # / TYPE, A20
    std::string antennaType;    // A20: type in 16 columns, radome in the last 4
    bool hasEccentricities = false;
    double deltaUp = 0, deltaEast = 0, deltaNorth = 0;  // ANTENNA: DELTA H/E/N
    bool hasPosition = false;
    double x = 0, y = 0, z = 0;  // APPROX POSITION XYZ
    // Long-name parts from the nine-character ID (empty in version 1).
    std::string nameSite;      // four characters, upper case
    std::string nameMonument;  // one digit
    std::string nameReceiver;  // one digit
    std::string nameCountry;   // three upper-case letters; version 1: from the country name
    // Values the header takes otherwise than the site log writes them (an agency cut
    // to its field, a country name not known): one sentence each.
    std::vector<std::string> notes;
};

struct SiteHeaderResult {
    std::optional<SiteHeaderValues> values;
    // The values that do not fit their RINEX fields: the first, its message followed
    // by the others' (as SiteLogRead::error).
    SiteLogError error;
};
// The header values for `equipment` (from stationAt), with the RINEX field checks.
SiteHeaderResult siteHeaderValues(const SiteLog& log, const StationEquipment& equipment);

// How the receiver a log names compares with the site log's receiver in force.
enum class ReceiverCheckOutcome {
    Agrees,           // serials agree, firmware too
    FirmwareDiffers,  // serials agree, firmware not: the site log needs an update
    SerialDiffers,    // another receiver recorded the log than the site log names
    NoEntry,          // no receiver entry in force at the time
    LogUnnamed,       // the log names no receiver serial: nothing to compare
};
struct ReceiverCheck {
    ReceiverCheckOutcome outcome = ReceiverCheckOutcome::NoEntry;
    std::string note;  // for the user, naming both sides; empty when they agree
};
// Compares the log's own receiver (serial, firmware, product text) with the entry in
// force. Serials compare without surrounding blanks and case.
ReceiverCheck checkReceiver(const SiteLog& log, const StationEquipment& equipment,
                            std::string_view logSerial, std::string_view logFirmware,
                            std::string_view logProduct);

// The equipment check of a recording at a time: the receiver it names against the
// site log's, and whether an antenna is installed. `notes` hold what the user should
// hear of (one sentence each); `disagrees` when another receiver recorded it or no
// receiver or antenna is installed: what --sitelog-strict fails.
struct EquipmentCheck {
    StationEquipment equipment;
    ReceiverCheck receiver;
    bool disagrees = false;
    std::vector<std::string> notes;
};
EquipmentCheck checkEquipment(const SiteLog& log, UtcSeconds time, std::string_view logSerial,
                              std::string_view logFirmware, std::string_view logProduct);

// The problem with a --sitelog value (an existing file or directory); empty when none.
std::string siteLogPathProblem(const std::string& path);

}  // namespace obsforge
