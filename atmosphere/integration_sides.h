// The two sides of the atmosphere code, as policies of the one light-path
// walker (transmittance.cpp) and the one radiance integrator
// (radiance_integrator.h).
//
// The precompute side renders stored sky maps on worker threads: single
// precision throughout, the model's own xorshift128 generator, and a few
// rules of its own that stored maps depend on. The shader side evaluates
// the sky for a renderer's rays: double precision for geometry, optical
// depth and light transmittance, the ray's sampler, and the rules below.
// Each side keeps its own order of operations, so each gives the same bits
// as it always has; every remaining difference is a named member here with
// the reason for it. This list is what tells an intended difference from a
// bug.
#pragma once

#include <qor/qor.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "atmosphere/fast_exp.h"
#include "atmosphere/light_path_batch.h"
#include "atmosphere/path_lanes.h"
#include "atmosphere/phase.h"
#include "atmosphere/scattering_depth.h"
#include "atmosphere/shader_atmosphere.h"
#include "atmosphere/sky_model.h"
#include "atmosphere/spectrum.h"

// Tolerance of the start-inside-the-atmosphere test, metres (a single-
// precision constant on both sides: 9.999999747378752e-06 widened).
constexpr float boundary_tolerance_m = 1e-5f;

// Steps shrink tenfold per scattering level.
constexpr float recursion_step_factor = 0.1f;

// How a view path that starts inside the atmosphere ends.
enum class path_end {
    sky,            // at the top of the atmosphere
    ground_cut,     // at the ground, which ends the march there
    ground_colour,  // at the ground, answered with the ground's colour unmarched
};

// Step count of a path: max(trunc(steps f), 2). The cap keeps the conversion
// defined for absurd factors (and NaN gives 2).
inline int path_step_count(std::int32_t steps, float f) {
    const float n = float(steps) * f;
    if (!(n >= 2.0f)) return 2;
    constexpr float max_steps = 1e7f;
    return n < max_steps ? int(n) : int(max_steps);
}

// Where a path from p along unit d meets the two spheres (centre c): with
// o = c - p, b = d.o and g = |o|^2 the top of the atmosphere lies at
// b +- sqrt(b^2 - g + R_atm^2), the ground at b +- sqrt(b^2 - g + R_earth^2).
// The largest density exponent a view sample uses. A sample lies above the
// ground, where the exponent is at most 0; only rounding at planetary radii
// far beyond the Earth's, with a scale height of metres, puts one far below
// it. A density there of e^80 still overflowed a float once multiplied by
// the aerosol phase of a forward-peaked haze, and that infinity times a
// zero transmittance made the sky not a number; at e^20 the highest
// turbidity (1e6) with the most forward haze (directionality 0.999) stays
// some 1e17 below a float's largest value.
constexpr float max_density_exponent = 20.0f;

template <class Real>
struct sphere_path {
    Real b;
    Real g;
    Real atm_disc;     // b^2 - g + R_atm^2
    Real atm_root;     // sqrt(atm_disc), 0 when it is negative
    Real t1;           // distance to the top of the atmosphere
    Real ground_disc;  // b^2 - g + R_earth^2
};

template <class Real>
sphere_path<Real> trace_spheres(const Real centre[3], Real earth_radius, Real atm_radius,
                                const Real p[3], const Real d[3]) {
    sphere_path<Real> s;
    const Real o[3] = {centre[0] - p[0], centre[1] - p[1], centre[2] - p[2]};
    s.b = d[0] * o[0] + d[1] * o[1] + d[2] * o[2];
    s.g = o[0] * o[0] + o[1] * o[1] + o[2] * o[2];
    s.atm_disc = s.b * s.b - s.g + atm_radius * atm_radius;
    s.atm_root = s.atm_disc >= Real(0) ? std::sqrt(s.atm_disc) : Real(0);
    s.t1 = s.b + s.atm_root;
    s.ground_disc = s.b * s.b - s.g + earth_radius * earth_radius;
    return s;
}

