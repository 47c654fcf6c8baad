// Civil dates and clock hours for the tool: validation, parsing of the
// forms people type ("2015-03-14", "+01:00") and the conversion of a local
// date and hour at a UTC offset to universal time.
//
// The module reads a local date and hour plus `timezone` in whole hours WEST
// of Greenwich and never moves the date by the zone, so it cannot express a
// zone east of Greenwich or a half-hour zone. The tool converts to universal
// time itself (moving the date across day, month, year and leap-day
// boundaries) and hands the module the UT date and hour with timezone 0.
//
// Proleptic Gregorian calendar throughout. Header-only so that the calendar
// test can use it without linking the tool.
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>

namespace calendar {

struct civil_date {
    int year = 0;
    int month = 0;  // 1..12
    int day = 0;    // 1..days_in_month
    friend bool operator==(const civil_date&, const civil_date&) = default;
};

// A date with a fractional clock hour in [0, 24).
struct civil_time {
    civil_date date;
    double hour = 0.0;
};

constexpr bool is_leap_year(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// 0 for a month outside 1..12.
constexpr int days_in_month(int year, int month) {
    constexpr int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    if (month == 2 && is_leap_year(year)) return 29;
    return days[month - 1];
}

constexpr bool is_valid_date(const civil_date& d) {
    return d.month >= 1 && d.month <= 12 && d.day >= 1 && d.day <= days_in_month(d.year, d.month);
}

// The clock hours the module accepts: [0, 24). Not-a-number fails too.
constexpr bool is_valid_hour(double hour) { return hour >= 0.0 && hour < 24.0; }

// The day after / before a valid date.
constexpr civil_date next_day(civil_date d) {
    if (d.day < days_in_month(d.year, d.month)) {
        ++d.day;
    } else if (d.month < 12) {
        ++d.month;
        d.day = 1;
    } else {
        ++d.year;
        d.month = 1;
        d.day = 1;
    }
    return d;
}

constexpr civil_date previous_day(civil_date d) {
    if (d.day > 1) {
        --d.day;
    } else if (d.month > 1) {
        --d.month;
        d.day = days_in_month(d.year, d.month);
    } else {
        --d.year;
        d.month = 12;
        d.day = 31;
    }
    return d;
}

// Universal time of a local date and hour at a UTC offset in hours, EAST of
// Greenwich positive (the form "+01:00"): UT = local - offset. The offset
// must lie within [-24, 24], so at most one day boundary is crossed.
//
// The result hour is in [0, 24) also after rounding to the module's single
// precision: a UT hour a hair below 24 that would round up to 24.0f is
// carried into the next day as hour 0 (an error below 1 ms of time).
constexpr civil_time to_universal_time(const civil_time& local, double utc_offset_hours) {
    civil_time ut{local.date, local.hour - utc_offset_hours};
    if (ut.hour < 0.0) {
        ut.hour += 24.0;
        ut.date = previous_day(ut.date);
    } else if (ut.hour >= 24.0) {
        ut.hour -= 24.0;
        ut.date = next_day(ut.date);
    }
    if (float(ut.hour) >= 24.0f) {
        ut.hour = 0.0;
        ut.date = next_day(ut.date);
    }
    return ut;
}

// Days from 1970-01-01 to a proleptic Gregorian date, and back (the
// era-based conversion: 400-year cycles of 146097 days).
constexpr std::int64_t days_from_civil(const civil_date& d) {
    const std::int64_t y = std::int64_t(d.year) - (d.month <= 2 ? 1 : 0);
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t year_of_era = y - era * 400;
    const std::int64_t month_from_march = d.month > 2 ? d.month - 3 : d.month + 9;
    const std::int64_t day_of_year = (153 * month_from_march + 2) / 5 + d.day - 1;
    const std::int64_t day_of_era =
        year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + day_of_era - 719468;
}

constexpr civil_date civil_from_days(std::int64_t days) {
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t day_of_era = days - era * 146097;
    const std::int64_t year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const std::int64_t day_of_year =
        day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const std::int64_t month_from_march = (5 * day_of_year + 2) / 153;
    const std::int64_t day = day_of_year - (153 * month_from_march + 2) / 5 + 1;
    const std::int64_t month = month_from_march < 10 ? month_from_march + 3 : month_from_march - 9;
    const std::int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
    return {int(year), int(month), int(day)};
}

namespace detail {

// A run of exactly `digits` decimal digits at the front of text.
inline std::optional<int> take_digits(std::string_view& text, std::size_t digits) {
    if (text.size() < digits) return std::nullopt;
    for (std::size_t i = 0; i < digits; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
    }
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + digits, value);
    if (ec != std::errc{} || end != text.data() + digits) return std::nullopt;
    text.remove_prefix(digits);
    return value;
}

inline bool take_char(std::string_view& text, char c) {
    if (text.empty() || text.front() != c) return false;
    text.remove_prefix(1);
    return true;
}

}  // namespace detail

// The years a date can be written with: four digits.
constexpr int min_year = 0;
constexpr int max_year = 9999;

// "YYYY-MM-DD" (four-digit year, two-digit month and day). The fields are
// returned as written, valid or not: check them with is_valid_date, so that
// "2015-02-30" can be told apart from "14/03/2015".
inline std::optional<civil_date> parse_date(std::string_view text) {
    civil_date d;
    const auto year = detail::take_digits(text, 4);
    if (!year || !detail::take_char(text, '-')) return std::nullopt;
    const auto month = detail::take_digits(text, 2);
    if (!month || !detail::take_char(text, '-')) return std::nullopt;
    const auto day = detail::take_digits(text, 2);
    if (!day || !text.empty()) return std::nullopt;
    d.year = *year;
    d.month = *month;
    d.day = *day;
    return d;
}

// Largest UTC offset accepted, hours (real zones span -12:00 to +14:00).
constexpr int max_utc_offset_hours = 14;

// "+HH:MM" or "-HH:MM" (sign required, minutes 00..59, at most 14:00) in
// hours east of Greenwich; nothing for any other text.
inline std::optional<double> parse_utc_offset(std::string_view text) {
    int sign = 0;
    if (detail::take_char(text, '+')) {
        sign = 1;
    } else if (detail::take_char(text, '-')) {
        sign = -1;
    } else {
        return std::nullopt;
    }
    const auto hours = detail::take_digits(text, 2);
    if (!hours || !detail::take_char(text, ':')) return std::nullopt;
    const auto minutes = detail::take_digits(text, 2);
    if (!minutes || !text.empty() || *minutes > 59) return std::nullopt;
    if (*hours > max_utc_offset_hours || (*hours == max_utc_offset_hours && *minutes != 0)) {
        return std::nullopt;
    }
    return sign * (double(*hours) + double(*minutes) / 60.0);
}

}  // namespace calendar
