#include "sitelog/site_log.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace obsforge {

namespace {

std::string trim(std::string_view text) {
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const size_t last = text.find_last_not_of(" \t\r");
    return std::string(text.substr(first, last - first + 1));
}

std::string lowerCase(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string upperCase(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// A label as compared: lower case, runs of blanks as one.
std::string normalLabel(std::string_view label) {
    std::string out;
    for (char c : trim(label)) {
        if (c == ' ' || c == '\t') {
            if (!out.empty() && out.back() != ' ') out += ' ';
        } else {
            out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    return out;
}

bool allDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) != 0;
    });
}

bool allAlphanumeric(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0;
    });
}

bool allLetters(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isalpha(static_cast<unsigned char>(c)) != 0;
    });
}

// Template hints "(A20)", "(CCYY-MM-DDThh:mmZ)" and the like are no values.
bool isPlaceholder(std::string_view value) {
    return value.size() >= 2 && value.front() == '(' && value.back() == ')';
}

// Words that stand for "no number" where a number is expected.
bool isNoNumber(std::string_view value) {
    const std::string lower = lowerCase(value);
    return lower == "none" || lower == "n/a" || lower == "na" || lower == "unknown";
}

SiteLogError makeError(const std::string& path, int line, std::string field, std::string message) {
    return SiteLogError{path, line, std::move(field), std::move(message)};
}

bool isLeap(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeap(year) ? 29 : days[month - 1];
}

int readNumber(std::string_view text, size_t& at, size_t digits) {
    if (at + digits > text.size()) return -1;
    int value = 0;
    for (size_t i = 0; i < digits; ++i) {
        const char c = text[at + i];
        if (!std::isdigit(static_cast<unsigned char>(c))) return -1;
        value = value * 10 + (c - '0');
    }
    at += digits;
    return value;
}

// "CCYY-MM-DD", then optionally "T" or blanks and "hh:mm" (":ss"), then optionally "Z" or
// " UT(C)". Nothing else may follow.
std::optional<UtcSeconds> parseDate(std::string_view text) {
    size_t at = 0;
    const int year = readNumber(text, at, 4);
    if (year < 0 || at >= text.size() || text[at++] != '-') return std::nullopt;
    const int month = readNumber(text, at, 2);
    if (month < 1 || month > 12 || at >= text.size() || text[at++] != '-') return std::nullopt;
    const int day = readNumber(text, at, 2);
    if (day < 1 || day > daysInMonth(year, month)) return std::nullopt;
    int hour = 0, minute = 0, second = 0;
    if (at < text.size() && (text[at] == 'T' || text[at] == 't' || text[at] == ' ')) {
        while (at < text.size() && (text[at] == 'T' || text[at] == 't' || text[at] == ' ')) ++at;
        if (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
            hour = readNumber(text, at, 2);
            if (hour < 0 || hour > 24 || at >= text.size() || text[at++] != ':')
                return std::nullopt;
            minute = readNumber(text, at, 2);
            if (minute < 0 || minute > 59) return std::nullopt;
            if (at < text.size() && text[at] == ':') {
                ++at;
                second = readNumber(text, at, 2);
                if (second < 0 || second > 60) return std::nullopt;
            }
            if (hour == 24 && (minute != 0 || second != 0)) return std::nullopt;
        }
    }
    const std::string rest = upperCase(trim(text.substr(at)));
    if (!rest.empty() && rest != "Z" && rest != "UT" && rest != "UTC") return std::nullopt;
    return utcFromCalendar(year, month, day, hour, minute, second);
}

enum class FieldKind { Text, Number, Date };

// The value of a field as the site log means it: empty when not given.
std::string meaningfulValue(const std::string& value, FieldKind kind) {
    if (value.empty() || isPlaceholder(value)) return {};
    if (kind != FieldKind::Text && isNoNumber(value)) return {};
    // Template hints copied without their parentheses.
    if (kind == FieldKind::Date && value.find("CCYY") != std::string::npos) return {};
    return value;
}

