/*
 * Reads a station's text site log into a SiteLog and answers questions about it. splitBlocks cuts
 * the text into numbered sections and entries of "label: value" fields; Parser takes the fields it
 * needs from sections 0 to 4, 11 and 12, writes letters in ASCII with notes, and gathers every
 * problem into one combined error, while finish settles the station ID and the log's version.
 * parseSiteLog adds notes on overlapping entries, readSiteLog reads a file under the size limit,
 * and findSiteLog chooses among a directory's logs. spansOf gives each dated entry a time span, on
 * which stationAt, equipmentChangesWithin, siteHeaderValues and the receiver checks rely.
 */
#include "sitelog/site_log.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "sitelog/ascii_text.h"
#include "sitelog/country_codes.h"

namespace obsforge {

namespace {

std::string trim(std::string_view text) {
    // Blanks, tabs and carriage returns come off both ends; a value made only of these becomes
    // empty.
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
    // Inner runs of blanks or tabs shrink to one blank, and none leads because trim removed the
    // ends, so "Date   Installed" and "date installed" compare equal in findField.
    for (char c : trim(label)) {
        if (c == ' ' || c == '\t') {
            if (!out.empty() && out.back() != ' ') out += ' ';
        } else {
            out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    return out;
}

// A section or entry number: at most four digits ("3.12"); -1 for anything else.
int smallNumber(std::string_view digits) {
    // At most four digits keeps the value within 9999, so it cannot overflow; an empty text or any
    // non-digit gives -1.
    if (digits.empty() || digits.size() > 4) return -1;
    int value = 0;
    for (char c : digits) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return -1;
        value = value * 10 + (c - '0');
    }
    return value;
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
    // Both ends must be parentheses; a value that only starts with "(" stays a value.
    return value.size() >= 2 && value.front() == '(' && value.back() == ')';
}

// Words that stand for "no number" where a number is expected.
bool isNoNumber(std::string_view value) {
    const std::string lower = lowerCase(value);
    // Compared in lower case, so "NONE", "N/A" and "Unknown" all count; meaningfulValue uses this
    // for number and date fields only, so a text field may read "none".
    return lower == "none" || lower == "n/a" || lower == "na" || lower == "unknown";
}

SiteLogError makeError(const std::string& path, int line, std::string field, std::string message) {
    return SiteLogError{path, line, std::move(field), std::move(message)};
}

bool isLeap(int year) {
    // Gregorian rule: 2016 and 2000 are leap years, 1900 is not.
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Expects month 1 to 12; parseDate checks the month before calling.
    return month == 2 && isLeap(year) ? 29 : days[month - 1];
}

int readNumber(std::string_view text, size_t& at, size_t digits) {
    // Reads exactly `digits` digits; on short text or a non-digit it returns -1 and leaves `at`
    // where it was, otherwise it moves `at` past them.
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
    // Each part is read at a fixed width, so "2016-1-20" fails at the month.
    const int year = readNumber(text, at, 4);
    if (year < 0 || at >= text.size() || text[at++] != '-') return std::nullopt;
    const int month = readNumber(text, at, 2);
    if (month < 1 || month > 12 || at >= text.size() || text[at++] != '-') return std::nullopt;
    const int day = readNumber(text, at, 2);
    if (day < 1 || day > daysInMonth(year, month)) return std::nullopt;
    int hour = 0, minute = 0, second = 0;
    // One or more "T"s or blanks may separate date and time, as in "2016-12-20  00:00"; with no
    // digit after them the time stays 00:00.
    if (at < text.size() && (text[at] == 'T' || text[at] == 't' || text[at] == ' ')) {
        while (at < text.size() && (text[at] == 'T' || text[at] == 't' || text[at] == ' ')) ++at;
        if (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
            hour = readNumber(text, at, 2);
            // Hour 24 passes here only to be limited below to 24:00(:00); utcFromCalendar turns it
            // into midnight of the next day, since 24 × 3600 adds a whole day.
            if (hour < 0 || hour > 24 || at >= text.size() || text[at++] != ':')
                return std::nullopt;
            minute = readNumber(text, at, 2);
            if (minute < 0 || minute > 59) return std::nullopt;
            if (at < text.size() && text[at] == ':') {
                ++at;
                second = readNumber(text, at, 2);
                // A second of 60 is accepted and adds 60 s, landing on the next minute's first
                // second.
                if (second < 0 || second > 60) return std::nullopt;
            }
            if (hour == 24 && (minute != 0 || second != 0)) return std::nullopt;
        }
    }
    // Trimmed and upper-cased, so "z" and " utc" pass; any other trailing text makes the whole
    // date invalid. Trace: "2016-12-20T00:00Z" gives 2016, 12, 20, 0, 0, 0 with rest "Z".
    const std::string rest = upperCase(trim(text.substr(at)));
    if (!rest.empty() && rest != "Z" && rest != "UT" && rest != "UTC") return std::nullopt;
    return utcFromCalendar(year, month, day, hour, minute, second);
}

enum class FieldKind { Text, Number, Date };

// The value of a field as the site log means it: empty when not given.
std::string meaningfulValue(const std::string& value, FieldKind kind) {
    // Order: empty values and parenthesised hints for every kind, then "none"-like words for
    // numbers and dates, then an unbracketed "CCYY" hint for dates.
    if (value.empty() || isPlaceholder(value)) return {};
    if (kind != FieldKind::Text && isNoNumber(value)) return {};
    // Template hints copied without their parentheses.
    if (kind == FieldKind::Date && value.find("CCYY") != std::string::npos) return {};
    return value;
}

// The unit words a value in metres may carry after it ("3611640.0140 m").
bool isMetres(std::string_view unit) {
    // Compared in lower case, so "M" and "Metres" also pass.
    const std::string lower = lowerCase(unit);
    return lower == "m" || lower == "m." || lower == "(m)" || lower == "meter" ||
           lower == "meters" || lower == "metre" || lower == "metres";
}

// A number in metres as written, its unit (if any) left off; empty and a problem
// when it is none.
std::string metresValue(const std::string& value, std::string& problem) {
    char* end = nullptr;
    // strtod reads the longest leading number and sets `end` where it stopped; a value with no
    // number leaves `end` at the start.
    const double number = std::strtod(value.c_str(), &end);
    // isfinite also refuses "inf" and "nan", which strtod would read as numbers.
    if (end == value.c_str() || !std::isfinite(number)) {
        problem = "\"" + value + "\" is not a number";
        return {};
    }
    const std::string unit = trim(std::string_view(value).substr(size_t(end - value.c_str())));
    // The number comes back as written, not reformatted: "3611640.0140 m" gives "3611640.0140",
    // the unit and blanks dropped.
    if (unit.empty() || isMetres(unit))
        return trim(std::string_view(value).substr(0, size_t(end - value.c_str())));
    // "165 mm": another unit; "12a": no number.
    const bool word = *end == ' ' && allLetters(unit);
    problem = word ? "\"" + value + "\" is not in metres, the unit of the field"
                   : "\"" + value + "\" is not a number";
    return {};
}

// Why a file past the size limit is not read.
std::string tooLargeText(int64_t bytes) {
    // The limit is shown in whole MiB by shifting off 20 bits.
    return "is " + std::to_string(bytes) + " bytes long: no site log is longer than " +
           std::to_string(kSiteLogSizeLimit >> 20) + " MiB, so it is not read";
}

// Several problems as one error: the first by line, its message followed by the others.
SiteLogError combinedError(std::vector<SiteLogError>& problems) {
    std::stable_sort(problems.begin(), problems.end(),
                     [](const SiteLogError& a, const SiteLogError& b) { return a.line < b.line; });
    SiteLogError error = problems.front();
    for (size_t i = 1; i < problems.size(); ++i) {
        const SiteLogError& other = problems[i];
        error.message += "; ";
        if (other.line > 0) error.message += "line " + std::to_string(other.line) + ", ";
        if (!other.field.empty()) error.message += other.field + ": ";
        error.message += other.message;
    }
    return error;
}

// "ssss_ccyymmdd.log" or "ssssmrccc_ccyymmdd.log": the ID (lower case) and the date.
bool siteLogName(const std::string& fileName, std::string& id, std::string& date) {
    // The whole name is lower-cased first, so ".LOG" and an upper-case ID match, and the ID comes
    // back in lower case.
    const std::string name = lowerCase(fileName);
    if (name.size() < 4 || name.substr(name.size() - 4) != ".log") return false;
    const std::string stem = name.substr(0, name.size() - 4);
    const size_t underscore = stem.find('_');
    // The underscore must follow a four- or nine-character ID: "fyha_20161220.log" gives ID "fyha"
    // and date "20161220".
    if (underscore != 4 && underscore != 9) return false;
    id = stem.substr(0, underscore);
    date = stem.substr(underscore + 1);
    // The date is only checked as eight digits, not as a calendar date.
    if (date.size() != 8 || !allDigits(date) || !allAlphanumeric(id.substr(0, 4))) return false;
    // A nine-character ID also needs two digits, then three letters, after its first four
    // characters.
    if (underscore == 9 && !(allDigits(id.substr(4, 2)) && allLetters(id.substr(6, 3))))
        return false;
    return true;
}

// How often the reading asks whether to stop: every this many lines.
constexpr int kLinesBetweenStopChecks = 4096;

struct RawField {
    std::string label;  // normalised
    std::string labelAsWritten;
    std::string value;  // continuation lines joined with a blank
    // The line holding the label: every message and note about the field points there, even when
    // continuation lines follow.
    int line = 0;
};

// A section or entry as a list of fields in the order written.
struct RawBlock {
    // -1 for the block splitBlocks opens before the first numbered line; read ignores it.
    int section = -1;
    std::string entry;  // "" for a section's own lines, "1", "2", "x" for "3.1" ...
    int line = 0;
    std::vector<RawField> fields;
};

// "N.n" or "N.x" entry numbers (up to four blanks before), "N." section titles: the
// section, the entry ("" for a title) and where the entry number ends; false for any
// other line.
bool blockStart(const std::string& line, int& section, std::string& entry, size_t& entryEnd) {
    // The number may start after at most four blanks; a line whose first non-blank is further
    // right or not a digit is no block start.
    const size_t at = line.find_first_not_of(' ');
    if (at == std::string::npos || at > 4 || !std::isdigit(static_cast<unsigned char>(line[at])))
        return false;
    size_t digitsEnd = at;
    while (digitsEnd < line.size() && std::isdigit(static_cast<unsigned char>(line[digitsEnd])))
        ++digitsEnd;
    // E.g. "3.1  Receiver Type : X" gives section 3, entry "1" and entryEnd 3; "3.   GNSS Receiver
    // Information" gives entry "" (a title); a date like "2016-12-20" fails here, its first digits
    // being followed by "-".
    if (digitsEnd >= line.size() || line[digitsEnd] != '.') return false;
    // Five or more section digits give -1, refused at the return.
    section = smallNumber(std::string_view(line).substr(at, digitsEnd - at));
    entryEnd = digitsEnd + 1;
    while (entryEnd < line.size() && std::isalnum(static_cast<unsigned char>(line[entryEnd])))
        ++entryEnd;
    entry = lowerCase(std::string_view(line).substr(digitsEnd + 1, entryEnd - digitsEnd - 1));
    // The entry must end the line or be followed by a blank, so "3.1:" is no start.
    const bool blankAfter = entryEnd >= line.size() || line[entryEnd] == ' ';
    // "x" is accepted as an entry; any other must be up to four digits, so "3.ab" is no start.
    const bool entryNumber = entry.empty() || entry == "x" || smallNumber(entry) >= 0;
    return section >= 0 && blankAfter && entryNumber;
}

// Splits the text into blocks: a block starts at "N.   Title" (a section) and at "N.n"
// (an entry of a repeated section). Continuation lines are appended in place, so the
// time taken grows with the text's length alone. False when `stop` asked to stop.
bool splitBlocks(std::string_view text, const SiteLogStop& stop, std::vector<RawBlock>& blocks) {
    // The first block has section -1 and collects any fields written before the first numbered
    // line.
    blocks.push_back(RawBlock{});
    RawField* last = nullptr;
    int lineNumber = 0;
    size_t start = 0;
    std::string line;
    // "<=" also reads a last line without a line end; a text ending in one gives a final empty
    // line, which finds no colon.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        line.assign(text.substr(start, end - start));
        start = end + 1;
        // The stop callback may be empty and is asked only every 4096 lines.
        if (++lineNumber % kLinesBetweenStopChecks == 0 && stop && stop()) return false;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Tabs become blanks so blockStart's four-column rule and the labels see blanks only.
        std::replace(line.begin(), line.end(), '\t', ' ');

        int section = -1;
        std::string entry;
        size_t entryEnd = 0;
        if (blockStart(line, section, entry, entryEnd)) {
            blocks.push_back(RawBlock{section, entry, lineNumber, {}});
            // push_back may have moved the blocks, leaving `last` pointing into freed memory;
            // clearing it also keeps a continuation line from joining a field of the block before.
            last = nullptr;
            if (entry.empty()) continue;  // a section title
            // The entry number is blanked rather than cut, so the rest of the line, "Receiver Type
            // : X", is read as the new entry's first field.
            std::fill(line.begin(), line.begin() + std::ptrdiff_t(entryEnd), ' ');
        }

        // The line splits at its first colon, so a value keeps its own colons, as in
        // "2016-12-20T00:00Z".
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;  // titles, sub-headings, free text
        const std::string_view label = std::string_view(line).substr(0, colon);
        const std::string value = trim(std::string_view(line).substr(colon + 1));
        // A continuation line has only blanks before its colon.
        if (trim(label).empty()) {
            // A continuation of the value above.
            if (last != nullptr && !value.empty()) {
                if (!last->value.empty()) last->value += ' ';
                last->value += value;
            }
            continue;
        }
        blocks.back().fields.push_back(
            RawField{normalLabel(label), trim(label), value, lineNumber});
        // Taken after push_back, since a push may move the fields; the pointer is used only until
        // the next push or block.
        last = &blocks.back().fields.back();
    }
    return true;
}

const RawField* findField(const RawBlock& block, std::initializer_list<std::string_view> labels) {
    // Fields are searched in written order and each label matches as a prefix of the normalised
    // label, so "x coordinate" finds "x coordinate (m)" and the first matching field wins.
    for (const RawField& field : block.fields)
        for (std::string_view label : labels)
            if (field.label.rfind(label, 0) == 0) return &field;
    return nullptr;
}

// An XML document (GeodesyML) in place of the text form: its first character is '<'.
bool looksLikeXml(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    const size_t first = text.find_first_not_of(" \t\r\n");
    // Leading blanks and line ends are skipped; an empty or all-blank text is not XML.
    return first != std::string_view::npos && text[first] == '<';
}

std::string quotedText(const std::string& text) {
    return "\"" + text + "\"";
}

// Whether a field's text is written into the headers (and a changed letter in it
// worth a note).
enum class Written { Yes, No };

// Reads one text: run refuses NUL bytes and XML, splits blocks, reads each in order, then calls
// finish. Every problem goes to problems_, and any problem keeps log_ from being returned.
class Parser {
  public:
    Parser(std::string path, TextEncoding encoding) : path_(std::move(path)), encoding_(encoding) {}

