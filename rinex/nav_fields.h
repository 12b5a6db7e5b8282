#pragma once

#include <array>
#include <string>
#include <vector>

#include "receiver/ephem1b.h"
#include "receiver/gps_time.h"
#include "rinex/header_records.h"
#include "rinex/number_fields.h"

namespace obsforge {

// What the navigation writers need beside HeaderFields.
struct NavWriteOptions {
    bool fortranD = true;  // exponent letter D, else E
    // Reference for widening 10-bit weeks (see widenWeek); the job sets it.
    int referenceWeek = kReferenceWeekJune2022;
};

// One ephemeris formatted once into 19-character fields; both RINEX versions lay out
// their lines from it. An empty field prints as 19 blanks.
struct NavRecordFields {
    static constexpr int kMaxOrbitLines = 7;

    char system = 'G';  // 'G', 'E' or 'R'
    int satellite = 0;  // PRN, or GLONASS slot
    CalendarTime epoch;
    int orbitLines = 0;  // 7 for GPS and Galileo, 3 for GLONASS
    std::array<FieldText, 3> clock;
    std::array<std::array<FieldText, 4>, kMaxOrbitLines> orbit;
    // GLONASS: clock[2] holds the message frame time in seconds of the UTC week (RINEX
    // 3.04); RINEX 2.11 prints it as the UTC time of day, this field.
    FieldText frameTimeOfDay;
};

// The RINEX 3.04 record lines of an ephemeris, each with its line end: "G01 2022 03 10
// 00 00 00" and three fields, then the orbit lines indented by four blanks. RINEX 2.11
// Galileo files use the same layout, the one readers expect for Galileo records.
std::vector<std::string> rinex3NavRecordLines(const NavRecordFields& fields);

// Galileo SISA index to metres (Galileo OS SIS ICD); -1 for "no accuracy prediction".
double galileoSisaMetres(int index);

// GLONASS reference time tb (Moscow seconds of day) as GPS seconds of week, the day
// taken from the message time of week `messageTime`. `week` steps back when tb lies in
// the previous week.
double glonassRefTime(double messageTime, int leapSeconds, int tb, int& week);

// The GLONASS message frame time tk (GLONASS seconds of day) in seconds of the UTC
// week, given the reference time tb as UTC seconds of week: tk + nd x 86400, the day
// being that of tb.
double glonassFrameTimeOfWeek(double referenceTimeUtc, int tb, int tk);

// The record fields; false when the record is not written (GPS week <= 0, a date that
// cannot be formed).
bool makeGpsNavFields(int prn, const GpsNavRecord& record, const NavWriteOptions& options,
                      NavRecordFields& out);
bool makeGalNavFields(int prn, const GalileoNavRecord& record, const NavWriteOptions& options,
                      NavRecordFields& out);
bool makeGloNavFields(int slot, const GlonassNavRecord& record, const HeaderFields& header,
                      const NavWriteOptions& options, NavRecordFields& out);

// A navigation number in its 19-character field, and in a field of its own width and
// precision (header values).
FieldText navNumberField(double value, bool fortranD);
FieldText navScientificField(double value, int width, int precision, bool fortranD);

// `leapSecondsText` of RinexHeaderRecord: "%6u" of the leap seconds.
std::string rinex3LeapSecondsText(int leapSeconds);

}  // namespace obsforge