struct RawField {
    std::string label;  // normalised
    std::string labelAsWritten;
    std::string value;  // continuation lines joined with a blank
    int line = 0;
};

// A section or entry as a list of fields in the order written.
struct RawBlock {
    int section = -1;
    std::string entry;  // "" for a section's own lines, "1", "2", "x" for "3.1" ...
    int line = 0;
    std::vector<RawField> fields;
};

// Splits the text into blocks: a block starts at "N.   Title" (a section) and at "N.n"
// (an entry of a repeated section).
std::vector<RawBlock> splitBlocks(std::string_view text) {
    std::vector<RawBlock> blocks;
    blocks.push_back(RawBlock{});
    RawField* last = nullptr;
    int lineNumber = 0;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string line(text.substr(start, end - start));
        start = end + 1;
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::replace(line.begin(), line.end(), '\t', ' ');

        // "N.n" or "N.x" entry numbers (up to four blanks before), "N." section titles.
        size_t at = line.find_first_not_of(' ');
        if (at != std::string::npos && at <= 4 &&
            std::isdigit(static_cast<unsigned char>(line[at]))) {
            size_t digitsEnd = at;
            while (digitsEnd < line.size() &&
                   std::isdigit(static_cast<unsigned char>(line[digitsEnd])))
                ++digitsEnd;
            if (digitsEnd < line.size() && line[digitsEnd] == '.') {
                const int section = std::atoi(line.substr(at, digitsEnd - at).c_str());
                size_t entryEnd = digitsEnd + 1;
                while (entryEnd < line.size() &&
                       std::isalnum(static_cast<unsigned char>(line[entryEnd])))
                    ++entryEnd;
                const std::string entry = line.substr(digitsEnd + 1, entryEnd - digitsEnd - 1);
                const bool blankAfter = entryEnd >= line.size() || line[entryEnd] == ' ';
                const bool entryNumber =
                    !entry.empty() && (allDigits(entry) || entry == "x" || entry == "X");
                if (blankAfter && (entry.empty() || entryNumber)) {
                    blocks.push_back(RawBlock{section, lowerCase(entry), lineNumber, {}});
                    last = nullptr;
                    if (entry.empty()) continue;  // a section title
                    line = std::string(entryEnd - 0, ' ') + line.substr(entryEnd);
                }
            }
        }

        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;  // titles, sub-headings, free text
        const std::string label = line.substr(0, colon);
        const std::string value = trim(std::string_view(line).substr(colon + 1));
        if (trim(label).empty()) {
            // A continuation of the value above.
            if (last != nullptr && !value.empty())
                last->value = last->value.empty() ? value : last->value + " " + value;
            continue;
        }
        blocks.back().fields.push_back(
            RawField{normalLabel(label), trim(label), value, lineNumber});
        last = &blocks.back().fields.back();
    }
    return blocks;
}

const RawField* findField(const RawBlock& block, std::initializer_list<std::string_view> labels) {
    for (const RawField& field : block.fields)
        for (std::string_view label : labels)
            if (field.label.rfind(label, 0) == 0) return &field;
    return nullptr;
}

class Parser {
  public:
    Parser(std::string path) : path_(std::move(path)) {}

    SiteLogRead run(std::string_view text) {
        SiteLogRead result;
        log_.path = path_;
        if (text.find('\0') != std::string_view::npos) {
            result.error = makeError(path_, 0, "", "is not a text file");
            return result;
        }
        for (const RawBlock& block : splitBlocks(text)) {
            if (!read(block)) {
                result.error = error_;
                return result;
            }
        }
        if (!finish()) {
            result.error = error_;
            return result;
        }
        result.log = std::move(log_);
        return result;
    }

