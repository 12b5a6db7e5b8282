/*
 * Provides GoogleTest helpers that check the fixed column layout of written RINEX text. splitLines
 * turns the text into lines; checkHeaderColumns and checkLineLengths return AssertionResults for
 * the header and for line lengths, and checkNavRecordColumns matches each record line against a
 * list of FieldSpec entries through checkFields and fieldMatches. expectNavFileColumns chains
 * these checks and passes the header line count from checkHeaderColumns on as the start of the
 * record lines. expectLines compares lines with their expected text one by one.
 */
#pragma once

// Column checks for RINEX text, shared by the writer tests. Columns are 0-based here
// (RINEX documents count from 1: label columns 61-80 are 60-79).

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace obsforge::test {

// Splits on "\n"; a final line feed does not start another line.
inline std::vector<std::string> splitLines(std::string_view text) {
    std::vector<std::string> lines;
    size_t start = 0;
    // Each pass takes the text up to the next line feed, or to the end when none is left, and
    // resumes past the feed. So "a\n\nb" gives "a", "" and "b", "a\n" gives only "a", "\n" gives
    // one empty line and empty text gives no lines. A carriage return stays part of its line.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Compares the label field with the known labels after dropping trailing blanks only. "COMMENT"
// padded to 20 columns therefore matches, while a label with leading blanks or extra text does
// not; an empty or all-blank field matches nothing.
inline bool isKnownHeaderLabel(std::string_view label) {
    static constexpr std::array<std::string_view, 34> kLabels = {"RINEX VERSION / TYPE",
                                                                 "PGM / RUN BY / DATE",
                                                                 "COMMENT",
                                                                 "MARKER NAME",
                                                                 "MARKER NUMBER",
                                                                 "MARKER TYPE",
                                                                 "OBSERVER / AGENCY",
                                                                 "REC # / TYPE / VERS",
                                                                 "ANT # / TYPE",
                                                                 "APPROX POSITION XYZ",
                                                                 "ANTENNA: DELTA H/E/N",
                                                                 "WAVELENGTH FACT L1/2",
                                                                 "# / TYPES OF OBSERV",
                                                                 "SYS / # / OBS TYPES",
                                                                 "SYS / PHASE SHIFT",
                                                                 "INTERVAL",
                                                                 "TIME OF FIRST OBS",
                                                                 "TIME OF LAST OBS",
                                                                 "# OF SATELLITES",
                                                                 "PRN / # OF OBS",
                                                                 "GLONASS SLOT / FRQ #",
                                                                 "GLONASS COD/PHS/BIS",
                                                                 "SIGNAL STRENGTH UNIT",
                                                                 "ION ALPHA",
                                                                 "ION BETA",
                                                                 "DELTA-UTC: A0,A1,T,W",
                                                                 "CORR TO SYSTEM TIME",
                                                                 "IONOSPHERIC CORR",
                                                                 "TIME SYSTEM CORR",
                                                                 "LEAP SECONDS",
                                                                 "SYS / DCBS APPLIED",
                                                                 "RCV CLOCK OFFS APPL",
                                                                 "SYS / SCALE FACTOR",
                                                                 "END OF HEADER"};
    while (!label.empty() && label.back() == ' ') label.remove_suffix(1);
    for (std::string_view known : kLabels) {
        if (label == known) return true;
    }
    return false;
}

// The header: every line up to "END OF HEADER" carries a known label starting at
// column 60, has no label text before column 60 and is at most 80 characters long.
// `headerLines` receives the number of header lines.
inline ::testing::AssertionResult checkHeaderColumns(const std::vector<std::string>& lines,
                                                     size_t* headerLines = nullptr) {
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line.size() > 80) {
            return ::testing::AssertionFailure() << "header line " << i << " has " << line.size()
                                                 << " characters: \"" << line << "\"";
        }
        // A line of exactly 60 characters has no label column and fails. line[60] must be
        // non-blank so the label starts at column 60 itself, and the substring from 60 is at most
        // 20 characters because longer lines were already rejected.
        if (line.size() <= 60 || line[60] == ' ' || !isKnownHeaderLabel(line.substr(60))) {
            return ::testing::AssertionFailure()
                   << "header line " << i << " has no label in columns 61-80: \"" << line << "\"";
        }
        if (line.substr(60).starts_with("END OF HEADER")) {
            if (headerLines) *headerLines = i + 1;
            return ::testing::AssertionSuccess();
        }
    }
    // Reached when the lines run out, an empty vector included.
    return ::testing::AssertionFailure() << "no END OF HEADER line";
}

