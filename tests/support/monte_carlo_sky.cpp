/*
 * Estimates the sky's radiance by tracing paths backwards from the observer through a medium whose
 * coefficients depend on altitude alone. For each leg the tracer finds the distance to the ground
 * or the top, marches the optical depth over it, and draws a ground hit or a scattering event.
 * Each event adds attenuated sunlight to the path's sum and turns the path, while the weight w
 * carries what the sampling densities do not cancel. The medium holds a reference to the caller's
 * air, and the result is the mean of the per-path sums with its standard error.
 */
#include "support/monte_carlo_sky.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

namespace skytest {
namespace {

constexpr double pi = std::numbers::pi;
constexpr int march_steps = 300;

struct vec {
    double x, y, z;
};
vec operator+(vec a, vec b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
vec operator*(double s, vec a) { return {s * a.x, s * a.y, s * a.z}; }
double dot(vec a, vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
double length(vec a) { return std::sqrt(dot(a, a)); }

// All per metre. Extinction also counts absorption by aerosol and ozone, so scattering over
// extinction is the share of light that survives an event.
struct coefficients {
    double molecular, aerosol_scattering, extinction;
};

struct medium {
    const monte_carlo_air& air;

    coefficients at(vec p) const {
        const double h = std::max(length(p) - air.ground_radius_m, 0.0);
        const double m = air.molecular_per_m * std::exp(-h / air.molecular_scale_height_m);
        const double a = air.aerosol_per_m * std::exp(-h / air.aerosol_scale_height_m);
        double o = 0.0;
        // The tent is 0 at 10 and 40 km; at 17.5 km it gives 7.5 / 15, half the peak.
        if (h > 10e3 && h < 40e3)
            o = air.ozone_peak_per_m * (h < 25e3 ? (h - 10e3) : (40e3 - h)) / 15e3;
        return {m, a * air.aerosol_ssa, m + a + o};
    }

    // Distance to the ground along d (negative: none) and to the top.
    double to_ground(vec p, vec d) const {
        const double b = dot(p, d);
        const double c = dot(p, p) - air.ground_radius_m * air.ground_radius_m;
        const double disc = b * b - c;
        // With b > 0 the path climbs away from the centre, so a start above the ground cannot hit
        // it.
        if (disc < 0.0 || b > 0.0) return -1.0;
        return -b - std::sqrt(disc);
    }
    double to_top(vec p, vec d) const {
        const double b = dot(p, d);
        const double c = dot(p, p) - air.top_radius_m * air.top_radius_m;
        return -b + std::sqrt(std::max(b * b - c, 0.0));
    }

    // Optical depth along d over [0, L], midpoints of steps crowded near
    // the start (t = L s^2); with a target, the distance where it is
    // reached (or L).
    double depth(vec p, vec d, double L, double target, double* where) const {
        double tau = 0.0;
        const double ds = 1.0 / march_steps;
        for (int i = 0; i < march_steps; ++i) {
            // For L = 100 km the first step is about 1.1 m long and the last about 666 m.
            const double s0 = i * ds, s1 = s0 + ds, sm = s0 + 0.5 * ds;
            const double t0 = L * s0 * s0, t1 = L * s1 * s1;
            const double k = at(p + (L * sm * sm) * d).extinction;
            const double step = k * (t1 - t0);
            // Extinction counts as constant within a step, so the crossing is interpolated
            // linearly. Without where, the target is ignored and the full depth is returned.
            if (where != nullptr && tau + step >= target) {
                *where = t0 + (target - tau) / k;
                return target;
            }
            tau += step;
        }
        if (where != nullptr) *where = L;
        return tau;
    }

    double sun_transmittance(vec p, vec sun) const {
        // A sun hidden by the globe gives no direct light; the march to the top would otherwise
        // run through the ground.
        if (to_ground(p, sun) >= 0.0) return 0.0;
        return std::exp(-depth(p, sun, to_top(p, sun), 0.0, nullptr));
    }
};

// Normalised, like the next one, to integrate to 1 over the sphere, so a direction drawn from it
// needs no weight.
double rayleigh(double mu) { return 3.0 / (16.0 * pi) * (1.0 + mu * mu); }
double henyey_greenstein(double mu, double g) {
    const double k = 1.0 + g * g - 2.0 * g * mu;
    return (1.0 - g * g) / (4.0 * pi * k * std::sqrt(k));
}

// A direction around axis w with cosine mu.
vec around(vec w, double mu, double phi) {
    // The helper axis must not be near parallel to w, or the cross product would vanish and its
    // normalisation fail. w itself must be a unit vector.
    const vec a = std::fabs(w.x) > 0.9 ? vec{0, 1, 0} : vec{1, 0, 0};
    vec u{a.y * w.z - a.z * w.y, a.z * w.x - a.x * w.z, a.x * w.y - a.y * w.x};
    u = (1.0 / length(u)) * u;
    const vec v{w.y * u.z - w.z * u.y, w.z * u.x - w.x * u.z, w.x * u.y - w.y * u.x};
    const double s = std::sqrt(std::max(1.0 - mu * mu, 0.0));
    return (s * std::cos(phi)) * u + (s * std::sin(phi)) * v + mu * w;
}

}  // namespace

monte_carlo_estimate monte_carlo_sky_radiance(const monte_carlo_air& air, double altitude_m,
                                              const double view[3], const double sun_dir[3],
                                              int paths, std::uint64_t seed) {
    const medium m{air};
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    const vec sun{sun_dir[0], sun_dir[1], sun_dir[2]};
    // Uniform events only where the sun is down: by day the collision
    // density alone has the smaller variance.
    const double uniform_share = sun.z < 0.0 ? 0.5 : 0.0;
    double sum = 0.0, sum2 = 0.0;
    for (int n = 0; n < paths; ++n) {
        vec p{0.0, 0.0, air.ground_radius_m + altitude_m};
        vec d{view[0], view[1], view[2]};
        double w = 1.0, L = 0.0;
        // The cap bounds a path that roulette never ends; ground hits count towards it too.
        for (int order = 0; order < 200; ++order) {
            const double ground = m.to_ground(p, d);
            const double far = ground >= 0.0 ? ground : m.to_top(p, d);
            const double tau = m.depth(p, d, far, 0.0, nullptr);
            const double collide = 1.0 - std::exp(-tau);
            double target = 0.0;
            if (ground >= 0.0) {
                // The ground is reached with probability exp(-tau), which is the transmittance
                // itself, so w needs no factor for it.
                if (uniform(rng) >= collide) {  // the ground, with its own light
                    p = p + far * d;
                    // Lifts the point by about 6 mm, so that rounding does not leave it inside the
                    // sphere.
                    p = (1.0 + 1e-9) * p;
                    const vec up = (1.0 / length(p)) * p;
                    const double mu_sun = dot(up, sun);
                    if (mu_sun > 0.0)
                        L += w * air.ground_albedo / pi * mu_sun * m.sun_transmittance(p, sun);
                    w *= air.ground_albedo;
                    // The square root gives a cosine-weighted direction, which cancels the
                    // Lambertian cosine and 1 / pi; only the albedo stays in w.
                    d = around(up, std::sqrt(uniform(rng)), 2.0 * pi * uniform(rng));
                    if (w <= 0.0) break;
                    continue;
                }
                // An exponential depth cut off at tau: with collide = 0.5 and a draw of 0.5 it is
                // -ln(0.75) = 0.288, below tau = 0.693.
                target = -std::log(1.0 - uniform(rng) * collide);
            }
            double t = 0.0;
            coefficients k{};
            if (ground >= 0.0) {
                m.depth(p, d, far, target, &t);
                k = m.at(p + t * d);
                // The collision density cancels extinction and transmittance, leaving the
                // scattered share.
                w *= (k.molecular + k.aerosol_scattering) / k.extinction;
            } else {
                // Open sky (the top sends nothing back): the event is drawn
                // from a mixture of the collision density,
                // sigma_t T / (1 - T(far)), and a uniform density 1 / far,
                // which reaches the thin lit air of twilight; the weight is
                // sigma_s T over the mixture's density.
                if (uniform(rng) >= uniform_share) {
                    // By day uniform_share is 0 and this branch is always taken, but the choice
                    // still uses up a random number.
                    m.depth(p, d, far, -std::log(1.0 - uniform(rng) * collide), &t);
                } else {
                    t = uniform(rng) * far;
                }
                // Marched afresh over [0, t], because the uniform branch has no optical depth yet.
                const double T = std::exp(-m.depth(p, d, t, 0.0, nullptr));
                k = m.at(p + t * d);
                const double density =
                    (1.0 - uniform_share) * k.extinction * T / collide + uniform_share / far;
                // By day T cancels and the factor is the scattered share times collide, the price
                // of forcing an event.
                w *= (k.molecular + k.aerosol_scattering) * T / density;
            }
            p = p + t * d;
            const double scattering = k.molecular + k.aerosol_scattering;
            const double mu = dot(d, sun);
            // The mean of both phase functions, weighted by their scattering at the event; it
            // needs some scattering there to divide by.
            const double phase = (k.molecular * rayleigh(mu) +
                                  k.aerosol_scattering * henyey_greenstein(mu, air.aerosol_g)) /
                                 scattering;
            L += w * phase * m.sun_transmittance(p, sun);
            // The next direction from the phase function of one component.
            if (uniform(rng) * scattering < k.molecular) {
                // Rayleigh by rejection against its maximum 3/(8 pi).
                double c = 0.0;
                // Accepts c with probability (1 + c * c) / 2, two tries in three on average.
                do c = 2.0 * uniform(rng) - 1.0;
                while (uniform(rng) * 2.0 > 1.0 + c * c);
                d = around(d, c, 2.0 * pi * uniform(rng));
            } else {
                const double g = air.aerosol_g;
                // Inverts the distribution of the Henyey-Greenstein cosine: for g = 0.7 draws of
                // 0, 0.5 and 1 give c = -1, 0.88 and 1. Near g = 0 the division by 2 g breaks
                // down, so c is drawn evenly instead.
                const double s = (1.0 - g * g) / (1.0 - g + 2.0 * g * uniform(rng));
                const double c = std::abs(g) < 1e-6 ? 2.0 * uniform(rng) - 1.0
                                                    : (1.0 + g * g - s * s) / (2.0 * g);
                d = around(d, std::clamp(c, -1.0, 1.0), 2.0 * pi * uniform(rng));
            }
            // Russian roulette once a path carries little.
            if (w < 0.05) {
                // Half the paths end and the others count double, which keeps the mean: a weight
                // of 0.04 becomes 0 or 0.08.
                if (uniform(rng) > 0.5) break;
                w *= 2.0;
            }
        }
        sum += L;
        sum2 += L * L;
    }
    const double mean = sum / paths;
    // Rounding can push the difference below 0 when the paths hardly vary. paths must be positive.
    const double var = std::max(sum2 / paths - mean * mean, 0.0);
    return {mean, std::sqrt(var / paths)};
}

}  // namespace skytest