  private:
    bool fail(const RawField* field, std::string message) {
        error_ = makeError(path_, field ? field->line : 0, field ? field->labelAsWritten : "",
                           std::move(message));
        return false;
    }

    bool take(const RawBlock& block, std::initializer_list<std::string_view> labels,
              SiteLogField& out, FieldKind kind = FieldKind::Text) {
        const RawField* raw = findField(block, labels);
        if (raw == nullptr) return true;
        out.line = raw->line;
        out.value = meaningfulValue(raw->value, kind);
        if (kind == FieldKind::Number && out.given()) {
            char* end = nullptr;
            const double number = std::strtod(out.value.c_str(), &end);
            if (end == out.value.c_str() || *end != '\0' || !std::isfinite(number))
                return fail(raw, "\"" + raw->value + "\" is not a number");
        }
        return true;
    }

    bool takeDate(const RawBlock& block, std::string_view label, SiteLogField& out,
                  std::optional<UtcSeconds>& time) {
        if (!take(block, {label}, out, FieldKind::Date)) return false;
        if (!out.given()) return true;
        time = parseDate(out.value);
        if (!time) {
            const RawField* raw = findField(block, {label});
            return fail(raw, "\"" + raw->value + "\" is not a date CCYY-MM-DDThh:mmZ");
        }
        return true;
    }

    bool read(const RawBlock& block) {
        switch (block.section) {
            case 0:
                return take(block, {"date prepared"}, log_.datePrepared);
            case 1:
                return take(block, {"four character id"}, fourId_) &&
                       take(block, {"nine character id"}, nineId_) &&
                       take(block, {"iers domes number"}, log_.domesNumber) &&
                       take(block, {"site name"}, log_.siteName);
            case 2:
                return take(block, {"country"}, log_.country) &&
                       take(block, {"x coordinate"}, log_.x, FieldKind::Number) &&
                       take(block, {"y coordinate"}, log_.y, FieldKind::Number) &&
                       take(block, {"z coordinate"}, log_.z, FieldKind::Number);
            case 3:
                return block.entry.empty() || block.entry == "x" || readReceiver(block);
            case 4:
                return block.entry.empty() || block.entry == "x" || readAntenna(block);
            case 11:
            case 12:
                return readAgency(block);
            default:
                return true;
        }
    }

    bool readReceiver(const RawBlock& block) {
        ReceiverEntry entry;
        entry.number = std::atoi(block.entry.c_str());
        entry.line = block.line;
        if (!take(block, {"receiver type"}, entry.type) ||
            !take(block, {"satellite system"}, entry.satelliteSystem) ||
            !take(block, {"serial number"}, entry.serial) ||
            !take(block, {"firmware version"}, entry.firmware) ||
            !takeDate(block, "date installed", entry.dateInstalled, entry.installed) ||
            !takeDate(block, "date removed", entry.dateRemoved, entry.removed))
            return false;
        if (!checkOrder(block, entry.installed, entry.removed)) return false;
        log_.receivers.push_back(std::move(entry));
        return true;
    }

    bool readAntenna(const RawBlock& block) {
        AntennaEntry entry;
        entry.number = std::atoi(block.entry.c_str());
        entry.line = block.line;
        SiteLogField typeWithRadome, radomeType;
        if (!take(block, {"antenna type"}, typeWithRadome) ||
            !take(block, {"serial number"}, entry.serial) ||
            !take(block, {"marker->arp up"}, entry.up, FieldKind::Number) ||
            !take(block, {"marker->arp north"}, entry.north, FieldKind::Number) ||
            !take(block, {"marker->arp east"}, entry.east, FieldKind::Number) ||
            !take(block, {"antenna radome type"}, radomeType) ||
            !takeDate(block, "date installed", entry.dateInstalled, entry.installed) ||
            !takeDate(block, "date removed", entry.dateRemoved, entry.removed))
            return false;
        splitAntennaType(typeWithRadome, radomeType, entry);
        if (!checkOrder(block, entry.installed, entry.removed)) return false;
        log_.antennas.push_back(std::move(entry));
        return true;
    }