// Checks header and record lines alike against `maxLength`; only the first offending line is
// reported.
inline ::testing::AssertionResult checkLineLengths(const std::vector<std::string>& lines,
                                                   size_t maxLength = 80) {
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].size() > maxLength) {
            return ::testing::AssertionFailure() << "line " << i << " has " << lines[i].size()
                                                 << " characters: \"" << lines[i] << "\"";
        }
    }
    return ::testing::AssertionSuccess();
}

// Every line equal to its expected text, and not a line more or fewer. `context` (the
// whole text, say) is shown when the counts differ.
inline void expectLines(const std::vector<std::string>& lines,
                        const std::vector<std::string>& expected, std::string_view context = {}) {
    // ASSERT_EQ leaves the function on a count mismatch, so the loop below never indexes past
    // either vector; with matching counts every differing line is reported, not just the first.
    ASSERT_EQ(lines.size(), expected.size()) << context;
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(lines[i], expected[i]) << "line " << i;
}

// Shapes of a right-aligned field.
enum class FieldShape {
    Integer,    // "%<w>d"
    Fixed1,     // "%<w>.1f"
    Fixed2,     // "%<w>.2f"
    Fortran19,  // formatFractionD19: " -.123456789012D+05", or all blanks
    Sci4,       // "%<w>.4e" style with D or E
    Sci12,      // "%<w>.12e" style with D or E
    ZeroInt,    // "%0<w>d" (all digits)
    Blank,
};

// One field of a layout: it spans columns [column, column + width), and fieldMatches receives
// exactly that substring.
struct FieldSpec {
    size_t column;  // 0-based
    size_t width;
    FieldShape shape;
};

namespace detail {

// Small scanners for the field shapes; each advances `i` over what it accepts.
inline void skipBlanks(std::string_view s, size_t& i) {
    while (i < s.size() && s[i] == ' ') ++i;
}
// Returns how many digits were consumed, 0 when s[i] is not a digit, so callers can demand counts
// such as exactly 12 decimals or exactly 2 exponent digits.
inline size_t digits(std::string_view s, size_t& i) {
    const size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i - start;
}
// Takes one character when it is any of `choices`; a miss leaves `i` alone, so an optional
// character such as a minus can be tried and passed over.
inline bool accept(std::string_view s, size_t& i, std::string_view choices) {
    if (i < s.size() && choices.find(s[i]) != std::string_view::npos) {
        ++i;
        return true;
    }
    return false;
}
// True for an empty view as well.
inline bool allBlank(std::string_view s) {
    return s.find_first_not_of(' ') == std::string_view::npos;
}

// Right-aligned "[-]d.<precision digits>(D|E)(+|-)dd".
inline bool scientificMatches(std::string_view s, size_t precision) {
    // An all-blank field passes. Otherwise exactly one digit must precede the point, so
    // "-1.2345E+02" matches precision 4 while "12.345E+01" and ".1234E+02" do not, and i ==
    // s.size() rejects anything after the two exponent digits.
    if (allBlank(s)) return true;
    size_t i = 0;
    skipBlanks(s, i);
    accept(s, i, "-");
    return digits(s, i) == 1 && accept(s, i, ".") && digits(s, i) == precision &&
           accept(s, i, "DE") && accept(s, i, "+-") && digits(s, i) == 2 && i == s.size();
}

}  // namespace detail

