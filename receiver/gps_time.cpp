#include "receiver/gps_time.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <tuple>

namespace obsforge {

namespace {

constexpr int kSecondsPerDay = 86400;
constexpr int kWeekRollover = 1024;
// Weeks of margin on top of the clock, so a receiver whose clock runs a little
// ahead of ours (or a log written just now) still widens into the present era.
constexpr int kReferenceMarginWeeks = 4;
// 6 January 1980 00:00:00 as seconds of the Unix epoch. Leap seconds shift the
// two scales by less than a minute, which does not matter at week resolution.
constexpr int64_t kGpsEpochUnixSeconds = 315964800;
// Seconds of week beyond this are damaged input; it keeps the integer
// arithmetic below far from overflow.
constexpr double kMaxSecondsMagnitude = 1e12;
// Calendar years beyond four digits are refused.
constexpr int kMaxYear = 9999;

constexpr int16_t kDaysBeforeMonth[2][12] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335},
};

int daysInYear(int year) {
    return isLeapYear(year) ? 366 : 365;
}

int daysInMonth(int month, int year) {
    const int leap = isLeapYear(year) ? 1 : 0;
    if (month == 12) return 31;
    return kDaysBeforeMonth[leap][month] - kDaysBeforeMonth[leap][month - 1];
}

int64_t floorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Days from 1 January 1980 to 1 January of `year` (negative before 1980),
// counted with the same leap-year rule as the rest of this file.
int64_t daysBeforeYear(int year) {
    int64_t days = 0;
    for (int y = 1980; y < year; ++y) days += daysInYear(y);
    for (int y = year; y < 1980; ++y) days -= daysInYear(y);
    return days;
}

// Whole seconds of a civil time counted from 1 January 1980; false for a
// month or day that no calendar has.
bool civilSeconds(const CalendarTime& time, int64_t* seconds) {
    if (time.year < 0 || time.year > kMaxYear) return false;
    if (time.month < 1 || time.month > 12 || time.day < 1 || time.day > 31) return false;
    if (!std::isfinite(time.second) || std::fabs(time.second) > kMaxSecondsMagnitude) return false;
    const int leap = isLeapYear(time.year) ? 1 : 0;
    const int64_t days =
        daysBeforeYear(time.year) + kDaysBeforeMonth[leap][time.month - 1] + time.day - 1;
    *seconds = days * kSecondsPerDay + int64_t(time.hour) * 3600 + int64_t(time.minute) * 60 +
               int64_t(std::trunc(time.second));
    return true;
}

}  // namespace

int currentReferenceWeek() {
    const auto now = std::chrono::system_clock::now();
    const int64_t unixSeconds =
        std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    const int64_t week = floorDiv(unixSeconds - kGpsEpochUnixSeconds, int64_t(kSecondsPerWeek));
    return int(week) + kReferenceMarginWeeks;
}

int widenWeek(int week, int referenceWeek) {
    if (week <= 0 || week >= kWeekRollover) return week;
    if (referenceWeek <= week) return week;
    return week + (referenceWeek - week) / kWeekRollover * kWeekRollover;
}

bool gpsToCalendar(int week, double secondsOfWeek, CalendarTime* out, int referenceWeek) {
    if (!out || week <= 0) return false;
    if (!std::isfinite(secondsOfWeek) || std::fabs(secondsOfWeek) > kMaxSecondsMagnitude) {
        return false;
    }
    // Seconds outside the week are carried into the neighbouring days rather
    // than refused; floor division keeps hour, minute and second non-negative.
    const double whole = std::floor(secondsOfWeek);
    const double fraction = secondsOfWeek - whole;
    const int64_t s = int64_t(whole);
    const int64_t dayOfWeek = floorDiv(s, kSecondsPerDay);
    int64_t r = s - dayOfWeek * kSecondsPerDay;
    const int hour = int(r / 3600);
    r %= 3600;
    const int minute = int(r / 60);
    const int second = int(r % 60);

    const int64_t fullWeek = widenWeek(week, referenceWeek);
    // Counted as a day of 1980, in which the GPS epoch is day 6; the year loop
    // stops at 9999 so an absurd week cannot spin it for long.
    int64_t days = fullWeek * 7 + dayOfWeek + 6;
    int year = 1980;
    while (days > daysInYear(year)) {
        days -= daysInYear(year);
        if (++year > kMaxYear) return false;
    }
    if (days < 1) return false;
    int month = 0;
    int day = 0;
    if (!dayOfYearToDate(int(days), year, &month, &day)) return false;

    out->year = year;
    out->month = month;
    out->day = day;
    out->hour = hour;
    out->minute = minute;
    out->second = second + fraction;
    out->dayOfYear = int(days);
    return true;
}

