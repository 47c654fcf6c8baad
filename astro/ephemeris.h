// Where the sun and the moon stand for a place on Earth and a local date and
// hour, how much of the moon is lit and how far away it is.
//
// Short low-precision series, evaluated once per module build and once per
// sky object request: the sun from its mean elements and mean solar time
// (no equation of time), the moon from four periodic terms, without
// parallax.
//
// Place and time conventions:
//   latitude   degrees, north positive
//   longitude  degrees, WEST positive
//   timezone   hours west of Greenwich, universal time = hour + timezone;
//              negative means none is given
//   date, hour the local civil date and clock hour; with a time zone every
//              series runs on the universal instant hour + timezone counted
//              from that date (the hour may pass 24), so a zone and the
//              universal date and hour with timezone 0 give the same sky.
//              Without one the hour counts as universal time for the series.
// Results are in the horizon frame: x east, y north, z up. Azimuth A counts
// from north through east, altitude h from the horizon, and the direction is
// (sin A cos h, cos A cos h, sin h).
#pragma once

#include <array>
#include <cstdint>

struct date_place {
    float latitude;   // degrees, north positive
    float longitude;  // degrees, west positive
    std::int32_t year;
    std::int32_t month;  // 1..12
    std::int32_t day;
    float hour;             // local clock hour, fractional
    std::int32_t timezone;  // hours west of Greenwich; negative: none given
};

// Julian day number of a Gregorian calendar date (integer arithmetic,
// divisions truncating towards zero). 2000-01-01 is 2451545. Defined for
// every 32-bit year, month and day (days outside a month count on from its
// first; the result needs 64 bits).
std::int64_t julian_day_number(std::int32_t year, std::int32_t month, std::int32_t day);

// Unit direction of the sun (single precision). With a time zone the hour
// angle is universal time less the place's longitude; without one the hour
// counts as local solar time.
std::array<float, 3> sun_position(const date_place& when);

struct equatorial_position {
    double declination_deg;
    double right_ascension_deg;  // in [0, 360)
};

// Declination and right ascension of the moon at the universal instant.
equatorial_position moon_equatorial(const date_place& when);

// Unit direction of the moon (rounded to single precision) from its
// declination and right ascension in degrees. With a time zone the local
// sidereal angle uses universal time and the longitude; without one the hour
// counts as universal time at the Greenwich meridian.
std::array<float, 3> moon_position(const date_place& when, float declination_deg,
                                   float right_ascension_deg);

// Illuminated fraction of the moon: 0 at new moon, 1 at full moon, linear in
// the phase of the mean lunar month in between.
float moon_fraction(const date_place& when);

// Everything the series give for one place and time.
struct sun_moon {
    // Unit length within single-precision rounding (not renormalised).
    std::array<double, 3> sundir;
    std::array<double, 3> moondir;
    float moon_fraction;
    float moon_dist;  // metres, the fixed 3e8
};
sun_moon compute_sun_moon(const date_place& when);
