/*
 * Reads and edits RINEX observation headers held as lists of raw lines, each with its line end.
 * findHeaderEnd finds END OF HEADER in a buffer that may still grow. readObservationHeader splits
 * the header and notes its version, Compact form, label padding and line ending. A table of
 * station records then drives stationValuesOf (reading), editStationRecords (rewriting or
 * inserting lines) and compareStation (checking against expected values). The remaining functions
 * read header times and leap seconds, and parse, rename and pair station file names with their
 * navigation files.
 */
#include "rinex/header_edit.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <functional>

#include "receiver/gps_time.h"

namespace obsforge {

namespace {

constexpr std::string_view kCompactFirstLabel = "CRINEX VERS   / TYPE";
constexpr std::string_view kCompactSecondLabel = "CRINEX PROG / DATE";
constexpr std::string_view kVersionLabel = "RINEX VERSION / TYPE";
constexpr std::string_view kEndLabel = "END OF HEADER";
// The width of a RINEX header line; findHeaderEnd allows two more bytes for CR LF when an
// unfinished line may still grow into one.
constexpr size_t kMaxColumns = 80;

// Only spaces are removed, not tabs or other blanks.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

std::string_view withoutTrailingBlanks(std::string_view text) {
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

// A start past the end gives an empty field and substr clamps the count, so short lines give short
// fields: columns("ABC", 1, 10) is "BC".
std::string_view columns(std::string_view line, size_t start, size_t count) {
    if (start >= line.size()) return {};
    return line.substr(start, count);
}

std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = char(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Case and surrounding blanks are ignored: "  abc " equals "ABC".
bool sameText(std::string_view a, std::string_view b) {
    return upper(trimmed(a)) == upper(trimmed(b));
}

// A leading '+' is dropped because from_chars does not accept it. The whole trimmed field must be
// consumed and the value finite: " +1.5 " gives 1.5, while "1.5x" and "inf" give nothing.
std::optional<double> number(std::string_view field) {
    field = trimmed(field);
    if (field.empty()) return std::nullopt;
    if (field.front() == '+') field.remove_prefix(1);
    double value = 0;
    auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (error != std::errc() || end != field.data() + field.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// No '+' is accepted and the whole field must be digits with an optional '-': "5.0" and "+5" give
// nothing.
std::optional<int> wholeNumber(std::string_view field) {
    field = trimmed(field);
    int value = 0;
    auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (field.empty() || error != std::errc() || end != field.data() + field.size())
        return std::nullopt;
    return value;
}

// Always holds a value, empty for blank or absent columns, so reading a record that is present
// marks each of its fields as present.
std::optional<std::string> textField(std::string_view line, size_t start, size_t count) {
    return std::string(trimmed(columns(line, start, count)));
}

// The first line of a record, or -1.
int findRecord(const ObservationHeader& header, std::string_view label) {
    for (size_t i = 0; i < header.lines.size(); ++i) {
        if (lineLabel(header.lines[i]) == label) return int(i);
        if (lineLabel(header.lines[i]) == kEndLabel) break;
    }
    return -1;
}

// One station record: its label, how its values are read from a line, whether `wanted`
// touches it, and how it is composed.
struct StationRecord {
    std::string_view label;
    // Such records are skipped for headers below version 3.
    bool rinex3Only;
    std::function<void(std::string_view line, StationValues&)> read;
    // True when `wanted` sets any of the values this record holds.
    std::function<bool(const StationValues&)> touches;
    std::function<std::string(const StationValues&, int version)> compose;
};

// The table order is the order editStationRecords walks and the order in which missing records are
// inserted, each after the previous station record. The table is built once, on the first call.
const std::vector<StationRecord>& stationRecords() {
    static const std::vector<StationRecord> records = {
        {kMarkerNameLabel, false,
         [](std::string_view line, StationValues& v) { v.markerName = textField(line, 0, 60); },
         [](const StationValues& v) { return v.markerName.has_value(); },
         [](const StationValues& v, int) { return markerNameRecord(v.markerName.value_or("")); }},
        {kMarkerNumberLabel, false,
         [](std::string_view line, StationValues& v) { v.markerNumber = textField(line, 0, 20); },
         [](const StationValues& v) { return v.markerNumber.has_value(); },
         [](const StationValues& v, int) {
             return markerNumberRecord(v.markerNumber.value_or(""));
         }},
        {kMarkerTypeLabel, true,
         [](std::string_view line, StationValues& v) { v.markerType = textField(line, 0, 20); },
         [](const StationValues& v) { return v.markerType.has_value(); },
         [](const StationValues& v, int) { return markerTypeRecord(v.markerType.value_or("")); }},
        {kObserverAgencyLabel, false,
         [](std::string_view line, StationValues& v) {
             // Observer in columns 1 to 20, agency in the next 40.
             v.observer = textField(line, 0, 20);
             v.agency = textField(line, 20, 40);
         },
         [](const StationValues& v) { return v.observer || v.agency; },
         [](const StationValues& v, int) {
             return observerAgencyRecord(v.observer.value_or(""), v.agency.value_or(""));
         }},
        {kReceiverLabel, false,
         [](std::string_view line, StationValues& v) {
             v.receiverSerial = textField(line, 0, 20);
             v.receiverType = textField(line, 20, 20);
             v.receiverVersion = textField(line, 40, 20);
         },
         [](const StationValues& v) {
             return v.receiverSerial || v.receiverType || v.receiverVersion;
         },
         [](const StationValues& v, int) {
             return receiverRecord(v.receiverSerial.value_or(""), v.receiverType.value_or(""),
                                   v.receiverVersion.value_or(""));
         }},
        {kAntennaLabel, false,
         [](std::string_view line, StationValues& v) {
             v.antennaSerial = textField(line, 0, 20);
             // The radome stands in the last four columns: keep the blanks between.
             v.antennaType = std::string(withoutTrailingBlanks(columns(line, 20, 20)));
         },
         [](const StationValues& v) { return v.antennaSerial || v.antennaType; },
         [](const StationValues& v, int) {
             return antennaRecord(v.antennaSerial.value_or(""), v.antennaType.value_or(""));
         }},
        {kApproxPositionLabel, false,
         [](std::string_view line, StationValues& v) {
             // All three coordinates must parse; one bad field leaves the position unset.
             const auto x = number(columns(line, 0, 14)), y = number(columns(line, 14, 14)),
                        z = number(columns(line, 28, 14));
             if (x && y && z) v.position = XyzMetres{*x, *y, *z};
         },
         [](const StationValues& v) { return v.position.has_value(); },
         [](const StationValues& v, int version) {
             // RINEX 2 has no blank position: zeros say "unknown".
             return approxPositionRecord(v.position || version >= 3 ? v.position : XyzMetres{});
         }},
        {kAntennaDeltaLabel, false,
         [](std::string_view line, StationValues& v) {
             v.deltaHeight = number(columns(line, 0, 14));
             v.deltaEast = number(columns(line, 14, 14));
             v.deltaNorth = number(columns(line, 28, 14));
         },
         [](const StationValues& v) { return v.deltaHeight || v.deltaEast || v.deltaNorth; },
         [](const StationValues& v, int) {
             // Components that are not set are written as 0.
             return antennaDeltaRecord(v.deltaHeight.value_or(0), v.deltaEast.value_or(0),
                                       v.deltaNorth.value_or(0));
         }},
    };
    return records;
}

// Composed lines take the form of the file's other lines: padded labels when the header has them,
// no trailing blanks in Compact RINEX, and the header's own line end.
std::string inForm(const ObservationHeader& header, std::string line) {
    if (header.paddedLabels) line = labelPaddedTo80(std::move(line));
    if (header.compact) line.resize(withoutTrailingBlanks(line).size());
    return line + header.lineEnd;
}

// Quotes keep leading or trailing blanks visible in messages.
std::string shown(const std::optional<std::string>& text) {
    return text ? "'" + *text + "'" : "(missing)";
}

// Four decimals: 1.23456 gives "1.2346".
std::string metres(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", value);
    return text;
}

// Like isDigits, an empty string passes.
bool isAlnum(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

bool isDigits(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

// A name part in the case of the part it replaces: all lower case stays lower case.
std::string inCaseOf(std::string_view part, std::string_view model) {
    // Lower case only when the model has no upper-case letter: part "EFGH" with model "abcd" gives
    // "efgh", with model "Abcd" gives "EFGH".
    const bool lower = std::none_of(model.begin(), model.end(), [](char c) {
        return std::isupper(static_cast<unsigned char>(c)) != 0;
    });
    std::string out(part);
    for (char& c : out) {
        c = char(lower ? std::tolower(static_cast<unsigned char>(c))
                       : std::toupper(static_cast<unsigned char>(c)));
    }
    return out;
}

std::string overLong() {
    return "no END OF HEADER in the first " + std::to_string(kMaxHeaderBytes / 1024) +
           " KiB: an over-long header, or none";
}

}  // namespace

// One "\n" and then one "\r" are removed, so LF and CR LF lines give the same text.
std::string_view lineText(std::string_view line) {
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

// Lines shorter than 61 characters have an empty label.
std::string_view lineLabel(std::string_view line) {
    return withoutTrailingBlanks(columns(lineText(line), 60, 20));
}

// Walks the bytes line by line; `complete` says no more bytes will come. Each line must fit in 80
// columns, and the whole header must end within kMaxHeaderBytes.
HeaderEnd findHeaderEnd(std::string_view bytes, bool complete) {
    HeaderEnd end;
    size_t start = 0;
    for (int number = 1;; ++number) {
        const size_t newline = bytes.find('\n', start);
        const bool last = newline == std::string_view::npos;
        // An unfinished remainder of at most 82 bytes may still become a valid line, so the
        // HeaderEnd is returned at its defaults to wait for more. A longer remainder falls through
        // and is judged as it stands.
        if (last && !complete && bytes.size() - start <= kMaxColumns + 2) {
            // An unfinished line: more bytes decide, unless the header is already too long.
            if (bytes.size() < kMaxHeaderBytes) return end;
            end.state = HeaderEnd::State::kFailed;
            end.error = overLong();
            return end;
        }
        const size_t stop = last ? bytes.size() : newline + 1;
        // Checked by each line's end offset, so the line that crosses the limit fails even when
        // complete.
        if (stop > kMaxHeaderBytes) {
            end.state = HeaderEnd::State::kFailed;
            end.error = overLong();
            return end;
        }
        const std::string_view line = bytes.substr(start, stop - start);
        // Length is measured without the line end and trailing blanks, so lines padded with spaces
        // past column 80 still pass.
        if (withoutTrailingBlanks(lineText(line)).size() > kMaxColumns) {
            end.state = HeaderEnd::State::kFailed;
            end.error =
                number == 1
                    ? "not a RINEX observation file (its first line is no header line)"
                    : "header line " + std::to_string(number) + " is longer than 80 columns";
            return end;
        }
        if (number == 1 && lineLabel(line) != kVersionLabel &&
            lineLabel(line) != kCompactFirstLabel) {
            end.state = HeaderEnd::State::kFailed;
            end.error = "not a RINEX observation file (no RINEX VERSION / TYPE line first)";
            return end;
        }
        if (lineLabel(line) == kEndLabel) {
            end.state = HeaderEnd::State::kFound;
            // The size includes the END OF HEADER line and its line end.
            end.size = stop;
            return end;
        }
        if (last) {
            end.state = HeaderEnd::State::kFailed;
            end.error = "the header has no END OF HEADER line";
            return end;
        }
        start = stop;
    }
}

// Each line keeps its line end, so joining the lines gives back the header bytes exactly;
// editStationRecords relies on this.
ObservationHeaderRead readObservationHeader(std::string_view headerBytes) {
    ObservationHeaderRead read;
    ObservationHeader header;
    for (size_t start = 0; start < headerBytes.size();) {
        size_t stop = headerBytes.find('\n', start);
        stop = stop == std::string_view::npos ? headerBytes.size() : stop + 1;
        header.lines.emplace_back(headerBytes.substr(start, stop - start));
        start = stop;
    }
    size_t first = 0;
    if (!header.lines.empty() && lineLabel(header.lines[0]) == kCompactFirstLabel) {
        const std::string_view crinexVersion = trimmed(columns(lineText(header.lines[0]), 0, 20));
        if (crinexVersion != "1.0" && crinexVersion != "3.0") {
            read.error =
                "Compact RINEX version '" + std::string(crinexVersion) + "' is not 1.0 or 3.0";
            return read;
        }
        // A third line must exist to hold the RINEX VERSION / TYPE line after the two CRINEX
        // lines.
        if (header.lines.size() < 3 || lineLabel(header.lines[1]) != kCompactSecondLabel) {
            read.error = "not a Compact RINEX file (no CRINEX PROG / DATE line second)";
            return read;
        }
        header.compact = true;
        first = 2;
    }
    if (first >= header.lines.size() || lineLabel(header.lines[first]) != kVersionLabel) {
        read.error = "not a RINEX observation file (no RINEX VERSION / TYPE line)";
        return read;
    }
    const std::string_view versionLine = lineText(header.lines[first]);
    const std::optional<double> version = number(columns(versionLine, 0, 9));
    // Any version from 2 up to, but not including, 4 is accepted, and the integer part is kept:
    // 2.11 gives 2, 3.04 gives 3.
    if (!version || *version < 2 || *version >= 4) {
        read.error = "RINEX version '" + std::string(trimmed(columns(versionLine, 0, 9))) +
                     "' is not 2.x or 3.x";
        return read;
    }
    // Column 21 must be exactly "O"; a lower-case 'o' is rejected.
    if (columns(versionLine, 20, 1) != "O") {
        read.error = "not an observation file (file type '" +
                     std::string(columns(versionLine, 20, 1)) + "')";
        return read;
    }
    header.version = int(*version);
    // The first line whose label leaves blanks in the label columns tells the form
    // (some labels fill them, one even ends in a blank).
    for (size_t i = first; i < header.lines.size(); ++i) {
        const std::string_view text = lineText(header.lines[i]);
        if (lineLabel(text).size() > 18) continue;
        // Padded when text follows the label within the 80 columns: for END OF HEADER (13
        // characters), a text longer than 73 columns.
        header.paddedLabels = text.size() > 60 + lineLabel(text).size();
        break;
    }
    const std::string_view firstLine = header.lines.front();
    // Only the first line decides the line end for lines this code composes.
    header.lineEnd =
        firstLine.size() >= 2 && firstLine.substr(firstLine.size() - 2) == "\r\n" ? "\r\n" : "\n";
    read.header = std::move(header);
    return read;
}

// Fields of records that are absent stay unset, as do those of version-3-only records in a version
// 2 header.
StationValues stationValuesOf(const ObservationHeader& header) {
    StationValues values;
    for (const StationRecord& record : stationRecords()) {
        if (record.rinex3Only && header.version < 3) continue;
        const int at = findRecord(header, record.label);
        if (at >= 0) record.read(lineText(header.lines[size_t(at)]), values);
    }
    return values;
}

// Each field that `top` sets replaces the one in `base`; unset fields keep base's: base observer
// "A" with top setting only agency "B" gives observer "A", agency "B".
StationValues overlaid(StationValues base, const StationValues& top) {
    auto put = [](auto& into, const auto& from) {
        if (from) into = from;
    };
    put(base.markerName, top.markerName);
    put(base.markerNumber, top.markerNumber);
    put(base.markerType, top.markerType);
    put(base.observer, top.observer);
    put(base.agency, top.agency);
    put(base.receiverSerial, top.receiverSerial);
    put(base.receiverType, top.receiverType);
    put(base.receiverVersion, top.receiverVersion);
    put(base.antennaSerial, top.antennaSerial);
    put(base.antennaType, top.antennaType);
    put(base.position, top.position);
    put(base.deltaHeight, top.deltaHeight);
    put(base.deltaEast, top.deltaEast);
    put(base.deltaNorth, top.deltaNorth);
    return base;
}

// For each record that `wanted` touches, the existing line is read, overlaid with `wanted`,
// composed again, and written back only if its text changed; a missing record is inserted.
// `changed` runs parallel to `lines` and gives the labels reported in header order.
HeaderEdit editStationRecords(const ObservationHeader& header, const StationValues& wanted) {
    std::vector<std::string> lines = header.lines;
    std::vector<bool> changed(lines.size(), false);
    int previous = -1;  // the line after which a missing record goes
    for (const StationRecord& record : stationRecords()) {
        if (record.rinex3Only && header.version < 3) continue;
        // Found again each time: an insertion shifts the lines after it.
        ObservationHeader current = header;
        current.lines = lines;
        const int at = findRecord(current, record.label);
        // Untouched records keep their line but still anchor later insertions.
        if (!record.touches(wanted)) {
            if (at >= 0) previous = at;
            continue;
        }
        StationValues values;
        // Reading the old line first keeps its other values: setting only the agency keeps the
        // observer.
        if (at >= 0) record.read(lineText(lines[size_t(at)]), values);
        values = overlaid(values, wanted);
        const std::string composed = record.compose(values, header.version);
        if (at >= 0) {
            // Trailing blanks and line ends are ignored, so only a change of content marks the
            // line.
            if (withoutTrailingBlanks(composed) !=
                withoutTrailingBlanks(lineText(lines[size_t(at)]))) {
                lines[size_t(at)] = inForm(header, composed);
                changed[size_t(at)] = true;
            }
            previous = at;
            continue;
        }
        size_t insertAt = size_t(previous + 1);
        if (previous < 0) {  // no station record before it: just before END OF HEADER
            // The loop keeps the last END OF HEADER line it sees; with none, the new line goes
            // before the final line.
            insertAt = lines.size() - 1;
            for (size_t i = 0; i < lines.size(); ++i) {
                if (lineLabel(lines[i]) == kEndLabel) insertAt = i;
            }
        }
        lines.insert(lines.begin() + long(insertAt), inForm(header, composed));
        changed.insert(changed.begin() + long(insertAt), true);
        // Later missing records go after this one, keeping the table's order.
        previous = int(insertAt);
    }
    HeaderEdit edit;
    for (size_t i = 0; i < lines.size(); ++i) {
        edit.bytes += lines[i];
        if (changed[i]) edit.changedLabels.emplace_back(lineLabel(lines[i]));
    }
    return edit;
}

std::string shownInHeader(const FieldDisagreement& disagreement) {
    if (disagreement.missing) return "(missing)";
    std::string text = disagreement.text ? shown(disagreement.inHeader) : disagreement.inHeader;
    if (disagreement.distanceMetres) {
        char away[64];
        // A disagreeing position shows its distance with one decimal, for example " (12.3 m
        // away)".
        std::snprintf(away, sizeof away, " (%.1f m away)", *disagreement.distanceMetres);
        text += away;
    }
    return text;
}

std::string shownExpected(const FieldDisagreement& disagreement) {
    return disagreement.text ? shown(disagreement.expected) : disagreement.expected;
}

// Only fields that `expected` sets are checked. Text is compared ignoring case and surrounding
// blanks, antenna offsets within kEccentricityToleranceMetres, and the position by straight-line
// distance within kPositionToleranceMetres. MARKER TYPE is checked for version 3 and later only.
std::vector<FieldDisagreement> compareStation(const StationValues& header,
                                              const StationValues& expected, int version) {
    std::vector<FieldDisagreement> out;
    auto text = [&](const char* field, const std::optional<std::string>& in,
                    const std::optional<std::string>& want) {
        if (!want) return;
        if (!in || !sameText(*in, *want))
            out.push_back({field, in.value_or(""), *want, !in, true, std::nullopt});
    };
    text("MARKER NAME", header.markerName, expected.markerName);
    text("MARKER NUMBER", header.markerNumber, expected.markerNumber);
    if (version >= 3) text("MARKER TYPE", header.markerType, expected.markerType);
    text("receiver serial (REC # / TYPE / VERS)", header.receiverSerial, expected.receiverSerial);
    text("receiver type (REC # / TYPE / VERS)", header.receiverType, expected.receiverType);
    text("receiver firmware (REC # / TYPE / VERS)", header.receiverVersion,
         expected.receiverVersion);
    text("antenna serial (ANT # / TYPE)", header.antennaSerial, expected.antennaSerial);
    if (expected.antennaType) {
        // The antenna type is split into the type (columns 1 to 16) and the radome (17 to 20); a
        // blank radome counts as "NONE", so a type with blank radome columns matches the same type
        // with "NONE".
        auto part = [](const std::optional<std::string>& type, size_t start, size_t count) {
            return type ? std::optional<std::string>(trimmed(columns(*type, start, count)))
                        : std::nullopt;
        };
        auto radome = [&](const std::optional<std::string>& type) {
            std::optional<std::string> code = part(type, 16, 4);
            if (code && code->empty()) code = "NONE";
            return code;
        };
        text("antenna type (ANT # / TYPE)", part(header.antennaType, 0, 16),
             part(expected.antennaType, 0, 16));
        text("antenna radome (ANT # / TYPE)", radome(header.antennaType),
             radome(expected.antennaType));
    }
    auto eccentricity = [&](const char* field, const std::optional<double>& in,
                            const std::optional<double>& want) {
        if (!want) return;
        if (!in || std::fabs(*in - *want) > kEccentricityToleranceMetres)
            out.push_back({field, in ? metres(*in) : "", metres(*want), !in, false, std::nullopt});
    };
    eccentricity("antenna height (ANTENNA: DELTA H/E/N)", header.deltaHeight, expected.deltaHeight);
    eccentricity("antenna east (ANTENNA: DELTA H/E/N)", header.deltaEast, expected.deltaEast);
    eccentricity("antenna north (ANTENNA: DELTA H/E/N)", header.deltaNorth, expected.deltaNorth);
    if (expected.position) {
        const XyzMetres& want = *expected.position;
        auto xyz = [](const XyzMetres& p) {
            return metres(p.x) + " " + metres(p.y) + " " + metres(p.z);
        };
        if (!header.position) {
            out.push_back({"APPROX POSITION XYZ", "", xyz(want), true, false, std::nullopt});
        } else {
            const XyzMetres& in = *header.position;
            const double distance =
                std::sqrt((in.x - want.x) * (in.x - want.x) + (in.y - want.y) * (in.y - want.y) +
                          (in.z - want.z) * (in.z - want.z));
            // Written as !(<=) so a NaN distance also counts as a disagreement.
            if (!(distance <= kPositionToleranceMetres))
                out.push_back({"APPROX POSITION XYZ", xyz(in), xyz(want), false, false, distance});
        }
    }
    return out;
}

// Year, month, day, hour and minute each take six columns, the seconds 13 from column 31, and the
// time system columns 49 to 51. Days up to 31 pass for any month, and seconds below 61 allow a
// leap second.
std::optional<HeaderTime> headerTime(const ObservationHeader& header, std::string_view label) {
    const int at = findRecord(header, label);
    if (at < 0) return std::nullopt;
    const std::string_view line = lineText(header.lines[size_t(at)]);
    HeaderTime time;
    const auto year = wholeNumber(columns(line, 0, 6)), month = wholeNumber(columns(line, 6, 6)),
               day = wholeNumber(columns(line, 12, 6)), hour = wholeNumber(columns(line, 18, 6)),
               minute = wholeNumber(columns(line, 24, 6));
    const auto second = number(columns(line, 30, 13));
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour < 0 || *hour > 23 ||
        *minute < 0 || *minute > 59 || *second < 0 || *second >= 61 || *year < 1980 || *year > 2200)
        return std::nullopt;
    time.year = *year;
    time.month = *month;
    time.day = *day;
    time.hour = *hour;
    time.minute = *minute;
    time.second = *second;
    time.system = std::string(trimmed(columns(line, 48, 3)));
    return time;
}

std::optional<int> headerLeapSeconds(const ObservationHeader& header) {
    const int at = findRecord(header, "LEAP SECONDS");
    if (at < 0) return std::nullopt;
    // The count is read from the first six columns; a record that does not parse gives nothing.
    return wholeNumber(columns(lineText(header.lines[size_t(at)]), 0, 6));
}

// Days times 86400 plus the time of day, with any fraction of the second dropped. GPS and Galileo
// time run ahead of UTC by the leap seconds, so those (or a blank system) are shifted back:
// 00:00:18 GPS with 18 leap seconds gives 00:00:00. Other systems are taken as they stand.
int64_t utcSecondsOf(const HeaderTime& time, std::optional<int> leapSeconds) {
    int64_t seconds = daysFromCivil(time.year, unsigned(time.month), unsigned(time.day)) * 86400 +
                      time.hour * 3600 + time.minute * 60 + int64_t(std::floor(time.second));
    if (leapSeconds && (time.system == "GPS" || time.system == "GAL" || time.system.empty()))
        seconds -= *leapSeconds;
    return seconds;
}

std::optional<StationNameParts> stationNameParts(std::string_view fileName) {
    std::string_view name = fileName;
    // At most one compression suffix is removed.
    for (std::string_view suffix : {".gz", ".Z", ".GZ"}) {
        if (name.ends_with(suffix)) {
            name.remove_suffix(suffix.size());
            break;
        }
    }
    StationNameParts parts;
    // A long name such as "ABCD00XYZ_R_20240010000_01D_30S_MO.rnx" gives site "ABCD", monument
    // "0", receiver "0", country "XYZ". Its first four characters must be letters or digits, the
    // next two digits, and the next three letters.
    if (name.size() > 10 && name[9] == '_' && (name.ends_with(".rnx") || name.ends_with(".crx"))) {
        const std::string_view id = name.substr(0, 9);
        if (!isAlnum(id.substr(0, 4)) || !isDigits(id.substr(4, 2)) ||
            !std::all_of(id.begin() + 6, id.end(),
                         [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }))
            return std::nullopt;
        parts.longName = true;
        parts.site = std::string(id.substr(0, 4));
        parts.monument = std::string(id.substr(4, 1));
        parts.receiver = std::string(id.substr(5, 1));
        parts.country = std::string(id.substr(6, 3));
        return parts;
    }
    // ssssddd + session (1 to 3 characters) + ".yyO"
    const size_t dot = name.rfind('.');
    // The dot must follow a 4-character site, a 3-digit day and a 1- to 3-character session, and
    // be followed by exactly three characters: "abcd0010.24o" has its dot at 8 and size 12.
    if (dot == std::string_view::npos || dot < 8 || dot > 10 || name.size() != dot + 4)
        return std::nullopt;
    const std::string_view type = name.substr(dot + 3, 1);
    if (!isAlnum(name.substr(0, dot)) || !isDigits(name.substr(4, 3)) ||
        !isDigits(name.substr(dot + 1, 2)) ||
        std::string_view("OoDdNnGgLl").find(type) == std::string_view::npos)
        return std::nullopt;
    parts.site = std::string(name.substr(0, 4));
    return parts;
}

namespace {

std::string_view withoutCompression(std::string_view name) {
    for (std::string_view suffix : {".gz", ".Z", ".GZ"}) {
        if (name.ends_with(suffix)) return name.substr(0, name.size() - suffix.size());
    }
    return name;
}

}  // namespace

bool isNavigationFileName(std::string_view fileName) {
    if (!stationNameParts(fileName)) return false;
    const std::string_view name = withoutCompression(fileName);
    // Long names end in "<system>N.rnx", so the fifth character from the end is 'N'; short names
    // end in the type letter n, g or l in either case.
    if (name.ends_with(".rnx")) return name.size() > 7 && name[name.size() - 5] == 'N';
    return std::string_view("NnGgLl").find(name.back()) != std::string_view::npos;
}

// Navigation files are looked for beside the observation file. A long name keeps its first 28
// characters and tries each system letter followed by "N.rnx"; a short name swaps its last
// character for n, g, l, N, G or L. Each candidate is tried plain, with ".gz" and with ".Z".
std::vector<std::string> navigationFilesOfSet(const std::string& observationPath) {
    const size_t slash = observationPath.rfind('/');
    const std::string directory =
        slash == std::string::npos ? std::string() : observationPath.substr(0, slash + 1);
    const std::string fileName = observationPath.substr(directory.size());
    const std::optional<StationNameParts> parts = stationNameParts(fileName);
    std::vector<std::string> found;
    if (!parts) return found;
    const std::string name(withoutCompression(fileName));
    std::vector<std::string> candidates;
    if (parts->longName) {
        // SSSSMRCCC_S_YYYYDDDHHMM_PPP_ then, for observations only, the interval.
        constexpr size_t kSharedPart = 28;
        if (name.size() <= kSharedPart || name[kSharedPart - 1] != '_') return found;
        for (char system : std::string("GREMCJIS"))
            candidates.push_back(name.substr(0, kSharedPart) + system + "N.rnx");
    } else {
        const std::string stem = name.substr(0, name.size() - 1);
        for (char type : std::string("nglNGL")) candidates.push_back(stem + type);
    }
    for (const std::string& candidate : candidates) {
        for (const char* compression : {"", ".gz", ".Z"}) {
            const std::string path = directory + candidate + compression;
            struct stat status {};
            // lstat does not follow links, so a symbolic link is not a regular file here and is
            // skipped.
            if (::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode))
                found.push_back(path);
        }
    }
    return found;
}

// A name that does not parse is returned unchanged. The site is replaced only by a 4-character
// value that differs ignoring case, written in the case of the old site: "abcd0010.24o" with site
// "EFGH" becomes "efgh0010.24o". The monument and receiver are taken as given; the country follows
// the case of the old one. The last three apply to long names only.
std::string renamedForStation(std::string_view fileName, const NamePartsWanted& wanted) {
    const std::optional<StationNameParts> parts = stationNameParts(fileName);
    std::string name(fileName);
    if (!parts) return name;
    if (wanted.site && wanted.site->size() == 4 && !sameText(*wanted.site, parts->site))
        name.replace(0, 4, inCaseOf(*wanted.site, parts->site));
    if (!parts->longName) return name;
    if (wanted.monument && wanted.monument->size() == 1) name.replace(4, 1, *wanted.monument);
    if (wanted.receiver && wanted.receiver->size() == 1) name.replace(5, 1, *wanted.receiver);
    if (wanted.country && wanted.country->size() == 3 && !sameText(*wanted.country, parts->country))
        name.replace(6, 3, inCaseOf(*wanted.country, parts->country));
    return name;
}

}  // namespace obsforge
