// Time scales, nutation and sidereal time after Meeus, Astronomical
// Algorithms (2nd ed.), chapters 10, 12 and 22, with the dynamical-time
// polynomials of Espenak and Meeus (2006).
#include "astro/earth_rotation.h"

#include <cmath>

namespace {

// Chains the time and orientation steps of the precise ephemeris: a universal Julian date becomes
// a dynamical one, whose centuries since J2000.0 drive the nutation and the mean obliquity. Both
// results then enter the apparent sidereal angle, which itself runs on the universal date. The
// functions share no state, so the caller must keep the two time scales apart.
constexpr double deg = 0.017453292519943295;
constexpr double arcsec = 1.0 / 3600.0;

double turn_deg(double x) {
    // fmod keeps the sign of its argument, so -30 stays -30 and needs the added turn to become
    // 330.
    double r = std::fmod(x, 360.0);
    if (r < 0.0) r += 360.0;
    return r;
}

}  // namespace

double delta_t_seconds(double y) {
    const double u = (y - 1820.0) / 100.0;
    const double long_term = -20.0 + 32.0 * u * u;
    // The negated test also sends a not-a-number year here, since both comparisons are then false.
    if (!(y >= 1900.0 && y < 2150.0)) return long_term;
    if (y < 1920.0) {
        const double t = y - 1900.0;
        return -2.79 + t * (1.494119 + t * (-0.0598939 + t * (0.0061966 - 0.000197 * t)));
    }
    if (y < 1941.0) {
        const double t = y - 1920.0;
        return 21.20 + t * (0.84493 + t * (-0.076100 + 0.0020936 * t));
    }
    if (y < 1961.0) {
        const double t = y - 1950.0;
        return 29.07 + 0.407 * t - t * t / 233.0 + t * t * t / 2547.0;
    }
    if (y < 1986.0) {
        const double t = y - 1975.0;
        return 45.45 + 1.067 * t - t * t / 260.0 - t * t * t / 718.0;
    }
    if (y < 2005.0) {
        const double t = y - 2000.0;
        return 63.86 + t * (0.3345 + t * (-0.060374 +
                                          t * (0.0017275 + t * (0.000651814 + 0.00002373599 * t))));
    }
    if (y < 2050.0) {
        const double t = y - 2000.0;
        return 62.92 + t * (0.32217 + 0.005589 * t);
    }
    // The correction fades to zero at 2150, meeting the parabola; at 2050 it gives 149.28 - 56.28
    // = 93.0, matching the branch above.
    return long_term - 0.5628 * (2150.0 - y);
}

double dynamical_julian_date(double jd_ut) {
    const double year = 2000.0 + (jd_ut - 2451545.0) / 365.25;
    return jd_ut + delta_t_seconds(year) / 86400.0;
}

nutation nutation_of(double t) {
    const double omega = (125.04452 - 1934.136261 * t) * deg;  // the Moon's ascending node
    const double sun_l = (280.4665 + 36000.7698 * t) * deg;
    const double moon_l = (218.3165 + 481267.8813 * t) * deg;
    const double dpsi = -17.20 * std::sin(omega) - 1.32 * std::sin(2.0 * sun_l) -
                        0.23 * std::sin(2.0 * moon_l) + 0.21 * std::sin(2.0 * omega);
    const double deps = 9.20 * std::cos(omega) + 0.57 * std::cos(2.0 * sun_l) +
                        0.10 * std::cos(2.0 * moon_l) - 0.09 * std::cos(2.0 * omega);
    // The series sum in arcseconds; callers get degrees.
    return {dpsi * arcsec, deps * arcsec};
}

double mean_obliquity_deg(double t) {
    return 23.0 + 26.0 / 60.0 + 21.448 * arcsec -
           (46.8150 * t + 0.00059 * t * t - 0.001813 * t * t * t) * arcsec;
}

double apparent_sidereal_deg(double jd_ut, const nutation& n, double true_obliquity_deg) {
    const double d = jd_ut - 2451545.0;
    const double t = d / 36525.0;
    const double mean =
        280.46061837 + 360.98564736629 * d + 0.000387933 * t * t - t * t * t / 38710000.0;
    // The cosine projects the nutation from the ecliptic onto the equator, where sidereal time is
    // measured.
    return turn_deg(mean + n.longitude_deg * std::cos(true_obliquity_deg * deg));
}
