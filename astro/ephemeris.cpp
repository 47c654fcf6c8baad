// Low-precision sun and moon series.
//
// The steps round where the comments say so; the mix of single- and
// double-precision steps is deliberate and fixes the results bit for bit.
#include "astro/ephemeris.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr double deg = 0.017453292519943295;  // radians per degree
constexpr float deg_f = 0.017453292f;         // the same, single precision
constexpr double two_pi = 2.0 * std::numbers::pi;

constexpr double j2000_day0 = 2451545.5;  // JDN + hour/24 - this = days since J2000.0
constexpr float moon_distance_m = 3.0e8f;

// x - floor(x), in [0, 1).
double frac(double x) {
    double f = x - std::floor(x);
    if (f < 0.0) f += 1.0;
    return f;
}

// Hours to add to the clock hour for universal time: the zone's when one is
// given, none otherwise (the hour then counts as universal time itself).
double zone_hours(const date_place& when) {
    return when.timezone >= 0 ? double(when.timezone) : 0.0;
}

// Universal hour counted from the start of the given date: with a time zone
// it may run past 24 or more, and the day count below carries it on, so the
// series never see the local clock as if it were universal time. Without a
// zone the hour is taken as given.
double universal_hour_of_date(const date_place& when) {
    return when.timezone >= 0 ? double(when.hour) + zone_hours(when) : double(when.hour);
}

// Julian date of the universal instant.
double julian_date(const date_place& when) {
    return double(julian_day_number(when.year, when.month, when.day)) +
           universal_hour_of_date(when) / 24.0 - 0.5;
}

// Days since J2000.0 of the universal instant.
double days_since_j2000(const date_place& when) {
    return double(julian_day_number(when.year, when.month, when.day)) +
           universal_hour_of_date(when) / 24.0 - j2000_day0;
}

}  // namespace

std::int64_t julian_day_number(std::int32_t year, std::int32_t month, std::int32_t day) {
    // In 64 bits: a block can hold any 32-bit year, month and day, and 365
    // times a year past about 5.8 million no longer fits 32 bits. For every
    // date that fits the result is the same. The largest magnitude, about
    // 8e11 days, is exact in the double the callers turn it into.
    const std::int64_t a = (14 - std::int64_t(month)) / 12;
    const std::int64_t y = std::int64_t(year) + 4800 - a;
    const std::int64_t m = std::int64_t(month) + 12 * a - 3;
    return std::int64_t(day) + (153 * m + 2) / 5 + 365 * y + y / 4 - y / 100 + y / 400 - 32045;
}

std::array<float, 3> sun_position(const date_place& when) {
    const double n = days_since_j2000(when);

    // Obliquity of the ecliptic, radians (23.439 deg - 4e-7 deg per day).
    const double obliquity = 0.4090877233749509 - 6.981317007977318e-9 * n;
    // Mean longitude and mean anomaly, degrees.
    const double mean_longitude = 280.46 + 0.9856474 * n;
    const double mean_anomaly = 357.528 + 0.9856003 * n;
    // Ecliptic longitude with the equation of centre, degrees.
    const double ecliptic_longitude = mean_longitude + 1.915 * std::sin(mean_anomaly * deg) +
                                      0.02 * std::sin(2.0 * mean_anomaly * deg);
    const double declination = std::asin(std::sin(ecliptic_longitude * deg) * std::sin(obliquity));

    // With a time zone: universal time less the place's offset from the
    // Greenwich meridian, hours (single precision). Without one the clock
    // hour counts as local solar time.
    float correction_h = 0.0f;
    if (when.timezone >= 0) correction_h = float(double(when.longitude * 24.0f) / 360.0);
    // Hour angle, degrees, rounded to single precision. It is not brought into
    // (-180, 180]: with a time zone it can lie anywhere in several turns.
    const float hour_angle_deg =
        float((universal_hour_of_date(when) - 12.0 - double(correction_h)) * 15.0);

    const float cos_lat_f = std::cos(when.latitude * deg_f);
    const double sin_lat = std::sin(double(when.latitude) * deg);
    double sin_alt = std::cos(declination) * double(cos_lat_f * std::cos(hour_angle_deg * deg_f)) +
                     sin_lat * std::sin(declination);
    sin_alt = std::clamp(sin_alt, -1.0, 1.0);
    const float altitude = std::asin(float(sin_alt));

    double cos_az = (std::sin(declination) - sin_lat * sin_alt) /
                    std::fabs(std::cos(double(altitude)) * double(cos_lat_f));
    cos_az = std::clamp(cos_az, -1.0, 1.0);
    float azimuth = std::acos(float(cos_az));
    // Afternoon: the sun stands west of the meridian. The sign of sin H holds
    // for any number of turns in H, where a test of H itself would mirror the
    // sun east-west whenever H lies outside (-180, 180].
    if (std::sin(double(hour_angle_deg) * deg) > 0.0) azimuth = float(two_pi - double(azimuth));

    const float cos_alt_f = std::cos(altitude);
    return {std::sin(azimuth) * cos_alt_f, std::cos(azimuth) * cos_alt_f, std::sin(altitude)};
}

