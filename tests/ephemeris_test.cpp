// Sun and moon ephemeris: calendar, published figures, the time-zone rule,
// robustness near the meridian, and a grid against an independent
// double-precision evaluation of the same series.
#include "astro/ephemeris.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "plugin/block_ephemeris.h"
#include "records/skylight_params.h"

namespace {

constexpr double pi = std::numbers::pi;
constexpr double rad = pi / 180.0;

date_place place(float latitude, float longitude, int year, int month, int day, float hour,
                 int timezone) {
    return date_place{latitude, longitude, year, month, day, hour, timezone};
}

std::array<double, 3> widen(const std::array<float, 3>& v) {
    return {double(v[0]), double(v[1]), double(v[2])};
}

double length(const std::array<double, 3>& v) { return std::hypot(v[0], v[1], v[2]); }

// Angle between two directions, stable for small and large angles.
double angle_between(const std::array<double, 3>& a, const std::array<double, 3>& b) {
    const std::array<double, 3> c = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2],
                                     a[0] * b[1] - a[1] * b[0]};
    return std::atan2(length(c), a[0] * b[0] + a[1] * b[1] + a[2] * b[2]);
}

std::string describe(const date_place& p) {
    std::ostringstream s;
    s << "lat " << p.latitude << " lon " << p.longitude << " " << p.year << "-" << p.month << "-"
      << p.day << " hour " << p.hour << " tz " << p.timezone;
    return s.str();
}

