// Transmittance from a point to the top of the layered atmosphere.
//
// Optical length along the path by a jittered trapezoid rule whose steps
// stretch with altitude: a sample at altitude h is followed by a step of
// (1 + 10 h / H_atm) nominal steps, so samples crowd near the ground where
// the density changes fastest and lie up to eleven steps apart at the top.
// The nominal step is the path length over n = max(trunc(_steps f), 2); the
// first sample is jittered by up to a tenth of a step to break up banding.
//
// The sample positions do not depend on the densities, so each path first
// walks its geometry, collecting altitudes and trapezoid weights, then
// evaluates all density exponentials of a block in one vector pass, then
// sums in sample order (the same rounding as a sample-by-sample sum).
#include "atmosphere/transmittance.h"

#include <cmath>

#include "atmosphere/fast_exp.h"

namespace {

// Tolerance of the start-inside-the-atmosphere test, metres (a single-
// precision constant on both sides: 9.999999747378752e-06 widened).
constexpr float boundary_tolerance_m = 1e-5f;

// Samples per batched block; a path longer than this is summed block by
// block. Typical paths take 6 to 35 samples.
constexpr int samples_per_block = 32;

// Step count of a path: max(trunc(steps f), 2). The cap keeps the
// conversion defined for absurd factors (and NaN gives 2).
int path_step_count(std::int32_t steps, float f) {
    const float n = float(steps) * f;
    if (!(n >= 2.0f)) return 2;
    constexpr float max_steps = 1e7f;
    return n < max_steps ? int(n) : int(max_steps);
}

// --- Precompute side: single precision -----------------------------------

// Sphere tests of a path from p along unit d. Returns the distance to the top
// of the atmosphere, or a negative value when the path is blocked: p not
// inside the atmosphere sphere, p below the ground, or the Earth ahead.
float exit_distance(const sky_model& m, const float p[3], const float d[3]) {
    const float o[3]{m._center[0] - p[0], m._center[1] - p[1], m._center[2] - p[2]};
    const float b = d[0] * o[0] + d[1] * o[1] + d[2] * o[2];
    const float g = o[0] * o[0] + o[1] * o[1] + o[2] * o[2];
    const float disc_atm = b * b - g + m._atm_radius * m._atm_radius;
    if (!(disc_atm >= 0.0f)) return -1.0f;
    const float root_atm = std::sqrt(disc_atm);
    const float t0 = b - root_atm;
    const float t1 = b + root_atm;
    if (!(t0 < boundary_tolerance_m && t1 >= boundary_tolerance_m)) return -1.0f;
    // A start below the ground, or on it heading down (b > 0: towards the
    // centre), sees no light. The discriminant test below misses both: its
    // near root is behind or at the start. Without this the march would stop
    // at its first sample and report a clear path.
    const float altitude = std::sqrt(g) - m._earth_radius;
    if (altitude < 0.0f || (altitude <= 0.0f && b > 0.0f)) return -1.0f;
    const float disc_ground = b * b - g + m._earth_radius * m._earth_radius;
    if (disc_ground > 0.0f && b - std::sqrt(disc_ground) > 0.0f) return -1.0f;
    return t1;
}

// Sample count rounded up to whole blocks of 8 floats.
constexpr int padded_count(int count) { return (count + 7) & ~7; }
static_assert(samples_per_block % 8 == 0);

struct optical_lengths {
    float molecular = 0.0f;  // integral of exp(-h / H_m) along the path, m
    float aerosol = 0.0f;    // integral of exp(-h / H_a), m
};

// Adds the densities of `count` collected samples, weighted, in order.
void add_block(const sky_model& m, const float* altitude, const float* weight, int count,
               optical_lengths& len) {
    // Molecular arguments in [0, padded), aerosol ones in [padded, 2 padded),
    // padded to whole vector blocks (the padding evaluates exp(0), unused).
    const int padded = padded_count(count);
    float rho[2 * samples_per_block]{};
    for (int k = 0; k < count; ++k) {
        rho[k] = -altitude[k] * m._inv_molecular_scale_height;
        rho[padded + k] = -altitude[k] * m._inv_aerosol_scale_height;
    }
    for (int k = 0; k < 2 * padded; k += 8) fast_expf8(rho + k, rho + k);
    for (int k = 0; k < count; ++k) {
        len.molecular += weight[k] * rho[k];
        len.aerosol += weight[k] * rho[padded + k];
    }
}

// --- Shader side: double precision ----------------------------------------

double exit_distance(const skylight_shader_params& p, const double q[3], const double d[3]) {
    const double o[3]{p._center[0] - q[0], p._center[1] - q[1], p._center[2] - q[2]};
    const double b = d[0] * o[0] + d[1] * o[1] + d[2] * o[2];
    const double g = o[0] * o[0] + o[1] * o[1] + o[2] * o[2];
    const double r_atm = double(p._atm_radius);
    const double r_earth = double(p._earth_radius);
    const double disc_atm = b * b - g + r_atm * r_atm;
    if (!(disc_atm > 0.0)) return -1.0;
    const double root_atm = std::sqrt(disc_atm);
    const double tol = double(boundary_tolerance_m);
    const double t0 = b - root_atm;
    const double t1 = b + root_atm;
    if (!(t0 < tol && t1 >= tol)) return -1.0;
    const double altitude = std::sqrt(g) - r_earth;
    if (altitude < 0.0 || (altitude <= 0.0 && b > 0.0)) return -1.0;
    const double disc_ground = b * b - g + r_earth * r_earth;
    if (disc_ground > 0.0 && b - std::sqrt(disc_ground) > 0.0) return -1.0;
    return t1;
}

// Adds a_k times the summed extinction of `count` samples to every band's
// depth, with the arithmetic of extinction_at_altitude: the molecular term
// in single precision, the aerosol term formed in double and rounded; the
// absorption arrays are zero and drop out of the sum exactly.
void add_block(const skylight_shader_params& p, const float* altitude, const double* weight,
               int count, double tau[sky_bands]) {
    const sky_spectral_data& data = *p._sky_spectral_data;
    const int padded = padded_count(count);
    float rho[2 * samples_per_block]{};
    for (int k = 0; k < count; ++k) {
        rho[k] = -altitude[k] / p._molecular_scale_height;
        rho[padded + k] = -altitude[k] / p._aerosol_scale_height;
    }
    for (int k = 0; k < 2 * padded; k += 8) fast_expf8(rho + k, rho + k);
    for (int k = 0; k < count; ++k) {
        const float rho_m = rho[k];
        const float aerosol = float(double(rho[padded + k]) * data.beta_aerosol);
        const double a = weight[k];
        for (int i = 0; i < sky_bands; ++i) {
            tau[i] += a * double(data.beta_molecular.band[i] * rho_m + aerosol);
        }
    }
}

}  // namespace

