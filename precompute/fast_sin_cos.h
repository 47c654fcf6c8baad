// Single-precision sine and cosine for pixel directions.
//
// The angle is reduced by quadrant, q = floor(x 2/pi), r = x - q pi/2, and
// cos r is a degree-8 even polynomial on [0, pi/2]; sin r is the same
// polynomial at pi/2 - r. Absolute error below about 1e-6 for 0 <= x <= 2 pi,
// the range of the map's polar angles and azimuths (not meant for negative
// or large angles).
#pragma once

#include <cmath>

struct sin_cos_f {
    float sin;
    float cos;
};

inline float fast_cos_poly(float r) {
    const float r2 = r * r;
    return 0.99999994f +
           r2 * (-0.49999905f + r2 * (0.041663583f + r2 * (-0.0013853704f + r2 * 2.3153932e-05f)));
}

inline sin_cos_f fast_sin_cos(float x) {
    constexpr float two_over_pi = 0.63661975f;
    constexpr float half_pi = 1.5707964f;
    const int q = static_cast<int>(std::floor(x * two_over_pi));
    const float r = x - float(q) * half_pi;
    const float cos_r = fast_cos_poly(r);
    const float sin_r = fast_cos_poly(half_pi - r);
    float s = (q & 1) != 0 ? cos_r : sin_r;
    float c = (q & 1) != 0 ? sin_r : cos_r;
    if ((q & 2) != 0) s = -s;
    if (((q + 1) & 2) != 0) c = -c;
    return {s, c};
}
