/*
 * Splits a file's text into lines, cuts fixed-column fields from them and reads each file in two
 * passes: the header up to END OF HEADER, which gives the version and observation types, then the
 * records after it. gpsSecondsOf turns calendar epochs into GPS seconds, so times from either
 * version compare as plain doubles. readRinex3Obs and readRinex2Obs fill ObsFileContents with
 * counts and problems, and readNav counts navigation records. readObservationValues and
 * readNavigationRecords keep the raw field texts, keyed by time and satellite, so two files can be
 * compared value by value. The readers keep no state between calls, and an empty or absent file
 * gives empty results.
 */
#pragma once

// A small RINEX reader of the end-to-end tests' own: it reads back what the
// converter wrote (RINEX 2.11 and 3.04 observation and navigation files) and
// keeps what the tests compare with the generator's summary. Malformed
// records are collected as problems instead of being skipped, so a writer
// fault shows up as a test failure with the offending line.

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_files.h"

namespace obsforge::e2e {

inline std::vector<std::string> textLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line)) {
        // Drops a carriage return so CRLF files give the same lines; a text without a final
        // newline still yields its last line.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// The lines of the file at `path`; `found` tells whether it exists with any content.
inline std::vector<std::string> fileLines(const std::string& path, bool& found) {
    const std::string text = test::readFileBytes(path);
    // found is false for an empty text as well, so an empty file is treated like a missing one.
    found = !text.empty();
    return textLines(text);
}

inline std::string field(const std::string& line, size_t start, size_t length) {
    // A start past the end gives an empty string, and substr shortens a field the line cuts off,
    // so short lines never throw: field("ABC", 1, 5) is "BC".
    return start < line.size() ? line.substr(start, length) : std::string();
}

inline std::string trimmed(const std::string& text) {
    // Only blanks are trimmed; an empty or all-blank text gives an empty string.
    size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    size_t last = text.find_last_not_of(' ');
    return text.substr(first, last - first + 1);
}

inline std::string headerLabel(const std::string& line) {
    // The label sits in columns 61-80, so a line shorter than 61 columns has none.
    return trimmed(field(line, 60, 20));
}

// Seconds since the start of GPS time (1980-01-06) of a calendar date and time;
// the days come from the proleptic Gregorian day count.
inline double gpsSecondsOf(int year, int month, int day, int hour, int minute, double second) {
    // Counts days in a calendar whose year begins in March, so the leap day falls at the year's
    // end, using eras of 400 years with 146097 days each. The fixed offset cancels in the
    // subtraction below.
    auto daysFromCivil = [](int y, int m, int d) {
        y -= m <= 2;
        const int era = (y >= 0 ? y : y - 399) / 400;
        const int yoe = y - era * 400;
        const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
        const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
        return long(era) * 146097 + doe - 719468;
    };
    // Days since the GPS start day: 1980-01-13 gives 7 days, which is 604800 s.
    const long days = daysFromCivil(year, month, day) - daysFromCivil(1980, 1, 6);
    return days * 86400.0 + hour * 3600.0 + minute * 60.0 + second;
}

inline double gpsSecondsOf(int week, double tow) {
    // Week 2200 at TOW 345600 gives 2200 × 604800 + 345600 = 1330905600 s.
    return week * 604800.0 + tow;
}

struct ObsFileContents {
    bool found = false;
    double version = 0;
    std::map<char, std::vector<std::string>> types;  // per system; RINEX 2.11: key ' '
    std::vector<double> epochTimes;                  // GPS seconds, file order
    // Satellite numbers seen, per system.
    std::map<char, std::set<int>> satellites;
    // Satellite lines read per system: one per satellite per epoch.
    std::map<char, long> satelliteRecords;
    // RINEX 3.04: fields with a value, per system and observation type.
    std::map<char, std::map<std::string, long>> filledFields;
    // RINEX 2.11: fields with a value, per observation type over all systems.
    std::map<std::string, long> filledFields2;
    // At most ten messages, each quoting its line.
    std::vector<std::string> problems;
};

inline void addProblem(ObsFileContents& file, const std::string& what, const std::string& line) {
    // The cap of ten keeps a badly broken file from flooding the failure output.
    if (file.problems.size() < 10) file.problems.push_back(what + ": \"" + line + "\"");
}

// RINEX 3.04 observation file: epoch lines "> yyyy mm dd hh mm ss.sssssss  f nnn",
// then one line per satellite with 16 columns per listed type.
inline ObsFileContents readRinex3Obs(const std::string& path) {
    ObsFileContents file;
    const std::vector<std::string> lines = fileLines(path, file.found);
    if (!file.found) return file;
    size_t i = 0;
    // The system of the last SYS / # / OBS TYPES line; a continuation line starts with a blank and
    // adds codes to it.
    char continuing = 0;
    for (; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        const std::string label = headerLabel(line);
        if (label == "RINEX VERSION / TYPE") file.version = std::atof(field(line, 0, 9).c_str());
        if (label == "SYS / # / OBS TYPES") {
            char system = line[0] != ' ' ? line[0] : continuing;
            continuing = system;
            // Three-column codes every four columns from offset 7 while c + 3 <= 58, which gives
            // 13 codes per line, at offsets 7, 11, ..., 55.
            for (size_t c = 7; c + 3 <= 58 && c + 3 <= line.size(); c += 4) {
                std::string code = trimmed(field(line, c, 3));
                if (!code.empty()) file.types[system].push_back(code);
            }
        }
        if (label == "END OF HEADER") break;
    }
    // Starts after END OF HEADER. If the header never ends, i already equals the line count and no
    // record is read.
    for (++i; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line.empty()) continue;
        // The count sits in columns 33-35, so an epoch line needs 35 columns: "> 2022 03 10 00 00
        // 0.0000000  0  1" is exactly 35.
        if (line[0] != '>' || line.size() < 35) {
            addProblem(file, "expected an epoch line", line);
            continue;
        }
        file.epochTimes.push_back(gpsSecondsOf(
            std::atoi(field(line, 2, 4).c_str()), std::atoi(field(line, 7, 2).c_str()),
            std::atoi(field(line, 10, 2).c_str()), std::atoi(field(line, 13, 2).c_str()),
            std::atoi(field(line, 16, 2).c_str()), std::atof(field(line, 18, 11).c_str())));
        // The count decides how many following lines are satellite lines, so a wrong count shifts
        // every later record into the problems.
        const int count = std::atoi(field(line, 32, 3).c_str());
        for (int s = 0; s < count; ++s) {
            if (++i >= lines.size()) {
                addProblem(file, "file ends inside an epoch", line);
                break;
            }
            const std::string& sat = lines[i];
            // The first column picks the system, and that system's header types set how many
            // fields the line is read for.
            const char system = sat.empty() ? ' ' : sat[0];
            const auto types = file.types.find(system);
            if (types == file.types.end()) {
                addProblem(file, "satellite of a system without types", sat);
                continue;
            }
            // Each type takes 16 columns after the 3-column id: 14 for the value, then two flag
            // columns. With 8 types, a line may be at most 131 columns.
            if (sat.size() > 3 + 16 * types->second.size())
                addProblem(file, "satellite line longer than its types", sat);
            file.satellites[system].insert(std::atoi(field(sat, 1, 2).c_str()));
            ++file.satelliteRecords[system];
            // A field counts as filled when its 14 value columns are not blank; flags alone do not
            // count.
            for (size_t t = 0; t < types->second.size(); ++t)
                if (!trimmed(field(sat, 3 + 16 * t, 14)).empty())
                    ++file.filledFields[system][types->second[t]];
        }
    }
    return file;
}