bool calendarToGps(const CalendarTime& time, int* week, double* secondsOfWeek) {
    if (!week || !secondsOfWeek) return false;
    if (time.year < 1980 || time.year > kMaxYear || time.month < 1 || time.month > 12 ||
        time.day < 1 || time.day > daysInMonth(time.month, time.year)) {
        return false;
    }
    if (time.hour < 0 || time.hour > 23 || time.minute < 0 || time.minute > 59 ||
        !(time.second >= 0 && time.second < 60)) {
        return false;
    }
    const int leap = isLeapYear(time.year) ? 1 : 0;
    // Days since 6 January 1980, the first day of week 0.
    const int64_t days =
        daysBeforeYear(time.year) + kDaysBeforeMonth[leap][time.month - 1] + time.day - 1 - 5;
    if (days < 0) return false;
    *week = int(days / 7);
    *secondsOfWeek =
        double(days % 7) * kSecondsPerDay + time.hour * 3600.0 + time.minute * 60.0 + time.second;
    return true;
}

int dayOfYear(int day, int month, int year) {
    if (day < 0 || day >= 32 || month <= 0 || month > 12 || year <= 0) return -1;
    return day + kDaysBeforeMonth[isLeapYear(year) ? 1 : 0][month - 1];
}

bool dayOfYearToDate(int dayOfYear, int year, int* month, int* day) {
    if (!month || !day) return false;
    if (dayOfYear < 0 || dayOfYear > daysInYear(year)) return false;
    const int16_t* cumulative = kDaysBeforeMonth[isLeapYear(year) ? 1 : 0];
    for (int m = 1; m <= 11; ++m) {
        if (cumulative[m] >= dayOfYear) {
            *month = m;
            *day = dayOfYear - cumulative[m - 1];
            return true;
        }
    }
    *month = 12;
    *day = dayOfYear - cumulative[11];
    return true;
}

double towDifference(double a, double b) {
    double d = b - a;
    if (d > kSecondsPerWeek / 2) d -= kSecondsPerWeek;
    if (d <= -kSecondsPerWeek / 2) d += kSecondsPerWeek;
    return d;
}

double roundHalfAway(double x) {
    if (x > 0) {
        const double i = std::trunc(x);
        return x - i >= 0.5 ? i + 1 : i;
    }
    if (x < 0) {
        const double i = std::trunc(x);
        return x - i <= -0.5 ? i - 1 : i;
    }
    return x == 0 ? 0.0 : x;  // NaN stays NaN
}

std::string filePeriodCode(int days, int hours, int minutes, int seconds) {
    const std::string unknown = "00U";
    if (days < 0 || hours < 0 || minutes < 0 || seconds < 0 || hours > 23 || minutes > 59 ||
        seconds > 59) {
        return unknown;
    }
    const bool wholeHour = minutes == 0 && seconds == 0;
    const auto code = [](long value, char unit) {
        char text[24];
        std::snprintf(text, sizeof text, "%02ld%c", value, unit);
        return std::string(text);
    };

    if (days == 0) {
        if (hours == 0) {
            if (wholeHour) return unknown;
            if (minutes < 15 || (minutes == 15 && seconds == 0)) return "15M";
            return "01H";
        }
        if (hours == 1) return wholeHour ? "01H" : "02H";
        if (hours <= 22) return code(wholeHour ? hours : hours + 1, 'H');
        return wholeHour ? "23H" : "01D";
    }
    const bool wholeDay = hours == 0 && wholeHour;
    if (days == 1) return wholeDay ? "01D" : "02D";
    if (days <= 98) return code(wholeDay ? days : days + 1, 'D');
    if (days == 99) return wholeDay ? "99D" : "01Y";
    const long years = days / 365 + (days % 365 != 0 ? 1 : 0);
    // Two digits are all the file name has room for.
    if (years > 99) return unknown;
    return code(years, 'Y');
}

std::string computeFilePeriod(const CalendarTime& first, const CalendarTime& last) {
    const std::string unknown = "00U";
    if (last.year < first.year) return unknown;
    int64_t firstSeconds = 0;
    int64_t lastSeconds = 0;
    if (!civilSeconds(first, &firstSeconds) || !civilSeconds(last, &lastSeconds)) return unknown;
    const int64_t span = lastSeconds - firstSeconds;
    if (span < 0) return unknown;
    const int64_t d = span / 86400;
    if (d > 100 * 366) return unknown;
    const int64_t h = span / 3600 - d * 24;
    const int64_t m = span / 60 - (span / 3600) * 60;
    const int64_t s = span - (span / 60) * 60;
    return filePeriodCode(int(d), int(h), int(m), int(s));
}

int leapSecondsOnDate(int year, int month, int day) {
    // The first day each count was in force.
    static constexpr int kSince[][3] = {
        {1981, 7, 1}, {1982, 7, 1}, {1983, 7, 1}, {1985, 7, 1}, {1988, 1, 1}, {1990, 1, 1},
        {1991, 1, 1}, {1992, 7, 1}, {1993, 7, 1}, {1994, 7, 1}, {1996, 1, 1}, {1997, 7, 1},
        {1999, 1, 1}, {2006, 1, 1}, {2009, 1, 1}, {2012, 7, 1}, {2015, 7, 1}, {2017, 1, 1}};
    int count = 0;
    for (const auto& since : kSince) {
        if (std::tie(year, month, day) < std::tie(since[0], since[1], since[2])) break;
        ++count;
    }
    return count;
}

int64_t daysFromCivil(int64_t year, unsigned month, unsigned day) {
    year -= month <= 2;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = unsigned(year - era * 400);
    const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + int64_t(dayOfEra) - 719468;
}

}  // namespace obsforge