    // "TRM57971.00     NONE": the IGS name in 16 columns and the radome in 4. A radome on
    // the type line is the one the name stands for; "Antenna Radome Type" fills in when the
    // type line has none.
    static void splitAntennaType(const SiteLogField& typeWithRadome, const SiteLogField& radomeType,
                                 AntennaEntry& entry) {
        entry.type = typeWithRadome;
        const std::string& value = typeWithRadome.value;
        const size_t lastBlank = value.find_last_of(' ');
        if (lastBlank != std::string::npos) {
            entry.type.value = trim(value.substr(0, lastBlank));
            entry.radome = {trim(value.substr(lastBlank + 1)), typeWithRadome.line};
        } else if (radomeType.given()) {
            entry.radome = radomeType;
        }
    }

    bool checkOrder(const RawBlock& block, const std::optional<UtcSeconds>& installed,
                    const std::optional<UtcSeconds>& removed) {
        if (installed && removed && *removed < *installed)
            return fail(findField(block, {"date removed"}), "removed before it was installed");
        return true;
    }

    bool readAgency(const RawBlock& block) {
        SiteLogField agency, abbreviation;
        if (!take(block, {"agency"}, agency) ||
            !take(block, {"preferred abbreviation"}, abbreviation))
            return false;
        // Section 12 (the responsible agency) comes after 11 and wins when it names one.
        if (agency.given()) {
            log_.agency = agency;
            log_.agencyAbbreviation = abbreviation;
        }
        return true;
    }

    bool finish() {
        if (nineId_.given()) {
            const std::string id = upperCase(nineId_.value);
            const bool shaped = id.size() == 9 && allAlphanumeric(id.substr(0, 4)) &&
                                allDigits(id.substr(4, 2)) && allLetters(id.substr(6, 3));
            if (!shaped)
                return failAt(
                    nineId_, "Nine Character ID",
                    "\"" + nineId_.value + "\" is not SSSS, two digits and a country code");
            log_.version = 2;
            log_.nineCharacterId = {id, nineId_.line};
            log_.fourCharacterId = {id.substr(0, 4), nineId_.line};
        } else if (fourId_.given()) {
            const std::string id = upperCase(fourId_.value);
            if (id.size() != 4 || !allAlphanumeric(id))
                return failAt(fourId_, "Four Character ID",
                              "\"" + fourId_.value + "\" is not four letters or digits");
            log_.version = 1;
            log_.fourCharacterId = {id, fourId_.line};
        } else {
            error_ = makeError(path_, 0, "", "names no Four or Nine Character ID: not a site log");
            return false;
        }
        return true;
    }

    bool failAt(const SiteLogField& field, std::string label, std::string message) {
        error_ = makeError(path_, field.line, std::move(label), std::move(message));
        return false;
    }

    std::string path_;
    SiteLog log_;
    SiteLogField fourId_, nineId_;
    SiteLogError error_;
};

// Entries by installation time, each with its end: its removal or, at the latest, the
// next entry's installation.
template <class Entry>
struct Span {
    const Entry* entry;
    UtcSeconds from;
    std::optional<UtcSeconds> to;
};

template <class Entry>
std::vector<Span<Entry>> spansOf(const std::vector<Entry>& entries) {
    std::vector<Span<Entry>> spans;
    for (const Entry& entry : entries)
        if (entry.installed) spans.push_back({&entry, *entry.installed, entry.removed});
    std::stable_sort(spans.begin(), spans.end(),
                     [](const auto& a, const auto& b) { return a.from < b.from; });
    for (size_t i = 0; i + 1 < spans.size(); ++i) {
        const UtcSeconds next = spans[i + 1].from;
        if (next > spans[i].from && (!spans[i].to || *spans[i].to > next)) spans[i].to = next;
    }
    return spans;
}