// RINEX 2.11 observation file: epoch line "yy mm dd hh mm ss.sssssss  f nn" with
// 12 satellites a line, then ceil(types / 5) lines of 16 columns per satellite.
inline ObsFileContents readRinex2Obs(const std::string& path) {
    ObsFileContents file;
    const std::vector<std::string> lines = fileLines(path, file.found);
    if (!file.found) return file;
    size_t i = 0;
    for (; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        const std::string label = headerLabel(line);
        if (label == "RINEX VERSION / TYPE") file.version = std::atof(field(line, 0, 9).c_str());
        if (label == "# / TYPES OF OBSERV")
            for (size_t c = 6; c + 6 <= 60 && c + 6 <= line.size(); c += 6) {
                std::string code = trimmed(field(line, c, 6));
                if (!code.empty()) file.types[' '].push_back(code);
            }
        if (label == "END OF HEADER") break;
    }
    const std::vector<std::string>& types = file.types[' '];
    // Five 16-column fields fit in 80 columns, so 8 types take (8 + 4) / 5 = 2 lines per
    // satellite; with no types, each satellite still takes one line.
    const size_t linesPerSat = types.empty() ? 1 : (types.size() + 4) / 5;
    for (++i; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line.empty()) continue;
        // Column 4 must be the blank after the two-digit year and column 29 holds the epoch flag;
        // a line under 32 columns cannot hold the count in columns 30-32.
        if (line.size() < 32 || line[3] != ' ' || line[28] == ' ') {
            addProblem(file, "expected an epoch line", line);
            continue;
        }
        // Two-digit years below 80 are read as 20yy, the others as 19yy.
        const int year2 = std::atoi(field(line, 1, 2).c_str());
        file.epochTimes.push_back(gpsSecondsOf(
            year2 < 80 ? 2000 + year2 : 1900 + year2, std::atoi(field(line, 4, 2).c_str()),
            std::atoi(field(line, 7, 2).c_str()), std::atoi(field(line, 10, 2).c_str()),
            std::atoi(field(line, 13, 2).c_str()), std::atof(field(line, 15, 11).c_str())));
        const int count = std::atoi(field(line, 29, 3).c_str());
        std::vector<std::pair<char, int>> listed;
        std::string satText = field(line, 32, 36);
        // Twelve 3-column ids fit on a line, so 13 satellites need (13 - 1) / 12 = 1 continuation
        // line, whose first 32 columns must be blank.
        for (int continuation = (count - 1) / 12; continuation > 0; --continuation) {
            if (++i >= lines.size()) break;
            if (field(lines[i], 0, 32) != std::string(32, ' '))
                addProblem(file, "bad satellite continuation line", lines[i]);
            satText += field(lines[i], 32, 36);
        }
        for (int s = 0; s < count; ++s) {
            const std::string id = field(satText, 3 * size_t(s), 3);
            // field returns fewer than 3 columns when the list runs out before the count does.
            if (id.size() < 3) {
                addProblem(file, "satellite list shorter than its count", line);
                break;
            }
            // The number after the system letter: an id "G 5" reads as 5.
            listed.push_back({id[0], std::atoi(id.substr(1).c_str())});
        }
        for (const auto& [system, number] : listed) {
            file.satellites[system].insert(number);
            ++file.satelliteRecords[system];
            std::string fields;
            for (size_t l = 0; l < linesPerSat; ++l) {
                if (++i >= lines.size()) {
                    addProblem(file, "file ends inside an epoch", line);
                    break;
                }
                if (lines[i].size() > 80)
                    addProblem(file, "observation line over 80 columns", lines[i]);
                std::string padded = lines[i];
                // Each line is padded to 80 columns, so field t always starts at 16 × t in the
                // joined text, however short the lines were.
                padded.resize(80, ' ');
                fields += padded;
            }
            for (size_t t = 0; t < types.size(); ++t)
                if (!trimmed(field(fields, 16 * t, 14)).empty()) ++file.filledFields2[types[t]];
        }
    }
    return file;
}

