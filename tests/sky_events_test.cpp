// The day's events (rise, set, meridian passage, twilights, golden and blue
// hours) found by the tool's search, fed here with the precise ephemeris
// and the compact series directly, against PyEphem.
#include "tools/commands/sky_events.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

#include "astro/ephemeris.h"
#include "astro/precise_ephemeris.h"
#include "tools/commands/ephemeris_command.h"

namespace {

constexpr double deg_per_rad = 57.29577951308232;
constexpr double moon_radius_km = 1734.0;

struct pyephem_day {
    const char* name;
    double latitude, east_longitude;
    int year, month, day;
    int utc_offset_h;  // east positive; the day runs from 00:00 local
    // Hours after local midnight: sunrise, sunset, solar noon, civil dawn and
    // dusk, nautical dawn and dusk, astronomical dawn and dusk, -4 rising,
    // +6 rising, +6 setting, -4 setting, moonrise, moonset; -1: none that day.
    std::array<double, 15> hours;
    double moon_fraction_midnight;
};

// PyEphem 4.1.4, topocentric, sea level, pressure 0 (horizon -0:34 for the
// limb events, the centre for twilights); made by:
// /usr/bin/python3 tests/reference/pyephem_events.py
// clang-format off
const pyephem_day days[] = {
    {"Munich winter", 48.14, 11.58, 2026, 12, 27, 1, {8.0581, 16.4333, 12.2449, 7.4500, 17.0414, 6.7873, 17.7041, 6.1551, 18.3364, 7.6805, 8.9555, 15.5357, 16.8109, 21.0023, 10.5409}, 0.8799},
    {"Munich summer", 48.14, 11.58, 2026, 6, 21, 2, {5.2242, 21.2921, 13.2582, 4.5314, 21.9849, 3.5618, 22.9544, 1.8363, 0.6763, 4.8098, 6.0409, 20.4754, 21.7065, 12.8554, 0.7561}, 0.3993},
    {"Sydney", -33.87, 151.21, 2024, 1, 15, 11, {5.9832, 20.1524, 13.0707, 5.5107, 20.6238, 4.9332, 21.1997, 4.3092, 21.8213, 5.6960, 6.5851, 19.5515, 20.4390, 9.8549, 23.0067}, 0.1290},
    {"Honolulu", 21.30, -157.86, 2024, 2, 10, -10, {7.0803, 18.4449, 12.7605, 6.6995, 18.8257, 6.2607, 19.2645, 5.8250, 19.7002, 6.8466, 7.5904, 17.9348, 18.6786, 7.9479, 19.7004}, 0.0044},
    {"Tromso polar night", 69.65, 18.96, 2030, 12, 21, 1, {-1.0000, -1.0000, 11.7032, 9.5196, 13.8866, 7.7776, 15.6286, 6.4713, 16.9349, 10.4909, -1.0000, -1.0000, 12.9153, 6.0284, 10.3368}, 0.1954},
    {"Tromso midnight sun", 69.65, 18.96, 2030, 6, 20, 2, {-1.0000, -1.0000, 12.7628, -1.0000, -1.0000, -1.0000, -1.0000, -1.0000, -1.0000, -1.0000, 2.9476, 22.5799, -1.0000, 0.1880, 9.6067}, 0.7781},
    {"Reykjavik white night", 64.15, -21.94, 2025, 6, 1, 0, {3.3730, 23.5191, 13.4276, -1.0000, -1.0000, -1.0000, -1.0000, -1.0000, -1.0000, -1.0000, 5.0690, 21.8035, -1.0000, 9.7766, 3.0782}, 0.2897},
    {"Quito", -0.18, -78.47, 1990, 3, 21, -5, {6.2969, 18.4051, 12.3510, 5.9525, 18.7494, 5.5526, 19.1494, 5.1527, 19.5493, 6.0858, 6.7524, 17.9496, 18.6161, 1.7614, 14.1860}, 0.3461},
    {"Ushuaia", -54.80, -68.30, 2080, 9, 1, -3, {8.2012, 18.9113, 13.5483, 7.5968, 19.5170, 6.9033, 20.2124, 6.2035, 20.9150, 7.8293, 9.0296, 18.0817, 19.2840, 21.7441, 8.8474}, 0.9725},
    {"Apia", -13.83, -171.76, 2012, 12, 30, 14, {7.0237, 19.9593, 13.4919, 6.6329, 20.3500, 6.1715, 20.8111, 5.6999, 21.2824, 6.7849, 7.5349, 19.4483, 20.1980, 21.1699, 8.1913}, 0.9897},
};
// clang-format on

date_place universal_place(const pyephem_day& c, double jd_ut) {
    const double days_since = std::floor(jd_ut + 0.5);
    const double hour = (jd_ut + 0.5 - days_since) * 24.0;
    // Day count on the day of the case; the series carry an hour past 24.
    const double first = double(julian_day_number(c.year, c.month, c.day));
    return date_place{float(c.latitude),
                      float(-c.east_longitude),
                      c.year,
                      c.month,
                      c.day,
                      float(hour + 24.0 * (days_since - first)),
                      0};
}

sky_at_instant precise_sky(const pyephem_day& c) {
    return [&c](double jd) {
        const precise_sun_moon_result r = precise_sun_moon(universal_place(c, jd));
        return sky_instant{r.sky.sundir, r.sky.moondir,
                           std::asin(moon_radius_km / r.moon_topocentric_km) * deg_per_rad,
                           double(r.sky.moon_fraction)};
    };
}

sky_at_instant compact_sky(const pyephem_day& c) {
    return [&c](double jd) {
        const sun_moon r = compute_sun_moon(universal_place(c, jd));
        return sky_instant{r.sundir, r.moondir, std::asin(moon_radius_km / 3.0e5) * deg_per_rad,
                           double(r.moon_fraction)};
    };
}

std::array<std::optional<double>, 15> in_order(const day_events& e) {
    return {e.sunrise,
            e.sunset,
            e.solar_noon,
            e.civil_dawn,
            e.civil_dusk,
            e.nautical_dawn,
            e.nautical_dusk,
            e.astronomical_dawn,
            e.astronomical_dusk,
            e.golden_hour_morning.start,
            e.golden_hour_morning.end,
            e.golden_hour_evening.start,
            e.golden_hour_evening.end,
            e.moonrise,
            e.moonset};
}

double day_start(const pyephem_day& c) {
    return double(julian_day_number(c.year, c.month, c.day)) - 0.5 - c.utc_offset_h / 24.0;
}

// Worst difference in minutes over the events both find; counts the events
// one finds and the other does not.
struct comparison {
    double worst_minutes = 0.0;
    int missing = 0;
};

comparison compare(const pyephem_day& c, const day_events& e, bool report) {
    comparison out;
    const auto found = in_order(e);
    const double start = day_start(c);
    for (std::size_t i = 0; i < found.size(); ++i) {
        const bool expected = c.hours[i] >= 0.0;
        if (found[i].has_value() != expected) {
            ++out.missing;
            if (report)
                ADD_FAILURE() << c.name << ": event " << i << " found " << found[i].has_value();
            continue;
        }
        if (!expected) continue;
        const double minutes = std::abs((*found[i] - start) * 24.0 - c.hours[i]) * 60.0;
        out.worst_minutes = std::max(out.worst_minutes, minutes);
        if (report) {
            EXPECT_LT(minutes, 1.0) << c.name << ": event " << i;
        }
    }
    return out;
}

// With the precise ephemeris every event is within a minute of PyEphem,
// including the days without a sunrise or a dusk (polar night, midnight
// sun, a white night) and the golden and blue hours' ends.
TEST(SkyEvents, PreciseEphemerisMatchesPyEphem) {
    double worst = 0.0;
    for (const pyephem_day& c : days) {
        SCOPED_TRACE(c.name);
        const day_events e = find_day_events(precise_sky(c), day_start(c), day_start(c) + 1.0);
        worst = std::max(worst, compare(c, e, true).worst_minutes);
        EXPECT_NEAR(e.moon_fraction_at_start, c.moon_fraction_midnight, 0.005);
        // The spans are their ends: blue hour from civil dawn to the golden
        // hour's start.
        EXPECT_EQ(e.blue_hour_morning.start, e.civil_dawn);
        EXPECT_EQ(e.blue_hour_morning.end, e.golden_hour_morning.start);
        EXPECT_EQ(e.blue_hour_evening.start, e.golden_hour_evening.end);
        EXPECT_EQ(e.blue_hour_evening.end, e.civil_dusk);
    }
    RecordProperty("worst_minutes", std::to_string(worst));
    std::printf("precise ephemeris: worst event %.2f minutes from PyEphem\n", worst);
}

// The compact series are off by tens of minutes (no equation of time, a
// geocentric moon from four terms): stated, and held to what it is.
TEST(SkyEvents, CompactSeriesDifference) {
    double worst = 0.0;
    int missing = 0;
    for (const pyephem_day& c : days) {
        const day_events e = find_day_events(compact_sky(c), day_start(c), day_start(c) + 1.0);
        const comparison d = compare(c, e, false);
        worst = std::max(worst, d.worst_minutes);
        missing += d.missing;
    }
    RecordProperty("compact_worst_minutes", std::to_string(worst));
    std::printf("compact series: worst event %.1f minutes from PyEphem, %d missing or extra\n",
                worst, missing);
    EXPECT_GT(worst, 5.0);
    EXPECT_LT(worst, 60.0);
}

// Refraction for the printed altitudes against the standard values of
// Bennett's table (apparent altitude, refraction in arcminutes; Meeus,
// Astronomical Algorithms, ch. 16): the true altitude is the apparent one
// less the refraction.
TEST(Refraction, StandardValues) {
    const struct {
        double apparent_deg, arcmin;
    } table[] = {{0.0, 34.5}, {0.5, 28.7}, {2.0, 18.1},  {5.0, 9.9},
                 {10.0, 5.3}, {20.0, 2.6}, {45.0, 0.97}, {90.0, 0.0}};
    for (const auto& row : table) {
        SCOPED_TRACE(row.apparent_deg);
        const double true_altitude = row.apparent_deg - row.arcmin / 60.0;
        EXPECT_NEAR(refraction_deg(true_altitude) * 60.0, row.arcmin, 0.25);
    }
    EXPECT_EQ(refraction_deg(-5.0), 0.0);  // no body is seen there
}

}  // namespace
