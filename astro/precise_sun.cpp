// Apparent place of the sun (Meeus, Astronomical Algorithms, 2nd ed., ch. 25).
#include "astro/precise_sun.h"

#include <cmath>

#include "astro/earth_rotation.h"

namespace {
// Derives the sun's longitude and distance from its mean elements: the equation of centre corrects
// both the longitude and the anomaly that sets the radius, then nutation and aberration make the
// longitude apparent.
constexpr double deg = 0.017453292519943295;
constexpr double km_per_au = 149597870.7;
}  // namespace

ecliptic_place precise_sun(double jd_tt) {
    const double t = (jd_tt - 2451545.0) / 36525.0;
    const double mean_longitude = 280.46646 + t * (36000.76983 + 0.0003032 * t);
    const double m = (357.52911 + t * (35999.05029 - 0.0001537 * t)) * deg;
    const double e = 0.016708634 - t * (0.000042037 + 0.0000001267 * t);
    const double centre = (1.914602 - t * (0.004817 + 0.000014 * t)) * std::sin(m) +
                          (0.019993 - 0.000101 * t) * std::sin(2.0 * m) +
                          0.000289 * std::sin(3.0 * m);
    const double true_longitude = mean_longitude + centre;
    // The centre is in degrees but m already in radians, hence the single conversion.
    const double anomaly = m + centre * deg;
    const double r_au = 1.000001018 * (1.0 - e * e) / (1.0 + e * std::cos(anomaly));
    // Aberration: 20.4898" at one astronomical unit.
    const double aberration = -20.4898 / 3600.0 / r_au;
    const double apparent = true_longitude + nutation_of(t).longitude_deg + aberration;
    // The longitude can come out negative for early dates, which is harmless to sines and cosines.
    return {std::fmod(apparent, 360.0), 0.0, r_au * km_per_au};
}
