/*
 * Guards both ends of the ephemeris: place and time are brought into range before it runs, and
 * what it returned is checked afterwards. The second check has to come before the module build
 * normalises the directions, since that divides by their length.
 */
#include "plugin/module_parameter_ranges.h"

#include <cmath>

#include "records/parameter_ranges.h"
#include "records/sky_constants.h"

namespace {

constexpr float_range latitude{"latitude", -90.0f, 90.0f, 45.0f};
constexpr float_range longitude{"longitude", -360.0f, 360.0f, 15.0f};
constexpr float_range hour{"hour", 0.0f, 24.0f, 15.9f};
constexpr integer_range year{"year", -9999, 9999};
constexpr integer_range month{"month", 1, 12};
constexpr integer_range day{"day", 1, 31};
// The lowest int is written as a difference because 2147483648 does not fit an int.
constexpr integer_range timezone{"timezone", -2147483647 - 1, 23};

void finite_direction(double d[3]) {
    const double l2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    // One test of the squared length catches NaN, infinity, zero and components whose squares
    // overflow, such as 1e200.
    if (std::isfinite(l2) && l2 > 0.0) return;
    d[0] = 0.0;
    d[1] = 0.0;
    d[2] = 1.0;
}

}  // namespace

void keep_place_and_time_in_range(skylight_params& block) {
    range_report report;
    report.keep(block.latitude, latitude);
    report.keep(block.longitude, longitude);
    report.keep(block.hour, hour);
    report.keep(block.year, year);
    report.keep(block.month, month);
    report.keep(block.day, day);
    report.keep(block.timezone, timezone);
    report.issue("skylight module");
}

void keep_light_directions_finite(skylight_params& block) {
    finite_direction(block.sundir);
    finite_direction(block.moondir);
    // An ecliptic pole with a part that is not a number counts as none
    // given (zero), as the default is.
    const double* n = block.eccliptic_normal;
    if (!std::isfinite(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]))
        for (double& c : block.eccliptic_normal) c = 0.0;
    if (!std::isfinite(block.moon_fraction)) block.moon_fraction = 1.0f;
    // Zero and negative distances are replaced too.
    if (!(std::isfinite(block.moon_dist) && block.moon_dist > 0.0f))
        block.moon_dist = sky_constants::default_moon_distance_m;
}