// Each case scans from the field's left edge with the detail scanners and requires the whole
// substring to be consumed. Integer and Fixed shapes need at least one digit before the point, so
// a blank field fails them; only Fortran19, Sci4, Sci12 and Blank accept all blanks.
inline bool fieldMatches(std::string_view s, FieldShape shape) {
    using namespace detail;
    size_t i = 0;
    switch (shape) {
        case FieldShape::Integer:
            skipBlanks(s, i);
            accept(s, i, "-");
            return digits(s, i) > 0 && i == s.size();
        case FieldShape::Fixed1:
        case FieldShape::Fixed2:
            skipBlanks(s, i);
            accept(s, i, "-");
            return digits(s, i) > 0 && accept(s, i, ".") &&
                   digits(s, i) == (shape == FieldShape::Fixed1 ? 1u : 2u) && i == s.size();
        case FieldShape::Fortran19:
            if (s.size() != 19) return false;
            if (allBlank(s)) return true;
            // The 19 characters are a blank, a blank or minus, the point, twelve digits, D or E, a
            // sign and two digits: 1 + 1 + 1 + 12 + 1 + 1 + 2 = 19. Starting at index 1 lets
            // accept test the sign position while s[0] is tested on its own.
            i = 1;
            return s[0] == ' ' && accept(s, i, " -") && accept(s, i, ".") && digits(s, i) == 12 &&
                   accept(s, i, "DE") && accept(s, i, "+-") && digits(s, i) == 2 && i == s.size();
        case FieldShape::Sci4:
            return scientificMatches(s, 4);
        case FieldShape::Sci12:
            return scientificMatches(s, 12);
        case FieldShape::ZeroInt:
            // digits stops at the first non-digit, so the count equals the size only when every
            // character is a digit: "05" passes, while " 5" or "-5" fail.
            return !s.empty() && digits(s, i) == s.size();
        case FieldShape::Blank:
            return allBlank(s);
    }
    // Reached only for a value outside the enumerators.
    return false;
}

// Every field in its columns; the columns between and after the fields must be blank
// up to the line's end.
inline ::testing::AssertionResult checkFields(std::string_view line,
                                              const std::vector<FieldSpec>& fields) {
    // `covered` ends up as the farthest column any spec reaches, whatever the order of the specs.
    // Columns before it that no spec names are not examined, so the layouts below name gaps with
    // Blank specs.
    size_t covered = 0;
    for (const FieldSpec& f : fields) {
        // A line that stops inside a field fails, so a field's trailing blanks cannot be left off;
        // e.g. a spec at 60 of width 19 needs a line of at least 79 characters.
        if (f.column + f.width > line.size()) {
            return ::testing::AssertionFailure() << "line too short for the field at column "
                                                 << f.column << ": \"" << line << "\"";
        }
        if (!fieldMatches(line.substr(f.column, f.width), f.shape)) {
            return ::testing::AssertionFailure()
                   << "field at column " << f.column << " width " << f.width << " is \""
                   << line.substr(f.column, f.width) << "\" in \"" << line << "\"";
        }
        covered = std::max(covered, f.column + f.width);
    }
    // Any character past `covered` fails, a blank included.
    if (line.size() > covered) {
        return ::testing::AssertionFailure() << "text after the last field: \"" << line << "\"";
    }
    return ::testing::AssertionSuccess();
}

