#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rinex/station_records.h"

namespace obsforge {

// Rewriting the station records of an observation file's header (RINEX 2.11 and 3.x,
// plain or Compact RINEX) without touching anything else: the header as bytes, the
// values it holds, the edited bytes, and the comparison an archive makes with a site
// log. The file streaming around it is in rinex/header_rewrite.h.

// Longest header read: a bound on memory, far above any real header.
inline constexpr size_t kMaxHeaderBytes = 1 << 20;

// Where the header ends in the first bytes of a file (decompressed).
struct HeaderEnd {
    enum class State { kNeedMore, kFound, kFailed };
    State state = State::kNeedMore;
    size_t size = 0;    // kFound: header bytes, up to and with the END OF HEADER line's end
    std::string error;  // kFailed: why the bytes are no observation header
};
// `bytes` are the file's first bytes; `complete` when they are the whole file. Fails as
// soon as the first line is no RINEX or Compact RINEX observation line, a line is longer
// than 80 columns (trailing blanks aside), or the header passes kMaxHeaderBytes.
HeaderEnd findHeaderEnd(std::string_view bytes, bool complete);

// A header as read from a file.
struct ObservationHeader {
    std::vector<std::string> lines;  // as in the file, each with its line end
    int version = 0;                 // 2 or 3
    bool compact = false;            // Compact RINEX: two CRINEX lines before the RINEX ones
    bool paddedLabels = false;       // labels padded to column 80 (the RINEX 2.11 writer's form)
    std::string lineEnd = "\n";      // of the first line: new lines take the same
};
struct ObservationHeaderRead {
    std::optional<ObservationHeader> header;
    std::string error;
};
// The header of findHeaderEnd's bytes. Only observation files of RINEX 2.x and 3.x.
ObservationHeaderRead readObservationHeader(std::string_view headerBytes);

// A line without its line end (and without a carriage return before it).
std::string_view lineText(std::string_view line);
// Columns 61-80 without trailing blanks.
std::string_view lineLabel(std::string_view line);

// The station values of a header, or those to write into one; absent: not held / not to
// be changed. Texts without surrounding blanks.
struct StationValues {
    std::optional<std::string> markerName;
    std::optional<std::string> markerNumber;
    std::optional<std::string> markerType;  // RINEX 3 only
    std::optional<std::string> observer;
    std::optional<std::string> agency;
    std::optional<std::string> receiverSerial;
    std::optional<std::string> receiverType;
    std::optional<std::string> receiverVersion;
    std::optional<std::string> antennaSerial;
    std::optional<std::string> antennaType;  // 20 columns: type in 16, radome in the last 4
    std::optional<XyzMetres> position;       // none also for a blank record
    std::optional<double> deltaHeight;
    std::optional<double> deltaEast;
    std::optional<double> deltaNorth;
};

// What the header's station records say (the first of each).
StationValues stationValuesOf(const ObservationHeader& header);

// `base` with every value `top` holds put over it.
StationValues overlaid(StationValues base, const StationValues& top);

// The header with its station records set to `wanted`: a record whose text changes is
// composed anew as the writers compose it (in the file's label form and line end); a
// record that `wanted` touches and the header lacks is put in its place; every other line
// keeps its bytes. MARKER TYPE is left out of RINEX 2 headers, which have no such record.
struct HeaderEdit {
    std::string bytes;
    std::vector<std::string> changedLabels;  // in header order; empty: the header is as wanted
};
HeaderEdit editStationRecords(const ObservationHeader& header, const StationValues& wanted);

// One field of a header that disagrees with the value expected (a site log's).
// The values are the values themselves; shownInHeader/shownExpected dress them
// for a person.
struct FieldDisagreement {
    std::string field;     // "receiver serial (REC # / TYPE / VERS)"
    std::string inHeader;  // empty when the header lacks the record (`missing`)
    std::string expected;
    bool missing = false;
    bool text = false;                                    // a text field: shown in quotes
    std::optional<double> distanceMetres = std::nullopt;  // a position: how far from the expected
};
// "'ALGO'", "(missing)", "1.2346", "X Y Z (12.0 m away)".
std::string shownInHeader(const FieldDisagreement& disagreement);
std::string shownExpected(const FieldDisagreement& disagreement);
// How far the approximate position may lie from the expected one (3-D, metres): the
// receiver's own position solution that a conversion writes lies within a few metres.
inline constexpr double kPositionToleranceMetres = 10.0;
// Eccentricities agree when equal to the tenth of a millimetre their fields hold.
inline constexpr double kEccentricityToleranceMetres = 0.00005;
// Every field of `header` that disagrees with a value `expected` holds. Texts compare
// without surrounding blanks and case; a blank radome is NONE. Observer and agency are
// not compared (they name people and institutions, not the station).
std::vector<FieldDisagreement> compareStation(const StationValues& header,
                                              const StationValues& expected, int version);

// A TIME OF FIRST OBS or TIME OF LAST OBS record.
struct HeaderTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    double second = 0;
    std::string system;  // "GPS", "GLO", "GAL", ... or blank
};
std::optional<HeaderTime> headerTime(const ObservationHeader& header, std::string_view label);
// The instant of `time` in UTC seconds since 1970: GPS and Galileo times less the
// header's LEAP SECONDS when it gives them (a few seconds off without).
int64_t utcSecondsOf(const HeaderTime& time, std::optional<int> leapSeconds);
std::optional<int> headerLeapSeconds(const ObservationHeader& header);

// The station part of an observation file's name: a short name "ssssdddf.yyO" (also
// "ssssdddhmm.yyO", type D, .gz or .Z after) or a long name "SSSSMRCCC_..._MO.rnx"
// (".crx", ".gz").
struct StationNameParts {
    bool longName = false;
    std::string site;                         // four characters as written
    std::string monument, receiver, country;  // long names only
};
// Observation and navigation names alike.
std::optional<StationNameParts> stationNameParts(std::string_view fileName);
// A RINEX navigation file's name: "ssssdddf.yyN" (G, L; any case) or "..._MN.rnx".
bool isNavigationFileName(std::string_view fileName);
// The navigation files of the file set an observation file belongs to, that exist
// beside it (its name with the navigation types and compressions).
std::vector<std::string> navigationFilesOfSet(const std::string& observationPath);
// `fileName` with its station part taken from `wanted` where it gives a part (site
// compared and written in the name's own case); the same name when nothing differs.
// Short names carry only the site.
struct NamePartsWanted {
    std::optional<std::string> site, monument, receiver, country;
};
std::string renamedForStation(std::string_view fileName, const NamePartsWanted& wanted);

}  // namespace obsforge