    SiteLogRead run(std::string_view text, const SiteLogStop& stop) {
        SiteLogRead result;
        log_.path = path_;
        // A NUL byte marks a file that is not text.
        if (text.find('\0') != std::string_view::npos) {
            result.error = makeError(path_, 0, "", "is not a text file");
            result.problems = {result.error};
            return result;
        }
        if (looksLikeXml(text)) {
            result.error = makeError(path_, 0, "",
                                     "is an XML (GeodesyML) site log: XML site logs are not read; "
                                     "give the station's text site log (ssss_ccyymmdd.log)");
            result.problems = {result.error};
            return result;
        }
        std::vector<RawBlock> blocks;
        // A stop gives only the error and `stopped`, with no problems list and no log.
        if (!splitBlocks(text, stop, blocks)) {
            result.stopped = true;
            result.error = makeError(path_, 0, "", "reading was stopped");
            return result;
        }
        // Blocks are read in written order, so a later block of the same section overwrites fields
        // an earlier one set.
        for (const RawBlock& block : blocks) read(block);
        // finish needs every block read, since either ID may appear in any block of section 1 and
        // the version depends on which one is given.
        finish();
        if (!problems_.empty()) {
            result.error = combinedError(problems_);
            result.problems = std::move(problems_);
            return result;
        }
        result.log = std::move(log_);
        return result;
    }