// Navigation record lines of RINEX 2.11 (`version` 2) or 3.04 (`version` 3): the epoch
// line and `orbitLines` broadcast-orbit lines per record, repeated to the end of `lines`.
inline ::testing::AssertionResult checkNavRecordColumns(const std::vector<std::string>& lines,
                                                        int version, size_t orbitLines) {
    using S = FieldShape;
    // RINEX 2.11 epoch line: satellite number in columns 0-1, year, month, day, hour and minute as
    // I3, seconds F5.1 at 17, then three Fortran19 values at 22, 41 and 60, ending at column 79.
    const std::vector<FieldSpec> epoch2 = {
        {0, 2, S::Integer},     {2, 3, S::Integer},    {5, 3, S::Integer}, {8, 3, S::Integer},
        {11, 3, S::Integer},    {14, 3, S::Integer},   {17, 5, S::Fixed1}, {22, 19, S::Fortran19},
        {41, 19, S::Fortran19}, {60, 19, S::Fortran19}};
    // Three blank columns, then four Fortran19 fields at 3, 22, 41 and 60.
    const std::vector<FieldSpec> orbit2 = {{0, 3, S::Blank},
                                           {3, 19, S::Fortran19},
                                           {22, 19, S::Fortran19},
                                           {41, 19, S::Fortran19},
                                           {60, 19, S::Fortran19}};
    // Column 0, the system letter, has no spec and is checked apart below. Then come the two-digit
    // satellite number, a four-digit year and five two-digit fields, each zero-padded and
    // separated by single blanks, and three values from column 23 to 79.
    const std::vector<FieldSpec> epoch3 = {
        {1, 2, S::ZeroInt},    {3, 1, S::Blank},       {4, 4, S::ZeroInt},
        {8, 1, S::Blank},      {9, 2, S::ZeroInt},     {11, 1, S::Blank},
        {12, 2, S::ZeroInt},   {14, 1, S::Blank},      {15, 2, S::ZeroInt},
        {17, 1, S::Blank},     {18, 2, S::ZeroInt},    {20, 1, S::Blank},
        {21, 2, S::ZeroInt},   {23, 19, S::Fortran19}, {42, 19, S::Fortran19},
        {61, 19, S::Fortran19}};
    // Four blank columns, then four Fortran19 fields at 4, 23, 42 and 61.
    const std::vector<FieldSpec> orbit3 = {{0, 4, S::Blank},
                                           {4, 19, S::Fortran19},
                                           {23, 19, S::Fortran19},
                                           {42, 19, S::Fortran19},
                                           {61, 19, S::Fortran19}};
    // Each record is one epoch line plus `orbitLines` lines, so with orbitLines 7, 16 lines make
    // two records and 17 fail. An empty slice passes and checks nothing.
    if (lines.size() % (orbitLines + 1) != 0) {
        return ::testing::AssertionFailure() << lines.size() << " record lines do not make whole "
                                             << orbitLines + 1 << "-line records";
    }
    for (size_t i = 0; i < lines.size(); ++i) {
        // Lines at indexes 0, orbitLines + 1, 2 * (orbitLines + 1) and so on are epoch lines.
        const bool epochLine = i % (orbitLines + 1) == 0;
        // Only version 3 gets this check, which allows the letters G, R and E.
        if (version == 3 && epochLine &&
            (lines[i].empty() ||
             std::string_view("GRE").find(lines[i][0]) == std::string_view::npos)) {
            return ::testing::AssertionFailure() << "no system letter: \"" << lines[i] << "\"";
        }
        // Any version other than 2 takes the 3.04 layouts.
        const auto& layout =
            version == 2 ? (epochLine ? epoch2 : orbit2) : (epochLine ? epoch3 : orbit3);
        auto result = checkFields(lines[i], layout);
        // The index added to the message counts from the start of the slice handed in, not from
        // the start of the file.
        if (!result) return result << " (record line " << i << ")";
    }
    return ::testing::AssertionSuccess();
}

// A whole navigation file: header columns, line lengths and the record columns after
// the header (see checkNavRecordColumns).
inline void expectNavFileColumns(const std::vector<std::string>& lines, int version,
                                 size_t orbitLines) {
    // headerLines stays 0 when the header check fails, so the record check then runs over the
    // whole file and reports failures of its own.
    size_t headerLines = 0;
    EXPECT_TRUE(checkHeaderColumns(lines, &headerLines));
    // Runs over header and record lines alike with the default limit of 80.
    EXPECT_TRUE(checkLineLengths(lines));
    EXPECT_TRUE(
        checkNavRecordColumns({lines.begin() + headerLines, lines.end()}, version, orbitLines));
}

}  // namespace obsforge::test
