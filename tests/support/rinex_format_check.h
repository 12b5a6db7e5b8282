/*
 * Reads a whole RINEX observation or navigation text line by line and gathers every finding as
 * "line N: ..." text rather than stopping at the first, keeping at most 40. check() builds an
 * instance whose constructor splits the text, then run() reads the version line, picks the header
 * rules for the file type, checks the header and, when the header ends properly, the observation
 * or navigation records. The header pass fills members that later passes read: observation type
 * lists, GLONASS slots, INTERVAL, first and last observation times and the satellite count. So
 * header checks must come before record checks. The observation record passes in turn collect
 * epoch times and satellite IDs, which checkObservationSummary compares with the header.
 */
#pragma once

// A strict RINEX reader for the tests: checks a RINEX 2.11 or 3.04 observation or
// navigation file against the rules of the format documents (header labels, column
// layout and field formats, record order, epoch and satellite lines, navigation
// record layouts) and returns every departure it finds, with its line number. It is
// written from the format documents alone, so it shares no assumption with the
// writers it checks.

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace obsforge::test {

// Keeps all parse state in members that the header pass writes and the record and summary passes
// read. Each instance is used once, through check(), the only public entry.
class RinexFormatCheck {
  public:
    // The problems of one file; empty when it conforms.
    static std::vector<std::string> check(const std::string& text) {
        // A fresh instance per text, so no state carries over between files; the problem list is
        // returned by value.
        RinexFormatCheck c(text);
        c.run();
        return c.problems_;
    }

  private:
    struct Line {
        // Counted from 1 in the constructor; problem() takes 0 for findings about the file as a
        // whole.
        size_t number;  // 1-based
        std::string text;
    };

    explicit RinexFormatCheck(const std::string& text) {
        // Checked before splitting; the final line without a line feed is still kept below with
        // its text.
        if (!text.empty() && text.back() != '\n') problem(0, "the last line has no line end");
        size_t start = 0, number = 1;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            // A trailing line feed starts no extra line, and an empty text gives no lines at all,
            // which run() then reports.
            lines_.push_back({number++, text.substr(start, end - start)});
            start = end + 1;
        }
    }

    // ---------------------------------------------------------------- helpers
    void problem(size_t line, const std::string& what) {
        // Stops collecting after 40 entries, so a file broken on every line still yields a short
        // list. The checks keep running and their further findings are dropped.
        if (problems_.size() < 40)
            problems_.push_back("line " + std::to_string(line) + ": " + what);
    }
    // Returns exactly `length` characters, padded with blanks, so a line that ends early reads as
    // blanks in the columns it lacks. E.g. col("ab", 1, 4) is "b   ", and any start at or past the
    // end gives all blanks; callers rely on this to read fixed positions without bounds checks.
    static std::string col(const std::string& s, size_t start, size_t length) {
        if (start >= s.size()) return std::string(length, ' ');
        std::string out = s.substr(start, length);
        out.resize(length, ' ');
        return out;
    }
    static bool blank(const std::string& s) {
        return s.find_first_not_of(' ') == std::string::npos;
    }
    // Drops blanks at both ends; an empty or all-blank string gives an empty one.
    static std::string trim(const std::string& s) {
        const size_t a = s.find_first_not_of(' ');
        if (a == std::string::npos) return {};
        return s.substr(a, s.find_last_not_of(' ') - a + 1);
    }
    // `s` has the shape of `pattern`, character by character: '9' a digit, '_' a blank
    // or a digit, '~' a blank or a minus, 'A' an upper-case letter, anything else itself.
    static bool shaped(const std::string& s, std::string_view pattern) {
        // The lengths must match, so a pattern also fixes the field width; e.g. "R99 ~9 " accepts
        // "R01  1 " and "R02 -4 " but not "R1   1 ".
        if (s.size() != pattern.size()) return false;
        for (size_t i = 0; i < s.size(); ++i) {
            const char c = s[i];
            const bool digit = c >= '0' && c <= '9';
            switch (pattern[i]) {
                case '9':
                    if (!digit) return false;
                    break;
                case '_':
                    if (!digit && c != ' ') return false;
                    break;
                case '~':
                    if (c != ' ' && c != '-') return false;
                    break;
                case 'A':
                    if (c < 'A' || c > 'Z') return false;
                    break;
                default:
                    if (c != pattern[i]) return false;
            }
        }
        return true;
    }
    // A right-aligned number: blanks, an optional minus, digits (at most `maxLeading`),
    // then with decimals >= 0 a point and exactly that many digits, then with an
    // exponent D or E, a sign and two digits; nothing after it.
    static bool numberShaped(const std::string& f, int decimals, bool exponent, size_t maxLeading) {
        // Trace of " -1.2345D+02" with decimals 4, an exponent and maxLeading 1: the blank is
        // skipped, the minus taken, one leading digit, the point, four decimals, then i + 4 equals
        // the size and "D+02" passes. With decimals >= 0 no leading digit is needed, so
        // ".5000D+01" and " -.500" are accepted. An all-blank field fails every shape, because a
        // digit or a point is required.
        size_t i = 0;
        while (i < f.size() && f[i] == ' ') ++i;
        if (i < f.size() && f[i] == '-') ++i;
        size_t leading = 0;
        while (i < f.size() && std::isdigit(static_cast<unsigned char>(f[i]))) ++i, ++leading;
        if (leading > maxLeading) return false;
        // Integer case: at least one digit and nothing after it.
        if (decimals < 0) return leading > 0 && i == f.size();
        if (i >= f.size() || f[i] != '.') return false;
        ++i;
        for (int d = 0; d < decimals; ++d, ++i)
            if (i >= f.size() || !std::isdigit(static_cast<unsigned char>(f[i]))) return false;
        if (exponent) {
            // Testing i + 4 against the size first keeps the four reads inside the string, and
            // makes the exponent the last four characters; an extra decimal digit sits where D or
            // E must be and fails.
            if (i + 4 != f.size() || (f[i] != 'D' && f[i] != 'E') ||
                (f[i + 1] != '+' && f[i + 1] != '-') ||
                !std::isdigit(static_cast<unsigned char>(f[i + 2])) ||
                !std::isdigit(static_cast<unsigned char>(f[i + 3])))
                return false;
            i += 4;
        }
        return i == f.size();
    }
    // Iw: right-aligned integer (leading blanks only).
    static bool isInteger(const std::string& field) { return numberShaped(field, -1, false, 99); }
    // Iw.w: zero-padded integer of the full width.
    static bool isZeroPadded(const std::string& field) {
        // No blanks or sign: "05" passes, " 5" and "-5" fail.
        return !field.empty() && field.find_first_not_of("0123456789") == std::string::npos;
    }
    // Fw.d: right-aligned fixed-point number with exactly d decimals.
    static bool isFixed(const std::string& field, int decimals) {
        return numberShaped(field, decimals, false, 99);
    }
    // Dw.d (or Ew.d): right-aligned, d digits after the point, a two-digit exponent.
    static bool isScientific(const std::string& field, int decimals) {
        // maxLeading 1 allows a single digit before the point, or none.
        return numberShaped(field, decimals, true, 1);
    }
    // D exponents become E so std::atof reads them, e.g. "1.5D+02" gives 150; a blank field gives
    // 0.
    static double number(std::string field) {
        for (char& c : field)
            if (c == 'D' || c == 'd') c = 'E';
        return std::atof(field.c_str());
    }
    // Reads the padded field, accepts blanks when allowed and otherwise records a problem naming
    // the expected format, e.g. "F14.4". The result tells callers whether the shape held before
    // they read the value.
    bool fixedField(const Line& l, size_t start, size_t width, int decimals, const char* what,
                    bool blankAllowed = false) {
        const std::string f = col(l.text, start, width);
        if (blankAllowed && blank(f)) return true;
        if (isFixed(f, decimals)) return true;
        problem(l.number, std::string(what) + ": \"" + f + "\" is not an F" +
                              std::to_string(width) + "." + std::to_string(decimals) + " field");
        return false;
    }
    // Same as fixedField for the Iw shape: blanks, an optional minus and at least one digit.
    bool integerField(const Line& l, size_t start, size_t width, const char* what,
                      bool blankAllowed = false) {
        const std::string f = col(l.text, start, width);
        if (blankAllowed && blank(f)) return true;
        if (isInteger(f)) return true;
        problem(l.number, std::string(what) + ": \"" + f + "\" is not an I" +
                              std::to_string(width) + " field");
        return false;
    }
    // Reports the span in 1-based columns, start + 1 to start + width, so blankColumns(l, 42, 18,
    // ...) names columns 43-60.
    void blankColumns(const Line& l, size_t start, size_t width, const char* what) {
        if (!blank(col(l.text, start, width)))
            problem(l.number, std::string(what) + ": columns " + std::to_string(start + 1) + "-" +
                                  std::to_string(start + width) + " must be blank");
    }
    // The month table allows 29 February, and the leap-year test then rejects it unless the year
    // is divisible by 4 and not by 100, or by 400; 2000 passes and 1900 fails. Seconds must lie in
    // [0, 60), so 60.0 fails; the year itself has no range.
    static bool validDate(int year, int month, int day, int hour, int minute, double second) {
        static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1]) return false;
        if (month == 2 && day == 29 && !(year % 4 == 0 && (year % 100 != 0 || year % 400 == 0)))
            return false;
        return hour >= 0 && hour < 24 && minute >= 0 && minute < 60 && second >= 0 && second < 60;
    }
    // Counts days from 1970-01-01 with a calendar whose years start on 1 March, so the leap day is
    // the last day of its year; era and yoe keep negative years correct. Trace for 1970-01-01: y =
    // 1969, era 4, yoe 369, doy 306, days = 584388 + 134685 + 92 - 3 + 306 - 719468 = 0.
    // Multiplying by 86400 gives seconds that compare directly across all epochs of a file.
    static double secondsOf(int year, int month, int day, int hour, int minute, double second) {
        int y = year - (month <= 2);
        const long era = (y >= 0 ? y : y - 399) / 400;
        const long yoe = y - era * 400;
        const long doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
        const long days = era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
        return days * 86400.0 + hour * 3600.0 + minute * 60.0 + second;
    }

    // ---------------------------------------------------------------- header
    struct HeaderRule {
        const char* label;
        // When set, checkHeader reports the label as missing after END OF HEADER if no line
        // carried it.
        bool mandatory;
        // When clear, a second line with this label is reported; when set, the lines must also be
        // contiguous, apart from the exceptions in checkHeader.
        bool repeatable;
    };

    // Order matters: the version line sets version_, type_ and system_, which choose the header
    // rules, and the header fills the state the record passes use. A missing version label, an
    // unreadable or unknown version or an unknown file type stops the run with no further checks.
    void run() {
        if (lines_.empty()) {
            problem(0, "empty file");
            return;
        }
        const Line& first = lines_[0];
        // The first line is recognised by its label alone.
        if (trim(col(first.text, 60, 20)) != "RINEX VERSION / TYPE") {
            problem(1, "the first line must be \"RINEX VERSION / TYPE\"");
            return;
        }
        if (!fixedField(first, 0, 9, 2, "format version")) return;
        version_ = number(col(first.text, 0, 9));
        blankColumns(first, 9, 11, "RINEX VERSION / TYPE");
        // Index 20 (column 21) holds the file type and index 40 (column 41) the system; a short
        // line reads as blank.
        type_ = first.text.size() > 20 ? first.text[20] : ' ';
        system_ = first.text.size() > 40 ? first.text[40] : ' ';
        // Exact comparison works because the text passed the F9.2 shape and atof of "2.11" gives
        // the same double as the literal; "2.10" or "3.05" fall to the final branch.
        if (version_ == 2.11) {
            if (type_ == 'O') {
                if (std::string(" GREM").find(system_) == std::string::npos)
                    problem(1, "satellite system in column 41 must be G, R, E, M or blank");
            } else if (type_ == 'N') {
                // GPS navigation data; column 41 may name another system (Galileo, E).
                if (std::string(" GE").find(system_) == std::string::npos)
                    problem(1, "navigation file of system \"" + std::string(1, system_) + "\"");
                // A blank system in a 2.11 navigation file is read as GPS, so checkNavRecords sees
                // a concrete system.
                if (system_ == ' ') system_ = 'G';
            } else if (type_ == 'G') {
                // A 2.11 type G file is taken as GLONASS, and system_ R later gives its records
                // three orbit lines.
                system_ = 'R';
            } else {
                problem(1, "file type \"" + std::string(1, type_) + "\" is none of O, N, G");
                return;
            }
        } else if (version_ == 3.04) {
            if (type_ != 'O' && type_ != 'N') {
                problem(1, "file type \"" + std::string(1, type_) + "\" is none of O, N");
                return;
            }
            if (std::string("GRECJISM").find(system_) == std::string::npos)
                problem(1, "satellite system \"" + std::string(1, system_) + "\" in column 41");
        } else {
            problem(1, "version " + col(first.text, 0, 9) + " is neither 2.11 nor 3.04");
            return;
        }
        const size_t body = checkHeader();
        // 0 means no END OF HEADER was found; the records are then left unchecked.
        if (body == 0) return;
        // Types N and G both go to checkNavRecords; observation records are followed by the
        // summary, which compares them with the header.
        if (type_ == 'O') {
            if (version_ < 3)
                checkRinex2Records(body);
            else
                checkRinex3Records(body);
            checkObservationSummary();
        } else {
            checkNavRecords(body);
        }
    }

    // Picks the allowed labels for five cases: 2.11 and 3.04 observation files, 2.11 type G
    // navigation files, other 2.11 navigation files and 3.04 navigation files. Only membership and
    // the two flags are used; the order of the entries does not matter to checkHeader.
    std::vector<HeaderRule> headerRules() const {
        if (type_ == 'O' && version_ < 3) {
            return {{"RINEX VERSION / TYPE", true, false},
                    {"PGM / RUN BY / DATE", true, false},
                    {"COMMENT", false, true},
                    {"MARKER NAME", true, false},
                    {"MARKER NUMBER", false, false},
                    {"OBSERVER / AGENCY", true, false},
                    {"REC # / TYPE / VERS", true, false},
                    {"ANT # / TYPE", true, false},
                    {"APPROX POSITION XYZ", true, false},
                    {"ANTENNA: DELTA H/E/N", true, false},
                    {"WAVELENGTH FACT L1/2", true, true},
                    {"# / TYPES OF OBSERV", true, true},
                    {"INTERVAL", false, false},
                    {"TIME OF FIRST OBS", true, false},
                    {"TIME OF LAST OBS", false, false},
                    {"RCV CLOCK OFFS APPL", false, false},
                    {"LEAP SECONDS", false, false},
                    {"# OF SATELLITES", false, false},
                    {"PRN / # OF OBS", false, true},
                    {"END OF HEADER", true, false}};
        }
        if (type_ == 'O') {
            return {{"RINEX VERSION / TYPE", true, false},
                    {"PGM / RUN BY / DATE", true, true},
                    {"COMMENT", false, true},
                    {"MARKER NAME", true, false},
                    {"MARKER NUMBER", false, false},
                    {"MARKER TYPE", false, false},
                    {"OBSERVER / AGENCY", true, false},
                    {"REC # / TYPE / VERS", true, false},
                    {"ANT # / TYPE", true, false},
                    {"APPROX POSITION XYZ", false, false},
                    {"ANTENNA: DELTA H/E/N", true, false},
                    {"SYS / # / OBS TYPES", true, true},
                    {"SIGNAL STRENGTH UNIT", false, false},
                    {"INTERVAL", false, false},
                    {"TIME OF FIRST OBS", true, false},
                    {"TIME OF LAST OBS", false, false},
                    {"RCV CLOCK OFFS APPL", false, false},
                    {"SYS / DCBS APPLIED", false, true},
                    {"SYS / PCVS APPLIED", false, true},
                    {"SYS / SCALE FACTOR", false, true},
                    {"SYS / PHASE SHIFT", true, true},
                    {"GLONASS SLOT / FRQ #", false, true},
                    {"GLONASS COD/PHS/BIS", false, false},
                    {"LEAP SECONDS", false, false},
                    {"# OF SATELLITES", false, false},
                    {"PRN / # OF OBS", false, true},
                    {"END OF HEADER", true, false}};
        }
        if (version_ < 3) {
            if (type_ == 'G') {
                return {{"RINEX VERSION / TYPE", true, false},
                        {"PGM / RUN BY / DATE", true, false},
                        {"COMMENT", false, true},
                        {"CORR TO SYSTEM TIME", false, false},
                        {"LEAP SECONDS", false, false},
                        {"END OF HEADER", true, false}};
            }
            return {{"RINEX VERSION / TYPE", true, false},
                    {"PGM / RUN BY / DATE", true, false},
                    {"COMMENT", false, true},
                    {"ION ALPHA", false, false},
                    {"ION BETA", false, false},
                    {"DELTA-UTC: A0,A1,T,W", false, false},
                    {"LEAP SECONDS", false, false},
                    {"END OF HEADER", true, false}};
        }
        return {{"RINEX VERSION / TYPE", true, false},
                {"PGM / RUN BY / DATE", true, true},
                {"COMMENT", false, true},
                {"IONOSPHERIC CORR", false, true},
                {"TIME SYSTEM CORR", false, true},
                {"LEAP SECONDS", false, false},
                {"END OF HEADER", true, false}};
    }

    // Checks the header; returns the index of the first record line (0: no header end).
    size_t checkHeader() {
        // Each line goes through length, character set, label position and label lookup. A line
        // with an unknown label is reported and skipped, so it neither counts as seen nor breaks
        // the contiguity of the records around it.
        const std::vector<HeaderRule> rules = headerRules();
        std::map<std::string, int> seen;
        std::string previous;
        size_t i = 0;
        for (; i < lines_.size(); ++i) {
            const Line& l = lines_[i];
            if (l.text.size() > 80) problem(l.number, "header line longer than 80 columns");
            for (char c : l.text)
                if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) {
                    problem(l.number, "character outside printable ASCII");
                    break;
                }
            const std::string labelField = col(l.text, 60, 20);
            const std::string label = trim(labelField);
            // labelField always has 20 characters, so this flags any label that starts late, and
            // an all-blank label field as well.
            if (!labelField.empty() && labelField[0] == ' ')
                problem(l.number, "label does not start in column 61");
            const HeaderRule* rule = nullptr;
            for (const HeaderRule& r : rules)
                if (label == r.label) rule = &r;
            if (!rule) {
                problem(l.number, "\"" + label + "\" is not a header label of this file type");
                continue;
            }
            // A record that takes several lines keeps them together.
            if (seen.count(label) && rule->repeatable && label != "COMMENT" && previous != label &&
                label != "PGM / RUN BY / DATE" && label != "WAVELENGTH FACT L1/2")
                problem(l.number, "\"" + label + "\" lines are not contiguous");
            if (seen.count(label) && !rule->repeatable)
                problem(l.number, "\"" + label + "\" appears twice");
            ++seen[label];
            previous = label;
            // The per-label checks also fill members that later lines and passes read, e.g.
            // types3_ before any SYS / PHASE SHIFT line.
            checkHeaderRecord(l, label);
            // Breaking leaves i on the END OF HEADER line, so i + 1 is the first record line and
            // nothing after it is read as header.
            if (label == "END OF HEADER") break;
        }
        // Running off the end means no END OF HEADER; 0 can signal this because index 0 always
        // holds the version line.
        if (i == lines_.size()) {
            problem(lines_.back().number, "no \"END OF HEADER\"");
            return 0;
        }
        // Missing mandatory records are reported on the END OF HEADER line.
        for (const HeaderRule& r : rules)
            if (r.mandatory && !seen.count(r.label))
                problem(lines_[i].number,
                        std::string("mandatory record \"") + r.label + "\" missing");
        // Listing R observation codes makes both GLONASS records required in 3.04.
        // glonassSlotCount_ stays -1 when no count was read, which skips the comparison; the count
        // is compared with distinct slot numbers, since glonassSlots_ is a set.
        if (type_ == 'O' && version_ >= 3) {
            if (types3_.count('R')) {
                if (!seen.count("GLONASS SLOT / FRQ #"))
                    problem(lines_[i].number,
                            "GLONASS observations without \"GLONASS SLOT / FRQ #\"");
                if (!seen.count("GLONASS COD/PHS/BIS"))
                    problem(lines_[i].number,
                            "GLONASS observations without \"GLONASS COD/PHS/BIS\"");
            }
            if (glonassSlotCount_ >= 0 && glonassSlotCount_ != int(glonassSlots_.size()))
                problem(lines_[i].number,
                        "\"GLONASS SLOT / FRQ #\" count does not match its entries");
        }
        // typesCount2_ is the count from the last non-continuation line, types2_ the codes from
        // all lines, so a count of 7 needs 7 codes spread over two lines.
        if (type_ == 'O' && version_ < 3 && typesCount2_ != int(types2_.size()))
            problem(lines_[i].number, "\"# / TYPES OF OBSERV\" count " +
                                          std::to_string(typesCount2_) + " for " +
                                          std::to_string(types2_.size()) + " types");
        return i + 1;
    }

    // Layout 5I6,F13.7,5X,A3 shared by TIME OF FIRST OBS and TIME OF LAST OBS. `into` is set even
    // when the date is invalid, so the summary still compares it with the epochs.
    void checkEpochRecord(const Line& l, std::optional<double>& into) {
        for (size_t c = 0; c < 5; ++c) integerField(l, c * 6, 6, "epoch");
        fixedField(l, 30, 13, 7, "epoch seconds");
        blankColumns(l, 43, 5, "epoch");
        const std::string system = col(l.text, 48, 3);
        // QZS, BDT and IRN are accepted only in 3.04; a blank time system is allowed except in
        // mixed files, checked next.
        if (system != "GPS" && system != "GLO" && system != "GAL" && system != "   " &&
            !(version_ >= 3 && (system == "QZS" || system == "BDT" || system == "IRN")))
            problem(l.number, "time system \"" + system + "\"");
        if (system_ == 'M' && system == "   ")
            problem(l.number, "a mixed file must name its time system");
        const int y = std::atoi(col(l.text, 0, 6).c_str()),
                  mo = std::atoi(col(l.text, 6, 6).c_str()),
                  d = std::atoi(col(l.text, 12, 6).c_str()),
                  h = std::atoi(col(l.text, 18, 6).c_str()),
                  mi = std::atoi(col(l.text, 24, 6).c_str());
        const double s = number(col(l.text, 30, 13));
        if (!validDate(y, mo, d, h, mi, s)) problem(l.number, "not a calendar date and time");
        into = secondsOf(y, mo, d, h, mi, s);
    }

    // Dispatches on the label; labels with no branch, such as COMMENT or MARKER NAME, get no field
    // checks. Several branches store values in members for later checks, so lines must arrive in
    // file order.
    void checkHeaderRecord(const Line& l, const std::string& label) {
        const std::string& t = l.text;
        if (label == "PGM / RUN BY / DATE" && version_ >= 3) {
            // In 3.04, indexes 40-55 must hold eight digits, a blank, six digits and a blank, and
            // the zone is the trimmed indexes 56-59, which must be three or four upper-case
            // letters.
            const std::string zone = trim(col(t, 56, 4));
            if (!shaped(col(t, 40, 16), "99999999 999999 ") || zone.size() < 3 ||
                !shaped(zone, std::string(zone.size(), 'A')))
                problem(l.number,
                        "file date \"" + col(t, 40, 20) + "\" is not yyyymmdd hhmmss zone");
        } else if (label == "MARKER TYPE") {
            static const std::set<std::string> kTypes = {
                "GEODETIC",    "NON_GEODETIC", "NON_PHYSICAL", "SPACEBORNE",    "GROUND_CRAFT",
                "WATER_CRAFT", "AIRBORNE",     "FIXED_BUOY",   "FLOATING_BUOY", "FLOATING_ICE",
                "GLACIER",     "BALLISTIC",    "ANIMAL",       "HUMAN"};
            if (!kTypes.count(trim(col(t, 0, 20))))
                problem(l.number, "marker type \"" + trim(col(t, 0, 20)) + "\"");
        } else if (label == "APPROX POSITION XYZ" || label == "ANTENNA: DELTA H/E/N") {
            // In 3.04 an all-blank XYZ passes; otherwise three F14.4 values at indexes 0, 14 and
            // 28, then blanks at 42-59.
            const bool blankAllowed =
                version_ >= 3 && label == "APPROX POSITION XYZ" && blank(col(t, 0, 42));
            for (size_t c = 0; c < 3; ++c)
                fixedField(l, c * 14, 14, 4, label.c_str(), blankAllowed);
            blankColumns(l, 42, 18, label.c_str());
        } else if (label == "ANT # / TYPE") {
            blankColumns(l, 40, 20, label.c_str());
        } else if (label == "WAVELENGTH FACT L1/2") {
            integerField(l, 0, 6, label.c_str());
            integerField(l, 6, 6, label.c_str(), true);
            const int l1 = std::atoi(col(t, 0, 6).c_str()), l2 = std::atoi(col(t, 6, 6).c_str());
            // A blank L2 factor reads as 0 through atoi and passes; the L1 factor must be 1 or 2.
            if ((l1 != 1 && l1 != 2) || l2 < 0 || l2 > 2) problem(l.number, "wavelength factors");
        } else if (label == "# / TYPES OF OBSERV") {
            // A blank count marks a continuation line: its codes add to types2_ and the earlier
            // count stands.
            const bool continuation = blank(col(t, 0, 6));
            if (!continuation) {
                integerField(l, 0, 6, label.c_str());
                typesCount2_ = std::atoi(col(t, 0, 6).c_str());
            }
            static const std::set<std::string> kTypes = {
                "L1", "L2", "C1", "C2", "P1", "P2", "D1", "D2", "T1", "T2", "S1", "S2", "L5", "C5",
                "D5", "S5", "L6", "C6", "D6", "S6", "L7", "C7", "D7", "S7", "L8", "C8", "D8", "S8"};
            // Nine 4X,A2 groups per line at indexes 6, 12, ..., 54; blank groups are skipped, so a
            // short last line is fine.
            for (size_t c = 6; c < 60; c += 6) {
                const std::string group = col(t, c, 6);
                if (blank(group)) continue;
                if (!blank(col(group, 0, 4)) || !kTypes.count(col(group, 4, 2)))
                    problem(l.number, "observation type field \"" + group + "\"");
                else if (std::find(types2_.begin(), types2_.end(), col(group, 4, 2)) !=
                         types2_.end())
                    problem(l.number, "observation type " + col(group, 4, 2) + " listed twice");
                else
                    types2_.push_back(col(group, 4, 2));
            }
        } else if (label == "SYS / # / OBS TYPES") {
            // A blank first column continues the list of the previous system through
            // lastTypesSystem_.
            char system = t.empty() ? ' ' : t[0];
            if (system == ' ') {
                system = lastTypesSystem_;
                if (!blank(col(t, 0, 6)))
                    problem(l.number, "continuation line must start with 6 blanks");
            } else {
                if (std::string("GRECJIS").find(system) == std::string::npos)
                    problem(l.number, "system \"" + std::string(1, system) + "\"");
                blankColumns(l, 1, 2, label.c_str());
                integerField(l, 3, 3, label.c_str());
                typesExpected_[system] = std::atoi(col(t, 3, 3).c_str());
                // types3_ holds an entry for a system only once one of its codes was stored, so a
                // repeat is caught after a line with at least one code.
                if (types3_.count(system)) problem(l.number, "system listed twice");
                lastTypesSystem_ = system;
            }
            // Thirteen 1X,A3 slots per line at indexes 6, 10, ..., 54, leaving 58-59 for the blank
            // check below; each separator must be a blank and each code is checked against its
            // system's bands.
            for (size_t c = 6; c < 58; c += 4) {
                const std::string code = col(t, c + 1, 3);
                if (col(t, c, 1) != " ") problem(l.number, "observation codes are 1X,A3 each");
                if (blank(code)) continue;
                if (!validCode(system, code))
                    problem(l.number,
                            std::string(1, system) + " observation code \"" + code + "\"");
                auto& list = types3_[system];
                if (std::find(list.begin(), list.end(), code) != list.end())
                    problem(l.number, code + " listed twice");
                // A duplicate is still appended, so the count comparison in the summary counts it.
                list.push_back(code);
            }
            blankColumns(l, 58, 2, label.c_str());
        } else if (label == "SIGNAL STRENGTH UNIT") {
            if (trim(col(t, 0, 20)) != "DBHZ") problem(l.number, "signal strength unit");
        } else if (label == "INTERVAL") {
            // The value is stored only when the F10.3 shape holds, so a malformed INTERVAL turns
            // off the spacing checks in noteEpoch and the summary.
            if (fixedField(l, 0, 10, 3, label.c_str())) {
                interval_ = number(col(t, 0, 10));
                if (*interval_ <= 0) problem(l.number, "INTERVAL must be positive");
            }
            blankColumns(l, 10, 50, label.c_str());
        } else if (label == "TIME OF FIRST OBS") {
            checkEpochRecord(l, firstObs_);
        } else if (label == "TIME OF LAST OBS") {
            checkEpochRecord(l, lastObs_);
        } else if (label == "SYS / PHASE SHIFT") {
            // The phase code must be an L code already listed for its system, so the SYS / # / OBS
            // TYPES lines must come first; the correction may be blank and a satellite count, when
            // present, must be zero-padded.
            const char system = t.empty() ? ' ' : t[0];
            const std::string code = col(t, 2, 3);
            if (col(t, 1, 1) != " ") problem(l.number, "phase shift is A1,1X,A3");
            const auto list = types3_.find(system);
            if (list == types3_.end() || code[0] != 'L' ||
                std::find(list->second.begin(), list->second.end(), code) == list->second.end())
                problem(l.number, "phase shift names " + std::string(1, system) + " " + code +
                                      ", a phase the header does not list");
            fixedField(l, 6, 8, 5, "phase shift correction", true);
            const std::string count = col(t, 16, 2);
            if (!blank(count) && !isZeroPadded(count))
                problem(l.number, "phase shift satellite count");
        } else if (label == "GLONASS SLOT / FRQ #") {
            // The count is read only when the first three columns are not blank, so continuation
            // lines keep the earlier count.
            if (!blank(col(t, 0, 3))) {
                integerField(l, 0, 3, label.c_str());
                glonassSlotCount_ = std::atoi(col(t, 0, 3).c_str());
            }
            // Eight 7-column entries per line at indexes 4, 11, ..., 53; e.g. "R07 -1 " adds slot
            // 7 with frequency number -1.
            for (size_t c = 4; c + 7 <= 60; c += 7) {
                const std::string entry = col(t, c, 7);
                if (blank(entry)) continue;
                if (!shaped(entry, "R99 ~9 "))
                    problem(l.number, "slot entry \"" + entry + "\" is not A1,I2.2,1X,I2,1X");
                const int k = std::atoi(col(entry, 4, 2).c_str());
                if (k < -7 || k > 13) problem(l.number, "frequency number out of range");
                glonassSlots_.insert(std::atoi(col(entry, 1, 2).c_str()));
            }
        } else if (label == "GLONASS COD/PHS/BIS") {
            if (!blank(col(t, 0, 60))) {
                // An all-blank line passes; otherwise four 13-column groups at 0, 13, 26 and 39,
                // each with a code at offsets 1-3 and an optional F8.3 bias at offsets 5-12.
                for (size_t c = 0; c + 13 <= 52; c += 13) {
                    const std::string code = col(t, c + 1, 3);
                    if (blank(code)) continue;
                    if (code != "C1C" && code != "C1P" && code != "C2C" && code != "C2P")
                        problem(l.number, "bias code \"" + code + "\"");
                    fixedField(l, c + 5, 8, 3, "GLONASS bias", true);
                }
            }
        } else if (label == "LEAP SECONDS") {
            integerField(l, 0, 6, label.c_str());
            if (version_ >= 3) {
                // 3.04 adds three optional I6 values and a time system at indexes 24-26.
                for (size_t c = 6; c < 24; c += 6) integerField(l, c, 6, label.c_str(), true);
                const std::string system = col(t, 24, 3);
                if (system != "   " && system != "GPS" && system != "BDS")
                    problem(l.number, "leap seconds time system \"" + system + "\"");
                blankColumns(l, 27, 33, label.c_str());
            } else {
                blankColumns(l, 6, 54, label.c_str());
            }
        } else if (label == "# OF SATELLITES") {
            integerField(l, 0, 6, label.c_str());
            // Kept for the summary, which compares it with the distinct satellites seen in the
            // records.
            satelliteCount_ = std::atoi(col(t, 0, 6).c_str());
            blankColumns(l, 6, 54, label.c_str());
        } else if (label == "ION ALPHA" || label == "ION BETA") {
            blankColumns(l, 0, 2, label.c_str());
            // Four D12.4 values at indexes 2, 14, 26 and 38, ending at 50.
            for (size_t c = 2; c < 50; c += 12)
                if (!isScientific(col(t, c, 12), 4))
                    problem(l.number, label + " value \"" + col(t, c, 12) + "\" is not D12.4");
            blankColumns(l, 50, 10, label.c_str());
        } else if (label == "DELTA-UTC: A0,A1,T,W") {
            blankColumns(l, 0, 3, label.c_str());
            // Two D19.12 values at 3 and 22, then two I9 fields at 41 and 50.
            for (size_t c = 3; c < 41; c += 19)
                if (!isScientific(col(t, c, 19), 12))
                    problem(l.number, "DELTA-UTC value \"" + col(t, c, 19) + "\" is not D19.12");
            integerField(l, 41, 9, label.c_str());
            integerField(l, 50, 9, label.c_str());
        } else if (label == "CORR TO SYSTEM TIME") {
            // Three I6 fields, three blanks, then a D19.12 value at index 21.
            for (size_t c = 0; c < 18; c += 6) integerField(l, c, 6, label.c_str());
            blankColumns(l, 18, 3, label.c_str());
            if (!isScientific(col(t, 21, 19), 12))
                problem(l.number,
                        "CORR TO SYSTEM TIME value \"" + col(t, 21, 19) + "\" is not D19.12");
            blankColumns(l, 40, 20, label.c_str());
        } else if (label == "IONOSPHERIC CORR") {
            const std::string kind = col(t, 0, 4);
            static const std::set<std::string> kKinds = {"GAL ", "GPSA", "GPSB", "QZSA", "QZSB",
                                                         "BDSA", "BDSB", "IRNA", "IRNB"};
            if (!kKinds.count(kind))
                problem(l.number, "ionospheric correction type \"" + kind + "\"");
            blankColumns(l, 4, 1, label.c_str());
            // Four D12.4 values at 5, 17, 29 and 41; only a "GAL " line may leave the fourth, at
            // 41, blank.
            for (size_t c = 5; c < 53; c += 12) {
                const std::string f = col(t, c, 12);
                if (!isScientific(f, 4) && !(kind == "GAL " && c == 41 && blank(f)))
                    problem(l.number, "ionospheric value \"" + f + "\" is not D12.4");
            }
            blankColumns(l, 53, 1, label.c_str());
        } else if (label == "TIME SYSTEM CORR") {
            const std::string kind = col(t, 0, 4);
            static const std::set<std::string> kKinds = {"GAUT", "GPUT", "SBUT", "GLUT",
                                                         "GPGA", "GLGP", "QZGP", "QZUT",
                                                         "BDUT", "IRUT", "IRGP"};
            if (!kKinds.count(kind))
                problem(l.number, "time system correction type \"" + kind + "\"");
            blankColumns(l, 4, 1, label.c_str());
            // a0 as D17.10 at index 5 and a1 as D16.9 at 22, then an I6 at 39, an I4 at 46 and an
            // optional I2 at 57.
            if (!isScientific(col(t, 5, 17), 10))
                problem(l.number, "a0 \"" + col(t, 5, 17) + "\" is not D17.10");
            if (!isScientific(col(t, 22, 16), 9))
                problem(l.number, "a1 \"" + col(t, 22, 16) + "\" is not D16.9");
            blankColumns(l, 38, 1, label.c_str());
            integerField(l, 39, 6, label.c_str());
            blankColumns(l, 45, 1, label.c_str());
            integerField(l, 46, 4, label.c_str());
            blankColumns(l, 50, 1, label.c_str());
            integerField(l, 57, 2, label.c_str(), true);
        } else if (label == "END OF HEADER") {
            blankColumns(l, 0, 60, label.c_str());
        }
    }

    // A code is type, band and attribute: the type must be C, L, D or S, and for G, R and E the
    // band must be in the table with the attribute among its letters. E.g. G "C1C" passes, while G
    // "L5A" fails because band 5 allows only I, Q and X; systems with no table entry accept any
    // band and attribute.
    static bool validCode(char system, const std::string& code) {
        if (code.size() != 3 || std::string("CLDS").find(code[0]) == std::string::npos)
            return false;
        static const std::map<char, std::map<char, std::string>> kAttributes = {
            {'G', {{'1', "CSLXPWYMN"}, {'2', "CDSLXPWYMN"}, {'5', "IQX"}}},
            {'R', {{'1', "CP"}, {'2', "CP"}, {'3', "IQX"}, {'4', "ABX"}, {'6', "ABX"}}},
            {'E', {{'1', "ABCXZ"}, {'5', "IQX"}, {'7', "IQX"}, {'8', "IQX"}, {'6', "ABCXZ"}}}};
        const auto bands = kAttributes.find(system);
        if (bands == kAttributes.end()) return true;  // systems we never write
        const auto band = bands->second.find(code[1]);
        return band != bands->second.end() && band->second.find(code[2]) != std::string::npos;
    }

    // --------------------------------------------------------- observations
    // One observation field F14.3,I1,I1: value or blanks, loss of lock 0-7 or blank,
    // strength 1-9 or blank; no flags on a missing value.
    void checkObservationField(const Line& l, const std::string& f) {
        // `f` is the 16 columns returned by col, so indexes 14 and 15 always exist; a missing
        // value with blank flags passes.
        const std::string value = col(f, 0, 14);
        const char lli = f[14], strength = f[15];
        if (blank(value)) {
            if (lli != ' ' || strength != ' ') problem(l.number, "flags without an observation");
            return;
        }
        if (!isFixed(value, 3)) problem(l.number, "observation \"" + value + "\" is not F14.3");
        if (lli != ' ' && (lli < '0' || lli > '7')) problem(l.number, "loss-of-lock indicator");
        if (strength != ' ' && (strength < '1' || strength > '9'))
            problem(l.number, "signal strength digit");
    }

    // Epochs must rise strictly, and with INTERVAL each step must be a whole multiple of it within
    // 1e-6: INTERVAL 30 allows steps of 30 and 60 but not 45 (1.5) or 15 (0.5). Every epoch is
    // appended, even one out of order, so the summary sees all of them.
    void noteEpoch(const Line& l, double t) {
        if (!epochs_.empty() && t <= epochs_.back())
            problem(l.number, "epoch not after the previous one");
        if (interval_ && !epochs_.empty()) {
            const double step = t - epochs_.back();
            const double n = step / *interval_;
            if (n < 1 - 1e-6 || std::fabs(n - std::round(n)) > 1e-6)
                problem(l.number, "epochs " + std::to_string(step) + " s apart under INTERVAL " +
                                      std::to_string(*interval_));
        }
        epochs_.push_back(t);
    }

    // Each epoch line is followed by as many satellite lines as its count. A line not starting
    // with > is reported and skipped on its own, so the scan picks up again at the next epoch
    // line.
    void checkRinex3Records(size_t i) {
        for (; i < lines_.size(); ++i) {
            const Line& l = lines_[i];
            const std::string& t = l.text;
            if (t.empty() || t[0] != '>') {
                problem(l.number,
                        "expected an epoch line \"> yyyy mm dd hh mm ss.sssssss  f nnn\"");
                continue;
            }
            // The padded 35 columns must match the epoch shape, and the event flag at index 31
            // must be 0-6. t[31] is read only after the shape matched, which takes at least 35
            // characters.
            if (!shaped(col(t, 0, 35), "> 9999 99 99 99 99 _9.9999999  9__9") || t[31] > '6')
                problem(l.number, "epoch line layout A1,1X,I4,4(1X,I2.2),F11.7,2X,I1,I3");
            // After the count only six blanks and a receiver clock offset F15.12 at indexes 41-55
            // may follow, so the line is at most 56 characters.
            if (t.size() > 35 &&
                !(t.size() <= 56 && blank(col(t, 35, 6)) && isFixed(col(t, 41, 15), 12)))
                problem(l.number, "epoch line continues after the satellite count");
            const int y = std::atoi(col(t, 2, 4).c_str()), mo = std::atoi(col(t, 7, 2).c_str()),
                      d = std::atoi(col(t, 10, 2).c_str()), h = std::atoi(col(t, 13, 2).c_str()),
                      mi = std::atoi(col(t, 16, 2).c_str());
            const double s = number(col(t, 18, 11));
            if (!validDate(y, mo, d, h, mi, s)) problem(l.number, "not a calendar date and time");
            noteEpoch(l, secondsOf(y, mo, d, h, mi, s));
            // The count at indexes 32-34 decides how many following lines are read as satellite
            // lines, even when the epoch line failed its shape.
            const int count = std::atoi(col(t, 32, 3).c_str());
            if (count < 1) problem(l.number, "epoch without satellites");
            std::set<std::string> listed;
            for (int k = 0; k < count; ++k) {
                if (++i >= lines_.size()) {
                    problem(l.number, "file ends inside the epoch");
                    return;
                }
                const Line& s3 = lines_[i];
                const std::string id = col(s3.text, 0, 3);
                if (!shaped(id, "A99") || std::string("GRECJIS").find(id[0]) == std::string::npos) {
                    problem(s3.number, "satellite \"" + id + "\" is not A1,I2.2");
                    continue;
                }
                if (!listed.insert(id).second) problem(s3.number, id + " twice in one epoch");
                satellites_.insert(id);
                const auto types = types3_.find(id[0]);
                if (types == types3_.end()) {
                    problem(s3.number, "satellite of a system the header does not list");
                    continue;
                }
                // Each type takes 16 columns after the 3-column ID, so 4 types allow at most 3 +
                // 64 = 67 characters; missing trailing fields read as blank through col.
                if (s3.text.size() > 3 + 16 * types->second.size())
                    problem(s3.number, "satellite line longer than its system's types");
                for (size_t f = 0; f < types->second.size(); ++f)
                    checkObservationField(s3, col(s3.text, 3 + 16 * f, 16));
            }
        }
    }

    // linesPerSatellite is the type count divided by 5, rounded up: 7 types need (7 + 4) / 5 = 2
    // lines, 5 need 1, and no types still take 1 line per satellite.
    void checkRinex2Records(size_t i) {
        const size_t linesPerSatellite = types2_.empty() ? 1 : (types2_.size() + 4) / 5;
        for (; i < lines_.size(); ++i) {
            const Line& l = lines_[i];
            const std::string& t = l.text;
            // Layout " yy mm dd hh mm ss.sssssss  f nnn" from index 0, with the event flag at
            // index 28 limited to 0-6; a line that fails is skipped on its own.
            if (!shaped(col(t, 0, 32), " 99 _9 _9 _9 _9__9.9999999  9__9") || t[28] > '6') {
                problem(l.number, "expected an epoch line 1X,I2.2,4(1X,I2),F11.7,2X,I1,I3");
                continue;
            }
            const int yy = std::atoi(col(t, 1, 2).c_str());
            // Two-digit years below 80 become 20yy and the others 19yy: 22 gives 2022 and 95 gives
            // 1995.
            const int y = yy < 80 ? 2000 + yy : 1900 + yy, mo = std::atoi(col(t, 4, 2).c_str()),
                      d = std::atoi(col(t, 7, 2).c_str()), h = std::atoi(col(t, 10, 2).c_str()),
                      mi = std::atoi(col(t, 13, 2).c_str());
            const double s = number(col(t, 15, 11));
            if (!validDate(y, mo, d, h, mi, s)) problem(l.number, "not a calendar date and time");
            noteEpoch(l, secondsOf(y, mo, d, h, mi, s));
            const int count = std::atoi(col(t, 29, 3).c_str());
            if (count < 1) problem(l.number, "epoch without satellites");
            // Up to 12 three-column IDs at indexes 32-67; only a receiver clock offset may fill
            // 68-79.
            std::string ids = col(t, 32, 36);
            if (t.size() > 68 && !(t.size() <= 80 && isFixed(col(t, 68, 12), 9)))
                problem(l.number,
                        "epoch line: columns 69-80 hold only the receiver clock offset F12.9");
            // (count - 1) / 12 continuation lines follow: 12 satellites need none and 13 need one.
            // Their IDs are appended to `ids` in 36-column blocks.
            for (int more = (count - 1) / 12; more > 0; --more) {
                if (++i >= lines_.size()) break;
                const Line& c = lines_[i];
                if (!blank(col(c.text, 0, 32)) || c.text.size() > 68)
                    problem(c.number, "satellite continuation line is 32X,12(A1,I2)");
                ids += col(c.text, 32, 36);
            }
            // Any text after the counted IDs in the gathered blocks means more IDs than the count.
            if (!blank(col(ids, 3 * size_t(count), ids.size())))
                problem(l.number, "more satellites listed than counted");
            std::set<std::string> listed;
            for (int k = 0; k < count; ++k) {
                std::string id = col(ids, 3 * size_t(k), 3);
                // Each ID is a letter (blank, G, R, E or S) and an I2. A blank letter and a blank
                // tens digit are filled in, e.g. "  7" becomes "G07", so both written forms count
                // as the same satellite.
                if (!shaped(id.substr(1), "_9") ||
                    std::string(" GRES").find(id[0]) == std::string::npos) {
                    problem(l.number, "satellite \"" + id + "\" is not A1,I2");
                    continue;
                }
                if (id[0] == ' ') id[0] = 'G';
                if (id[1] == ' ') id[1] = '0';
                // Outside mixed files each satellite must belong to the file's system, a blank
                // system meaning GPS.
                if (system_ != 'M' && id[0] != (system_ == ' ' ? 'G' : system_))
                    problem(l.number,
                            "satellite " + id + " in a file of system " + std::string(1, system_));
                if (!listed.insert(id).second) problem(l.number, id + " twice in one epoch");
                satellites_.insert(id);
            }
            for (int k = 0; k < count; ++k) {
                for (size_t n = 0; n < linesPerSatellite; ++n) {
                    if (++i >= lines_.size()) {
                        problem(l.number, "file ends inside the epoch");
                        return;
                    }
                    const Line& o = lines_[i];
                    // Line n holds the remaining types capped at 5: 7 types give 5 and then 2,
                    // which also sets the longest allowed line at 16 columns per field.
                    const size_t fields = std::min<size_t>(5, types2_.size() - 5 * n);
                    if (o.text.size() > 16 * fields)
                        problem(o.number, "observation line longer than its fields");
                    for (size_t f = 0; f < fields; ++f)
                        checkObservationField(o, col(o.text, 16 * f, 16));
                }
            }
        }
    }

    // Runs after the records and compares what they produced with the header: first and last
    // epochs within 1e-6 s, INTERVAL against the smallest step, the satellite count against
    // distinct IDs over the whole file, and for 3.04 the type counts and GLONASS slots. All
    // findings point at the last line.
    void checkObservationSummary() {
        const size_t end = lines_.back().number;
        if (epochs_.empty()) {
            problem(end, "no epoch");
            return;
        }
        if (firstObs_ && std::fabs(*firstObs_ - epochs_.front()) > 1e-6)
            problem(end, "TIME OF FIRST OBS is not the first epoch");
        if (lastObs_ && std::fabs(*lastObs_ - epochs_.back()) > 1e-6)
            problem(end, "TIME OF LAST OBS is not the last epoch");
        // INTERVAL states the spacing of the epochs: the smallest step between two.
        if (interval_ && epochs_.size() > 1) {
            // The smallest step between neighbours, e.g. epochs at 0, 30 and 90 give 30, which
            // INTERVAL must equal.
            double step = epochs_[1] - epochs_[0];
            for (size_t k = 2; k < epochs_.size(); ++k)
                step = std::min(step, epochs_[k] - epochs_[k - 1]);
            if (std::fabs(step - *interval_) > 1e-6)
                problem(end, "INTERVAL " + std::to_string(*interval_) + " for epochs at least " +
                                 std::to_string(step) + " s apart");
        }
        if (satelliteCount_ && *satelliteCount_ != int(satellites_.size()))
            problem(end, "# OF SATELLITES says " + std::to_string(*satelliteCount_) +
                             ", the records hold " + std::to_string(satellites_.size()));
        // Only 3.04 headers fill typesExpected_; for 2.11 this loop does nothing.
        for (const auto& [system, count] : typesExpected_)
            if (int(types3_[system].size()) != count)
                problem(end, std::string(1, system) + " lists " +
                                 std::to_string(types3_[system].size()) + " types for a count of " +
                                 std::to_string(count));
        // "R05" is looked up as slot 5, through atoi of "05".
        for (const std::string& id : satellites_)
            if (id[0] == 'R' && version_ >= 3 &&
                !glonassSlots_.count(std::atoi(id.substr(1).c_str())))
                problem(end, id + " has no \"GLONASS SLOT / FRQ #\" entry");
    }

    // ----------------------------------------------------------- navigation
    void checkNavRecords(size_t i) {
        // Reads one record at a time: a record line with three values, then 3 orbit lines for R
        // and S or 7 for the others, each with four 19-column values. All values are then
        // shape-checked, GLONASS frame times are compared with the epoch, and a key catches
        // repeated records.
        std::set<std::string> records;
        while (i < lines_.size()) {
            const Line& l = lines_[i];
            const std::string& t = l.text;
            // RINEX 3.04 and the Galileo records of a RINEX 2.11 file: "E01 2022 03 10 00 00 00".
            const bool modern = version_ >= 3 || system_ == 'E';
            // Starts as the file's system; the modern form replaces it with the record's own
            // letter.
            char system = system_;
            size_t fieldStart;
            double epoch = 0;
            int tod = 0;
            if (modern) {
                // Every number is zero-padded after the system letter and satellite number. A
                // failed record line advances one line only, so each of its orbit lines is then
                // tried as a record line too.
                if (!shaped(col(t, 0, 23), "A99 9999 99 99 99 99 99") ||
                    std::string("GRECJIS").find(t[0]) == std::string::npos) {
                    problem(l.number, "expected a record line A1,I2.2,1X,I4,5(1X,I2.2)");
                    ++i;
                    continue;
                }
                system = t[0];
                if (system_ != 'M' && system != system_)
                    problem(l.number, "record of system " + std::string(1, system) +
                                          " in a file of " + std::string(1, system_));
                const int y = std::atoi(col(t, 4, 4).c_str()), mo = std::atoi(col(t, 9, 2).c_str()),
                          d = std::atoi(col(t, 12, 2).c_str()),
                          h = std::atoi(col(t, 15, 2).c_str()),
                          mi = std::atoi(col(t, 18, 2).c_str()),
                          s = std::atoi(col(t, 21, 2).c_str());
                if (!validDate(y, mo, d, h, mi, s))
                    problem(l.number, "not a calendar date and time");
                epoch = secondsOf(y, mo, d, h, mi, s);
                // Seconds of the day, the 2.11 GLONASS reference; the modern form has whole
                // seconds.
                tod = h * 3600 + mi * 60 + s;
                fieldStart = 23;
            } else {
                // 2.11 layout: I2 satellite number, two-digit year, month, day, hour and minute,
                // seconds F5.1 at 17; the values start at index 22.
                if (!shaped(col(t, 0, 22), "_9 99 _9 _9 _9 _9__9.9")) {
                    problem(l.number, "expected a record line I2,1X,I2.2,4(1X,I2),F5.1");
                    ++i;
                    continue;
                }
                const int yy = std::atoi(col(t, 3, 2).c_str());
                const int y = yy < 80 ? 2000 + yy : 1900 + yy, mo = std::atoi(col(t, 6, 2).c_str()),
                          d = std::atoi(col(t, 9, 2).c_str()), h = std::atoi(col(t, 12, 2).c_str()),
                          mi = std::atoi(col(t, 15, 2).c_str());
                const double s = number(col(t, 17, 5));
                if (!validDate(y, mo, d, h, mi, s))
                    problem(l.number, "not a calendar date and time");
                epoch = secondsOf(y, mo, d, h, mi, s);
                // int(s) drops the tenths of a second from the time of day.
                tod = h * 3600 + mi * 60 + int(s);
                fieldStart = 22;
            }
            // Three 19-column values take 57 columns, so the line may run to 80 characters in the
            // modern form and 79 in 2.11.
            if (t.size() > fieldStart + 57) problem(l.number, "record line longer than its fields");
            std::vector<std::string> values;
            for (size_t c = fieldStart; c < fieldStart + 57; c += 19)
                values.push_back(col(t, c, 19));
            // 3 orbit lines for GLONASS and SBAS and 7 otherwise, giving 15 or 31 values in all.
            const int orbitLines = system == 'R' || system == 'S' ? 3 : 7;
            const size_t indent = modern ? 4 : 3;
            for (int k = 0; k < orbitLines; ++k) {
                if (++i >= lines_.size()) {
                    problem(l.number, "file ends inside the record");
                    return;
                }
                const Line& o = lines_[i];
                if (!blank(col(o.text, 0, indent)))
                    problem(o.number,
                            "orbit line must start with " + std::to_string(indent) + " blanks");
                // Four fields after the indent: at most 80 characters in the modern form, 79 in
                // 2.11.
                if (o.text.size() > indent + 76)
                    problem(o.number, "orbit line longer than four fields");
                for (size_t c = indent; c < indent + 76; c += 19)
                    values.push_back(col(o.text, c, 19));
            }
            ++i;
            for (size_t v = 0; v < values.size(); ++v) {
                // Spare fields and the trailing fields of the last line may be blank.
                if (blank(values[v])) {
                    // Only the values of the last orbit line, from index 3 + 4 * (orbitLines - 1)
                    // on (27 for 7 lines, 11 for 3), may be blank, plus index 22 in Galileo
                    // records.
                    if (v < 3 + 4 * size_t(orbitLines - 1) && !(system == 'E' && v == 22))
                        problem(l.number, "record field " + std::to_string(v + 1) + " is blank");
                    continue;
                }
                if (!isScientific(values[v], 12))
                    problem(l.number, "record field \"" + values[v] + "\" is not D19.12");
            }
            if (system == 'R') {
                // Message frame time: RINEX 3.04 seconds of the UTC week (tk + nd x 86400),
                // RINEX 2.11 the UTC time of day; either lies near the reference time.
                const double frame = number(values[2]);
                const double limit = version_ >= 3 ? 604800.0 : 86400.0;
                if (frame < 0 || frame >= limit)
                    problem(l.number, "message frame time out of range");
                // Adding 4 days moves day 0, a Thursday, to day 4 of a week that starts on Sunday,
                // so the 3.04 reference is seconds since Sunday 00:00; epoch 0 gives 345600.
                const double reference =
                    version_ >= 3
                        ? std::fmod(epoch + 4 * 86400.0, 604800.0)  // 1970-01-01 was a Thursday
                        : double(tod);
                double distance = std::fabs(frame - reference);
                // The distance wraps around the week or the day: with the day limit, frame 100
                // against reference 86300 is 200 s apart, not 86200. More than 7200 s is reported.
                distance = std::min(distance, limit - distance);
                if (distance > 7200)
                    problem(l.number, "message frame time far from the reference time");
            }
            // The key is the first three columns, the epoch seconds and the first value of the
            // first orbit line; a second record with all three equal is reported.
            const std::string key =
                col(t, 0, 3) + std::to_string(epoch) + (values.size() > 3 ? values[3] : "");
            if (!records.insert(key).second) problem(l.number, "the same ephemeris written twice");
        }
    }

    // One entry per text line, with 1-based numbers.
    std::vector<Line> lines_;
    std::vector<std::string> problems_;
    // Read from the first line's F9.2 field; only 2.11 and 3.04 get past run().
    double version_ = 0;
    char type_ = ' ';
    // From index 40 of the first line, set to G for blank 2.11 navigation files and to R for 2.11
    // type G files.
    char system_ = ' ';
    // 2.11 observation codes in header order; their count sets the fields and lines per satellite.
    std::vector<std::string> types2_;
    // Count from the last non-continuation "# / TYPES OF OBSERV" line.
    int typesCount2_ = 0;
    // 3.04 codes per system in header order; each satellite line is read with its system's list.
    std::map<char, std::vector<std::string>> types3_;
    // Count declared per system, compared with types3_ in the summary.
    std::map<char, int> typesExpected_;
    // System of the latest SYS / # / OBS TYPES line that named one, used by its continuation
    // lines.
    char lastTypesSystem_ = ' ';
    // -1 until a count is read, which skips the count comparison.
    int glonassSlotCount_ = -1;
    std::set<int> glonassSlots_;
    // Set from the header when present; an empty optional skips its checks.
    std::optional<double> interval_, firstObs_, lastObs_;
    std::optional<int> satelliteCount_;
    // Seconds from secondsOf for every observation epoch, in file order.
    std::vector<double> epochs_;
    // Distinct satellite IDs over all epochs, with 2.11 IDs in their filled-in form.
    std::set<std::string> satellites_;
};

}  // namespace obsforge::test