template <class Entry>
std::optional<Entry> inForce(const std::vector<Entry>& entries, UtcSeconds time) {
    const Entry* found = nullptr;
    for (const auto& span : spansOf(entries))
        if (span.from <= time && (!span.to || time < *span.to)) found = span.entry;
    if (found == nullptr) return std::nullopt;
    return *found;
}

template <class Entry>
void boundariesOf(const std::vector<Entry>& entries, std::vector<UtcSeconds>& out) {
    for (const auto& span : spansOf(entries)) {
        out.push_back(span.from);
        if (span.to) out.push_back(*span.to);
    }
}

template <class Entry>
bool sameEntry(const std::optional<Entry>& a, const std::optional<Entry>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || (a->line == b->line);
}

bool fitsWidth(const std::string& text, size_t width) {
    return text.size() <= width;
}

// A number in an F14.4 field.
bool fitsF14(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%14.4f", value);
    return std::string(text).size() <= 14;
}

bool sameText(std::string_view a, std::string_view b) {
    return lowerCase(trim(a)) == lowerCase(trim(b));
}

std::string entryName(const std::string& path, int section, int number, int line) {
    return "site log " + path + " entry " + std::to_string(section) + "." + std::to_string(number) +
           " (line " + std::to_string(line) + ")";
}

}  // namespace

UtcSeconds utcFromCalendar(int year, int month, int day, int hour, int minute, int second) {
    // Days from 1970-01-01 (civil calendar, proleptic Gregorian).
    const int y = year - (month <= 2 ? 1 : 0);
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yearOfEra = y - era * 400;
    const int monthIndex = month + (month > 2 ? -3 : 9);
    const int dayOfYear = (153 * monthIndex + 2) / 5 + day - 1;
    const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    const int64_t days = static_cast<int64_t>(era) * 146097 + dayOfEra - 719468;
    return days * 86400 + hour * 3600 + minute * 60 + second;
}

std::string formatUtc(UtcSeconds time) {
    int64_t days = time / 86400;
    int64_t rest = time % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // Civil date from days since 1970-01-01.
    const int64_t z = days + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t dayOfEra = z - era * 146097;
    const int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t monthIndex = (5 * dayOfYear + 2) / 153;
    const int day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
    const int month = static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
    const int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    char text[40];
    std::snprintf(text, sizeof text, "%04lld-%02d-%02dT%02d:%02dZ", static_cast<long long>(year),
                  month, day, static_cast<int>(rest / 3600), static_cast<int>(rest % 3600 / 60));
    return text;
}

std::string SiteLogError::text() const {
    std::string out = "site log " + path;
    if (line > 0) out += ", line " + std::to_string(line);
    if (!field.empty()) out += ", " + field;
    return out + ": " + message;
}

SiteLogRead parseSiteLog(std::string_view text, const std::string& path) {
    return Parser(path).run(text);
}