void extinction_at_altitude(const skylight_shader_params& p, sky_extinction& x, float altitude_m) {
    const sky_spectral_data& data = *p._sky_spectral_data;
    const float rho_m = fast_expf(-altitude_m / p._molecular_scale_height);
    const float rho_a = fast_expf(-altitude_m / p._aerosol_scale_height);
    const float aerosol = float(double(rho_a) * data.beta_aerosol);
    for (int i = 0; i < sky_bands; ++i) {
        x.molecular_absorption.band[i] = 0.0f;
        x.molecular_scattering.band[i] = data.beta_molecular.band[i] * rho_m;
        x.aerosol_absorption.band[i] = 0.0f;
        x.aerosol_scattering.band[i] = aerosol;
    }
}

void path_transmittance(sky_model& model, sky_spectrum& T, const float p[3], const float d[3],
                        float f) {
    const float t1 = exit_distance(model, p, d);
    if (t1 < 0.0f) {
        for (float& v : T.band) v = 0.0f;
        return;
    }
    const int n = path_step_count(model._steps, f);
    const float delta = t1 / float(n);
    // Jitter in [0, 0.1) of a step: the generator output times 2^-32 / 10.
    const float jitter = float(sky_model_next(model)) * 2.3283064e-11f;
    // The walk is one serial chain (position, altitude, stretch, position):
    // everything it touches is held in locals so it stays in registers.
    const float dx = d[0], dy = d[1], dz = d[2];
    const float cx = model._center[0], cy = model._center[1], cz = model._center[2];
    const float earth_radius = model._earth_radius;
    const float atm_height = model._atm_height;
    const float inv_atm_height = model._inv_atm_height;
    const float start = jitter * delta;
    float qx = p[0] + start * dx, qy = p[1] + start * dy, qz = p[2] + start * dz;

    const float half_delta = delta * 0.5f;
    optical_lengths len;
    float altitude[samples_per_block];
    float weight[samples_per_block];
    int count = 0;
    float w_prev = 0.0f;
    for (int k = 0; k <= n; ++k) {
        const float rx = qx - cx, ry = qy - cy, rz = qz - cz;
        const float h = std::sqrt(rx * rx + ry * ry + rz * rz) - earth_radius;
        if (h < 0.0f) break;  // grazing the ground by rounding: keep what was integrated
        const bool left = h > atm_height;
        const float s = 1.0f + 10.0f * h * inv_atm_height;
        const float w = left ? 0.0f : s;
        altitude[count] = h;
        weight[count] = half_delta * (w + w_prev);
        if (++count == samples_per_block) {
            add_block(model, altitude, weight, count, len);
            count = 0;
        }
        if (left) break;
        w_prev = s;
        const float step = w * delta;
        qx += step * dx;
        qy += step * dy;
        qz += step * dz;
    }
    if (count > 0) add_block(model, altitude, weight, count, len);

    const sky_spectral_data& data = *model._sky_spectral_data;
    const double aerosol_depth = data.beta_aerosol * double(len.aerosol);
    float x[sky_bands];
    for (int i = 0; i < sky_bands; ++i) {
        x[i] = -float(aerosol_depth + double(data.beta_molecular.band[i] * len.molecular));
    }
    static_assert(sky_bands % 8 == 0);
    for (int i = 0; i < sky_bands; i += 8) fast_expf8(x + i, T.band + i);
}