// Navigation records: a record starts on a line whose first two columns are
// not blank (RINEX 2.11 "nn yy ...", RINEX 3.04 and Galileo records "Enn yyyy ...");
// its other lines start with at least three blanks.
struct NavFileContents {
    bool found = false;
    double version = 0;
    std::string type;  // column 21 of the first line
    int records = 0;
    std::set<std::string> satellites;
    std::vector<std::string> header;
};

inline NavFileContents readNav(const std::string& path, bool rinex3) {
    NavFileContents file;
    const std::vector<std::string> lines = fileLines(path, file.found);
    if (!file.found) return file;
    size_t i = 0;
    for (; i < lines.size(); ++i) {
        file.header.push_back(lines[i]);
        // type is column 21 of this line.
        if (headerLabel(lines[i]) == "RINEX VERSION / TYPE") {
            file.version = std::atof(field(lines[i], 0, 9).c_str());
            file.type = field(lines[i], 20, 1);
        }
        if (headerLabel(lines[i]) == "END OF HEADER") break;
    }
    for (++i; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        // A line with blanks in its first two columns continues the current record; any other line
        // starts a new one.
        if (trimmed(field(line, 0, 2)).empty()) continue;
        ++file.records;
        const bool lettered = std::isalpha(static_cast<unsigned char>(line[0]));
        // RINEX 3 and lettered ids keep three columns ("G05"); a RINEX 2 id keeps its trimmed
        // number, so " 5" becomes "5".
        file.satellites.insert(rinex3 || lettered ? field(line, 0, 3) : trimmed(field(line, 0, 2)));
    }
    return file;
}

}  // namespace obsforge::e2e

