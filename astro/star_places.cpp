// Precession, sidereal time and the observer's horizon for the fixed stars.
#include "astro/star_places.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "astro/earth_rotation.h"
#include "astro/precise_ephemeris.h"

namespace {

constexpr double deg = std::numbers::pi / 180.0;
constexpr double arcsec = deg / 3600.0;
// The span the time scales hold (as for the sun and the moon).
constexpr double earliest_jd = 260089.5;  // -4000-01-01, proleptic Gregorian
constexpr double latest_jd = 4642999.5;   // 8000-01-01

struct m3 {
    double a[9];
};

m3 product(const m3& x, const m3& y) {
    m3 out{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double s = 0.0;
            for (int k = 0; k < 3; ++k) s += x.a[3 * i + k] * y.a[3 * k + j];
            out.a[3 * i + j] = s;
        }
    return out;
}

// Rotation of the frame about an axis by angle a (a vector fixed in space
// gets the coordinates of the turned frame).
m3 frame_x(double a) {
    const double c = std::cos(a), s = std::sin(a);
    return {{1, 0, 0, 0, c, s, 0, -s, c}};
}
m3 frame_y(double a) {
    const double c = std::cos(a), s = std::sin(a);
    return {{c, 0, -s, 0, 1, 0, s, 0, c}};
}
m3 frame_z(double a) {
    const double c = std::cos(a), s = std::sin(a);
    return {{c, s, 0, -s, c, 0, 0, 0, 1}};
}

// Mean equator and equinox of J2000 to those of the date, t dynamical
// centuries from J2000: P = R3(-z) R2(theta) R3(-zeta).
m3 precession(double t) {
    const double zeta = (2306.2181 + (0.30188 + 0.017998 * t) * t) * t * arcsec;
    const double z = (2306.2181 + (1.09468 + 0.018203 * t) * t) * t * arcsec;
    const double theta = (2004.3109 - (0.42665 + 0.041833 * t) * t) * t * arcsec;
    return product(frame_z(-z), product(frame_y(theta), frame_z(-zeta)));
}

}  // namespace

double sky_dynamical_julian_date(const date_place& when) {
    return dynamical_julian_date(std::clamp(universal_julian_date(when), earliest_jd, latest_jd));
}

sky_rotation j2000_to_horizon(const date_place& when, star_ephemeris which) {
    const double jd_ut = std::clamp(universal_julian_date(when), earliest_jd, latest_jd);
    const double jd_tt = dynamical_julian_date(jd_ut);
    const double t_tt = (jd_tt - 2451545.0) / 36525.0;
    m3 to_date = precession(t_tt);
    double sidereal_deg;
    if (which == star_ephemeris::precise) {
        const nutation n = nutation_of(t_tt);
        const double mean_eps = mean_obliquity_deg(t_tt);
        const double true_eps = mean_eps + n.obliquity_deg;
        // Mean equator of date to the true one: R1(-eps) R3(-dpsi) R1(eps0).
        to_date = product(product(frame_x(-true_eps * deg), product(frame_z(-n.longitude_deg * deg),
                                                                    frame_x(mean_eps * deg))),
                          to_date);
        sidereal_deg = apparent_sidereal_deg(jd_ut, n, true_eps);
    } else {
        sidereal_deg = apparent_sidereal_deg(jd_ut, nutation{0.0, 0.0}, 0.0);
    }
    // Local sidereal angle: the longitude is counted west positive.
    const double local = (sidereal_deg - double(when.longitude)) * deg;
    const double latitude = std::clamp(double(when.latitude), -90.0, 90.0) * deg;
    // Equator of date to (meridian, east, pole), then to (east, north, up).
    const m3 hour_frame = frame_z(local);
    const double sl = std::sin(latitude), cl = std::cos(latitude);
    const m3 horizon{{0, 1, 0, -sl, 0, cl, cl, 0, sl}};
    const m3 all = product(horizon, product(hour_frame, to_date));
    sky_rotation r{};
    std::copy(all.a, all.a + 9, r.m);
    return r;
}

void j2000_direction(double ra_deg, double dec_deg, double out[3]) {
    const double a = ra_deg * deg, d = dec_deg * deg;
    out[0] = std::cos(d) * std::cos(a);
    out[1] = std::cos(d) * std::sin(a);
    out[2] = std::sin(d);
}

void rotate(const sky_rotation& r, const double v[3], double out[3]) {
    for (int i = 0; i < 3; ++i)
        out[i] = r.m[3 * i] * v[0] + r.m[3 * i + 1] * v[1] + r.m[3 * i + 2] * v[2];
}

void rotate_back(const sky_rotation& r, const double v[3], double out[3]) {
    for (int i = 0; i < 3; ++i) out[i] = r.m[i] * v[0] + r.m[3 + i] * v[1] + r.m[6 + i] * v[2];
}