SiteLogRead readSiteLog(const std::string& path) {
    std::error_code code;
    if (std::filesystem::is_directory(path, code)) {
        SiteLogRead result;
        result.error = makeError(path, 0, "", "is a directory");
        return result;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        SiteLogRead result;
        result.error = makeError(path, 0, "", "cannot be read");
        return result;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return parseSiteLog(text.str(), path);
}

namespace {

struct Candidate {
    std::string path;
    std::string nameDate;  // CCYYMMDD
    std::optional<UtcSeconds> prepared;
    std::filesystem::file_time_type modified;
};

// "ssss_ccyymmdd.log" or "ssssmrccc_ccyymmdd.log": the four-character ID and the date.
bool siteLogName(const std::string& fileName, std::string& fourId, std::string& date) {
    const std::string name = lowerCase(fileName);
    if (name.size() < 4 || name.substr(name.size() - 4) != ".log") return false;
    const std::string stem = name.substr(0, name.size() - 4);
    const size_t underscore = stem.find('_');
    if (underscore != 4 && underscore != 9) return false;
    const std::string id = stem.substr(0, underscore);
    date = stem.substr(underscore + 1);
    if (date.size() != 8 || !allDigits(date) || !allAlphanumeric(id.substr(0, 4))) return false;
    if (underscore == 9 && !(allDigits(id.substr(4, 2)) && allLetters(id.substr(6, 3))))
        return false;
    fourId = id.substr(0, 4);
    return true;
}

}  // namespace

SiteLogFound findSiteLog(const std::string& directory, std::string_view siteCode) {
    SiteLogFound found;
    const std::string wanted = lowerCase(siteCode);
    std::vector<Candidate> candidates;
    std::error_code code;
    std::filesystem::directory_iterator it(directory, code), end;
    if (code) {
        found.reason = "the site log directory " + directory + " cannot be read";
        return found;
    }
    for (; it != end; it.increment(code)) {
        if (code) break;
        std::error_code entryCode;
        if (!it->is_regular_file(entryCode)) continue;
        std::string fourId, date;
        if (!siteLogName(it->path().filename().string(), fourId, date) || fourId != wanted)
            continue;
        candidates.push_back({it->path().string(), date, std::nullopt,
                              std::filesystem::last_write_time(it->path(), entryCode)});
    }
    if (candidates.empty()) {
        found.reason = "no site log for " + upperCase(siteCode) + " in " + directory;
        return found;
    }
    // "Date Prepared" settles logs of one name date.
    for (Candidate& candidate : candidates) {
        const SiteLogRead read = readSiteLog(candidate.path);
        if (read.log && read.log->datePrepared.given())
            candidate.prepared = parseDate(read.log->datePrepared.value);
    }
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        if (a.nameDate != b.nameDate) return a.nameDate > b.nameDate;
        const UtcSeconds preparedA = a.prepared.value_or(INT64_MIN);
        const UtcSeconds preparedB = b.prepared.value_or(INT64_MIN);
        if (preparedA != preparedB) return preparedA > preparedB;
        if (a.modified != b.modified) return a.modified > b.modified;
        return a.path > b.path;
    });
    found.path = candidates.front().path;
    return found;
}

SiteLogFound resolveSiteLog(const std::string& fileOrDirectory, std::string_view siteCode) {
    std::error_code code;
    const auto status = std::filesystem::status(fileOrDirectory, code);
    if (status.type() == std::filesystem::file_type::directory)
        return findSiteLog(fileOrDirectory, siteCode);
    if (status.type() == std::filesystem::file_type::not_found || code)
        return {"", "the site log " + fileOrDirectory + " does not exist"};
    return {fileOrDirectory, ""};
}

StationEquipment stationAt(const SiteLog& log, UtcSeconds time) {
    return {inForce(log.receivers, time), inForce(log.antennas, time)};
}

std::vector<UtcSeconds> equipmentChangesWithin(const SiteLog& log, UtcSeconds from, UtcSeconds to) {
    std::vector<UtcSeconds> candidates;
    boundariesOf(log.receivers, candidates);
    boundariesOf(log.antennas, candidates);
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    std::vector<UtcSeconds> changes;
    for (UtcSeconds time : candidates) {
        if (time <= from || time >= to) continue;
        const StationEquipment before = stationAt(log, time - 1);
        const StationEquipment after = stationAt(log, time);
        if (!sameEntry(before.receiver, after.receiver) ||
            !sameEntry(before.antenna, after.antenna))
            changes.push_back(time);
    }
    return changes;
}

