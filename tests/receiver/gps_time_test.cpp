/*
 * Checks the GPS time helpers: widening of 10-bit week numbers against a reference week,
 * conversion between GPS week and seconds and a calendar date in both directions, leap-year and
 * day-of-year arithmetic, differences between times of week, rounding, the file-period code for a
 * span, and the GPS minus UTC count on a date. Most tests are tables of inputs with expected
 * outputs. One walks every day from the GPS epoch, 6 January 1980, to the end of 2099 through the
 * chrono calendar and back.
 */
#include "receiver/gps_time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>

namespace obsforge {
namespace {

namespace chr = std::chrono;

TEST(WidenWeek, MapsTenBitWeeksBelowTheReference) {
    struct Case {
        int week;
        int reference;
        int expected;
    };
    // Each expected value is the largest week not above the reference that equals the 10-bit week
    // modulo 1024. The June 2022 rows therefore fit a reference of 2215: 167 + 2048 = 2215 still
    // fits, while 168 + 2048 = 2216 is too late and falls back to 168 + 1024 = 1192. Weeks of 1024
    // and up, 0 and negatives come back unchanged. So does a week whose first widening already
    // exceeds the reference, such as 500 + 1024 = 1524 against 1523.
    const Case cases[] = {
        // Reference June 2022: the receiver era 2002..2022.
        {166, kReferenceWeekJune2022, 2214},
        {167, kReferenceWeekJune2022, 2215},
        {168, kReferenceWeekJune2022, 1192},
        {1023, kReferenceWeekJune2022, 2047},
        {1, kReferenceWeekJune2022, 2049},
        {165, kReferenceWeekJune2022, 2213},
        // A reference in 2026.
        {400, 2450, 2448},
        {402, 2450, 2450},
        {403, 2450, 1427},
        {1, 2450, 2049},
        // Full weeks, week 0, negative weeks and references below the week stay.
        {1024, kReferenceWeekJune2022, 1024},
        {2300, kReferenceWeekJune2022, 2300},
        {0, kReferenceWeekJune2022, 0},
        {-3, kReferenceWeekJune2022, -3},
        {500, 500, 500},
        {500, 10, 500},
        {500, 1523, 500},
        {500, 1524, 1524},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(widenWeek(c.week, c.reference), c.expected)
            << "week " << c.week << " reference " << c.reference;
    }
}

TEST(WidenWeek, June2022ReferenceKeepsTheOldMappingApartFromWeeks166And167) {
    for (int week = 1; week < 1024; ++week) {
        // The old rule added 1024 above week 165 and 2048 otherwise; this reference moves only
        // weeks 166 and 167 forward by a further 1024.
        const int old = week > 165 ? week + 1024 : week + 2048;
        const int expected = (week == 166 || week == 167) ? week + 2048 : old;
        EXPECT_EQ(widenWeek(week, kReferenceWeekJune2022), expected) << "week " << week;
    }
}

TEST(WidenWeek, CurrentReferenceIsTheClockWeekPlusMargin) {
    const auto today = chr::floor<chr::days>(chr::system_clock::now());
    const chr::sys_days gpsEpoch = chr::year{1980} / chr::January / 6;
    // Whole days since the GPS epoch divided by 7 give the current full week.
    const int clockWeek = int((today - gpsEpoch).count() / 7);
    const int reference = currentReferenceWeek();
    // The clock may cross a week boundary between the two readings.
    EXPECT_GE(reference, clockWeek + 4);
    EXPECT_LE(reference, clockWeek + 5);
    // A 10-bit week sent this week widens to this week.
    EXPECT_EQ(widenWeek(clockWeek % 1024, reference), clockWeek);
}

struct CalendarCase {
    int week;
    double seconds;
    int reference;
    int year, month, day, hour, minute;
    double second;
    int dayOfYear;
};

TEST(GpsToCalendar, KnownDates) {
    const int june2022 = kReferenceWeekJune2022;
    // In the first row, week 204 widens to 1228 under the June 2022 reference. 589824 s is six
    // days plus 71424 s, which is 19:50:24 on the Saturday of that week, day 207 of 2003.
    const CalendarCase cases[] = {
        {204, 589824, june2022, 2003, 7, 26, 19, 50, 24, 207},
        {2100, 0, june2022, 2020, 4, 5, 0, 0, 0, 96},
        {2100, 604799.5, june2022, 2020, 4, 11, 23, 59, 59.5, 102},
        {166, 0, june2022, 2022, 6, 12, 0, 0, 0, 163},
        {167, 0, june2022, 2022, 6, 19, 0, 0, 0, 170},
        {168, 0, june2022, 2002, 11, 10, 0, 0, 0, 314},
        {1023, 0, june2022, 2019, 3, 31, 0, 0, 0, 90},
        {1, 0, june2022, 2019, 4, 14, 0, 0, 0, 104},
        {165, 0, june2022, 2022, 6, 5, 0, 0, 0, 156},
        {400, 0, 2450, 2026, 12, 6, 0, 0, 0, 340},
        {1024, 0, june2022, 1999, 8, 22, 0, 0, 0, 234},
        // Without widening (reference at or below the week) the first weeks of 1980.
        {1, 3600.25, 0, 1980, 1, 13, 1, 0, 0.25, 13},
        // Seconds outside the week run into the neighbouring days.
        {2100, -1, june2022, 2020, 4, 4, 23, 59, 59, 95},
        {2100, 604800, june2022, 2020, 4, 12, 0, 0, 0, 103},
        // Year ends: 31 December of a leap year is day 366.
        {2138, 4 * 86400.0, june2022, 2020, 12, 31, 0, 0, 0, 366},
        {2138, 5 * 86400.0, june2022, 2021, 1, 1, 0, 0, 0, 1},
    };
    for (const CalendarCase& c : cases) {
        CalendarTime t;
        // ASSERT stops at the first refused date, because its fields would be meaningless to
        // compare.
        ASSERT_TRUE(gpsToCalendar(c.week, c.seconds, &t, c.reference))
            << "week " << c.week << " seconds " << c.seconds;
        EXPECT_EQ(t.year, c.year) << "week " << c.week;
        EXPECT_EQ(t.month, c.month) << "week " << c.week;
        EXPECT_EQ(t.day, c.day) << "week " << c.week;
        EXPECT_EQ(t.hour, c.hour) << "week " << c.week;
        EXPECT_EQ(t.minute, c.minute) << "week " << c.week;
        EXPECT_DOUBLE_EQ(t.second, c.second) << "week " << c.week;
        EXPECT_EQ(t.dayOfYear, c.dayOfYear) << "week " << c.week;
    }
}

TEST(GpsToCalendar, RefusesWhatHasNoDate) {
    CalendarTime t;
    t.year = 1234;
    // Week 0 is refused whatever the reference.
    EXPECT_FALSE(gpsToCalendar(0, 0, &t, kReferenceWeekJune2022));
    EXPECT_FALSE(gpsToCalendar(-1, 0, &t, kReferenceWeekJune2022));
    EXPECT_FALSE(gpsToCalendar(2100, 0, nullptr, kReferenceWeekJune2022));
    EXPECT_FALSE(gpsToCalendar(2100, std::nan(""), &t, kReferenceWeekJune2022));
    EXPECT_FALSE(gpsToCalendar(2100, INFINITY, &t, kReferenceWeekJune2022));
    EXPECT_FALSE(gpsToCalendar(2100, 1e300, &t, kReferenceWeekJune2022));
    // One week minus thirty days lands 23 days before the epoch, on 14 December 1979.
    EXPECT_FALSE(gpsToCalendar(1, -30 * 86400.0, &t, 0));  // before the GPS epoch year
    EXPECT_FALSE(gpsToCalendar(2147483647, 0, &t, kReferenceWeekJune2022));
    EXPECT_EQ(t.year, 1234);  // untouched on refusal
}

// Every day from the GPS epoch to 2099 against the standard library's calendar,
// there and back.
TEST(GpsToCalendar, RoundTripsThroughCalendarToGpsEveryDay) {
    const chr::sys_days gpsEpoch = chr::year{1980} / chr::January / 6;
    const chr::sys_days last = chr::year{2099} / chr::December / 31;
    // A fractional time near noon and the last half-second of the day check that the seconds
    // within a day survive both directions.
    const double secondsInDay[] = {0, 43200.25, 86399.5};
    for (chr::sys_days day = gpsEpoch; day <= last; day += chr::days{1}) {
        const int elapsed = int((day - gpsEpoch).count());
        const chr::year_month_day ymd{day};
        const int year = int(ymd.year());
        const chr::sys_days newYear = ymd.year() / chr::January / 1;
        for (double s : secondsInDay) {
            const int week = elapsed / 7;
            // Days since the epoch split into a week and the seconds into it: day 10 is week 1
            // with 3 × 86400 s plus the time of day.
            const double seconds = (elapsed % 7) * 86400.0 + s;
            CalendarTime t;
            // Reference 0 leaves weeks below 1024 as they are.
            ASSERT_EQ(week > 0, gpsToCalendar(week, seconds, &t, 0)) << year;
            if (week == 0) {
                t = CalendarTime{year,
                                 int(unsigned(ymd.month())),
                                 int(unsigned(ymd.day())),
                                 int(s) / 3600,
                                 int(s) % 3600 / 60,
                                 s - std::floor(s / 60) * 60,
                                 int((day - newYear).count()) + 1};
            } else {
                ASSERT_EQ(t.year, year);
                ASSERT_EQ(t.month, int(unsigned(ymd.month()))) << year;
                ASSERT_EQ(t.day, int(unsigned(ymd.day()))) << year;
                ASSERT_EQ(t.dayOfYear, int((day - newYear).count()) + 1) << year;
            }
            int backWeek = -1;
            double backSeconds = -1;
            ASSERT_TRUE(calendarToGps(t, &backWeek, &backSeconds)) << year;
            ASSERT_EQ(backWeek, week) << year;
            ASSERT_DOUBLE_EQ(backSeconds, seconds) << year;
        }
    }
}

TEST(CalendarToGps, RefusesImpossibleDatesAndTimesBeforeTheEpoch) {
    // Second 60 is refused, so no leap-second minute is admitted; 2100 is refused on 29 February
    // because it is not a leap year.
    const CalendarTime refused[] = {
        {1980, 1, 5, 23, 59, 59.9, 0},  // the day before week 0
        {2021, 2, 29, 0, 0, 0, 0},     {2100, 2, 29, 0, 0, 0, 0},
        {2020, 13, 1, 0, 0, 0, 0},     {2020, 0, 1, 0, 0, 0, 0},
        {2020, 4, 31, 0, 0, 0, 0},     {2020, 4, 0, 0, 0, 0, 0},
        {2020, 4, 1, 24, 0, 0, 0},     {2020, 4, 1, 0, 60, 0, 0},
        {2020, 4, 1, 0, 0, 60, 0},     {2020, 4, 1, 0, 0, -0.5, 0},
        {2020, 4, 1, -1, 0, 0, 0},     {2020, 4, 1, 0, 0, std::nan(""), 0},
    };
    for (const CalendarTime& t : refused) {
        int week = 0;
        double seconds = 0;
        EXPECT_FALSE(calendarToGps(t, &week, &seconds))
            << t.year << "-" << t.month << "-" << t.day << " " << t.hour << ":" << t.minute << ":"
            << t.second;
    }
    int week = -1;
    double seconds = -1;
    ASSERT_TRUE(calendarToGps({1980, 1, 6, 0, 0, 0, 0}, &week, &seconds));
    EXPECT_EQ(week, 0);
    EXPECT_EQ(seconds, 0);
    // Week 2094 began on Sunday 23 February 2020, so noon on the 29th is six days plus 43200 s
    // into it.
    ASSERT_TRUE(calendarToGps({2020, 2, 29, 12, 0, 0, 0}, &week, &seconds));
    EXPECT_EQ(week, 2094);
    EXPECT_EQ(seconds, 6 * 86400 + 43200);
    EXPECT_FALSE(calendarToGps({2020, 2, 29, 12, 0, 0, 0}, nullptr, &seconds));
}

TEST(Calendar, LeapYears) {
    const std::pair<int, bool> cases[] = {
        {2000, true}, {1900, false}, {2100, false}, {2020, true},  {2021, false}, {2400, true},
        {0, true},    {2996, true},  {3000, false}, {3004, false}, {-4, false},
    };
    for (auto [year, leap] : cases) EXPECT_EQ(isLeapYear(year), leap) << year;
}

TEST(Calendar, DayOfYearAndBack) {
    struct Case {
        int day, month, year, dayOfYear;
    };
    // Day 0 of January gives 0 instead of -1, while days past the month's length, months 0 or 13
    // and years of 0 or below give -1.
    const Case cases[] = {
        {1, 3, 2021, 60},    {29, 2, 2020, 60}, {1, 1, 2021, 1},  {31, 12, 2020, 366},
        {31, 12, 2021, 365}, {31, 1, 2021, 31}, {1, 2, 2021, 32}, {0, 1, 2021, 0},
        {32, 1, 2021, -1},   {-1, 1, 2021, -1}, {1, 0, 2021, -1}, {1, 13, 2021, -1},
        {1, -1, 2021, -1},   {1, 1, 0, -1},     {1, 1, -5, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dayOfYear(c.day, c.month, c.year), c.dayOfYear)
            << c.day << "." << c.month << "." << c.year;
    }

    struct Back {
        int dayOfYear, year;
        bool ok;
        int month, day;
    };
    // Day 0 is accepted as January 0, and anything past the year's length is refused, so 366 works
    // only in leap years.
    const Back back[] = {
        {60, 2021, true, 3, 1},    {60, 2020, true, 2, 29},   {366, 2020, true, 12, 31},
        {365, 2021, true, 12, 31}, {366, 2021, false, 0, 0},  {367, 2020, false, 0, 0},
        {-1, 2020, false, 0, 0},   {0, 2020, true, 1, 0},     {31, 2021, true, 1, 31},
        {32, 2021, true, 2, 1},    {335, 2020, true, 11, 30}, {336, 2020, true, 12, 1},
    };
    for (const Back& b : back) {
        int month = 0, day = 0;
        ASSERT_EQ(dayOfYearToDate(b.dayOfYear, b.year, &month, &day), b.ok)
            << b.dayOfYear << "/" << b.year;
        if (b.ok) {
            EXPECT_EQ(month, b.month) << b.dayOfYear << "/" << b.year;
            EXPECT_EQ(day, b.day) << b.dayOfYear << "/" << b.year;
        }
    }

    // Every day of five years, including 1900 and 2100, which are not leap years, and 2000, which
    // is, must map to a date and back to the same day number.
    for (int year : {1900, 2000, 2019, 2020, 2100}) {
        const int length = isLeapYear(year) ? 366 : 365;
        for (int d = 1; d <= length; ++d) {
            int month = 0, day = 0;
            ASSERT_TRUE(dayOfYearToDate(d, year, &month, &day));
            ASSERT_EQ(dayOfYear(day, month, year), d) << year;
        }
    }
}

TEST(TimeArithmetic, TowDifferenceFoldsIntoHalfAWeek) {
    // The result is the second time minus the first, folded by a whole week into (-302400,
    // 302400]. For example, 10 − 604790 = −604780, plus 604800 gives 20. Exactly half a week stays
    // positive in both orders, but half a week plus 0.5 s becomes −302399.5.
    const double cases[][3] = {
        {604790, 10, 20},    {10, 604790, -20},        {0, 302400, 302400}, {302400, 0, 302400},
        {100, 250.5, 150.5}, {0, 302400.5, -302399.5}, {604799.5, 0.5, 1},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(towDifference(c[0], c[1]), c[2]) << c[0] << " -> " << c[1];
    }
}

TEST(TimeArithmetic, RoundHalfAwayFromZero) {
    // Halves move away from zero for both signs, and 1e17, too large for a double to carry a
    // fraction, comes back unchanged.
    const double cases[][2] = {
        {2.5, 3}, {-2.5, -3}, {2.4999, 2}, {-2.4999, -2}, {0.5, 1},  {-0.5, -1},
        {0, 0},   {7, 7},     {-7, -7},    {1e17, 1e17},  {3.75, 4}, {-3.25, -3},
    };
    for (const auto& c : cases) EXPECT_EQ(roundHalfAway(c[0]), c[1]) << c[0];
}

TEST(FilePeriod, CodeOfSpan) {
    struct Case {
        int d, h, m, s;
        const char* code;
    };
    // Any field out of range, or a zero span, gives "00U". Up to 15 minutes reads 15M; longer
    // spans round up to whole hours up to 23H, then to whole days up to 99D, so 22:30 reads 23H
    // and 23:00:01 reads 01D. Beyond 99 days, years are counted from whole days alone and rounded
    // up by 365: 365 days and one second is still 01Y, 366 days is 02Y, and anything past 99 × 365
    // days falls back to 00U.
    const Case cases[] = {
        {0, 0, 0, 0, "00U"},
        {-1, 0, 0, 0, "00U"},
        {0, 24, 0, 0, "00U"},
        {0, 0, 60, 0, "00U"},
        {0, 0, 0, 60, "00U"},
        {0, 0, 0, -1, "00U"},
        {0, 0, 0, 1, "15M"},
        {0, 0, 14, 59, "15M"},
        {0, 0, 15, 0, "15M"},
        {0, 0, 15, 1, "01H"},
        {0, 0, 59, 59, "01H"},
        {0, 1, 0, 0, "01H"},
        {0, 1, 0, 1, "02H"},
        {0, 1, 59, 0, "02H"},
        {0, 2, 0, 0, "02H"},
        {0, 2, 0, 1, "03H"},
        {0, 22, 0, 0, "22H"},
        {0, 22, 30, 0, "23H"},
        {0, 23, 0, 0, "23H"},
        {0, 23, 0, 1, "01D"},
        {1, 0, 0, 0, "01D"},
        {1, 0, 0, 1, "02D"},
        {1, 23, 59, 59, "02D"},
        {2, 0, 0, 0, "02D"},
        {2, 0, 1, 0, "03D"},
        {98, 0, 0, 0, "98D"},
        {98, 1, 0, 0, "99D"},
        {99, 0, 0, 0, "99D"},
        {99, 0, 0, 1, "01Y"},
        {100, 0, 0, 0, "01Y"},
        {365, 0, 0, 0, "01Y"},
        {365, 0, 0, 1, "01Y"},
        {366, 0, 0, 0, "02Y"},
        {730, 0, 0, 0, "02Y"},
        {731, 0, 0, 0, "03Y"},
        {99 * 365, 0, 0, 0, "99Y"},
        {99 * 365 + 1, 0, 0, 0, "00U"},  // more than two digits of years
    };
    for (const Case& c : cases) {
        EXPECT_EQ(filePeriodCode(c.d, c.h, c.m, c.s), c.code)
            << c.d << "d " << c.h << "h " << c.m << "m " << c.s << "s";
    }
}

TEST(FilePeriod, SpanBetweenTwoCalendarTimes) {
    struct Case {
        CalendarTime first, last;
        const char* code;
    };
    // Spans count calendar days across month and year ends. 28 February to 1 March is two days in
    // 2020 and one in 2021, and 1 January to 10 April 2021 is 31 + 28 + 31 + 9 = 99 days; one more
    // day reads 01Y.
    const Case cases[] = {
        {{2021, 3, 1, 10, 0, 0, 0}, {2021, 3, 1, 10, 15, 0, 0}, "15M"},
        {{2021, 3, 1, 10, 0, 0, 0}, {2021, 3, 1, 10, 15, 1, 0}, "01H"},
        // Seconds are truncated before the difference: 900.05 s counts as 900.
        {{2021, 3, 1, 10, 0, 0.9, 0}, {2021, 3, 1, 10, 15, 0.95, 0}, "15M"},
        {{2021, 3, 1, 0, 0, 0, 0}, {2021, 3, 2, 0, 0, 0, 0}, "01D"},
        {{2021, 3, 1, 0, 0, 0, 0}, {2021, 3, 2, 0, 0, 1, 0}, "02D"},
        {{2020, 12, 31, 23, 45, 0, 0}, {2021, 1, 1, 0, 0, 0, 0}, "15M"},
        {{2020, 2, 28, 0, 0, 0, 0}, {2020, 3, 1, 0, 0, 0, 0}, "02D"},
        {{2021, 2, 28, 0, 0, 0, 0}, {2021, 3, 1, 0, 0, 0, 0}, "01D"},
        {{2021, 1, 1, 0, 0, 0, 0}, {2021, 4, 10, 0, 0, 0, 0}, "99D"},
        {{2021, 1, 1, 0, 0, 0, 0}, {2021, 4, 11, 0, 0, 0, 0}, "01Y"},
        {{2020, 1, 1, 0, 0, 0, 0}, {2021, 12, 31, 0, 0, 0, 0}, "02Y"},
        {{2021, 3, 1, 10, 0, 0, 0}, {2021, 3, 1, 10, 0, 0, 0}, "00U"},
        // Last before first.
        {{2021, 1, 1, 0, 0, 0, 0}, {2020, 12, 31, 0, 0, 0, 0}, "00U"},
        {{2021, 3, 1, 10, 0, 0, 0}, {2021, 3, 1, 9, 0, 0, 0}, "00U"},
        // No calendar date.
        {{2021, 0, 1, 0, 0, 0, 0}, {2021, 3, 1, 0, 0, 0, 0}, "00U"},
        {{2021, 3, 1, 0, 0, 0, 0}, {2021, 3, 1, 0, 0, std::nan(""), 0}, "00U"},
        {{1900, 1, 1, 0, 0, 0, 0}, {2021, 1, 1, 0, 0, 0, 0}, "00U"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(computeFilePeriod(c.first, c.last), c.code)
            << c.first.year << "-" << c.first.month << "-" << c.first.day << " " << c.first.hour
            << ":" << c.first.minute << " to " << c.last.year << "-" << c.last.month << "-"
            << c.last.day << " " << c.last.hour << ":" << c.last.minute;
    }
}

}  // namespace
}  // namespace obsforge

// GPS minus UTC changes on the first day of each count, not a day before or after.
TEST(Calendar, LeapSecondsOnADate) {
    // The day before each change keeps the older count, as 31 December 1998 expects 12 against 13
    // the next day; dates after the 2017 change all expect 18.
    const struct {
        int year, month, day, leapSeconds;
    } cases[] = {{1980, 1, 6, 0},  {1981, 6, 30, 0},   {1981, 7, 1, 1},  {1998, 12, 31, 12},
                 {1999, 1, 1, 13}, {2008, 12, 31, 14}, {2009, 1, 1, 15}, {2016, 12, 31, 17},
                 {2017, 1, 1, 18}, {2022, 3, 10, 18},  {2040, 1, 1, 18}};
    for (const auto& c : cases) {
        // The test sits outside obsforge's namespaces, hence the qualified call.
        EXPECT_EQ(obsforge::leapSecondsOnDate(c.year, c.month, c.day), c.leapSeconds)
            << c.year << "-" << c.month << "-" << c.day;
    }
}
