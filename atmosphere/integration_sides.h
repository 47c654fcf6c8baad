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

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "atmosphere/fast_exp.h"
#include "atmosphere/path_lanes.h"
#include "atmosphere/phase.h"
#include "atmosphere/shader_atmosphere.h"
#include "atmosphere/sky_model.h"
#include "atmosphere/spectrum.h"

// Tolerance of the start-inside-the-atmosphere test, metres (a single-
// precision constant on both sides: 9.999999747378752e-06 widened).
constexpr float boundary_tolerance_m = 1e-5f;

// The deepest scattering recursion either integrator follows. Each level
// keeps about 1.5 KB (precompute) to 2.5 KB (shader) on the calling thread's
// stack; 300 levels stay within 1 MB, a quarter of a 64-bit oneTBB worker's
// default 4 MB stack and so well inside the stack of any worker thread a
// renderer runs shaders on. A deeper request is followed to this depth: below
// it the step factor has long reached its floor of two steps per path, and
// the weight of a further level is the fraction of light scattered once more.
constexpr int max_scattering_depth = 300;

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
    sky_model* random;  // whose generator the draws advance (null: no draws)

    const atmosphere_description& air() const { return m.air; }
    const sky_spectral_data& spectral() const { return *m._sky_spectral_data; }
    const float* centre() const { return m._center; }

    // Random source: the model's generator, the output times 2^-32.
    float uniform() const { return sky_model_uniform(*random); }
    // Jitter of a path's first sample in [0, 0.1) of a step, drawn directly
    // as the output times 2^-32 / 10 (one rounding, not two).
    static float jitter_fraction(sky_model& model) {
        return float(sky_model_next(model)) * 2.3283064e-11f;
    }

    // Light paths stretch linearly in altitude over the shell height, by a
    // multiplication with the stored reciprocal.
    lane light_stretch(lane h) const { return 1.0f + 10.0f * h * m.air.inv_atm_height; }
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
        sample_hg_direction(*random, m.directionality, d, out);
    }
    void sample_molecular(const float d[3], float out[3]) const {
        sample_rayleigh_direction(*random, d, out);
    }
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

    // Random source: the ray's sampler (a single-precision number).
    float uniform() const { return ray->sampler->uniform(); }
    // Jitter of a light path: 0.1 times one draw (0 for a ray without a
    // sampler, as the light set-up may pass).
    static double jitter_fraction(qorRay& ray) {
        const float u = ray.sampler != nullptr ? ray.sampler->uniform() : 0.0f;
        return 0.1 * double(u);
    }

    // Light paths stretch linearly over the shell height, by a division.
    lane light_stretch(lane h) const { return 1.0 + 10.0 * h / double(a.air.atm_height); }
    // View paths stretch over the radius, not the height: the stretch stays
    // below 1.16 inside the atmosphere, so direct evaluation takes nearly
    // even steps (denser near the top than a map's).
    double view_stretch(double h, double /*r*/) const {
        return 1.0 + 10.0 * h / double(a.air.atm_radius);
    }

    // One Henyey-Greenstein lobe of the instance's directionality.
    float aerosol_phase(float mu) const { return hg_phase(mu, a.directionality); }
    void sample_aerosol(const double d[3], double out[3]) const {
        shader_sample_hg_direction(*ray, double(a.directionality), d, out);
    }
    void sample_molecular(const double d[3], double out[3]) const {
        shader_sample_rayleigh_direction(*ray, d, out);
    }
};