  private:
    void problem(const RawField* field, std::string message) {
        problems_.push_back(makeError(path_, field ? field->line : 0,
                                      field ? field->labelAsWritten : "", std::move(message)));
    }

    void problemAt(const SiteLogField& field, std::string label, std::string message) {
        problems_.push_back(makeError(path_, field.line, std::move(label), std::move(message)));
    }

    // The field's value in ASCII; letters written otherwise are noted where the
    // headers take them.
    std::string asciiValue(const RawField& raw, Written written) {
        const AsciiText ascii = toAscii(raw.value, encoding_);
        // Notes only for Written::Yes fields; IDs, dates, country, site name and satellite system
        // are read with Written::No and converted silently.
        if (ascii.changed && written == Written::Yes) {
            std::string note = "Site log " + path_ + ", line " + std::to_string(raw.line) + ", " +
                               raw.labelAsWritten + ": " +
                               quotedText(asUtf8(raw.value, encoding_)) +
                               " is written in ASCII as " + quotedText(ascii.text);
            if (ascii.unknown) note += " ('?' for characters without a Latin letter)";
            if (encoding_ == TextEncoding::Latin1) note += " (the file is read as Latin-1)";
            log_.notes.push_back(note + ".");
        }
        return ascii.text;
    }

    // Takes the value of the first field of `labels`; a value given but unusable is
    // a problem, and the field stays empty.
    void take(const RawBlock& block, std::initializer_list<std::string_view> labels,
              SiteLogField& out, FieldKind kind = FieldKind::Text, Written written = Written::Yes) {
        const RawField* raw = findField(block, labels);
        // A field missing from the block leaves `out` as it was.
        if (raw == nullptr) return;
        out.line = raw->line;
        // The line is set before the checks, so it stays even when the value comes out empty;
        // ASCII conversion comes before the placeholder and "none" checks.
        out.value = meaningfulValue(asciiValue(*raw, written), kind);
        if (kind == FieldKind::Number && out.given()) {
            std::string why;
            // A number with a unit problem ends up empty, with one problem on the raw field's
            // line.
            out.value = metresValue(out.value, why);
            if (!why.empty()) problem(raw, why);
        }
    }

