// The numbers every part of the module shares: pi, the sun's apparent size
// and the moon's distance when no ephemeris gives one. Each is written here
// once; the disc's cosine and its inverse solid angle are derived from the
// one radius, so that the disc drawn carries exactly the sun's irradiance.
#pragma once

#include <numbers>

namespace sky_constants {

inline constexpr double pi = std::numbers::pi;
inline constexpr float pi_f = std::numbers::pi_v<float>;
inline constexpr double two_pi = 2.0 * pi;
// Radians per degree.
inline constexpr double degree = pi / 180.0;

// The sun's angular radius seen from the Earth, radians (0.2664 degrees,
// the disc at its mean distance). Single precision: the precompute's disc
// works from this float.
inline constexpr float sun_angular_radius_rad = 0.004649064f;

namespace detail {
// 1 - cos(x) for a small angle, by its series (the terms past x^8 are below
// double precision for |x| < 0.1).
constexpr double one_minus_cos_small(double x) {
    const double x2 = x * x;
    return x2 / 2.0 - x2 * x2 / 24.0 + x2 * x2 * x2 / 720.0 - x2 * x2 * x2 * x2 / 40320.0;
}
}  // namespace detail

// The cosine of the sun's angular radius: directions d with
// dot(d, sun) > sun_disc_cos see the disc.
inline constexpr double sun_disc_cos =
    1.0 - detail::one_minus_cos_small(double(sun_angular_radius_rad));
// 1 / the disc's solid angle 2 pi (1 - cos r), sr^-1: the disc's radiance is
// the sun's irradiance times this.
inline constexpr float inverse_sun_solid_angle =
    float(1.0 / (two_pi * detail::one_minus_cos_small(double(sun_angular_radius_rad))));

// The moon's distance from the observer where no ephemeris has set it, m.
inline constexpr float default_moon_distance_m = 3.0e8f;

}  // namespace sky_constants