SiteHeaderResult siteHeaderValues(const SiteLog& log, const StationEquipment& equipment) {
    SiteHeaderResult result;
    SiteHeaderValues values;
    auto tooWide = [&](const SiteLogField& field, std::string label, std::string record,
                       size_t width) {
        result.error = makeError(log.path, field.line, std::move(label),
                                 "\"" + field.value + "\" does not fit the " +
                                     std::to_string(width) + " characters of " + record);
        return result;
    };
    auto text = [&](const SiteLogField& field, size_t width, std::string& out) {
        if (!fitsWidth(field.value, width)) return false;
        out = field.value;
        return true;
    };

    values.markerName = log.fourCharacterId.value;
    if (!text(log.domesNumber, 20, values.markerNumber))
        return tooWide(log.domesNumber, "IERS DOMES Number", "MARKER NUMBER", 20);
    if (log.agency.given()) {
        if (fitsWidth(log.agency.value, 40)) {
            values.agency = log.agency.value;
        } else if (log.agencyAbbreviation.given()) {
            if (!text(log.agencyAbbreviation, 40, values.agency))
                return tooWide(log.agencyAbbreviation, "Preferred Abbreviation",
                               "OBSERVER / AGENCY", 40);
        } else {
            return tooWide(log.agency, "Agency", "OBSERVER / AGENCY", 40);
        }
    }
    if (const auto& receiver = equipment.receiver) {
        if (!text(receiver->type, 20, values.receiverType))
            return tooWide(receiver->type, "Receiver Type", "REC # / TYPE / VERS", 20);
        if (!text(receiver->serial, 20, values.receiverSerial))
            return tooWide(receiver->serial, "Serial Number", "REC # / TYPE / VERS", 20);
        if (!text(receiver->firmware, 20, values.receiverFirmware))
            return tooWide(receiver->firmware, "Firmware Version", "REC # / TYPE / VERS", 20);
    }
    if (const auto& antenna = equipment.antenna) {
        if (!text(antenna->serial, 20, values.antennaSerial))
            return tooWide(antenna->serial, "Serial Number", "ANT # / TYPE", 20);
        if (antenna->type.given()) {
            if (!fitsWidth(antenna->type.value, 16))
                return tooWide(antenna->type, "Antenna Type", "the antenna type in ANT # / TYPE",
                               16);
            if (!fitsWidth(antenna->radome.value, 4))
                return tooWide(antenna->radome, "Antenna Radome Type", "the radome in ANT # / TYPE",
                               4);
            std::string type = antenna->type.value;
            type.resize(16, ' ');
            values.antennaType = type + (antenna->radome.given() ? antenna->radome.value : "NONE");
        }
        if (antenna->up.given() || antenna->north.given() || antenna->east.given()) {
            values.hasEccentricities = true;
            const struct {
                const SiteLogField& field;
                const char* label;
                double& out;
            } eccentricities[] = {{antenna->up, "Marker->ARP Up Ecc. (m)", values.deltaUp},
                                  {antenna->north, "Marker->ARP North Ecc(m)", values.deltaNorth},
                                  {antenna->east, "Marker->ARP East Ecc(m)", values.deltaEast}};
            for (const auto& e : eccentricities) {
                e.out = e.field.given() ? std::strtod(e.field.value.c_str(), nullptr) : 0;
                if (!fitsF14(e.out)) return tooWide(e.field, e.label, "ANTENNA: DELTA H/E/N", 14);
            }
        }
    }
    if (log.x.given() && log.y.given() && log.z.given()) {
        values.hasPosition = true;
        const struct {
            const SiteLogField& field;
            const char* label;
            double& out;
        } coordinates[] = {{log.x, "X coordinate (m)", values.x},
                           {log.y, "Y coordinate (m)", values.y},
                           {log.z, "Z coordinate (m)", values.z}};
        for (const auto& c : coordinates) {
            c.out = std::strtod(c.field.value.c_str(), nullptr);
            if (!fitsF14(c.out)) return tooWide(c.field, c.label, "APPROX POSITION XYZ", 14);
        }
    }
    if (log.version == 2 && log.nineCharacterId.value.size() == 9) {
        const std::string& id = log.nineCharacterId.value;
        values.nameSite = id.substr(0, 4);
        values.nameMonument = id.substr(4, 1);
        values.nameReceiver = id.substr(5, 1);
        values.nameCountry = id.substr(6, 3);
    }
    result.values = std::move(values);
    return result;
}

