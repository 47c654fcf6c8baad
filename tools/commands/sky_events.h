// Rise, set, meridian passage and twilight times of one local day, found
// from a function that gives the sun and the moon for a universal instant.
//
// The tool reaches the module only through the host interface, so the sky
// comes from module builds (one per instant asked for): the events are
// those of the ephemeris the scene uses. The search samples the day every
// ten minutes and narrows each crossing by bisection to half a second.
//
// Definitions (altitudes of the centre, geometric, degrees):
//   sunrise, sunset          upper limb on the horizon with the standard 34'
//                            of refraction: centre at -(34' + 16')
//   civil, nautical,
//   astronomical dawn/dusk   centre at -6, -12, -18
//   golden hour              centre between -4 and +6
//   blue hour                centre between -6 and -4
//   solar noon               the sun crosses the meridian above the pole
//                            (its east component turns from east to west)
//   moonrise, moonset        upper limb with 34': centre at -(34' + the
//                            moon's angular radius)
#pragma once

#include <array>
#include <functional>
#include <optional>

struct sky_instant {
    std::array<double, 3> sun;   // unit direction: east, north, up
    std::array<double, 3> moon;  // unit direction
    double moon_radius_deg;      // angular radius of the moon's disc
    double moon_fraction;        // lit fraction
};

// The sky at a universal-time Julian date.
using sky_at_instant = std::function<sky_instant(double jd_ut)>;

// A time interval of the day; either end may lie outside it (no crossing
// that day).
struct event_span {
    std::optional<double> start, end;
};

// Universal-time Julian dates of one day's events; empty where an event does
// not happen within [day_start, day_end).
struct day_events {
    std::optional<double> sunrise, sunset, solar_noon;
    std::optional<double> civil_dawn, civil_dusk, nautical_dawn, nautical_dusk;
    std::optional<double> astronomical_dawn, astronomical_dusk;
    event_span golden_hour_morning, golden_hour_evening;
    event_span blue_hour_morning, blue_hour_evening;
    std::optional<double> moonrise, moonset;
    double moon_fraction_at_start = 0.0;  // at day_start (local midnight)
};

day_events find_day_events(const sky_at_instant& sky, double day_start_jd, double day_end_jd);