// The path starts inside the atmosphere sphere and leaves it ahead. `grazing`
// also accepts a line that only touches the sphere (discriminant 0).
template <class Real>
bool starts_inside(const sphere_path<Real>& s, bool grazing) {
    const bool meets = grazing ? s.atm_disc >= Real(0) : s.atm_disc > Real(0);
    const Real tol = Real(boundary_tolerance_m);
    return meets && s.b - s.atm_root < tol && s.t1 >= tol;
}

// --- Precompute side ------------------------------------------------------

struct precompute_side {
    using real = float;        // geometry, optical depth, view transmittance
    using light_real = float;  // light-path transmittance per band
    using lane = path_lanes::lane_float;
    using mask = path_lanes::float_mask;
    static constexpr int lanes = path_lanes::float_lanes;
    static constexpr int light_batch = path_lanes::batch_vectors * lanes;
    // Stored maps were made accepting a path that only grazes the top.
    static constexpr bool grazing_counts = true;
    // A light path that dips below the ground by rounding keeps what it
    // integrated up to there (a sample a hair under a grazing path).
    static constexpr bool light_into_ground_is_dark = false;

    const sky_model& m;
    sky_generator* random;  // the generator the draws advance (null: no draws)

    const atmosphere_description& air() const { return m.air; }
    const sky_spectral_data& spectral() const { return *m._sky_spectral_data; }
    const float* centre() const { return m._center; }
    const float* sundir() const { return m.sundir; }
    const float* moondir() const { return m.moondir; }
    int num_scat() const { return m.num_scat; }
    bool multi() const { return m.multi != 0; }

    // Random source: the model's generator, the output times 2^-32.
    float uniform() const { return sky_model_uniform(*random); }
    // Jitter of a path's first sample in [0, 0.1) of a step, drawn directly
    // as the output times 2^-32 / 10 (one rounding, not two).
    static float jitter_fraction(sky_generator& random) {
        return float(sky_model_next(random)) * 2.3283064e-11f;
    }

    // Light paths stretch linearly in altitude over the shell height, by a
    // multiplication with the stored reciprocal (k = 1 / atm_height).
    float light_stretch_constant() const { return m.air.inv_atm_height; }
    static lane light_stretch(lane h, float k) { return 1.0f + 10.0f * h * k; }
    // View paths stretch quadratically in altitude (1 at the ground, 101 at
    // the top): most samples of a map lie in the dense lowest kilometres.
    float view_stretch(float h, float /*r*/) const {
        const float h_rel = h * m.air.inv_atm_height;
        return 1.0f + 100.0f * (h_rel * h_rel);
    }

    // Aerosol phase of the model: the two-lobe mixture 0.95 HG(0.5) +
    // 0.05 HG(0.95) that stored maps were made with.
    float aerosol_phase(float mu) const { return precompute_aerosol_phase(m, mu); }
    // Recursion samples only the first lobe (g 0.5); the 5 % lobe at g 0.95
    // is left out of the sampled direction as stored maps were made.
    void sample_aerosol(const float d[3], float out[3]) const {
        sample_hg_direction(*random, m.directionality, d, out, m.sampler_warnings);
    }
    void sample_molecular(const float d[3], float out[3]) const {
        sample_rayleigh_direction(*random, d, out, m.sampler_warnings);
    }

    // Ground rule: a view path that meets the ground is answered with the
    // ground's colour at every depth, unmarched (a scattered path brings it
    // back as its radiance). There is no aerial perspective in a map.
    // A path that starts below the ground, or on it heading down, meets it
    // at once (the discriminant test alone misses both, and the march would
    // run on through the Earth, where the densities overflow); a map's
    // observer 2 m up never does.
    path_end plan_view_path(const sphere_path<float>& s, bool /*top_level*/, float f, float& delta,
                            int& n) const {
        const float altitude = std::sqrt(s.g) - m.air.earth_radius;
        if (altitude < 0.0f || (altitude <= 0.0f && s.b > 0.0f)) return path_end::ground_colour;
        if (s.ground_disc > 0.0f && s.b - std::sqrt(s.ground_disc) > 0.0f)
            return path_end::ground_colour;
        n = path_step_count(m.ray_steps, f);
        delta = s.t1 / float(n);
        return path_end::sky;
    }
    void ground_colour(sky_spectrum& L) const { rgb_to_spectrum(L, m.ground_rgb); }
    // Offset of the first view sample: the jitter fraction times the step.
    float view_jitter(float delta) const { return jitter_fraction(*random) * delta; }