void shader_path_transmittance(const skylight_shader_params& p, qorRay& ray, double T[sky_bands],
                               const double origin[3], const double d[3], float f) {
    const double t1 = exit_distance(p, origin, d);
    if (t1 < 0.0) {
        for (int i = 0; i < sky_bands; ++i) T[i] = 0.0;
        return;
    }
    const int n = path_step_count(p._steps, f);
    const double delta = t1 / double(n);
    const float u = ray.sampler != nullptr ? ray.sampler->uniform() : 0.0f;
    const double jitter = 0.1 * double(u);
    const double dx = d[0], dy = d[1], dz = d[2];
    const double cx = p._center[0], cy = p._center[1], cz = p._center[2];
    const double start = jitter * delta;
    double qx = origin[0] + start * dx, qy = origin[1] + start * dy, qz = origin[2] + start * dz;

    const double r_earth = double(p._earth_radius);
    const double atm_height = double(p._atm_height);
    const double half_delta = delta * 0.5;
    double tau[sky_bands]{};
    float altitude[samples_per_block];
    double weight[samples_per_block];
    int count = 0;
    double w_prev = 0.0;
    for (int k = 0; k <= n; ++k) {
        const double rx = qx - cx, ry = qy - cy, rz = qz - cz;
        const double h = std::sqrt(rx * rx + ry * ry + rz * rz) - r_earth;
        if (h < 0.0) {  // the path dips into the ground: no light gets through
            for (int i = 0; i < sky_bands; ++i) T[i] = 0.0;
            return;
        }
        const bool left = h > atm_height;
        const double s = 1.0 + 10.0 * h / atm_height;
        const double w = left ? 0.0 : s;
        altitude[count] = float(h);
        weight[count] = half_delta * (w + w_prev);
        if (++count == samples_per_block) {
            add_block(p, altitude, weight, count, tau);
            count = 0;
        }
        if (left) break;
        w_prev = s;
        const double step = w * delta;
        qx += step * dx;
        qy += step * dy;
        qz += step * dz;
    }
    if (count > 0) add_block(p, altitude, weight, count, tau);

    for (int i = 0; i < sky_bands; ++i) tau[i] = -tau[i];
    for (int i = 0; i < sky_bands; i += 4) fast_exp4(tau + i, T + i);
}
