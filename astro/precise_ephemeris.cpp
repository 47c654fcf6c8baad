// Topocentric sun and moon of the precise ephemeris.
#include "astro/precise_ephemeris.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "astro/earth_rotation.h"
#include "astro/precise_moon.h"
#include "astro/precise_sun.h"

namespace {

constexpr double deg = 0.017453292519943295;
constexpr double earth_equatorial_km = 6378.14;
constexpr double earth_axis_ratio = 0.99664719;  // polar over equatorial radius
constexpr double earliest_jd = 260089.5;         // -4000-01-01, proleptic Gregorian
constexpr double latest_jd = 4642999.5;          // 8000-01-01

using vec3 = std::array<double, 3>;

double dot(const vec3& a, const vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double norm(const vec3& a) { return std::sqrt(dot(a, a)); }

// Equatorial rectangular coordinates of date, km, of an ecliptic place.
vec3 equatorial_of(const ecliptic_place& p, double obliquity_deg) {
    const double l = p.longitude_deg * deg, b = p.latitude_deg * deg, e = obliquity_deg * deg;
    const double x = std::cos(b) * std::cos(l);
    const double y = std::cos(b) * std::sin(l);
    const double z = std::sin(b);
    return {p.distance_km * x, p.distance_km * (y * std::cos(e) - z * std::sin(e)),
            p.distance_km * (y * std::sin(e) + z * std::cos(e))};
}

// The observer's frame: the equatorial vector turned by the local sidereal
// angle (x towards the meridian on the equator, y east, z the pole), less
// the observer's place on the reference ellipsoid, then turned into the
// horizon (east, north, up) of the geodetic latitude.
struct observer_frame {
    double local_sidereal_rad;
    double latitude_rad;
    vec3 position_km;

    vec3 topocentric(const vec3& q) const {
        const double c = std::cos(local_sidereal_rad), s = std::sin(local_sidereal_rad);
        const vec3 r = {q[0] * c + q[1] * s - position_km[0], -q[0] * s + q[1] * c - position_km[1],
                        q[2] - position_km[2]};
        const double sl = std::sin(latitude_rad), cl = std::cos(latitude_rad);
        return {r[1], -sl * r[0] + cl * r[2], cl * r[0] + sl * r[2]};
    }
};

observer_frame observer_at(double latitude_deg, double east_longitude_deg, double sidereal_deg) {
    const double phi = latitude_deg * deg;
    const double u = std::atan(earth_axis_ratio * std::tan(phi));
    const double rho_cos = std::cos(u), rho_sin = earth_axis_ratio * std::sin(u);
    return {(sidereal_deg + east_longitude_deg) * deg,
            phi,
            {earth_equatorial_km * rho_cos, 0.0, earth_equatorial_km * rho_sin}};
}

vec3 unit(const vec3& v) {
    const double n = norm(v);
    return {v[0] / n, v[1] / n, v[2] / n};
}

}  // namespace

double universal_julian_date(const date_place& when) {
    const double hour = when.timezone >= 0 ? double(when.hour) + double(when.timezone)
                                           : double(when.hour) + double(when.longitude) / 15.0;
    return double(julian_day_number(when.year, when.month, when.day)) + hour / 24.0 - 0.5;
}

precise_sun_moon_result precise_sun_moon(const date_place& when) {
    // Outside years -4000 to 8000 the series mean nothing (and their powers of
    // the time grow past any float): the instant is held at the nearer end.
    const double jd_ut = std::clamp(universal_julian_date(when), earliest_jd, latest_jd);
    const double jd_tt = dynamical_julian_date(jd_ut);
    const double t_tt = (jd_tt - 2451545.0) / 36525.0;
    const nutation n = nutation_of(t_tt);
    const double obliquity = mean_obliquity_deg(t_tt) + n.obliquity_deg;
    const double sidereal = apparent_sidereal_deg(jd_ut, n, obliquity);

    const ecliptic_place sun = precise_sun(jd_tt);
    const ecliptic_place moon = precise_moon(jd_tt);
    const vec3 sun_geo = equatorial_of(sun, obliquity);
    const vec3 moon_geo = equatorial_of(moon, obliquity);

    // The block's latitude may be anything a float holds; a place lies on
    // the Earth.
    const double latitude = std::clamp(double(when.latitude), -90.0, 90.0);
    const observer_frame here = observer_at(latitude, -double(when.longitude), sidereal);
    const vec3 sun_top = here.topocentric(sun_geo);
    const vec3 moon_top = here.topocentric(moon_geo);

    precise_sun_moon_result out{};
    out.sky.sundir = unit(sun_top);
    out.sky.moondir = unit(moon_top);
    out.moon_geocentric_km = moon.distance_km;
    out.moon_topocentric_km = norm(moon_top);
    out.sky.moon_dist = float(out.moon_topocentric_km * 1000.0);
    out.sun_moon_separation_deg =
        std::acos(std::clamp(dot(out.sky.sundir, out.sky.moondir), -1.0, 1.0)) / deg;

    // Lit fraction from the geocentric elongation psi and the phase angle i
    // (Meeus ch. 48): tan i = R sin psi / (delta - R cos psi).
    const double cos_psi =
        std::clamp(dot(sun_geo, moon_geo) / (sun.distance_km * moon.distance_km), -1.0, 1.0);
    const double sin_psi = std::sqrt(1.0 - cos_psi * cos_psi);
    const double phase_angle =
        std::atan2(sun.distance_km * sin_psi, moon.distance_km - sun.distance_km * cos_psi);
    out.sky.moon_fraction = float((1.0 + std::cos(phase_angle)) / 2.0);
    return out;
}