    float light_exit(const float q[3], const float d[3]) const {
        return path_transmittance_exit(m, q, d);
    }
    float light_jitter() const { return jitter_fraction(*random); }
    void light_paths(int count, const float (*q)[3], const float t1[], const float d[3], float f,
                     const float jitter[], float (*T)[sky_bands]) const {
        float* out[light_batch];
        for (int s = 0; s < count; ++s) out[s] = T[s];
        path_transmittance_batch(m, count, q, t1, d, f, jitter, out);
    }

    // Densities exp(-h / H) as exponents: a multiplication with the stored
    // reciprocals.
    void density_exponents(float h, float& molecular, float& aerosol) const {
        molecular = std::min(-h * m.air.inv_molecular_scale_height, max_density_exponent);
        aerosol = std::min(-h * m.air.inv_aerosol_scale_height, max_density_exponent);
    }
    // L += (X1 P_R + X3 P_A) (W T_light E_light), all in single precision.
    static void add_single_scattering(float L[sky_bands], const float X1[sky_bands], float X3,
                                      float phase_molecular, float phase_aerosol,
                                      const float W[sky_bands],
                                      const float light_transmittance[sky_bands],
                                      const sky_spectrum& irradiance) {
        for (int i = 0; i < sky_bands; ++i) {
            const float bracket = X1[i] * phase_molecular + X3 * phase_aerosol;
            L[i] += bracket * (W[i] * light_transmittance[i] * irradiance.band[i]);
        }
    }
    // The recursion's path, whatever its result code.
    void recurse(sky_spectrum& R, const float q[3], const float d[3], int depth, float f) const;
    // A map has no night-sky light.
    void add_night_sky(float*, const float*, const float*, bool) const {}
};

// --- Shader side ------------------------------------------------------------

struct shader_side {
    using real = double;
    using light_real = double;
    using lane = path_lanes::lane_double;
    using mask = path_lanes::double_mask;
    static constexpr int lanes = path_lanes::double_lanes;
    static constexpr int light_batch = path_lanes::batch_vectors * lanes;
    // A path that only grazes the top of the atmosphere passes no air.
    static constexpr bool grazing_counts = false;
    // A light path whose samples dip into the ground lets no light through.
    static constexpr bool light_into_ground_is_dark = true;

    const shader_atmosphere& a;
    qorRay* ray;  // whose sampler the draws take (null: no draws)

    const atmosphere_description& air() const { return a.air; }
    const sky_spectral_data& spectral() const { return *a.spectral; }
    const double* centre() const { return a.center; }
    const double* sundir() const { return a.sundir; }
    const double* moondir() const { return a.moondir; }
    int num_scat() const { return a.num_scat; }
    bool multi() const { return a.multi != 0; }

    // Random source: the ray's sampler (a single-precision number).
    float uniform() const { return ray->sampler->uniform(); }
    // Jitter of a light path: 0.1 times one draw (0 for a ray without a
    // sampler, as the light set-up may pass).
    static double jitter_fraction(qorRay& ray) {
        const float u = ray.sampler != nullptr ? ray.sampler->uniform() : 0.0f;
        return 0.1 * double(u);
    }

    // Light paths stretch linearly over the shell height, by a division
    // (k = atm_height).
    double light_stretch_constant() const { return double(a.air.atm_height); }
    static lane light_stretch(lane h, double k) { return 1.0 + 10.0 * h / k; }
    // View paths stretch over the radius, not the height: the stretch stays
    // below 1.16 inside the atmosphere, so direct evaluation takes nearly
    // even steps (denser near the top than a map's).
    double view_stretch(double h, double /*r*/) const {
        return 1.0 + 10.0 * h / double(a.air.atm_radius);
    }

