// The precise ephemeris against PyEphem: topocentric sun and moon, the
// moon's lit fraction and distance over places in both hemispheres, high
// latitudes, the date line and 1950-2100, including the total solar eclipse
// of 2015-03-20 seen from the Faroes. The compact series are set beside it
// to state how far they stand off.
#include "astro/precise_ephemeris.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <numbers>
#include <string>

#include "plugin/block_ephemeris.h"
#include "records/skylight_params.h"

namespace {

// Holds the precise sun and moon positions against a table of reference values, with separate
// limits for direction, lit fraction and distance. Each table row is turned into the date and
// place the code under test takes, and the direction vectors that come back are turned into
// altitude and azimuth for the comparison. The remaining tests look at one eclipse closely, at
// different ways of writing one instant, at the choice between the two ephemerides in the module
// block, and at extreme input.
constexpr double rad = std::numbers::pi / 180.0;

// One reference row: place and universal time on the left, expected positions on the right. The
// longitude sign is the opposite of the one date_place uses, so a row has to go through
// universal() and not be copied over field by field.
struct pyephem_case {
    const char* name;
    double latitude;        // degrees, north positive
    double east_longitude;  // degrees, east positive (PyEphem's sign)
    int year, month, day;
    // Decimal hours: 9.683333 is 9 h 41 min.
    double hour_ut;
    double sun_alt, sun_az, moon_alt, moon_az;  // degrees, no refraction
    // From 0 at new moon to 1 at full moon.
    double moon_fraction;
    double moon_distance_km;  // from the observer
};

// PyEphem 4.1.4 (Debian's python3-ephem), topocentric at sea level with
// pressure 0; made by: /usr/bin/python3 tests/reference/pyephem_positions.py
// clang-format off
const pyephem_case cases[] = {
    {"Faroes eclipse maximum", 62.00, -6.77, 2015, 3, 20, 9.683333, 19.7348, 133.1000, 19.7432, 133.1080, 0.0001, 355707.5},
    {"Honolulu", 21.30, -157.86, 2024, 2, 10, 16.500000, -8.7213, 102.0960, -20.0017, 98.3055, 0.0092, 360226.0},
    {"Sydney evening", -33.87, 151.21, 2024, 1, 15, 9.000000, 0.8711, 244.8446, 35.6104, 288.0110, 0.2021, 361116.0},
    {"Munich", 48.14, 11.58, 2026, 12, 5, 6.000000, -7.7375, 115.0847, 19.1135, 147.9180, 0.1323, 393183.5},
    {"Tromso midsummer", 69.65, 18.96, 2030, 6, 21, 12.000000, 42.4881, 203.2547, -12.7870, 301.9286, 0.6235, 388326.1},
    {"Tromso midwinter", 69.65, 18.96, 2030, 12, 21, 11.000000, -3.1412, 184.0885, -6.2634, 229.9938, 0.1509, 365588.0},
    {"McMurdo", -77.85, 166.67, 1975, 1, 10, 3.000000, 32.4330, 326.8494, 27.2720, 297.1158, 0.0514, 392416.6},
    {"Suva", -18.14, 178.44, 2000, 1, 1, 0.000000, 84.6113, 156.6143, 28.7495, 269.8040, 0.2720, 397827.4},
    {"Apia", -13.83, -171.76, 2012, 12, 30, 22.000000, 66.7854, 116.7781, -41.7928, 276.2621, 0.9411, 402486.0},
    {"Kiritimati", 1.87, -157.40, 2041, 7, 4, 18.250000, 23.8871, 65.8357, -45.5539, 79.0560, 0.3299, 408547.4},
    {"Quito", -0.18, -78.47, 1950, 3, 21, 15.000000, 54.6888, 89.4491, 23.1806, 73.7360, 0.0793, 402881.4},
    {"Reykjavik", 64.15, -21.94, 1999, 8, 11, 11.000000, 34.6169, 133.4829, 34.2488, 133.1948, 0.0000, 369679.7},
    {"Cape Town", -33.92, 18.42, 2100, 6, 15, 10.000000, 31.6839, 12.6987, -11.8441, 96.0968, 0.5054, 373723.3},
    {"Ushuaia", -54.80, -68.30, 2080, 9, 1, 20.000000, 14.1111, 306.5961, -34.6059, 146.7374, 0.9450, 399373.7},
    {"Longyearbyen", 78.22, 15.65, 2060, 3, 20, 12.000000, 11.6830, 194.1515, -25.4863, 338.3850, 0.9035, 407790.3},
    {"Anchorage", 61.22, -149.90, 1962, 11, 3, 2.500000, -4.5272, 246.9914, 6.6892, 184.8090, 0.2757, 386715.2},
    {"Tokyo", 35.68, 139.69, 1988, 5, 5, 23.750000, 47.1827, 105.0381, -12.2657, 243.2023, 0.8214, 376754.3},
    {"Nairobi", -1.29, 36.82, 2005, 10, 3, 8.500000, 76.7869, 102.3162, 77.4106, 99.6298, 0.0001, 390065.9},
    {"Buenos Aires", -34.60, -58.38, 2019, 7, 2, 20.666667, 1.7044, 299.7074, 1.6790, 299.6786, 0.0001, 367303.0},
    {"Delhi", 28.61, 77.21, 1971, 2, 14, 4.000000, 28.6773, 126.5901, -9.1525, 267.7764, 0.8742, 406458.8},
    {"Perth", -31.95, 115.86, 2090, 12, 25, 1.000000, 46.0262, 91.5439, -1.1936, 104.9299, 0.1663, 396144.5},
    {"Moscow", 55.75, 37.62, 1957, 10, 4, 19.466667, -34.1891, 326.1195, 24.1868, 197.2077, 0.8547, 402732.5},
    {"Wellington", -41.29, 174.78, 2033, 4, 16, 6.000000, -2.9135, 281.0918, -7.0790, 114.4389, 0.9802, 401042.3},
    {"Chatham Islands", -43.95, -176.55, 2070, 8, 8, 14.000000, -51.0137, 125.8537, -49.6106, 171.6949, 0.0639, 383140.2},
    {"Lima", -12.05, -77.04, 2024, 4, 8, 18.333333, 63.7237, 317.5250, 62.9322, 317.7666, 0.0000, 354112.9},
    {"Dallas eclipse", 32.78, -96.80, 2024, 4, 8, 18.700000, 64.6322, 187.6380, 64.6245, 187.6313, 0.0000, 354059.3},
    {"Cairo", 30.04, 31.24, 1953, 1, 1, 12.000000, 29.4709, 212.2809, -36.2743, 16.5109, 0.9844, 403906.9},
    {"Oslo", 59.91, 10.75, 2099, 3, 1, 5.000000, -10.1202, 87.4451, -1.6855, 345.5132, 0.6045, 379557.8},
    {"Singapore", 1.35, 103.82, 2010, 1, 15, 7.166667, 53.8210, 229.9838, 53.4237, 230.5492, 0.0000, 400254.8},
    {"Alert", 82.50, -62.35, 2045, 6, 1, 0.000000, 18.3919, 300.5943, -26.6649, 106.2697, 0.9827, 399727.1},
    {"South Pole station", -89.99, 0.00, 1985, 12, 21, 12.000000, 23.4501, 359.5307, -10.0312, 114.7009, 0.7256, 404954.1},
    {"Greenwich", 51.48, 0.00, 2000, 1, 1, 12.000000, 15.4817, 179.2156, 9.2469, 237.7826, 0.2305, 401367.9},
    {"Vancouver", 49.28, -123.12, 2037, 10, 10, 3.000000, -14.9533, 277.1298, -6.4145, 264.9922, 0.0175, 360572.4},
    {"Mexico City", 19.43, -99.13, 1991, 7, 11, 19.000000, 85.0110, 303.1022, 84.8629, 302.8687, 0.0000, 351383.5},
};
// clang-format on

date_place universal(const pyephem_case& c) {
    // The longitude changes sign because date_place counts west as positive: Honolulu's -157.86
    // becomes 157.86. The last value is the zone, and 0 makes the hour universal time.
    return date_place{
        float(c.latitude), float(-c.east_longitude), c.year, c.month, c.day, float(c.hour_ut), 0};
}

double altitude_deg(const std::array<double, 3>& d) {
    // The third component points up. Rounding can leave it slightly above 1 for a body at the
    // zenith, where asin would give NaN, hence the clamp.
    return std::asin(std::clamp(d[2], -1.0, 1.0)) / rad;
}

double azimuth_deg(const std::array<double, 3>& d) {
    // The arguments are east and north, in that order, so the angle runs from north through east:
    // (1, 0, 0) gives 90. Due west comes out as -90, and the next line turns it into 270 to match
    // the 0 to 360 of the table.
    const double a = std::atan2(d[0], d[1]) / rad;
    return a < 0.0 ? a + 360.0 : a;
}

// Azimuth difference as an angle on the sky: it shrinks with the cosine of
// the altitude (and means nothing at the zenith).
double azimuth_error_on_sky(double az, double ref_az, double alt) {
    // Takes the shorter way round the circle: 359.5 against 0.5 differs by 359, which becomes 1.
    double d = std::fmod(std::abs(az - ref_az), 360.0);
    if (d > 180.0) d = 360.0 - d;
    // At Suva the sun stands at 84.6 degrees, where the cosine is about 0.094, so an azimuth error
    // of 0.1 degree counts as only 0.0094. Without this factor high suns would fail for errors
    // that hardly move them.
    return d * std::cos(alt * rad);
}

// The checks do not stop at a failure, so the whole table is run and the worst values reported at
// the end cover every row.
TEST(PreciseEphemeris, MatchesPyEphem) {
    double worst_sun = 0.0, worst_moon = 0.0, worst_fraction = 0.0, worst_km = 0.0;
    double compact_sun = 0.0, compact_moon = 0.0, compact_fraction = 0.0;
    for (const pyephem_case& c : cases) {
        SCOPED_TRACE(c.name);
        const precise_sun_moon_result r = precise_sun_moon(universal(c));
        const double sun_alt = altitude_deg(r.sky.sundir), moon_alt = altitude_deg(r.sky.moondir);
        // The error is the larger of the altitude and azimuth parts, not the angle between the two
        // directions, which can be up to about 1.4 times as large.
        const double sun_err =
            std::max(std::abs(sun_alt - c.sun_alt),
                     azimuth_error_on_sky(azimuth_deg(r.sky.sundir), c.sun_az, c.sun_alt));
        const double moon_err =
            std::max(std::abs(moon_alt - c.moon_alt),
                     azimuth_error_on_sky(azimuth_deg(r.sky.moondir), c.moon_az, c.moon_alt));
        EXPECT_LT(sun_err, 0.01) << "sun " << sun_alt << " " << azimuth_deg(r.sky.sundir);
        EXPECT_LT(moon_err, 0.05) << "moon " << moon_alt << " " << azimuth_deg(r.sky.moondir);
        EXPECT_NEAR(double(r.sky.moon_fraction), c.moon_fraction, 0.005);
        // The distance is from the observer and not from the Earth's centre; the two can differ by
        // as much as the Earth's radius, far more than the 30 km allowed.
        EXPECT_NEAR(r.moon_topocentric_km, c.moon_distance_km, 30.0);
        worst_sun = std::max(worst_sun, sun_err);
        worst_moon = std::max(worst_moon, moon_err);
        worst_fraction =
            std::max(worst_fraction, std::abs(double(r.sky.moon_fraction) - c.moon_fraction));
        worst_km = std::max(worst_km, std::abs(r.moon_topocentric_km - c.moon_distance_km));

        // The compact series is only measured and has no limit here. Its figures use altitude
        // alone, so they are not directly comparable with the precise ones, which include azimuth.
        const sun_moon compact = compute_sun_moon(universal(c));
        compact_sun = std::max(compact_sun, std::abs(altitude_deg(compact.sundir) - c.sun_alt));
        compact_moon = std::max(compact_moon, std::abs(altitude_deg(compact.moondir) - c.moon_alt));
        compact_fraction =
            std::max(compact_fraction, std::abs(double(compact.moon_fraction) - c.moon_fraction));
    }
    // Stored with the test result, so the figures can be read from gtest's report file as well as
    // from the printed lines below.
    RecordProperty("worst_sun_deg", std::to_string(worst_sun));
    RecordProperty("worst_moon_deg", std::to_string(worst_moon));
    RecordProperty("worst_fraction", std::to_string(worst_fraction));
    RecordProperty("worst_moon_km", std::to_string(worst_km));
    RecordProperty("compact_sun_altitude_deg", std::to_string(compact_sun));
    RecordProperty("compact_moon_altitude_deg", std::to_string(compact_moon));
    RecordProperty("compact_fraction", std::to_string(compact_fraction));
    std::printf(
        "precise: sun %.4f deg, moon %.4f deg, fraction %.4f, distance %.1f km\n"
        "compact altitude: sun %.3f deg, moon %.3f deg, fraction %.3f\n",
        worst_sun, worst_moon, worst_fraction, worst_km, compact_sun, compact_moon,
        compact_fraction);
}

// At the eclipse's maximum from the Faroes the two discs overlap: the
// centres within 0.1 degree (PyEphem: 0.009), where geocentric directions
// put them more than a degree apart.
TEST(PreciseEphemeris, EclipseFromTheFaroes) {
    // The first row of the table again, with the longitude already west positive and the hour
    // written as 9 + 41/60 = 9.683333.
    const date_place when{62.0f, 6.77f, 2015, 3, 20, 9.0f + 41.0f / 60.0f, 0};
    const precise_sun_moon_result r = precise_sun_moon(when);
    // The separation is the one seen by the observer. Parallax moves the moon by up to about a
    // degree, so a result computed for the Earth's centre would fail here.
    EXPECT_LT(r.sun_moon_separation_deg, 0.1);
    EXPECT_LT(r.sky.moon_fraction, 0.001);
    // The moon's disc (1734 km radius at its topocentric distance) covers the
    // sun's (0.27 degree radius at the time).
    EXPECT_GT(std::asin(1734.0 / r.moon_topocentric_km) / rad, 0.27);
}

// A zone is the universal instant written differently; without a zone the
// hour is local mean solar time: the same instant as universal time plus the
// longitude's hours (west positive).
TEST(PreciseEphemeris, ZoneAndSolarTimeNameTheSameInstant) {
    const date_place utc{21.3f, 157.86f, 2024, 2, 10, 16.5f, 0};
    // Zones count hours west of Greenwich: 6.5 + 10 gives the same 16.5 universal time.
    const date_place zone{21.3f, 157.86f, 2024, 2, 10, 6.5f, 10};
    // The longitude is worth 157.86 / 15 = 10.524 hours, so the local solar hour is about 5.976.
    // The zone -1 selects this reading. All three hours fall on the same date, so no day has to be
    // carried.
    const date_place solar{21.3f, 157.86f, 2024, 2, 10, 16.5f - 157.86f / 15.0f, -1};
    const precise_sun_moon_result a = precise_sun_moon(utc);
    for (const date_place& other : {zone, solar}) {
        const precise_sun_moon_result b = precise_sun_moon(other);
        for (std::size_t i = 0; i < 3; ++i) {
            // The hour is a float, so the three instants can differ by rounding. A tolerance of
            // 1e-6 in a unit vector is about 0.2 arc seconds.
            EXPECT_NEAR(a.sky.sundir[i], b.sky.sundir[i], 1e-6);
            EXPECT_NEAR(a.sky.moondir[i], b.sky.moondir[i], 1e-6);
        }
    }
}

// Through the module block: ephemeris 1 publishes the precise values, 0
// keeps every byte of the compact series.
TEST(PreciseEphemeris, BlockModeSelectsTheEphemeris) {
    skylight_params compact;
    skylight_params_defaults(compact);
    EXPECT_EQ(compact.ephemeris, 0);
    // Copied after the defaults are set, so the two blocks differ in nothing but the ephemeris
    // choice.
    skylight_params precise = compact;
    precise.ephemeris = precise_ephemeris_mode;
    // This overload takes the block, reads its date and place and writes the results back into it.
    // The one called below takes a date_place and returns its result.
    compute_sun_moon(compact);
    compute_sun_moon(precise);
    const sun_moon series = compute_sun_moon(date_place_of(compact));
    // Exact equality is meant: the block must carry the values of the series unchanged, without a
    // detour through a narrower type.
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(compact.moondir[i], series.moondir[i]);
    // In mode 0 the distance is this round figure in metres and not one computed for the date.
    EXPECT_EQ(compact.moon_dist, 3.0e8f);
    const precise_sun_moon_result r = precise_sun_moon(date_place_of(precise));
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(precise.moondir[i], r.sky.moondir[i]);
    EXPECT_EQ(precise.moon_fraction, r.sky.moon_fraction);
    // The block holds metres in a float while the ephemeris gives kilometres: 355707.5 km becomes
    // about 3.557e8.
    EXPECT_EQ(precise.moon_dist, float(r.moon_topocentric_km * 1000.0));
    EXPECT_GT(precise.moon_dist, 3.5e8f);  // perigee to apogee, less an Earth radius
    EXPECT_LT(precise.moon_dist, 4.1e8f);
}

// Every value a block can hold gives finite results.
TEST(PreciseEphemeris, FiniteForEveryDateAndZoneABlockCanHold) {
    // The ends of the integer range are where date arithmetic done in 32 bits would overflow, for
    // instance when a zone is added or a year is turned into days.
    constexpr std::int32_t lo = std::numeric_limits<std::int32_t>::min();
    constexpr std::int32_t hi = std::numeric_limits<std::int32_t>::max();
    // 4 years, 5 zones, 3 hours and 5 latitudes make 300 combinations. They include the poles and
    // values far outside any real place or time; the results only have to be finite, not
    // meaningful.
    for (const std::int32_t year : {lo, -4800, 2015, hi})
        for (const std::int32_t timezone : {lo, -1, 0, 23, hi})
            for (const float hour : {-1e30f, 15.9f, 1e30f})
                for (const float latitude : {-1e30f, -90.0f, 45.0f, 90.0f, 1e30f}) {
                    SCOPED_TRACE(testing::Message() << year << " tz " << timezone << " h " << hour
                                                    << " lat " << latitude);
                    // The longitude is absurd in every combination, so an angle that is not
                    // reduced properly before use has no normal case to hide behind.
                    const precise_sun_moon_result r =
                        precise_sun_moon(date_place{latitude, 1e30f, year, 3, 14, hour, timezone});
                    for (std::size_t i = 0; i < 3; ++i) {
                        // Rejects both infinity and NaN. One bad intermediate value would spread
                        // to the components of the direction, so each of them is checked.
                        EXPECT_TRUE(std::isfinite(r.sky.sundir[i]));
                        EXPECT_TRUE(std::isfinite(r.sky.moondir[i]));
                    }
                    EXPECT_TRUE(std::isfinite(r.sky.moon_fraction));
                    EXPECT_TRUE(std::isfinite(r.sky.moon_dist));
                }
}

}  // namespace
