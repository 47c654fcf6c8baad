// Kepler orbits of the planets from their mean elements.
#include "astro/planets.h"

#include <cmath>
#include <numbers>

namespace {

constexpr double deg = std::numbers::pi / 180.0;
// Obliquity of the J2000 ecliptic, degrees.
constexpr double j2000_obliquity_deg = 23.43928;

struct elements {
    double a, e, i, L, varpi, Omega;        // au, -, degrees at J2000
    double da, de, di, dL, dvarpi, dOmega;  // per Julian century
};

// Standish, table 1 (1800-2050); index 5 is the Earth-Moon barycentre.
constexpr elements table[6] = {
    {0.38709927, 0.20563593, 7.00497902, 252.25032350, 77.45779628, 48.33076593, 0.00000037,
     0.00001906, -0.00594749, 149472.67411175, 0.16047689, -0.12534081},
    {0.72333566, 0.00677672, 3.39467605, 181.97909950, 131.60246718, 76.67984255, 0.00000390,
     -0.00004107, -0.00078890, 58517.81538729, 0.00268329, -0.27769418},
    {1.52371034, 0.09339410, 1.84969142, -4.55343205, -23.94362959, 49.55953891, 0.00001847,
     0.00007882, -0.00813131, 19140.30268499, 0.44441088, -0.29257343},
    {5.20288700, 0.04838624, 1.30439695, 34.39644051, 14.72847983, 100.47390909, -0.00011607,
     -0.00013253, -0.00183714, 3034.74612775, 0.21252668, 0.20469106},
    {9.53667594, 0.05386179, 2.48599187, 49.95424423, 92.59887831, 113.66242448, -0.00125060,
     -0.00050991, 0.00193609, 1222.49362201, -0.41897216, -0.28867794},
    {1.00000261, 0.01671123, -0.00001531, 100.46457166, 102.93768193, 0.0, 0.00000562, -0.00004392,
     -0.01294668, 35999.37244981, 0.32327364, 0.0},
};

// Colour indices B-V of the planets' disc light (Mercury 0.93, Venus 0.82,
// Mars 1.36, Jupiter 0.83, Saturn 1.04; Allen's Astrophysical Quantities).
constexpr double colour[planet_count] = {0.93, 0.82, 1.36, 0.83, 1.04};

// Heliocentric ecliptic J2000 position, au.
// GCC 12 pairs the two rotated components' subtraction and addition into a
// fused multiply-add-subtract instruction, which rounds once, even where
// contraction is off; so this function is kept off its pairing vectoriser.
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("no-tree-slp-vectorize")))
#endif
void heliocentric(const elements& el, double t, double out[3]) {
    const double a = el.a + el.da * t;
    const double e = el.e + el.de * t;
    const double i = (el.i + el.di * t) * deg;
    const double L = el.L + el.dL * t;
    const double varpi = el.varpi + el.dvarpi * t;
    const double Omega = (el.Omega + el.dOmega * t) * deg;
    const double omega = varpi * deg - Omega;
    double M = std::remainder(L - varpi, 360.0) * deg;
    // Kepler's equation by Newton's method from E = M + e sin M.
    double E = M + e * std::sin(M);
    for (int k = 0; k < 8; ++k) E -= (E - e * std::sin(E) - M) / (1.0 - e * std::cos(E));
    const double xp = a * (std::cos(E) - e);
    const double yp = a * std::sqrt(1.0 - e * e) * std::sin(E);
    const double co = std::cos(omega), so = std::sin(omega);
    const double cO = std::cos(Omega), sO = std::sin(Omega);
    const double ci = std::cos(i), si = std::sin(i);
    out[0] = (co * cO - so * sO * ci) * xp + (-so * cO - co * sO * ci) * yp;
    out[1] = (co * sO + so * cO * ci) * xp + (-so * sO + co * cO * ci) * yp;
    out[2] = so * si * xp + co * si * yp;
}

double norm(const double v[3]) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

double magnitude(int planet, double r, double delta, double phase_deg) {
    const double distance = 5.0 * std::log10(r * delta);
    const double i = phase_deg;
    switch (planet) {
        case 0:
            return -0.42 + distance + 0.0380 * i - 0.000273 * i * i + 0.000002 * i * i * i;
        case 1:
            return -4.40 + distance + 0.0009 * i + 0.000239 * i * i - 0.00000065 * i * i * i;
        case 2:
            return -1.52 + distance + 0.016 * i;
        case 3:
            return -9.40 + distance + 0.005 * i;
        default:
            return -8.88 + distance;
    }
}

}  // namespace

planet_place planet_at(int planet, double jd_tt) {
    const double t = (jd_tt - 2451545.0) / 36525.0;
    double p[3], earth[3];
    heliocentric(table[planet], t, p);
    heliocentric(table[5], t, earth);
    const double g[3] = {p[0] - earth[0], p[1] - earth[1], p[2] - earth[2]};
    const double delta = norm(g), r = norm(p), big_r = norm(earth);
    const double eps = j2000_obliquity_deg * deg;
    const double ce = std::cos(eps), se = std::sin(eps);
    planet_place out{};
    out.j2000[0] = g[0] / delta;
    out.j2000[1] = (g[1] * ce - g[2] * se) / delta;
    out.j2000[2] = (g[1] * se + g[2] * ce) / delta;
    out.distance_au = delta;
    const double cos_phase = (r * r + delta * delta - big_r * big_r) / (2.0 * r * delta);
    const double phase = std::acos(std::fmax(-1.0, std::fmin(1.0, cos_phase))) / deg;
    out.v_mag = magnitude(planet, r, delta, phase);
    out.b_v = colour[planet];
    return out;
}