    void takeDate(const RawBlock& block, std::string_view label, SiteLogField& out,
                  std::optional<UtcSeconds>& time) {
        // Dates are read without an ASCII note; a bad one is reported with its line and cleared,
        // and `time` is not set.
        take(block, {label}, out, FieldKind::Date, Written::No);
        if (!out.given()) return;
        time = parseDate(out.value);
        if (!time) {
            problem(findField(block, {label}),
                    quotedText(out.value) + " is not a date CCYY-MM-DDThh:mmZ");
            out.value.clear();
        }
    }

    void read(const RawBlock& block) {
        // Entries "x" and section titles ("") are skipped in sections 3 and 4, so only numbered
        // entries become receivers and antennas.
        switch (block.section) {
            case 0:
                take(block, {"date prepared"}, log_.datePrepared, FieldKind::Text, Written::No);
                break;
            case 1:
                take(block, {"four character id"}, fourId_, FieldKind::Text, Written::No);
                take(block, {"nine character id"}, nineId_, FieldKind::Text, Written::No);
                take(block, {"iers domes number"}, log_.domesNumber);
                take(block, {"site name"}, log_.siteName, FieldKind::Text, Written::No);
                break;
            case 2:
                take(block, {"country"}, log_.country, FieldKind::Text, Written::No);
                take(block, {"x coordinate"}, log_.x, FieldKind::Number);
                take(block, {"y coordinate"}, log_.y, FieldKind::Number);
                take(block, {"z coordinate"}, log_.z, FieldKind::Number);
                break;
            case 3:
                if (!block.entry.empty() && block.entry != "x") readReceiver(block);
                break;
            case 4:
                if (!block.entry.empty() && block.entry != "x") readAntenna(block);
                break;
            case 11:
            case 12:
                readAgency(block);
                break;
            default:
                break;
        }
    }

    void readReceiver(const RawBlock& block) {
        ReceiverEntry entry;
        // Entries are kept even without dates; spansOf later leaves the undated ones out.
        entry.number = smallNumber(block.entry);
        entry.line = block.line;
        take(block, {"receiver type"}, entry.type);
        take(block, {"satellite system"}, entry.satelliteSystem, FieldKind::Text, Written::No);
        take(block, {"serial number"}, entry.serial);
        take(block, {"firmware version"}, entry.firmware);
        takeDate(block, "date installed", entry.dateInstalled, entry.installed);
        takeDate(block, "date removed", entry.dateRemoved, entry.removed);
        // Runs after both dates are parsed; equal dates pass.
        checkOrder(block, entry.installed, entry.removed);
        log_.receivers.push_back(std::move(entry));
    }

    void readAntenna(const RawBlock& block) {
        AntennaEntry entry;
        entry.number = smallNumber(block.entry);
        entry.line = block.line;
        SiteLogField typeWithRadome, radomeType;
        take(block, {"antenna type"}, typeWithRadome);
        take(block, {"serial number"}, entry.serial);
        take(block, {"marker->arp up"}, entry.up, FieldKind::Number);
        take(block, {"marker->arp north"}, entry.north, FieldKind::Number);
        take(block, {"marker->arp east"}, entry.east, FieldKind::Number);
        take(block, {"antenna radome type"}, radomeType);
        takeDate(block, "date installed", entry.dateInstalled, entry.installed);
        takeDate(block, "date removed", entry.dateRemoved, entry.removed);
        // Split after both the type line and "Antenna Radome Type" are read, in whichever order
        // they were written.
        splitAntennaType(typeWithRadome, radomeType, entry);
        checkOrder(block, entry.installed, entry.removed);
        log_.antennas.push_back(std::move(entry));
    }

    // "TRM57971.00     NONE": the IGS name in 16 columns and the radome in 4. A radome on
    // the type line is the one the name stands for; "Antenna Radome Type" fills in when the
    // type line has none.
    static void splitAntennaType(const SiteLogField& typeWithRadome, const SiteLogField& radomeType,
                                 AntennaEntry& entry) {
        entry.type = typeWithRadome;
        const std::string& value = typeWithRadome.value;
        // The last blank divides name from radome; when the type line has one, "Antenna Radome
        // Type" is not used, and an empty type has none and takes that field.
        const size_t lastBlank = value.find_last_of(' ');
        if (lastBlank != std::string::npos) {
            entry.type.value = trim(value.substr(0, lastBlank));
            entry.radome = {trim(value.substr(lastBlank + 1)), typeWithRadome.line};
        } else if (radomeType.given()) {
            entry.radome = radomeType;
        }
    }

    void checkOrder(const RawBlock& block, const std::optional<UtcSeconds>& installed,
                    const std::optional<UtcSeconds>& removed) {
        // Checked only when both dates are present; a removal at the installation instant passes.
        if (installed && removed && *removed < *installed)
            problem(findField(block, {"date removed"}), "removed before it was installed");
    }

    void readAgency(const RawBlock& block) {
        // Both fields start empty per block, so a later block with an agency replaces the
        // abbreviation too, even with an empty one.
        SiteLogField agency, abbreviation;
        take(block, {"agency"}, agency);
        take(block, {"preferred abbreviation"}, abbreviation);
        // Section 12 (the responsible agency) comes after 11 and wins when it names one.
        if (agency.given()) {
            log_.agency = agency;
            log_.agencyAbbreviation = abbreviation;
        }
    }