    // One Henyey-Greenstein lobe of the instance's directionality.
    float aerosol_phase(float mu) const { return hg_phase(mu, a.directionality); }
    void sample_aerosol(const double d[3], double out[3]) const {
        shader_sample_hg_direction(*ray, double(a.directionality), d, out, a.sampler_warnings);
    }
    void sample_molecular(const double d[3], double out[3]) const {
        shader_sample_rayleigh_direction(*ray, d, out, a.sampler_warnings);
    }

    // Ground rule: the ground is opaque and ends a view path where the path
    // meets it, at every level (a camera ray below the horizon sees the air
    // before the ground and, through its transmittance, what the renderer
    // shows there); a path starting on the ground heading down has length 0.
    // Aerial perspective: a top-level path towards a scene object ends at
    // the object, with one step per 2 km.
    path_end plan_view_path(const sphere_path<double>& s, bool top_level, float f, double& delta,
                            int& n) const {
        const double tg = s.ground_disc > 0.0 ? s.b - std::sqrt(s.ground_disc) : 0.0;
        // The line meets the Earth's sphere and heads towards its centre:
        // from a point above the ground this is exactly tg > 0; from a point
        // on (or, after rounding, just below) the ground looking down it is
        // the ground at distance 0, where tg alone would be 0 give or take
        // rounding.
        const bool ground_ahead = s.ground_disc > 0.0 && s.b > 0.0;
        double length = ground_ahead ? std::max(tg, 0.0) : s.t1;
        n = path_step_count(a.ray_steps, f);
        if (!a.precomputing && ray->hit_object != nullptr && top_level) {
            const double hit = ray->distance;
            if (hit > double(boundary_tolerance_m) && hit < length) {
                length = hit;
                n = std::max(static_cast<int>(hit * steps_per_metre_to_hit), 2);
            }
        }
        delta = length / double(n);
        return ground_ahead ? path_end::ground_cut : path_end::sky;
    }
    void ground_colour(sky_spectrum&) const {}
    // Offset of the first view sample: a tenth of one draw, times the step.
    double view_jitter(double delta) const { return 0.1 * double(ray->sampler->uniform()) * delta; }

    double light_exit(const double q[3], const double d[3]) const {
        return shader_path_transmittance_exit(a, q, d);
    }
    double light_jitter() const { return jitter_fraction(*ray); }
    void light_paths(int count, const double (*q)[3], const double t1[], const double d[3], float f,
                     const double jitter[], double (*T)[sky_bands]) const {
        double* out[light_batch];
        for (int s = 0; s < count; ++s) out[s] = T[s];
        shader_path_transmittance_batch(a, count, q, t1, d, f, jitter, out);
    }

    // Densities exp(-h / H) as exponents: the altitude in single precision
    // divided by the scale heights (as extinction_at_altitude has it).
    void density_exponents(double h, float& molecular, float& aerosol) const {
        const float altitude = float(h);
        molecular = std::min(-altitude / a.air.molecular_scale_height, max_density_exponent);
        aerosol = std::min(-altitude / a.air.aerosol_scale_height, max_density_exponent);
    }
    // L += (X1 P_R + X3 P_A) W T_light E_light: the bracket in single
    // precision, the product and the sum in double (the light transmittance
    // is a double here).
    static void add_single_scattering(float L[sky_bands], const float X1[sky_bands], float X3,
                                      float phase_molecular, float phase_aerosol,
                                      const float W[sky_bands],
                                      const double light_transmittance[sky_bands],
                                      const sky_spectrum& irradiance) {
        for (int i = 0; i < sky_bands; ++i) {
            const float bracket = X1[i] * phase_molecular + X3 * phase_aerosol;
            L[i] = float(double(L[i]) + double(bracket) * double(W[i]) * light_transmittance[i] *
                                            double(irradiance.band[i]));
        }
    }
    void recurse(sky_spectrum& R, const double q[3], const double d[3], int depth, float f) const;
    // Night-sky light above the atmosphere, seen through the whole path:
    // only a top-level path that reaches the sky and has met no object.
    void add_night_sky(float L[sky_bands], const float T[sky_bands], const double d[3],
                       bool top_level_to_sky) const;

    // Aerial perspective: one step per 2 km of the path to a scene object.
    static constexpr double steps_per_metre_to_hit = 0.0005;
};