namespace obsforge::e2e {

// Header lines by label (columns 1-60 of each line), up to "END OF HEADER".
inline std::map<std::string, std::vector<std::string>> headerRecords(
    const std::vector<std::string>& lines) {
    std::map<std::string, std::vector<std::string>> records;
    for (const std::string& line : lines) {
        const std::string label = headerLabel(line);
        // Each label keeps all its lines' first 60 columns in order, so repeated labels lose none
        // of them.
        records[label].push_back(field(line, 0, 60));
        if (label == "END OF HEADER") break;
    }
    return records;
}

// The observation values of a file: per epoch (GPS seconds) and satellite ("G05"),
// the 14-column value text of every filled field by observation type.
using ObservationValues =
    std::map<std::pair<double, std::string>, std::map<std::string, std::string>>;

inline ObservationValues readObservationValues(const std::string& path, bool rinex3) {
    bool found = false;
    const std::vector<std::string> lines = fileLines(path, found);
    ObservationValues values;
    std::map<char, std::vector<std::string>> types;
    size_t i = 0;
    // Starts as a blank, so RINEX 2 types, and RINEX 3 types with no system seen yet, are stored
    // under ' '.
    char continuing = ' ';
    for (; i < lines.size(); ++i) {
        const std::string label = headerLabel(lines[i]);
        if (label == "SYS / # / OBS TYPES" || label == "# / TYPES OF OBSERV") {
            const char system = !rinex3 ? ' ' : lines[i][0] != ' ' ? lines[i][0] : continuing;
            continuing = system;
            // RINEX 3 codes take 3 columns every 4 from offset 7; RINEX 2 codes are the last 2
            // columns of each 6-column field, from offset 10.
            const size_t first = rinex3 ? 7 : 10, step = rinex3 ? 4 : 6;
            for (size_t c = first; c + 2 <= 60; c += step) {
                const std::string code = trimmed(field(lines[i], c, rinex3 ? 3 : 2));
                if (!code.empty()) types[system].push_back(code);
            }
        }
        if (label == "END OF HEADER") break;
    }
    for (++i; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line.empty()) continue;
        double time;
        int count;
        std::vector<std::string> ids;
        if (rinex3) {
            time = gpsSecondsOf(
                std::atoi(field(line, 2, 4).c_str()), std::atoi(field(line, 7, 2).c_str()),
                std::atoi(field(line, 10, 2).c_str()), std::atoi(field(line, 13, 2).c_str()),
                std::atoi(field(line, 16, 2).c_str()), std::atof(field(line, 18, 11).c_str()));
            count = std::atoi(field(line, 32, 3).c_str());
        } else {
            // Unlike readRinex2Obs, this always reads the two-digit year as 20yy.
            time = gpsSecondsOf(
                2000 + std::atoi(field(line, 1, 2).c_str()), std::atoi(field(line, 4, 2).c_str()),
                std::atoi(field(line, 7, 2).c_str()), std::atoi(field(line, 10, 2).c_str()),
                std::atoi(field(line, 13, 2).c_str()), std::atof(field(line, 15, 11).c_str()));
            count = std::atoi(field(line, 29, 3).c_str());
            std::string list = field(line, 32, 36);
            for (int more = (count - 1) / 12; more > 0 && i + 1 < lines.size(); --more)
                list += field(lines[++i], 32, 36);
            for (int s = 0; s < count; ++s) {
                std::string id = field(list, 3 * size_t(s), 3);
                // A blank tens digit becomes zero, so "G 5" gives the same key as RINEX 3's "G05".
                if (id[1] == ' ') id[1] = '0';
                ids.push_back(id);
            }
        }
        // Satellites are read only while lines remain, so a truncated file ends the epoch early.
        for (int s = 0; s < count && i + 1 < lines.size(); ++s) {
            std::string text;
            std::string id;
            if (rinex3) {
                text = lines[++i];
                id = field(text, 0, 3);
                // The 3-column id is cut off so that field t begins at 16 × t, as in the RINEX 2
                // branch.
                text = text.size() > 3 ? text.substr(3) : std::string();
            } else {
                id = ids[size_t(s)];
                for (size_t l = 0; l < (types[' '].size() + 4) / 5 && i + 1 < lines.size(); ++l) {
                    std::string part = lines[++i];
                    part.resize(80, ' ');
                    text += part;
                }
            }
            const std::vector<std::string>& list = types[rinex3 ? id[0] : ' '];
            for (size_t t = 0; t < list.size(); ++t) {
                const std::string value = field(text, 16 * t, 14);
                // Only filled fields are stored, with all 14 columns as written, so comparisons
                // see the exact text, blanks included.
                if (!trimmed(value).empty()) values[{time, id}][list[t]] = value;
            }
        }
    }
    return values;
}