    // The ID the file's name gives ("fyha_20161220.log": FYHA), upper case; empty
    // when the file is not named as site logs are.
    std::string idOfFileName() const {
        std::string id, date;
        // Only the last component of the path is matched.
        const std::string name = std::filesystem::path(path_).filename().string();
        return siteLogName(name, id, date) ? upperCase(id) : std::string();
    }

    // A malformed ID gives way to the file name's, with a note; false when the
    // file name gives none either.
    bool idFromFileName(const SiteLogField& field, const std::string& label, size_t length,
                        std::string& id) {
        const std::string named = idOfFileName();
        // A four-character file name gives only four characters and so cannot stand in for a
        // nine-character ID; otherwise the file name's ID replaces the field's value and a note
        // says so.
        if (named.size() < length) return false;
        id = named.substr(0, length);
        log_.notes.push_back("Site log " + path_ + ", line " + std::to_string(field.line) + ", " +
                             label + ": " + quotedText(field.value) +
                             " is no station ID; the station is taken from the file's name: " + id +
                             ".");
        return true;
    }

    void finish() {
        // A given nine-character ID takes precedence, and the four-character one is then not
        // checked.
        if (nineId_.given()) {
            std::string id = upperCase(nineId_.value);
            // Four letters or digits, two digits, three letters, after upper-casing.
            const bool shaped = id.size() == 9 && allAlphanumeric(id.substr(0, 4)) &&
                                allDigits(id.substr(4, 2)) && allLetters(id.substr(6, 3));
            if (!shaped && !idFromFileName(nineId_, "Nine Character ID", 9, id)) {
                problemAt(
                    nineId_, "Nine Character ID",
                    quotedText(nineId_.value) + " is not SSSS, two digits and a country code");
                return;
            }
            // The nine-character ID's first four characters also become the four-character ID, on
            // the same line.
            log_.version = 2;
            log_.nineCharacterId = {id, nineId_.line};
            log_.fourCharacterId = {id.substr(0, 4), nineId_.line};
        } else if (fourId_.given()) {
            std::string id = upperCase(fourId_.value);
            if ((id.size() != 4 || !allAlphanumeric(id)) &&
                !idFromFileName(fourId_, "Four Character ID", 4, id)) {
                problemAt(fourId_, "Four Character ID",
                          quotedText(fourId_.value) + " is not four letters or digits");
                return;
            }
            log_.version = 1;
            log_.fourCharacterId = {id, fourId_.line};
        } else {
            // With neither ID given, the text counts as no site log at all.
            problems_.push_back(
                makeError(path_, 0, "", "names no Four or Nine Character ID: not a site log"));
        }
    }

