// Event search over one day: a sampled scan, then bisection of each crossing.
#include "tools/commands/sky_events.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr double deg_per_rad = 57.29577951308232;
constexpr double horizon_refraction_deg = 34.0 / 60.0;
constexpr double sun_radius_deg = 16.0 / 60.0;
constexpr double step_days = 10.0 / 1440.0;
constexpr double tolerance_days = 0.5 / 86400.0;

double altitude_deg(const std::array<double, 3>& d) {
    return std::asin(std::clamp(d[2], -1.0, 1.0)) * deg_per_rad;
}

// What a crossing is measured on: positive on the "after" side.
enum class quantity { sun_altitude, moon_limb, sun_east };

double value_of(const sky_instant& s, quantity q, double threshold) {
    switch (q) {
        case quantity::sun_altitude:
            return altitude_deg(s.sun) - threshold;
        case quantity::moon_limb:
            return altitude_deg(s.moon) + s.moon_radius_deg - threshold;
        case quantity::sun_east:
            return -s.sun[0];  // east of the meridian negative, west positive
    }
    return 0.0;
}

struct sample {
    double jd;
    sky_instant sky;
};

// The first time in the day where the quantity passes `threshold` upwards
// (rising) or downwards, narrowed to the tolerance.
std::optional<double> first_crossing(const sky_at_instant& sky, const std::vector<sample>& scan,
                                     quantity q, double threshold, bool rising) {
    for (std::size_t i = 0; i + 1 < scan.size(); ++i) {
        const double a = value_of(scan[i].sky, q, threshold);
        const double b = value_of(scan[i + 1].sky, q, threshold);
        const bool crosses = rising ? (a < 0.0 && b >= 0.0) : (a >= 0.0 && b < 0.0);
        if (!crosses) continue;
        double lo = scan[i].jd, hi = scan[i + 1].jd;
        while (hi - lo > tolerance_days) {
            const double mid = 0.5 * (lo + hi);
            const double v = value_of(sky(mid), q, threshold);
            if ((v >= 0.0) == rising)
                hi = mid;
            else
                lo = mid;
        }
        return 0.5 * (lo + hi);
    }
    return std::nullopt;
}

}  // namespace

day_events find_day_events(const sky_at_instant& sky, double day_start, double day_end) {
    std::vector<sample> scan;
    for (double jd = day_start; jd < day_end; jd += step_days) scan.push_back({jd, sky(jd)});
    // The last sample closes the day (its events belong to the next one).
    scan.push_back({day_end, sky(day_end)});

    auto sun = [&](double threshold, bool rising) {
        return first_crossing(sky, scan, quantity::sun_altitude, threshold, rising);
    };
    day_events e;
    const double horizon = -(horizon_refraction_deg + sun_radius_deg);
    e.sunrise = sun(horizon, true);
    e.sunset = sun(horizon, false);
    e.solar_noon = first_crossing(sky, scan, quantity::sun_east, 0.0, true);
    // (At the lower passage, below the pole, it turns from west to east.)
    e.civil_dawn = sun(-6.0, true);
    e.civil_dusk = sun(-6.0, false);
    e.nautical_dawn = sun(-12.0, true);
    e.nautical_dusk = sun(-12.0, false);
    e.astronomical_dawn = sun(-18.0, true);
    e.astronomical_dusk = sun(-18.0, false);
    e.golden_hour_morning = {sun(-4.0, true), sun(6.0, true)};
    e.golden_hour_evening = {sun(6.0, false), sun(-4.0, false)};
    e.blue_hour_morning = {sun(-6.0, true), sun(-4.0, true)};
    e.blue_hour_evening = {sun(-4.0, false), sun(-6.0, false)};
    e.moonrise = first_crossing(sky, scan, quantity::moon_limb, -horizon_refraction_deg, true);
    e.moonset = first_crossing(sky, scan, quantity::moon_limb, -horizon_refraction_deg, false);
    e.moon_fraction_at_start = scan.front().sky.moon_fraction;
    return e;
}