// --- an independent evaluation, in double throughout -------------------------
//
// The same low-precision series, written in their textbook forms: mean
// elements as degrees at J2000.0 plus a daily rate, ecliptic to equatorial
// and equatorial to horizon by rotating vectors (no inverse cosines, no
// quadrant rules), hour angles from local mean solar time and local sidereal
// time.
namespace reference {

struct horizon {
    std::array<double, 3> dir;  // east, north, up
    double sin_alt;
    double cos_alt;
    double cos_az;  // azimuth from north through east
};

// A body at hour angle ha (west of the meridian positive) and declination dec
// seen from latitude lat; all radians.
horizon to_horizon(double ha, double dec, double lat) {
    const double east = -std::cos(dec) * std::sin(ha);
    const double north =
        std::sin(dec) * std::cos(lat) - std::cos(dec) * std::cos(ha) * std::sin(lat);
    const double up = std::sin(dec) * std::sin(lat) + std::cos(dec) * std::cos(ha) * std::cos(lat);
    const double cos_alt = std::hypot(east, north);
    return {{east, north, up}, up, cos_alt, cos_alt > 0.0 ? north / cos_alt : 1.0};
}

// Universal time, hours from the start of the date (past 24 where the zone
// carries the instant into the next days); without a zone the clock itself.
double universal_hour(const date_place& p) {
    return p.timezone >= 0 ? double(p.hour) + double(p.timezone) : double(p.hour);
}

// Days since J2000.0 (JD 2451545.0) of the universal instant.
double days_since_j2000(const date_place& p) {
    using namespace std::chrono;
    const sys_days date{year{p.year} / month{unsigned(p.month)} / day{unsigned(p.day)}};
    const double unix_days = double(date.time_since_epoch().count());  // 1970-01-01 is JD 2440587.5
    return unix_days + 2440587.5 - 2451545.0 + universal_hour(p) / 24.0;
}

horizon sun(const date_place& p) {
    const double d = days_since_j2000(p);
    const double obliquity = (23.439 - 4.0e-7 * d) * rad;
    const double mean_longitude = 280.46 + 0.9856474 * d;
    const double mean_anomaly = (357.528 + 0.9856003 * d) * rad;
    const double lambda =
        (mean_longitude + 1.915 * std::sin(mean_anomaly) + 0.020 * std::sin(2.0 * mean_anomaly)) *
        rad;
    // Ecliptic unit vector turned about the equinox line by the obliquity.
    const double z = std::sin(lambda) * std::sin(obliquity);
    const double dec = std::asin(z);
    // Local mean solar time: universal time less the longitude (west
    // positive) in hours; without a zone the clock is solar time itself.
    const double solar_hour =
        p.timezone >= 0 ? universal_hour(p) - double(p.longitude) / 15.0 : double(p.hour);
    const double ha = (solar_hour - 12.0) * 15.0 * rad;
    return to_horizon(ha, dec, double(p.latitude) * rad);
}

struct moon_equ {
    double dec_deg;
    double ra_deg;
    double lambda;  // ecliptic longitude, radians
};

moon_equ moon_radec(const date_place& p) {
    const double d = days_since_j2000(p);
    const double t = d / 36525.0;
    const double obliquity = (23.0 + 26.0 / 60.0 + 21.448 / 3600.0 -
                              (46.815 * t + 0.00059 * t * t - 0.001813 * t * t * t) / 3600.0) *
                             rad;
    // Mean elements, degrees at J2000.0 and degrees per day.
    const double mean_longitude = 217.694918040732504 + 13.1763964774985712 * d;
    const double mean_anomaly = 135.282121215138378 + 13.0649929528081284 * d;
    const double elongation = 297.82717949744298 + 12.190749117535044 * d;
    const double arg_latitude = 92.767125146151996 + 13.2293502401355288 * d;

    const double m = mean_anomaly * rad;
    const double two_d = 2.0 * elongation * rad;
    const double lambda =
        (mean_longitude + 6.3 * std::sin(m) + 0.7 * std::sin(two_d) + 1.3 * std::sin(two_d - m)) *
        rad;
    const double beta = 5.1 * rad * std::sin(arg_latitude * rad);

    const std::array<double, 3> ecl = {std::cos(beta) * std::cos(lambda),
                                       std::cos(beta) * std::sin(lambda), std::sin(beta)};
    const double ce = std::cos(obliquity), se = std::sin(obliquity);
    const std::array<double, 3> equ = {ecl[0], ecl[1] * ce - ecl[2] * se,
                                       ecl[1] * se + ecl[2] * ce};
    double ra = std::atan2(equ[1], equ[0]) / rad;
    if (ra < 0.0) ra += 360.0;
    return {std::asin(equ[2]) / rad, ra, lambda};
}

horizon moon(const date_place& p, double dec_deg, double ra_deg) {
    // Local sidereal time, degrees; without a zone the clock runs at the
    // Greenwich meridian.
    double lst = 100.46 + 0.985647 * days_since_j2000(p) + 15.0 * universal_hour(p);
    if (p.timezone >= 0) lst -= double(p.longitude);
    return to_horizon((lst - ra_deg) * rad, dec_deg * rad, double(p.latitude) * rad);
}

double moon_phase_fraction(const date_place& p) {
    const double phase_deg = 296.50901292224298 + 12.190749117535044 * days_since_j2000(p);
    const double cycles = phase_deg / 360.0 - std::floor(phase_deg / 360.0);
    return 1.0 - 2.0 * std::abs(cycles - 0.5);
}

}  // namespace reference

// How far asin or acos (they differ only by a sign and a constant) can move
// when the argument x moves by at most eps inside [-1, 1].
double arc_spread(double x, double eps) {
    x = std::clamp(x, -1.0, 1.0);
    const double a = std::acos(x);
    return std::max(std::abs(std::acos(std::clamp(x + eps, -1.0, 1.0)) - a),
                    std::abs(std::acos(std::clamp(x - eps, -1.0, 1.0)) - a));
}

// Bound on the angle between the module's direction and the exact one.
//
// The single-precision steps move the altitude argument sin h by at most
// eps_alt (the caller derives it). asin turns that into an altitude error of
// arc_spread(sin h, eps_alt): tiny in general, up to sqrt(2 eps_alt) near the
// zenith or nadir. The azimuth argument (sin dec - sin lat sin h) /
// (cos h cos lat) then moves by (eps_alt + altitude error) / (cos h cos lat),
// which acos turns into arc_spread(cos A, ...): again tiny except within a
// sliver around the meridian. An azimuth error moves the direction by cos h
// times as much. The floor covers the final rounding of each component to
// float and the differences between the two double evaluations.
double direction_bound(const reference::horizon& h, double latitude_deg, double eps_alt) {
    constexpr double floor_rad = 2e-6;
    const double alt_error = arc_spread(h.sin_alt, eps_alt) + 2e-7;
    const double cos_lat = std::cos(latitude_deg * rad);
    const double eps_az = (eps_alt + alt_error) / std::max(h.cos_alt * cos_lat, 1e-300);
    return floor_rad + alt_error + h.cos_alt * arc_spread(h.cos_az, eps_az);
}