    std::string path_;
    TextEncoding encoding_;
    SiteLog log_;
    SiteLogField fourId_, nineId_;
    std::vector<SiteLogError> problems_;
};

// Entries by installation time, each with its end: its removal or, at the latest, the
// next entry's installation.
template <class Entry>
struct Span {
    // Points into the entries vector, so a span is valid only while that vector is unchanged.
    const Entry* entry;
    UtcSeconds from;
    std::optional<UtcSeconds> to;
};

template <class Entry>
std::vector<Span<Entry>> spansOf(const std::vector<Entry>& entries) {
    std::vector<Span<Entry>> spans;
    for (const Entry& entry : entries)
        if (entry.installed) spans.push_back({&entry, *entry.installed, entry.removed});
    // Stable, so entries installed at one instant stay in written order.
    std::stable_sort(spans.begin(), spans.end(),
                     [](const auto& a, const auto& b) { return a.from < b.from; });
    for (size_t i = 0; i + 1 < spans.size(); ++i) {
        const UtcSeconds next = spans[i + 1].from;
        // A installed at 100 and removed at 500 with B installed at 300: A ends at 300; removed at
        // 200, A keeps 200. Two entries installed at 100 are not clipped against each other, so
        // both cover the same time.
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
    // Returns a copy of the entry, not a pointer into the log.
    return *found;
}

template <class Entry>
void boundariesOf(const std::vector<Entry>& entries, std::vector<UtcSeconds>& out) {
    for (const auto& span : spansOf(entries)) {
        // Each span's start and end; repeated times are merged by the caller.
        out.push_back(span.from);
        if (span.to) out.push_back(*span.to);
    }
}

template <class Entry>
bool sameEntry(const std::optional<Entry>& a, const std::optional<Entry>& b) {
    if (a.has_value() != b.has_value()) return false;
    // Entries are told apart by the line of their block, unique within one log; two absent entries
    // count as the same.
    return !a || (a->line == b->line);
}

bool fitsWidth(const std::string& text, size_t width) {
    return text.size() <= width;
}

// A number in an F14.4 field.
bool fitsF14(double value) {
    char text[64];
    // "%14.4f" pads to at least 14 characters and grows when the number needs more: 3611640.0140
    // prints in 14, 10000000000 needs 16 and fails.
    std::snprintf(text, sizeof text, "%14.4f", value);
    return std::string(text).size() <= 14;
}

bool sameText(std::string_view a, std::string_view b) {
    // Case and outer blanks are ignored, so "5.45 " equals "5.45"; two empty texts are equal.
    return lowerCase(trim(a)) == lowerCase(trim(b));
}

std::string entryName(const std::string& path, int section, int number, int line) {
    return "site log " + path + " entry " + std::to_string(section) + "." + std::to_string(number) +
           " (line " + std::to_string(line) + ")";
}

// OBSERVER / AGENCY's 40 characters: the agency, else its abbreviation, else the
// agency cut to the field, with a note.
std::string agencyText(const SiteLog& log, std::vector<std::string>& notes) {
    constexpr size_t kWidth = 40;
    // No agency gives "", and an agency of up to 40 characters is used unchanged with no note.
    if (!log.agency.given() || fitsWidth(log.agency.value, kWidth)) return log.agency.value;
    const SiteLogField& abbreviation = log.agencyAbbreviation;
    if (abbreviation.given() && fitsWidth(abbreviation.value, kWidth)) return abbreviation.value;
    std::string cut = log.agency.value.substr(0, kWidth);
    while (!cut.empty() && cut.back() == ' ') cut.pop_back();
    notes.push_back("Site log " + log.path + ", line " + std::to_string(log.agency.line) +
                    ", Agency: " + quotedText(log.agency.value) +
                    " is longer than the 40 characters of OBSERVER / AGENCY" +
                    (abbreviation.given() ? ", and so is its Preferred Abbreviation" : "") +
                    ": written as " + quotedText(cut) + ".");
    return cut;
}

// At most this many contradictions of one section are told one by one.
constexpr size_t kContradictionsTold = 5;

// Entries of one section that claim the same time: two installed at one instant, or
// one installed before the entry before it was removed. Entries left open are not
// counted: an entry not closed ends where the next one begins.
template <class Entry>
void noteContradictions(const std::string& path, int section, const std::vector<Entry>& entries,
                        std::vector<std::string>& notes) {
    std::vector<const Entry*> dated;
    // Entries without an installation time cannot overlap and are left out.
    for (const Entry& entry : entries)
        if (entry.installed) dated.push_back(&entry);
    std::stable_sort(dated.begin(), dated.end(),
                     [](const Entry* a, const Entry* b) { return *a->installed < *b->installed; });
    auto name = [section](const Entry& entry) {
        return std::to_string(section) + "." + std::to_string(entry.number);
    };
    auto named = [&](const Entry& entry) {
        return name(entry) + " (line " + std::to_string(entry.line) + ")";
    };
    const std::string opening = "Site log " + path + " contradicts itself: ";
    size_t found = 0;
    const Entry* latestRemoval = nullptr;  // of the entries before, the one removed last
    for (size_t i = 0; i < dated.size(); ++i) {
        const Entry& entry = *dated[i];
        // Sorted by installation, equal instants are neighbours, so comparing with the entry just
        // before finds every shared instant.
        const bool sameDate = i > 0 && *dated[i - 1]->installed == *entry.installed;
        // Only earlier entries that were removed count, and a removal exactly at this installation
        // is no overlap: 3.1 removed at 12:00 with 3.2 installed at 11:00 gives one note.
        const bool overlap =
            !sameDate && latestRemoval && *latestRemoval->removed > *entry.installed;
        // `found` counts every contradiction; only the first five are written out.
        if ((sameDate || overlap) && ++found <= kContradictionsTold) {
            if (sameDate) {
                notes.push_back(opening + "entries " + named(*dated[i - 1]) + " and " +
                                named(entry) + " are both installed at " +
                                formatUtc(*entry.installed) + "; where both are in force, " +
                                name(entry) + ", written later, is taken.");
            } else {
                notes.push_back(opening + "entry " + named(*latestRemoval) + " is removed at " +
                                formatUtc(*latestRemoval->removed) + ", after entry " +
                                named(entry) + " was installed at " + formatUtc(*entry.installed) +
                                "; " + name(entry) + " is taken from its installation on.");
            }
        }
        // Updated after the checks so an entry is never compared with its own removal; an entry
        // without a removal never becomes latestRemoval.
        if (entry.removed && (!latestRemoval || *entry.removed > *latestRemoval->removed))
            latestRemoval = &entry;
    }
    // The ones not told are summed up in a single note.
    if (found > kContradictionsTold)
        notes.push_back(opening + std::to_string(found - kContradictionsTold) +
                        " more entries of section " + std::to_string(section) +
                        " overlap the entries before them.");
}

}  // namespace

UtcSeconds utcFromCalendar(int year, int month, int day, int hour, int minute, int second) {
    // Days from 1970-01-01 (civil calendar, proleptic Gregorian).
    const int y = year - (month <= 2 ? 1 : 0);
    // Floor division for negative years; 146097 days make one 400-year era.
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yearOfEra = y - era * 400;
    const int monthIndex = month + (month > 2 ? -3 : 9);
    const int dayOfYear = (153 * monthIndex + 2) / 5 + day - 1;
    const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    const int64_t days = static_cast<int64_t>(era) * 146097 + dayOfEra - 719468;
    // Seconds since 1970-01-01 00:00 without leap seconds; hour 24 or second 60 carries into the
    // next day or minute.
    return days * 86400 + hour * 3600 + minute * 60 + second;
}

std::string formatUtc(UtcSeconds time) {
    // C++ division rounds toward zero, so a negative time leaves a negative remainder, moved into
    // the day before: −1 gives day −1 and 86399 s, printed 1969-12-31T23:59Z.
    int64_t days = time / 86400;
    int64_t rest = time % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // Civil date from days since 1970-01-01.
    const int64_t z = days + 719468;
    // The same era floor as utcFromCalendar, run backwards.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t dayOfEra = z - era * 146097;
    const int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t monthIndex = (5 * dayOfYear + 2) / 153;
    const int day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
    const int month = static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
    // Months count from March, so January and February belong to the next civil year.
    const int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    char text[40];
    // Seconds are not printed: the text is to the minute, a form parseDate reads back.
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

SiteLogRead parseSiteLog(std::string_view text, const std::string& path, const SiteLogStop& stop) {
    // Checked before any decoding, so a huge text is refused at once.
    if (int64_t(text.size()) > kSiteLogSizeLimit) {
        SiteLogRead result;
        result.error = makeError(path, 0, "", tooLargeText(int64_t(text.size())));
        result.problems = {result.error};
        return result;
    }
    // One choice for the whole text: a single invalid sequence makes every byte above 127 read as
    // Latin-1.
    const TextEncoding encoding = isValidUtf8(text) ? TextEncoding::Utf8 : TextEncoding::Latin1;
    SiteLogRead read = Parser(path, encoding).run(text, stop);
    // Contradiction notes are added only to logs read without problems.
    if (read.log) {
        noteContradictions(path, 3, read.log->receivers, read.log->notes);
        noteContradictions(path, 4, read.log->antennas, read.log->notes);
    }
    return read;
}

SiteLogRead readSiteLog(const std::string& path, const SiteLogStop& stop) {
    SiteLogRead result;
    std::error_code code;
    // A directory is refused before opening; an error from is_directory counts as not a directory
    // and the open decides.
    if (std::filesystem::is_directory(path, code)) {
        result.error = makeError(path, 0, "", "is a directory");
        result.problems = {result.error};
        return result;
    }
    // Binary mode passes bytes through unchanged; splitBlocks removes carriage returns itself.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        result.error = makeError(path, 0, "", "cannot be read");
        result.problems = {result.error};
        return result;
    }
    // Never more than the limit and a little: a file that grows, or a device, is
    // refused as a file past the limit is.
    std::string text;
    char buffer[1 << 16];
    // Stops once more than the limit is held, so at most the limit plus one 64 KiB buffer is read.
    while (in && int64_t(text.size()) <= kSiteLogSizeLimit) {
        in.read(buffer, sizeof buffer);
        text.append(buffer, size_t(in.gcount()));
    }
    if (int64_t(text.size()) > kSiteLogSizeLimit) {
        const uintmax_t size = std::filesystem::file_size(path, code);
        // The file's size is reported when file_size succeeds and exceeds the limit; for a device
        // or a failed query, the bytes read are reported.
        const int64_t told =
            !code && int64_t(size) > kSiteLogSizeLimit ? int64_t(size) : int64_t(text.size());
        result.error = makeError(path, 0, "", tooLargeText(told));
        result.problems = {result.error};
        return result;
    }
    return parseSiteLog(text, path, stop);
}

namespace {

struct Candidate {
    std::string path;
    std::string nameDate;  // CCYYMMDD
    int version = 0;       // 0: the log cannot be read
    std::optional<UtcSeconds> prepared;
};

// The site logs in `directory` named for the station `wanted` (lower case).
std::vector<Candidate> candidatesOf(const std::string& directory, const std::string& wanted,
                                    std::error_code& code) {
    std::vector<Candidate> candidates;
    // An error opening or stepping through the directory ends the loop with `code` set, keeping
    // the candidates found so far.
    std::filesystem::directory_iterator it(directory, code), end;
    for (; !code && it != end; it.increment(code)) {
        std::error_code entryCode;
        // Anything but a regular file is skipped, as is an entry whose type cannot be read.
        if (!it->is_regular_file(entryCode)) continue;
        std::string id, date;
        // Only the first four ID characters are compared, so both name forms of the station match.
        if (!siteLogName(it->path().filename().string(), id, date) || id.substr(0, 4) != wanted)
            continue;
        candidates.push_back({it->path().string(), date, 0, std::nullopt});
    }
    return candidates;
}

}  // namespace

SiteLogFound findSiteLog(const std::string& directory, std::string_view siteCode,
                         const SiteLogStop& stop) {
    SiteLogFound found;
    // Lower case, as siteLogName returns IDs.
    const std::string wanted = lowerCase(trim(siteCode));
    if (wanted.empty()) {
        found.reason = "the file names no station, so no site log of " + directory +
                       " can be chosen for it: name the station (--site CODE where the command "
                       "takes it, or a file name that begins with its four-character code), or "
                       "give --sitelog the station's site log file";
        return found;
    }
    std::error_code code;
    std::vector<Candidate> candidates = candidatesOf(directory, wanted, code);
    // A read error is reported only when nothing was found; candidates found before it are still
    // used.
    if (code && candidates.empty()) {
        found.reason = "the site log directory " + directory + " cannot be read";
        return found;
    }
    if (candidates.empty()) {
        found.reason = "no site log for " + upperCase(siteCode) + " in " + directory;
        return found;
    }
    // Only the logs of the newest date in the name are read: their version and
    // "Date Prepared" settle which of them is the station's.
    std::string newest;
    // CCYYMMDD texts order as their dates do.
    for (const Candidate& candidate : candidates) newest = std::max(newest, candidate.nameDate);
    std::erase_if(candidates, [&](const Candidate& c) { return c.nameDate != newest; });
    // A single log is chosen without being read; with several, each is read for its version and
    // Date Prepared.
    if (candidates.size() > 1) {
        for (Candidate& candidate : candidates) {
            if (stop && stop()) {
                found.stopped = true;
                found.reason = "the search for the site log was stopped";
                return found;
            }
            const SiteLogRead read = readSiteLog(candidate.path, stop);
            if (read.stopped) {
                found.stopped = true;
                found.reason = "the search for the site log was stopped";
                return found;
            }
            // An unreadable log keeps version 0 and sorts after every readable one.
            if (!read.log) continue;
            candidate.version = read.log->version;
            if (read.log->datePrepared.given())
                candidate.prepared = parseDate(read.log->datePrepared.value);
        }
    }
    // Order: higher version, then later Date Prepared (missing or unparseable counts as earliest),
    // then the greater path; of two version-2 logs prepared on different days the later one is
    // chosen.
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        if (a.version != b.version) return a.version > b.version;
        const UtcSeconds preparedA = a.prepared.value_or(INT64_MIN);
        const UtcSeconds preparedB = b.prepared.value_or(INT64_MIN);
        if (preparedA != preparedB) return preparedA > preparedB;
        return a.path > b.path;
    });
    found.path = candidates.front().path;
    return found;
}

