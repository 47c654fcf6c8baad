// Night-sky light: airglow and zodiacal light.
#include "atmosphere/night_sky.h"

#include <algorithm>
#include <cmath>

#include "atmosphere/zodiacal_table.h"

namespace {

constexpr double half_pi = 1.57079632679489661923;
constexpr double column_per_radian = 11.777465788800255;  // 37/pi: elongation to column
constexpr double row_per_radian = 12.095775674984047;     // 38/pi: latitude to row

double dot3(const double a[3], const double b[3]) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// acos on an argument that rounding may push just outside [-1, 1].
double safe_acos(double x) { return std::acos(std::clamp(x, -1.0, 1.0)); }

// Lower table index of a coordinate and the next one, both clamped to
// [0, last]. A coordinate that is not a number (a direction or sun of the
// scene that is not one) reads the first cell instead of converting to an
// index outside the table.
void table_cell(float x, int last, int& i0, int& i1) {
    i0 = x > 0.0f ? static_cast<int>(std::min(x, float(last))) : 0;
    i1 = i0 < last ? i0 + 1 : last;
}

}  // namespace

void spectrum_add_constant(sky_spectrum& s, float k) {
    for (int i = 0; i < sky_bands; ++i) s.band[i] += k;
}

void add_airglow(sky_spectrum& s) { spectrum_add_constant(s, airglow_band_radiance); }

void add_zodiacal_light(const double ecliptic_normal[3], const double sundir[3], sky_spectrum& s,
                        const double d[3]) {
    const double* n = ecliptic_normal;
    const double kappa = dot3(d, n);
    // Ecliptic latitude, 0 on the ecliptic and pi/2 at either pole.
    const double beta = std::abs(half_pi - safe_acos(-kappa));
    // Elongation of the direction's ecliptic part from the sun.
    double q[3];
    for (int i = 0; i < 3; ++i) q[i] = d[i] + kappa * n[i];
    const double epsilon = safe_acos(dot3(q, sundir) / std::sqrt(dot3(q, q)));

    // x: 37 at the sun to 0 opposite it; y: 0 on the ecliptic to 19 at the pole.
    const float x = float(37.0 - epsilon * column_per_radian);
    const float y = float(beta * row_per_radian);
    int ix0 = 0;
    int ix1 = 0;
    int iy0 = 0;
    int iy1 = 0;
    table_cell(x, zodiacal_columns - 1, ix0, ix1);
    table_cell(y, zodiacal_rows - 1, iy0, iy1);
    const float fx = x - std::trunc(x);
    const float fy = y - std::trunc(y);
    const float(&t)[zodiacal_rows][zodiacal_columns] = zodiacal_table;
    const float z = (1.0f - fy) * ((1.0f - fx) * t[iy0][ix0] + fx * t[iy0][ix1]) +
                    fy * ((1.0f - fx) * t[iy1][ix0] + fx * t[iy1][ix1]);
    spectrum_add_constant(s, float(double(z) * zodiacal_unit_band_radiance));
}