ReceiverCheck checkReceiver(const SiteLog& log, const StationEquipment& equipment,
                            std::string_view logSerial, std::string_view logFirmware,
                            std::string_view logProduct) {
    ReceiverCheck check;
    if (!equipment.receiver) {
        check.outcome = ReceiverCheckOutcome::NoEntry;
        check.note = "site log " + log.path + " has no receiver in force at the file's time";
        return check;
    }
    const ReceiverEntry& entry = *equipment.receiver;
    const std::string where = entryName(log.path, 3, entry.number, entry.line);
    if (trim(logSerial).empty()) {
        check.outcome = ReceiverCheckOutcome::LogUnnamed;
        check.note = "the log names no receiver serial number; the header takes " + where + ": " +
                     entry.type.value + " serial " + entry.serial.value;
        return check;
    }
    if (!sameText(logSerial, entry.serial.value)) {
        check.outcome = ReceiverCheckOutcome::SerialDiffers;
        std::string logSide = trim(logProduct);
        logSide += (logSide.empty() ? "serial " : " serial ") + trim(logSerial);
        check.note = "the log was recorded by receiver " + logSide + ", but " + where + " names " +
                     entry.type.value + " serial " +
                     (entry.serial.given() ? entry.serial.value : "(not given)");
        return check;
    }
    if (!sameText(logFirmware, entry.firmware.value)) {
        check.outcome = ReceiverCheckOutcome::FirmwareDiffers;
        check.note = "receiver serial " + trim(logSerial) + " runs firmware " + trim(logFirmware) +
                     ", " + where + " gives " +
                     (entry.firmware.given() ? entry.firmware.value : "none") +
                     ": the site log needs an update";
        return check;
    }
    check.outcome = ReceiverCheckOutcome::Agrees;
    return check;
}

EquipmentCheck checkEquipment(const SiteLog& log, UtcSeconds time, std::string_view logSerial,
                              std::string_view logFirmware, std::string_view logProduct) {
    EquipmentCheck check;
    check.equipment = stationAt(log, time);
    const std::string timeText = formatUtc(time);
    check.receiver = checkReceiver(log, check.equipment, logSerial, logFirmware, logProduct);
    switch (check.receiver.outcome) {
        case ReceiverCheckOutcome::Agrees:
            break;
        case ReceiverCheckOutcome::FirmwareDiffers:
        case ReceiverCheckOutcome::LogUnnamed:
            check.notes.push_back(check.receiver.note + ".");
            break;
        case ReceiverCheckOutcome::SerialDiffers:
            check.disagrees = true;
            check.notes.push_back("Receiver mismatch at " + timeText + ": " + check.receiver.note +
                                  ".");
            break;
        case ReceiverCheckOutcome::NoEntry:
            check.disagrees = true;
            check.notes.push_back("Site log " + log.path + " has no receiver installed at " +
                                  timeText + ".");
            break;
    }
    if (!check.equipment.antenna) {
        check.disagrees = true;
        check.notes.push_back("Site log " + log.path + " has no antenna installed at " + timeText +
                              ".");
    }
    return check;
}

std::string siteLogPathProblem(const std::string& path) {
    if (path.empty()) return "expects an IGS site log or a directory of site logs";
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (status.type() == std::filesystem::file_type::not_found)
        return "no such site log or directory: '" + path + "'";
    if (error) return "cannot read '" + path + "': " + error.message();
    if (status.type() != std::filesystem::file_type::directory &&
        status.type() != std::filesystem::file_type::regular)
        return "'" + path + "' is neither a site log file nor a directory";
    return {};
}

}  // namespace obsforge