equatorial_position moon_equatorial(const date_place& when) {
    const double jd = julian_date(when);
    // Julian centuries since J2000.0: (JD - 2451545) / 36525.
    const double t = jd * 2.7378507871321012e-5 - 67.11964407939767;
    // Obliquity, radians: 23.4392911 deg and its arcsecond polynomial in T.
    const double obliquity =
        0.4090928042223289 +
        4.84813681109536e-6 * (-46.815 * t - 0.00059 * t * t + 0.001813 * t * t * t);

    // Fractions of a turn of the mean lunar arguments.
    const double arg_latitude = frac(jd * 0.03674819511148758 - 90090.59629813308);
    const double mean_longitude = frac(jd * 0.03660110132638492 - 89729.64224308665);
    const double elongation = frac(jd * 0.0338631919931529 - 83017.3117171332);
    const double mean_anomaly = frac(jd * 0.03629164709113369 - 88971.2301843633);

    const double ecl_latitude = 0.0890117918517108 * std::sin(two_pi * arg_latitude);  // 5.1 deg
    const double a2 = two_pi * mean_anomaly;
    const double a3 = 2.0 * two_pi * elongation;
    // Ecliptic longitude, degrees: mean longitude plus the equation of centre,
    // variation and evection terms.
    const double ecl_longitude_deg =
        360.0 * mean_longitude + 6.3 * std::sin(a2) + 0.7 * std::sin(a3) + 1.3 * std::sin(a3 - a2);
    const double ecl_longitude = ecl_longitude_deg * deg;

    const double sin_eps = std::sin(obliquity), cos_eps = std::cos(obliquity);
    double ra_deg = std::atan2(std::sin(ecl_longitude) * cos_eps - sin_eps * std::tan(ecl_latitude),
                               std::cos(ecl_longitude)) /
                    deg;
    if (ra_deg < 0.0) ra_deg += 360.0;
    const double dec_deg = std::asin(std::sin(ecl_latitude) * cos_eps +
                                     std::cos(ecl_latitude) * sin_eps * std::sin(ecl_longitude)) /
                           deg;
    return {dec_deg, ra_deg};
}

std::array<float, 3> moon_position(const date_place& when, float declination_deg,
                                   float right_ascension_deg) {
    const double n = days_since_j2000(when);

    // Local sidereal angle, degrees.
    double sidereal_deg;
    if (when.timezone >= 0) {
        const float universal_h = when.hour + float(when.timezone);
        sidereal_deg = 0.985647 * n + 15.0 * double(universal_h) + 100.46 - double(when.longitude);
    } else {
        sidereal_deg = 0.985647 * n + 15.0 * double(when.hour) + 100.46;
    }
    const double hour_angle = (sidereal_deg - double(right_ascension_deg)) * deg;

    const float cos_lat_f = std::cos(when.latitude * deg_f);
    const double sin_lat = std::sin(double(when.latitude) * deg);
    const double sin_dec = std::sin(double(declination_deg) * deg);
    double sin_alt = std::cos(hour_angle) * double(cos_lat_f * std::cos(declination_deg * deg_f)) +
                     sin_lat * sin_dec;
    // Near a meridian passage rounding can carry both arguments just past
    // +-1, where asin and acos give not-a-number; clamp them as for the sun.
    sin_alt = std::clamp(sin_alt, -1.0, 1.0);
    const double altitude = std::asin(sin_alt);
    const double cos_alt = std::cos(altitude);

    double cos_az = (sin_dec - sin_lat * sin_alt) / (cos_alt * double(cos_lat_f));
    cos_az = std::clamp(cos_az, -1.0, 1.0);
    double azimuth = std::acos(cos_az);
    if (std::sin(hour_angle) >= 0.0) azimuth = two_pi - azimuth;

    return {float(std::sin(azimuth) * cos_alt), float(std::cos(azimuth) * cos_alt),
            float(std::sin(altitude))};
}

float moon_fraction(const date_place& when) {
    const double jd = julian_date(when);
    // Phase of the mean synodic month, 0 at new moon.
    const double phase = frac(jd * 0.0338631919931529 - 83190.31537870702);
    return float(1.0 - 2.0 * std::fabs(phase - 0.5));
}

sun_moon compute_sun_moon(const date_place& when) {
    sun_moon out{};
    const std::array<float, 3> sun = sun_position(when);
    for (std::size_t i = 0; i < 3; ++i) out.sundir[i] = double(sun[i]);

    const equatorial_position moon = moon_equatorial(when);
    const std::array<float, 3> moon_dir =
        moon_position(when, float(moon.declination_deg), float(moon.right_ascension_deg));
    for (std::size_t i = 0; i < 3; ++i) out.moondir[i] = double(moon_dir[i]);

    out.moon_fraction = moon_fraction(when);
    out.moon_dist = moon_distance_m;
    return out;
}