// Collects failures of a large grid and reports the first few in full.
class grid_failures {
public:
    void add(const std::string& what) {
        if (count_++ < 8) ADD_FAILURE() << what;
    }
    int count() const { return count_; }

private:
    int count_ = 0;
};

// --- calendar ----------------------------------------------------------------

TEST(JulianDayNumber, KnownDates) {
    struct known {
        int year, month, day;
        std::int32_t jdn;
    };
    const known cases[] = {
        {2000, 1, 1, 2451545},    // J2000.0 falls at noon of this day
        {2015, 3, 14, 2457096},   // the default block's date
        {1970, 1, 1, 2440588},    // the Unix epoch
        {1858, 11, 17, 2400001},  // modified Julian day 0 at midnight
        {1582, 10, 15, 2299161},  // first day of the Gregorian calendar
        {2024, 2, 29, 2460370},   // leap day
        {1600, 2, 29, 2305507},   // century leap year
        {2100, 3, 1, 2488129},    // after a century non-leap February
    };
    for (const known& c : cases) {
        SCOPED_TRACE(testing::Message() << c.year << "-" << c.month << "-" << c.day);
        EXPECT_EQ(julian_day_number(c.year, c.month, c.day), c.jdn);
    }
}

// Every day from 1890 to 2110 against the standard library's calendar:
// month lengths, leap years and the century rules.
TEST(JulianDayNumber, MatchesCivilCalendarDayByDay) {
    using namespace std::chrono;
    constexpr int unix_epoch_jdn = 2440588;
    int mismatches = 0;
    for (sys_days d = sys_days{year{1890} / January / 1}; d < sys_days{year{2110} / January / 1};
         d += days{1}) {
        const year_month_day ymd{d};
        const std::int32_t expected = std::int32_t(d.time_since_epoch().count()) + unix_epoch_jdn;
        const std::int64_t got = julian_day_number(int(ymd.year()), int(unsigned(ymd.month())),
                                                   int(unsigned(ymd.day())));
        if (got != expected && mismatches++ < 5) {
            ADD_FAILURE() << int(ymd.year()) << "-" << unsigned(ymd.month()) << "-"
                          << unsigned(ymd.day()) << ": " << got << " != " << expected;
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// A block can hold any 32-bit year, month, day and timezone. The day count
// needs 64 bits there (365 times a year past 5.8 million no longer fits 32),
// and the calendar's regularities hold across the whole range: 400 years
// are 146097 days, the next day is one more.
TEST(JulianDayNumber, WholeRangeOfABlock) {
    constexpr std::int32_t lo = std::numeric_limits<std::int32_t>::min();
    constexpr std::int32_t hi = std::numeric_limits<std::int32_t>::max();
    const std::int32_t years[] = {lo, lo + 1, -4801, -4800, 0, 2015, 5'900'000, hi - 400, hi};
    const std::int32_t months[] = {lo, -1, 0, 1, 2, 3, 12, 13, hi - 12, hi};
    const std::int32_t days[] = {lo, 0, 1, 31, hi - 1, hi};
    for (const std::int32_t y : years)
        for (const std::int32_t m : months)
            for (const std::int32_t d : days) {
                SCOPED_TRACE(testing::Message() << y << "-" << m << "-" << d);
                const std::int64_t jdn = julian_day_number(y, m, d);
                // (the formula's truncating divisions keep the 400-year
                // cycle from 4800 BC on, for the calendar's months)
                if (y >= -4799 && y <= hi - 400 && m >= 1 && m <= 12) {
                    EXPECT_EQ(julian_day_number(y + 400, m, d) - jdn, 146097);
                }
                if (d < hi) {
                    EXPECT_EQ(julian_day_number(y, m, d + 1) - jdn, 1);
                }
            }
    // Far from the epoch the count is the mean Gregorian year times the
    // years, to within a day or two.
    for (const std::int32_t y : {lo, hi}) {
        const double want = 2451545.0 + 365.2425 * (double(y) - 2000.0);
        EXPECT_NEAR(double(julian_day_number(y, 1, 1)), want, 2.0) << y;
    }
}

// Every value a block's date and time fields can hold gives finite sun and
// moon directions (no integer overflow on the way: the zone's meridian is
// 15 times the zone in degrees).
TEST(Ephemeris, FiniteForEveryDateAndZoneABlockCanHold) {
    constexpr std::int32_t lo = std::numeric_limits<std::int32_t>::min();
    constexpr std::int32_t hi = std::numeric_limits<std::int32_t>::max();
    for (const std::int32_t year : {lo, -4800, 2015, hi})
        for (const std::int32_t month : {lo, 3, hi})
            for (const std::int32_t day : {lo, 14, hi})
                for (const std::int32_t timezone : {lo, -1, 0, 23, hi})
                    for (const float hour : {-1e30f, 15.9f, 1e30f}) {
                        SCOPED_TRACE(testing::Message() << year << "-" << month << "-" << day
                                                        << " tz " << timezone << " h " << hour);
                        const date_place when =
                            place(45.0f, 15.0f, year, month, day, hour, timezone);
                        for (const float c : sun_position(when)) EXPECT_TRUE(std::isfinite(c));
                        const equatorial_position eq = moon_equatorial(when);
                        for (const float c : moon_position(when, float(eq.declination_deg),
                                                           float(eq.right_ascension_deg)))
                            EXPECT_TRUE(std::isfinite(c));
                        EXPECT_TRUE(std::isfinite(moon_fraction(when)));
                    }
}

// --- figures of the default block ---------------------------------------------

TEST(ComputeSunMoon, DefaultBlockFigures) {
    skylight_params block;
    skylight_params_defaults(block);
    // Whatever the scene set is replaced.
    block.sundir[0] = block.sundir[1] = block.sundir[2] = 7.0;
    block.moondir[0] = block.moondir[1] = block.moondir[2] = -7.0;
    block.moon_fraction = 0.9f;
    block.moon_dist = 1.0f;
    compute_sun_moon(block);

    constexpr double figure_tolerance = 1e-3;  // the figures are quoted to three decimals
    EXPECT_NEAR(block.sundir[0], -0.852, figure_tolerance);
    EXPECT_NEAR(block.sundir[1], -0.400, figure_tolerance);
    EXPECT_NEAR(block.sundir[2], 0.339, figure_tolerance);
    EXPECT_NEAR(block.moondir[0], -0.668, figure_tolerance);
    EXPECT_NEAR(block.moondir[1], 0.256, figure_tolerance);
    EXPECT_NEAR(block.moondir[2], -0.699, figure_tolerance);
    EXPECT_NEAR(block.moon_fraction, 0.393, figure_tolerance);
    EXPECT_EQ(block.moon_dist, 3.0e8f);

    const equatorial_position moon = moon_equatorial(date_place_of(block));
    EXPECT_NEAR(moon.declination_deg, -18.25, 0.01);
    EXPECT_NEAR(moon.right_ascension_deg, 275.1, 0.05);

    // The block holds the single-precision results exactly, widened.
    const std::array<float, 3> sun = sun_position(date_place_of(block));
    const std::array<float, 3> moon_dir = moon_position(
        date_place_of(block), float(moon.declination_deg), float(moon.right_ascension_deg));
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(block.sundir[i], double(sun[i]));
        EXPECT_EQ(block.moondir[i], double(moon_dir[i]));
    }
}

TEST(SunPosition, NoonWithoutTimezoneIsOnTheMeridian) {
    const std::array<float, 3> s = sun_position(place(45.0f, 15.0f, 2015, 3, 14, 12.0f, -1));
    EXPECT_NEAR(s[0], 0.0, 1e-3);  // due south
    EXPECT_NEAR(s[1], -0.738, 1e-3);
    EXPECT_NEAR(s[2], 0.675, 1e-3);
    EXPECT_NEAR(std::asin(double(s[2])) / rad, 42.5, 0.05);  // altitude
}

// A time zone is only another way of writing universal time: the local hour
// h in the zone N hours west is the hour h + N with timezone 0, for the sun,
// the moon and its fraction alike, bit for bit. The moon once ran its series
// on the local clock as if it were universal time (the sidereal angle on
// universal time), which put it up to several degrees off; this holds the
// three parts to the one instant.
TEST(Ephemeris, TimezoneIsUniversalTimeWritten) {
    struct zone {
        float longitude;
        int timezone;
    };
    const zone zones[] = {{0.0f, 0},   {15.0f, 1},   {75.0f, 5},   {157.86f, 10},
                          {120.0f, 8}, {180.0f, 12}, {-15.0f, 23}, {-100.0f, 2}};
    const float hours[] = {0.0f, 5.25f, 9.5f, 12.0f, 15.875f, 23.75f};
    for (const zone& z : zones) {
        for (float hour : hours) {
            const date_place with_zone = place(-33.0f, z.longitude, 2019, 6, 21, hour, z.timezone);
            date_place universal = with_zone;
            universal.timezone = 0;
            universal.hour = hour + float(z.timezone);  // exact: few bits
            SCOPED_TRACE(describe(with_zone));
            const sun_moon a = compute_sun_moon(with_zone);
            const sun_moon b = compute_sun_moon(universal);
            EXPECT_EQ(a.sundir, b.sundir);
            EXPECT_EQ(a.moondir, b.moondir);
            EXPECT_EQ(a.moon_fraction, b.moon_fraction);
        }
    }
}

// The same instant written with the date moved, as a caller converting to
// universal time hands it over (hour in [0, 24), timezone 0): equal up to
// the rounding of hour angles a turn apart. From Honolulu (21.3 N, 157.86
// W, ten hours behind) at 06:30 on 2024-02-10 the moon stood 18.7 degrees
// below the horizon at 16:30 universal time; its series once ran on 06:30
// and put it at -14.4.
TEST(Ephemeris, TimezoneMatchesTheUniversalDateAndHour) {
    struct same_instant {
        date_place local;
        date_place universal;
        double moon_altitude_deg;  // NaN: not quoted
    };
    const double none = std::numeric_limits<double>::quiet_NaN();
    const same_instant cases[] = {
        {place(21.3f, 157.86f, 2024, 2, 10, 6.5f, 10), place(21.3f, 157.86f, 2024, 2, 10, 16.5f, 0),
         -18.71},
        // Over the end of a leap February and a year.
        {place(40.0f, 75.0f, 2024, 2, 28, 22.0f, 5), place(40.0f, 75.0f, 2024, 2, 29, 3.0f, 0),
         none},
        {place(-45.0f, 120.0f, 2015, 12, 31, 20.25f, 8),
         place(-45.0f, 120.0f, 2016, 1, 1, 4.25f, 0), none},
    };
    for (const same_instant& c : cases) {
        SCOPED_TRACE(describe(c.local));
        const sun_moon a = compute_sun_moon(c.local);
        const sun_moon b = compute_sun_moon(c.universal);
        EXPECT_LT(angle_between(a.sundir, b.sundir), 2e-6);
        EXPECT_LT(angle_between(a.moondir, b.moondir), 2e-6);
        EXPECT_NEAR(a.moon_fraction, b.moon_fraction, 1e-6);
        if (!std::isnan(c.moon_altitude_deg)) {
            EXPECT_NEAR(std::asin(a.moondir[2]) / rad, c.moon_altitude_deg, 0.01);
        }
    }
}

// Without a zone the clock hour is taken as it is: the sun on a place's own
// zone meridian then stands where the zone puts it a zone's worth of hours
// earlier in universal time, within the sun's motion in declination over
// those hours (under 0.41 degrees a day).
TEST(SunPosition, TimezoneOnZoneMeridianIsTheSameSolarTime) {
    struct zone {
        float longitude;
        int timezone;
    };
    const zone zones[] = {{0.0f, 0},   {15.0f, 1},   {75.0f, 5},
                          {120.0f, 8}, {180.0f, 12}, {345.0f, 23}};
    const float hours[] = {0.0f, 5.25f, 9.5f, 12.0f, 15.9f, 23.75f};
    for (const zone& z : zones) {
        for (float hour : hours) {
            const date_place with_zone = place(-33.0f, z.longitude, 2019, 6, 21, hour, z.timezone);
            date_place without_zone = with_zone;
            without_zone.timezone = -1;
            SCOPED_TRACE(describe(with_zone));
            const double apart =
                angle_between(widen(sun_position(with_zone)), widen(sun_position(without_zone)));
            EXPECT_LT(apart, 0.41 * rad * double(z.timezone) / 24.0 + 1e-5);
            if (z.timezone == 0) {
                EXPECT_EQ(sun_position(with_zone), sun_position(without_zone));
            }
        }
    }
}

// Zones count hours west, so a place east of Greenwich often lies nearly a
// whole turn from its zone's meridian: 15 deg east in the zone of 23 hours
// west (one hour ahead of universal time) gets a correction of -24 hours,
// and its 9 o'clock sun an hour angle of 315 deg, which is -45. Such suns
// must come out where the same local solar time without a zone puts them,
// not mirrored to the other side of the meridian.
TEST(SunPosition, HourAngleBeyondHalfTurnKeepsSunOnItsSide) {
    struct far_zone_case {
        const char* name;
        date_place when;
        float solar_hour;  // the same instant as local solar time
        bool east;
    };
    const far_zone_case cases[] = {
        {"15E, 23 h west, 9 o'clock", place(45.0f, -15.0f, 2015, 3, 14, 9.0f, 23), 9.0f, true},
        {"180E, 12 h west, 8 o'clock", place(45.0f, -180.0f, 2015, 3, 14, 8.0f, 12), 8.0f, true},
        {"60S 150E, 14 h west, 7:30", place(-60.0f, -150.0f, 2019, 12, 2, 7.5f, 14), 7.5f, true},
        {"Greenwich as 360W, 15 o'clock", place(45.0f, 360.0f, 2015, 3, 14, 15.0f, 0), 15.0f,
         false},
    };
    for (const far_zone_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::array<float, 3> s = sun_position(c.when);
        date_place solar = c.when;
        solar.timezone = -1;
        solar.hour = c.solar_hour;
        // The same solar time without a zone: equal up to single-precision
        // cosines of hour angles a turn apart and the sun's motion in
        // declination over the zone's hours (June and December: slow).
        EXPECT_LT(angle_between(widen(s), widen(sun_position(solar))),
                  0.41 * rad * double(c.when.timezone) / 24.0 + 1e-5);
        EXPECT_EQ(s[0] > 0.0f, c.east);
        EXPECT_GT(s[2], 0.0f);  // a daytime sun

        const reference::horizon exact = reference::sun(c.when);
        EXPECT_LT(angle_between(widen(s), exact.dir), 1e-4);
        // The mirror image lies far away: this is not a near-meridian case.
        const std::array<double, 3> mirrored = {-double(s[0]), double(s[1]), double(s[2])};
        EXPECT_GT(angle_between(mirrored, exact.dir), 60.0 * rad);
    }
}

// --- the moon near its meridian passages ----------------------------------------

// The default block at hour 6.5316 has the moon on the meridian, where
// rounding pushes the azimuth argument past -1.
TEST(MoonPosition, FiniteAtMeridianPassage) {
    skylight_params block;
    skylight_params_defaults(block);
    block.hour = 6.5316f;
    compute_sun_moon(block);
    for (double c : block.moondir) EXPECT_TRUE(std::isfinite(c));
    EXPECT_NEAR(std::hypot(block.moondir[0], block.moondir[1], block.moondir[2]), 1.0, 1e-6);
    EXPECT_NEAR(block.moondir[0], 0.0, 1e-4);  // on the meridian
    EXPECT_LT(block.moondir[1], 0.0);          // to the south

    const date_place when = date_place_of(block);
    const reference::moon_equ equ = reference::moon_radec(when);
    const reference::horizon exact = reference::moon(when, equ.dec_deg, equ.ra_deg);
    EXPECT_LT(angle_between({block.moondir[0], block.moondir[1], block.moondir[2]}, exact.dir),
              1e-3);
}

// A whole day in steps of 0.36 seconds at the default place, with and
// without a zone: both bodies stay finite and unit through every passage.
TEST(ComputeSunMoon, FiniteThroughoutTheDay) {
    for (int timezone : {-1, 1}) {
        skylight_params block;
        skylight_params_defaults(block);
        block.timezone = timezone;
        int bad = 0;
        for (int step = 0; step <= 240000; ++step) {
            block.hour = float(step) * 1e-4f;
            compute_sun_moon(block);
            const double sun_len = std::hypot(block.sundir[0], block.sundir[1], block.sundir[2]);
            const double moon_len =
                std::hypot(block.moondir[0], block.moondir[1], block.moondir[2]);
            if (!(std::abs(sun_len - 1.0) < 1e-6 && std::abs(moon_len - 1.0) < 1e-6) && bad++ < 5) {
                ADD_FAILURE() << "tz " << timezone << " hour " << block.hour << ": |sun| "
                              << sun_len << " |moon| " << moon_len;
            }
        }
        EXPECT_EQ(bad, 0) << "tz " << timezone;
    }
}

// --- moon phase ----------------------------------------------------------------

// The mean lunar month against observed new and full moons (universal time
// given as the hour, no zone). The mean phase runs up to about half a day
// from the true one, 0.035 in fraction.
TEST(MoonFraction, ObservedNewAndFullMoons) {
    struct lunation {
        int year, month, day;
        float hour_ut;
        double fraction;
    };
    const lunation cases[] = {
        {2000, 1, 6, 18.23f, 0.0},  // new moon
        {2000, 1, 21, 4.67f, 1.0},  // full moon, total lunar eclipse
        {2015, 3, 20, 9.6f, 0.0},   // new moon, total solar eclipse
        {2015, 4, 4, 12.1f, 1.0},   // full moon, total lunar eclipse
        {2019, 7, 2, 19.27f, 0.0},  // new moon, total solar eclipse
        {2022, 11, 8, 11.0f, 1.0},  // full moon, total lunar eclipse
        {2024, 4, 8, 18.35f, 0.0},  // new moon, total solar eclipse
    };
    for (const lunation& c : cases) {
        SCOPED_TRACE(testing::Message() << c.year << "-" << c.month << "-" << c.day);
        const float f = moon_fraction(place(45.0f, 0.0f, c.year, c.month, c.day, c.hour_ut, -1));
        EXPECT_NEAR(f, c.fraction, 0.05);
    }
}

// --- the grid against the independent evaluation ---------------------------------

std::vector<date_place> evaluation_grid() {
    std::vector<date_place> grid;
    std::vector<float> latitudes;
    for (int lat = -89; lat < 89; lat += 8) latitudes.push_back(float(lat));
    latitudes.push_back(89.0f);
    std::vector<float> hours;
    for (int i = 0; i < 18; ++i) hours.push_back(float(i) * 1.37f);
    hours.push_back(24.0f);
    for (int i = 0; i < 24; ++i) {
        const int year = 1991 + 2 * i;  // 1991 to 2037
        const int month = 1 + (5 * i) % 12;
        const int day = 1 + (7 * i) % 28;
        for (int lon = -180; lon <= 360; lon += 30) {
            // The zone of the place's own meridian, Greenwich, a far one, none.
            const int own_zone = ((int(std::lround(double(lon) / 15.0)) % 24) + 24) % 24;
            for (int timezone : {-1, own_zone, 0, 13}) {
                for (float lat : latitudes) {
                    for (float hour : hours) {
                        grid.push_back(place(lat, float(lon), year, month, day, hour, timezone));
                    }
                }
            }
        }
    }
    return grid;
}

// Altitude-argument error of the sun's single-precision steps: the hour angle
// rounded to float in degrees (|H| < 720 deg: half an ulp is 3.1e-5 deg,
// 5.3e-7 rad) and again as the float product with the float degree factor
// (< 13 rad: 4.8e-7 rad), the latitude product (1e-7 rad), and the two cosf
// values and their float product (3 roundings of 6e-8): 1.3e-6 at most.
constexpr double sun_eps_alt = 1.5e-6;
// The moon's: the right ascension rounded to float (half an ulp at 256-512
// deg: 2.7e-7 rad), hour + timezone summed in float (< 48 h: 1.9e-6 h, 5e-7
// rad of hour angle), the latitude product (1e-7) and the float cosine
// product (3e-7): 1.2e-6 at most.
constexpr double moon_eps_alt = 1.5e-6;

TEST(Ephemeris, MatchesIndependentEvaluationOverGrid) {
    const std::vector<date_place> grid = evaluation_grid();
    grid_failures failures;
    double worst_sun = 0.0, worst_moon = 0.0;
    for (const date_place& p : grid) {
        // Sun.
        const std::array<double, 3> sun = widen(sun_position(p));
        const reference::horizon sun_ref = reference::sun(p);
        const double sun_err = angle_between(sun, sun_ref.dir);
        const double sun_bound = direction_bound(sun_ref, double(p.latitude), sun_eps_alt);
        worst_sun = std::max(worst_sun, sun_err);
        if (!(sun_err <= sun_bound)) {
            failures.add(describe(p) + ": sun off by " + std::to_string(sun_err) + " rad (bound " +
                         std::to_string(sun_bound) + ")");
        }
        // The altitude is well conditioned: sin h itself stays within eps.
        if (!(std::abs(sun[2] - sun_ref.sin_alt) <= sun_eps_alt + 3e-7)) {
            failures.add(describe(p) + ": sun altitude argument off");
        }
        if (!(std::abs(length(sun) - 1.0) <= 1e-6)) failures.add(describe(p) + ": |sun| != 1");

        // Moon: equatorial position in double, then the horizon direction.
        const equatorial_position equ = moon_equatorial(p);
        const reference::moon_equ equ_ref = reference::moon_radec(p);
        // Same series in double, evaluated in different orders: 1e-9 deg.
        if (!(std::abs(equ.declination_deg - equ_ref.dec_deg) <= 1e-7 &&
              std::abs(equ.right_ascension_deg - equ_ref.ra_deg) <= 1e-7)) {
            failures.add(describe(p) + ": moon ra/dec " + std::to_string(equ.right_ascension_deg) +
                         "/" + std::to_string(equ.declination_deg) + " expected " +
                         std::to_string(equ_ref.ra_deg) + "/" + std::to_string(equ_ref.dec_deg));
        }
        // Right ascension covers the whole circle, on the side of cos(lambda).
        const bool ra_in_range = equ.right_ascension_deg >= 0.0 && equ.right_ascension_deg < 360.0;
        const bool ra_on_side =
            std::cos(equ_ref.lambda) >= 0.0 ||
            (equ.right_ascension_deg >= 90.0 && equ.right_ascension_deg <= 270.0);
        if (!(ra_in_range && ra_on_side)) failures.add(describe(p) + ": right ascension quadrant");

        const std::array<double, 3> moon =
            widen(moon_position(p, float(equ.declination_deg), float(equ.right_ascension_deg)));
        const reference::horizon moon_ref = reference::moon(p, equ_ref.dec_deg, equ_ref.ra_deg);
        const double moon_err = angle_between(moon, moon_ref.dir);
        const double moon_bound = direction_bound(moon_ref, double(p.latitude), moon_eps_alt);
        worst_moon = std::max(worst_moon, moon_err);
        if (!(moon_err <= moon_bound)) {
            failures.add(describe(p) + ": moon off by " + std::to_string(moon_err) +
                         " rad (bound " + std::to_string(moon_bound) + ")");
        }
        if (!(std::abs(moon[2] - moon_ref.sin_alt) <= moon_eps_alt + 2e-7)) {
            failures.add(describe(p) + ": moon altitude argument off");
        }
        if (!(std::abs(length(moon) - 1.0) <= 1e-6)) failures.add(describe(p) + ": |moon| != 1");

        // Phase: double series, one rounding to float.
        const double fraction_ref = reference::moon_phase_fraction(p);
        if (!(std::abs(double(moon_fraction(p)) - fraction_ref) <= 2e-7)) {
            failures.add(describe(p) + ": moon fraction off");
        }
    }
    EXPECT_EQ(failures.count(), 0) << "of " << grid.size() << " places and times";
    // Away from the few ill-conditioned samples the agreement is far tighter
    // than any formula fault would allow; the worst case stays well inside
    // the conditioning bound.
    RecordProperty("worst_sun_error_rad", std::to_string(worst_sun));
    RecordProperty("worst_moon_error_rad", std::to_string(worst_moon));
}

}  // namespace