// The navigation records of a file: per satellite ("G05") and reference epoch (GPS
// seconds of its calendar time), the 19-column field texts in order.
using NavigationRecords = std::map<std::pair<std::string, double>, std::vector<std::string>>;

inline NavigationRecords readNavigationRecords(const std::string& path, char system) {
    bool found = false;
    const std::vector<std::string> lines = fileLines(path, found);
    NavigationRecords records;
    size_t i = 0;
    while (i < lines.size() && headerLabel(lines[i]) != "END OF HEADER") ++i;
    // GLONASS records have 3 orbit lines after the epoch line; all other systems have 7.
    const int orbitLines = system == 'R' ? 3 : 7;
    for (++i; i < lines.size();) {
        const std::string& line = lines[i];
        const bool lettered = std::isalpha(static_cast<unsigned char>(line[0]));
        std::string id;
        double time;
        size_t start, indent;
        if (lettered) {
            id = field(line, 0, 3);
            time = gpsSecondsOf(
                std::atoi(field(line, 4, 4).c_str()), std::atoi(field(line, 9, 2).c_str()),
                std::atoi(field(line, 12, 2).c_str()), std::atoi(field(line, 15, 2).c_str()),
                std::atoi(field(line, 18, 2).c_str()), std::atoi(field(line, 21, 2).c_str()));
            start = 23;
            indent = 4;
        } else {
            // RINEX 2 ids have no letter, so the system argument supplies one and a blank tens
            // digit becomes zero: " 5" under 'G' gives "G05".
            id = std::string(1, system) + (line[0] == ' ' ? "0" : line.substr(0, 1)) +
                 line.substr(1, 1);
            time = gpsSecondsOf(
                2000 + std::atoi(field(line, 3, 2).c_str()), std::atoi(field(line, 6, 2).c_str()),
                std::atoi(field(line, 9, 2).c_str()), std::atoi(field(line, 12, 2).c_str()),
                std::atoi(field(line, 15, 2).c_str()), std::atof(field(line, 17, 5).c_str()));
            start = 22;
            indent = 3;
        }
        std::vector<std::string> fields;
        // Three 19-column fields follow the epoch on the first line.
        for (size_t c = 0; c < 3; ++c) fields.push_back(field(line, start + 19 * c, 19));
        for (int k = 0; k < orbitLines && i + 1 < lines.size(); ++k)
            for (size_t c = 0; c < 4; ++c) {
                std::string f = field(lines[i + 1 + size_t(k)], indent + 19 * c, 19);
                // Padded to 19 columns, so a field cut short at the line end compares equal to a
                // blank-filled one.
                f.resize(19, ' ');
                fields.push_back(f);
            }
        for (std::string& f : fields) f.resize(19, ' ');
        // A second record with the same id and epoch replaces the first.
        records[{id, time}] = fields;
        // Advances by a whole record without looking at the lines, so each record must have
        // exactly orbitLines continuation lines to keep the next epoch line in step.
        i += 1 + size_t(orbitLines);
    }
    return records;
}

}  // namespace obsforge::e2e