SiteLogFound resolveSiteLog(const std::string& fileOrDirectory, std::string_view siteCode,
                            const SiteLogStop& stop) {
    std::error_code code;
    const auto status = std::filesystem::status(fileOrDirectory, code);
    if (status.type() == std::filesystem::file_type::directory)
        return findSiteLog(fileOrDirectory, siteCode, stop);
    // A missing path and any error from status give a reason and no path.
    if (status.type() == std::filesystem::file_type::not_found || code)
        return {"", "the site log " + fileOrDirectory + " does not exist"};
    // Anything else, regular file or not, is taken as the log's path without being read.
    return {fileOrDirectory, ""};
}

StationEquipment stationAt(const SiteLog& log, UtcSeconds time) {
    return {inForce(log.receivers, time), inForce(log.antennas, time)};
}

std::vector<UtcSeconds> equipmentChangesWithin(const SiteLog& log, UtcSeconds from, UtcSeconds to) {
    std::vector<UtcSeconds> candidates;
    // Every start and end of both sections' spans is a candidate; sorting and unique drop repeats.
    boundariesOf(log.receivers, candidates);
    boundariesOf(log.antennas, candidates);
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    std::vector<UtcSeconds> changes;
    for (UtcSeconds time : candidates) {
        // Only times strictly inside (from, to) count.
        if (time <= from || time >= to) continue;
        // A boundary is a change only when the entry in force a second before differs from the one
        // at that time: receiver A removed at 300 and B installed at 300 give 299 → A, 300 → B,
        // one change.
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
    std::vector<SiteLogError> problems;
    auto tooWide = [&](const SiteLogField& field, std::string label, std::string record,
                       size_t width) {
        // Records a problem with the field's line and label; the output stays empty.
        problems.push_back(makeError(log.path, field.line, std::move(label),
                                     "\"" + field.value + "\" does not fit the " +
                                         std::to_string(width) + " characters of " + record));
    };
    auto text = [&](const SiteLogField& field, size_t width, std::string& out, const char* label,
                    const char* record) {
        // A too-wide value is not written; its problem later turns the whole result into an error.
        if (fitsWidth(field.value, width)) {
            out = field.value;
        } else {
            tooWide(field, label, record, width);
        }
    };

    // The four-character ID, which finish already checked.
    values.markerName = log.fourCharacterId.value;
    text(log.domesNumber, 20, values.markerNumber, "IERS DOMES Number", "MARKER NUMBER");
    // The agency never causes a problem: it is shortened with a note instead.
    values.agency = agencyText(log, values.notes);
    if (const auto& receiver = equipment.receiver) {
        text(receiver->type, 20, values.receiverType, "Receiver Type", "REC # / TYPE / VERS");
        text(receiver->serial, 20, values.receiverSerial, "Serial Number", "REC # / TYPE / VERS");
        text(receiver->firmware, 20, values.receiverFirmware, "Firmware Version",
             "REC # / TYPE / VERS");
    }
    if (const auto& antenna = equipment.antenna) {
        text(antenna->serial, 20, values.antennaSerial, "Serial Number", "ANT # / TYPE");
        if (antenna->type.given()) {
            if (!fitsWidth(antenna->type.value, 16))
                tooWide(antenna->type, "Antenna Type", "the antenna type in ANT # / TYPE", 16);
            if (!fitsWidth(antenna->radome.value, 4))
                tooWide(antenna->radome, "Antenna Radome Type", "the radome in ANT # / TYPE", 4);
            std::string type = antenna->type.value;
            // The name padded with blanks to 16 columns, then the radome, or "NONE" when none is
            // given.
            type.resize(16, ' ');
            values.antennaType = type + (antenna->radome.given() ? antenna->radome.value : "NONE");
        }
        // Any one eccentricity given sets all three; a missing one is 0.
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
                // The stored value already passed metresValue, so strtod reads it as a whole
                // number.
                e.out = e.field.given() ? std::strtod(e.field.value.c_str(), nullptr) : 0;
                if (!fitsF14(e.out)) tooWide(e.field, e.label, "ANTENNA: DELTA H/E/N", 14);
            }
        }
    }
    // The position is written only when all three coordinates are given.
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
            if (!fitsF14(c.out)) tooWide(c.field, c.label, "APPROX POSITION XYZ", 14);
        }
    }
    // The nine-character ID splits into four-character site, one monument digit, one receiver
    // digit and the three-letter country code.
    if (log.version == 2 && log.nineCharacterId.value.size() == 9) {
        const std::string& id = log.nineCharacterId.value;
        values.nameSite = id.substr(0, 4);
        values.nameMonument = id.substr(4, 1);
        values.nameReceiver = id.substr(5, 1);
        values.nameCountry = id.substr(6, 3);
    } else if (log.version == 1 && log.country.given()) {
        values.nameCountry = countryCode(log.country.value);
        if (values.nameCountry.empty())
            values.notes.push_back("Site log " + log.path + ", line " +
                                   std::to_string(log.country.line) +
                                   ", Country: " + quotedText(log.country.value) +
                                   " is no country name known here: the long names keep the "
                                   "country code of --country.");
    }
    // Any problem returns only the combined error; the values and their notes are dropped.
    if (!problems.empty()) {
        result.error = combinedError(problems);
        return result;
    }
    result.values = std::move(values);
    return result;
}

