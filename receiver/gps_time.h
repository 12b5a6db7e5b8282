#pragma once

#include <cstdint>
#include <string>

namespace obsforge {

inline constexpr double kSecondsPerWeek = 604800.0;

// Civil calendar time in the GPS time scale.
struct CalendarTime {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    double second = 0;
    int dayOfYear = 0;
};

// Week 2215 (19 June 2022): the reference under which 10-bit weeks land where
// receivers of the 2002-2022 era put them. Tests and reproducible runs use it.
inline constexpr int kReferenceWeekJune2022 = 2215;

// The current GPS week from the system clock plus a few weeks of margin; the
// reference for widening 10-bit weeks when no setting fixes it.
int currentReferenceWeek();

// Widens a 10-bit receiver week (1..1023) to the latest full week with the same
// value modulo 1024 that does not lie after `referenceWeek`. Weeks of 1024 or
// more, and weeks of 0 or below, are returned unchanged.
int widenWeek(int week, int referenceWeek);

inline bool isLeapYear(int year) {
    if (year < 0 || year > 2999) return false;
    return year % 400 == 0 || (year % 4 == 0 && year % 100 != 0);
}
// GPS week and seconds of week to calendar time; false for a week <= 0.
bool gpsToCalendar(int week, double secondsOfWeek, CalendarTime* out, int referenceWeek);
// Calendar time (GPS scale) to full GPS week and seconds of week; false before
// 6 January 1980 or for an invalid date.
bool calendarToGps(const CalendarTime& time, int* week, double* secondsOfWeek);
int dayOfYear(int day, int month, int year);
// Days from 1970-01-01 to a proleptic Gregorian date (negative before it).
int64_t daysFromCivil(int64_t year, unsigned month, unsigned day);
bool dayOfYearToDate(int dayOfYear, int year, int* month, int* day);
// GPS time minus UTC in whole seconds on a UTC date (0 before July 1981): for files
// that do not say their leap seconds.
int leapSecondsOnDate(int year, int month, int day);
// b - a folded into one half week.
double towDifference(double a, double b);
double roundHalfAway(double x);
// RINEX 3 file period code of a span ("15M", "01H", "01D", "01Y", "00U", ...).
std::string filePeriodCode(int days, int hours, int minutes, int seconds);
// Period code of the span from `first` to `last`.
std::string computeFilePeriod(const CalendarTime& first, const CalendarTime& last);

}  // namespace obsforge
