// Line-against-sphere tests of the Earth in the sky frame.
#include "shader/earth_geometry.h"

#include <cmath>
#include <limits>

namespace {

double dot3(const double a[3], const double b[3]) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

}  // namespace

double earth_exit_distance(const skylight_shader_params& p, const double o[3], const double v[3]) {
    const double to_centre[3] = {p._center[0] - o[0], p._center[1] - o[1], p._center[2] - o[2]};
    const double b = dot3(v, to_centre);
    const float r2 = p._earth_radius * p._earth_radius;
    // A negative radicand (the line misses) gives a NaN, which callers read
    // as "blocked".
    return b + std::sqrt(b * b + double(r2) - dot3(to_centre, to_centre));
}

double ground_distance(const skylight_shader_params& p, const double o[3], const double d[3]) {
    const double to_centre[3] = {p._center[0] - o[0], p._center[1] - o[1], p._center[2] - o[2]};
    const double b = dot3(d, to_centre);
    const double R = double(p._earth_radius);
    const double E = b * b - dot3(to_centre, to_centre) + R * R;
    // The line meets the sphere and heads towards its centre; from a point on
    // or just below the ground the distance is 0.
    if (!(E > 0.0 && b > 0.0)) return std::numeric_limits<double>::infinity();
    const double t = b - std::sqrt(E);
    return t > 0.0 ? t : 0.0;
}
