// Bilinear interpolation of a sky table's grid at a unit direction, inline
// so that the evaluation it ends does not wait on a call and on its result
// going through memory: the lookup is the longest dependent chain of a
// fast-mode ray.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>

#include "shader/sky_table_shape.h"

namespace sky_table_detail {

constexpr double pi = std::numbers::pi;
using v2df = double __attribute__((vector_size(16)));

// atan(t) for |t| <= tan(pi / 16): the odd Taylor series to t^19, whose
// remainder is below t^21 / 21 < 1e-16 there, t + t^3 p(t^2). p is summed by
// Estrin's scheme (pairs, then pairs of pairs) rather than Horner's: the
// lookup waits on this chain, and Estrin's is half as long. On GCC vectors
// lane by lane.
template <class V>
V atan_near_zero(V t) {
    const V u = t * t;
    const V u2 = u * u;
    const V u4 = u2 * u2;
    const V u8 = u4 * u4;
    const V q0 = (V{} + (-1.0 / 3.0)) + u * (1.0 / 5.0);
    const V q1 = (V{} + (-1.0 / 7.0)) + u * (1.0 / 9.0);
    const V q2 = (V{} + (-1.0 / 11.0)) + u * (1.0 / 13.0);
    const V q3 = (V{} + (-1.0 / 15.0)) + u * (1.0 / 17.0);
    const V p = ((q0 + u2 * q1) + u4 * (q2 + u2 * q3)) + u8 * (-1.0 / 19.0);
    return (t * u) * p + t;
}

// atan2(n, m) in [0, pi / 2] for n, m >= 0, not both 0, on each lane: the
// angle is folded to [0, pi / 4] (swapping n and m) and turned back by the
// nearest multiple k pi / 8 (k = 0, 1, 2), which leaves |t| <= tan(pi / 16)
// for the series; one division per lane. Within 2e-16 of the exact angle
// (the series, the rounding of the turn and of the constants).
inline v2df first_quadrant_angle(v2df n, v2df m) {
    const auto swap = n > m;
    const v2df hi = swap ? n : m;
    const v2df lo = swap ? m : n;
    constexpr double tan_pi_16 = 0.19891236737965800691;
    constexpr double tan_3pi_16 = 0.66817863791929891999;
    constexpr double cos_pi_8 = 0.92387953251128675613;
    constexpr double sin_pi_8 = 0.38268343236508977173;
    constexpr double cos_pi_4 = 0.70710678118654752440;
    const auto k1 = lo > hi * tan_pi_16;
    const auto k2 = lo > hi * tan_3pi_16;
    const v2df c = k2 ? v2df{} + cos_pi_4 : (k1 ? v2df{} + cos_pi_8 : v2df{} + 1.0);
    const v2df s = k2 ? v2df{} + cos_pi_4 : (k1 ? v2df{} + sin_pi_8 : v2df{});
    const v2df turn = k2 ? v2df{} + pi / 4.0 : (k1 ? v2df{} + pi / 8.0 : v2df{});
    const v2df a = turn + atan_near_zero((lo * c - hi * s) / (hi * c + lo * s));
    return swap ? (pi / 2.0) - a : a;
}

// Azimuth phi in [0, 2 pi] (atan2(d1, d0) made non-negative; 0 straight up
// and down) and zenith angle theta in [0, pi / 2] (acos of d2 clamped to
// [-1, 1]; pi / 2 below the horizon) of the unit direction d, both from one
// two-lane first_quadrant_angle: theta = atan2(sqrt((1 - z)(1 + z)), z) is
// acos(z) of the same z (1 - z is exact where it matters), so that a
// direction next to the zenith gets the angle of its rounded z, as acos
// gives it.
inline void direction_angles(const double d[3], double& phi, double& theta) {
    const double ax = std::fabs(d[0]);
    const double ay = std::fabs(d[1]);
    // Below the horizon (or not a number) z counts as 0: the zenith lane
    // then holds sqrt(1 * 1), 0, the angle pi / 2, with no case of its own.
    const double z = std::min(d[2], 1.0);
    const double z_above = z >= 0.0 ? z : 0.0;
    // Straight up or down the azimuth lane gets atan2(0, 1) instead of 0 / 0.
    const bool vertical = ax + ay == 0.0;
    const v2df n = {ay, std::sqrt((1.0 - z_above) * (1.0 + z_above))};
    const v2df m = {vertical ? 1.0 : ax, z_above};
    const v2df a = first_quadrant_angle(n, m);
    // The quadrant by lane selections rather than branches: the signs of a
    // ray's direction follow no pattern a branch predictor could learn.
    const v2df first = {a[0], 0.0};
    const v2df x = {d[0], 0.0};
    const v2df y = {d[1], 0.0};
    const v2df east_or_west = x < 0.0 ? pi - first : first;
    const v2df azimuth = y < 0.0 ? 2.0 * pi - east_or_west : east_or_west;
    phi = azimuth[0];
    theta = a[1];
}

}  // namespace sky_table_detail

// Bilinear interpolation of one grid at the sky-frame unit direction d;
// directions below the horizon read the horizon row.
inline void sky_table_lookup(const float* grid, const sky_table_shape& shape, const double d[3],
                             float rgb[3]) {
    using sky_table_detail::pi;
    const int T = shape.theta_res;
    const int P = shape.phi_res;
    double phi, theta;
    sky_table_detail::direction_angles(d, phi, theta);

    const double u = phi * (1.0 / (2.0 * pi)) * double(P);
    const double v = theta * (2.0 / pi) * double(T);
    int iu = static_cast<int>(u);
    int iv = static_cast<int>(v);
    if (iu > P) iu = P;  // phi rounded up to exactly 2 pi
    if (iv > T) iv = T;
    const int iu1 = iu == P ? P : iu + 1;
    const int iv1 = iv == T ? T : iv + 1;
    // u - iu and v - iv (0 <= u <= P and 0 <= v <= T up to rounding, so no
    // clamp above acts), without waiting for the conversions to int and back.
    const float fu = float(u - std::trunc(u));
    const float fv = float(v - std::trunc(v));

    // Every corner read before anything is written: rgb may not alias the grid.
    const float* near_row = grid + 3 * std::ptrdiff_t(iv) * (P + 1);
    const float* far_row = grid + 3 * std::ptrdiff_t(iv1) * (P + 1);
    const float* a = near_row + 3 * iu;
    const float* b = near_row + 3 * iu1;
    const float* c = far_row + 3 * iu;
    const float* e = far_row + 3 * iu1;
    const float a0 = a[0], a1 = a[1], a2 = a[2], b0 = b[0], b1 = b[1], b2 = b[2];
    const float c0 = c[0], c1 = c[1], c2 = c[2], e0 = e[0], e1 = e[1], e2 = e[2];
    const float gu = 1.0f - fu, gv = 1.0f - fv;
    rgb[0] = (gu * a0 + fu * b0) * gv + (gu * c0 + fu * e0) * fv;
    rgb[1] = (gu * a1 + fu * b1) * gv + (gu * c1 + fu * e1) * fv;
    rgb[2] = (gu * a2 + fu * b2) * gv + (gu * c2 + fu * e2) * fv;
}
