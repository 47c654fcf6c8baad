// The tool's calendar: date validity, the typed forms of dates and UTC
// offsets, and local time to universal time across day, month, year and
// leap-day boundaries.
#include "tools/calendar.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <optional>
#include <string>

namespace {

using calendar::civil_date;
using calendar::civil_time;

std::string text_of(const civil_date& d) {
    return std::to_string(d.year) + "-" + std::to_string(d.month) + "-" + std::to_string(d.day);
}

// Hours since 1970-01-01 00:00 through the standard library's calendar, an
// evaluation independent of calendar.h.
double hours_since_epoch(const civil_date& d, double hour) {
    using namespace std::chrono;
    const sys_days day{year{d.year} / month{unsigned(d.month)} / std::chrono::day{unsigned(d.day)}};
    return double(day.time_since_epoch().count()) * 24.0 + hour;
}

bool valid_in_std_chrono(const civil_date& d) {
    using namespace std::chrono;
    if (d.month < 1 || d.month > 12 || d.day < 1 || d.day > 31) return false;
    return year_month_day{year{d.year}, month{unsigned(d.month)}, day{unsigned(d.day)}}.ok();
}

TEST(Calendar, ValidityAgreesWithStandardCalendar) {
    // Every (month, day) candidate over leap, common and century years.
    for (int year : {1900, 1999, 2000, 2015, 2016, 2100, 2400}) {
        for (int month = 0; month <= 13; ++month) {
            for (int day = 0; day <= 32; ++day) {
                const civil_date d{year, month, day};
                SCOPED_TRACE(text_of(d));
                EXPECT_EQ(calendar::is_valid_date(d), valid_in_std_chrono(d));
            }
        }
    }
}

TEST(Calendar, RejectsNamedImpossibleDates) {
    for (const civil_date& d :
         {civil_date{2015, 2, 30}, civil_date{2015, 2, 29}, civil_date{1900, 2, 29},
          civil_date{2015, 13, 1}, civil_date{2015, 0, 10}, civil_date{2015, 4, 31},
          civil_date{2015, 3, 0}}) {
        SCOPED_TRACE(text_of(d));
        EXPECT_FALSE(calendar::is_valid_date(d));
    }
    EXPECT_TRUE(calendar::is_valid_date({2016, 2, 29}));
    EXPECT_TRUE(calendar::is_valid_date({2000, 2, 29}));
}

TEST(Calendar, HourMustLieInOneDay) {
    EXPECT_TRUE(calendar::is_valid_hour(0.0));
    EXPECT_TRUE(calendar::is_valid_hour(23.999));
    EXPECT_FALSE(calendar::is_valid_hour(24.0));
    EXPECT_FALSE(calendar::is_valid_hour(-0.001));
    EXPECT_FALSE(calendar::is_valid_hour(std::nan("")));
}

struct conversion_case {
    civil_date local_date;
    double local_hour;
    double offset_h;  // east positive
    civil_date ut_date;
    double ut_hour;
};

TEST(Calendar, UniversalTimeAcrossBoundaries) {
    const conversion_case cases[] = {
        {{2015, 3, 1}, 0.5, 1.0, {2015, 2, 28}, 23.5},     // back over a common February
        {{2016, 3, 1}, 0.5, 1.0, {2016, 2, 29}, 23.5},     // back onto a leap day
        {{2015, 1, 1}, 0.25, 5.5, {2014, 12, 31}, 18.75},  // back over a year, half-hour zone
        {{2015, 12, 31}, 20.0, -8.0, {2016, 1, 1}, 4.0},   // forward over a year
        {{2016, 2, 28}, 23.0, -2.0, {2016, 2, 29}, 1.0},   // forward onto a leap day
        {{2015, 2, 28}, 23.0, -1.0, {2015, 3, 1}, 0.0},    // forward to exactly midnight
        {{2015, 4, 30}, 12.0, 14.0, {2015, 4, 29}, 22.0},  // the widest east zone
        {{2015, 3, 14}, 15.9, 1.0, {2015, 3, 14}, 14.9},   // no boundary
        {{2015, 3, 14}, 15.9, 0.0, {2015, 3, 14}, 15.9},   // universal time itself
    };
    for (const conversion_case& c : cases) {
        SCOPED_TRACE(text_of(c.local_date) + " " + std::to_string(c.local_hour) + " at " +
                     std::to_string(c.offset_h));
        const civil_time ut = calendar::to_universal_time({c.local_date, c.local_hour}, c.offset_h);
        EXPECT_EQ(ut.date, c.ut_date) << text_of(ut.date);
        // The hour is local - offset, plus or minus 24: exact in binary for
        // these quarter hours except 15.9 - 1, a few ulps.
        EXPECT_NEAR(ut.hour, c.ut_hour, 1e-12);
    }
}

TEST(Calendar, UniversalTimeMatchesStandardCalendarEverywhere) {
    // Every day from 1999-12-25 to 2001-03-05 (a leap year's end and start,
    // its February), at hours near both ends of the day, for offsets from
    // -12:00 to +14:00 in quarter hours: the elapsed time between local and
    // universal must be the offset, the result a valid date and hour.
    using namespace std::chrono;
    const sys_days first = sys_days{year{1999} / December / 25};
    const sys_days last = sys_days{year{2001} / March / 5};
    for (sys_days day = first; day <= last; day += days{1}) {
        const year_month_day ymd{day};
        const civil_date local{int(ymd.year()), int(unsigned(ymd.month())),
                               int(unsigned(ymd.day()))};
        for (double hour : {0.0, 0.75, 11.5, 23.25, 23.75}) {
            for (int quarter = -48; quarter <= 56; ++quarter) {
                const double offset = quarter * 0.25;
                const civil_time ut = calendar::to_universal_time({local, hour}, offset);
                ASSERT_TRUE(calendar::is_valid_date(ut.date)) << text_of(local) << " " << offset;
                ASSERT_TRUE(calendar::is_valid_hour(ut.hour));
                const double elapsed =
                    hours_since_epoch(local, hour) - hours_since_epoch(ut.date, ut.hour);
                // Quarter hours are exact in binary: the difference is exact.
                ASSERT_EQ(elapsed, offset) << text_of(local) << " " << hour << " " << offset;
            }
        }
    }
}

TEST(Calendar, HourThatRoundsToTwentyFourMovesToNextDay) {
    // 24 - 1e-9 h is below 24 in double but rounds to 24.0f, which the
    // module would take as no valid hour; it becomes midnight of the next day.
    const civil_time ut = calendar::to_universal_time({{2015, 12, 31}, 24.0 - 1e-9}, 0.0);
    EXPECT_EQ(ut.date, (civil_date{2016, 1, 1}));
    EXPECT_EQ(ut.hour, 0.0);
}

TEST(Calendar, ParsesDates) {
    const auto d = calendar::parse_date("2015-03-14");
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(*d, (civil_date{2015, 3, 14}));
    // Well-formed but impossible dates parse; validity is checked apart.
    const auto impossible = calendar::parse_date("2015-02-30");
    ASSERT_TRUE(impossible.has_value());
    EXPECT_FALSE(calendar::is_valid_date(*impossible));
    for (const char* bad : {"", "2015-3-14", "15-03-14", "2015/03/14", "2015-03-14x", "20150314",
                            " 2015-03-14", "2015-03-1a", "+015-03-14", "2015--3-14"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(calendar::parse_date(bad).has_value());
    }
}

TEST(Calendar, ParsesUtcOffsets) {
    const struct {
        const char* text;
        std::optional<double> hours;
    } cases[] = {
        {"+01:00", 1.0},          {"-08:00", -8.0},        {"+05:30", 5.5},
        {"-03:30", -3.5},         {"+00:00", 0.0},         {"-00:45", -0.75},
        {"+14:00", 14.0},         {"-14:00", -14.0},       {"+14:30", std::nullopt},
        {"+15:00", std::nullopt}, {"01:00", std::nullopt}, {"+1:00", std::nullopt},
        {"+01:60", std::nullopt}, {"+0100", std::nullopt}, {"+01:00 ", std::nullopt},
        {"", std::nullopt},       {"+", std::nullopt},     {"UTC+01:00", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = calendar::parse_utc_offset(c.text);
        ASSERT_EQ(parsed.has_value(), c.hours.has_value());
        if (parsed) {
            EXPECT_DOUBLE_EQ(*parsed, *c.hours);
        }
    }
}

}  // namespace

TEST(Calendar, DayCountsMatchTheStandardCalendarOverFourCenturies) {
    // Days from 1970-01-01 and back, against std::chrono, every day from
    // 1599-12-01 to 2401-03-01: the 400-year rule (1600, 2000 and 2400 leap,
    // 1700, 1800, 1900 and 2100 not) and dates before the epoch.
    using namespace std::chrono;
    const sys_days first_day = sys_days{year{1599} / December / 1};
    const sys_days last_day = sys_days{year{2401} / March / 1};
    for (sys_days day = first_day; day <= last_day; day += days{1}) {
        const year_month_day ymd{day};
        const civil_date date{int(ymd.year()), int(unsigned(ymd.month())),
                              int(unsigned(ymd.day()))};
        const std::int64_t count = day.time_since_epoch().count();
        ASSERT_EQ(calendar::days_from_civil(date), count) << text_of(date);
        const civil_date back = calendar::civil_from_days(count);
        ASSERT_EQ(text_of(back), text_of(date));
    }
}