ReceiverCheck checkReceiver(const SiteLog& log, const StationEquipment& equipment,
                            std::string_view logSerial, std::string_view logFirmware,
                            std::string_view logProduct) {
    // Checked in order, the first that applies deciding: no entry in force, no serial in the log,
    // serial differs, firmware differs.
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
    // Serials compare with case and outer blanks ignored.
    if (!sameText(logSerial, entry.serial.value)) {
        check.outcome = ReceiverCheckOutcome::SerialDiffers;
        std::string logSide = trim(logProduct);
        // A product "X" and serial "123" give "X serial 123"; without a product, "serial 123".
        logSide += (logSide.empty() ? "serial " : " serial ") + trim(logSerial);
        check.note = "the log was recorded by receiver " + logSide + ", but " + where + " names " +
                     entry.type.value + " serial " +
                     (entry.serial.given() ? entry.serial.value : "(not given)");
        return check;
    }
    // Firmware is compared only once the serials agree; empty on both sides agrees.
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
    // SerialDiffers and NoEntry make the equipment disagree; FirmwareDiffers and LogUnnamed only
    // add a note.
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
    // The antenna is checked only for being present at the time.
    if (!check.equipment.antenna) {
        check.disagrees = true;
        check.notes.push_back("Site log " + log.path + " has no antenna installed at " + timeText +
                              ".");
    }
    return check;
}

std::string siteLogPathProblem(const std::string& path) {
    // An empty result means the path is usable; the checks run in order: empty path, missing path,
    // status error, then file type.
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
