// The radiance integrator, written once for both sides (integration_sides.h).
//
// A view path from p along unit d is marched with a stretched trapezoid
// rule: sample q_0 = p + j delta d with a jitter j below a tenth of a step,
// then q_{k+1} = q_k + w_k delta d with the side's stretch w_k, up to sample
// n or the first sample beyond the top of the atmosphere. Each sample adds
// the sun- and moonlight scattered once towards the observer, dimmed by the
// light's path to the sample and the view path back to p, and, with multiple
// scattering, one recursive path in a direction drawn from the phase
// function of a randomly chosen component. The sample's weight is half the
// step before it plus half the step after it.
//
// The march goes in runs of samples whose light paths are walked together
// (transmittance.h). Each sample draws its light paths' jitters, sun before
// moon, as the paths would one by one. A scattering choice draws between one
// sample's paths and the next's, so with further scattering a run is a
// single sample; that form is also the one the recursion nests. Its run
// arrays live in a call that returns before the sample's scattered path is
// followed, so each level of the recursion keeps only the march's sums and
// the sample's scattering source on the stack (scattering_depth.h).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "atmosphere/fast_exp.h"
#include "atmosphere/integration_sides.h"
#include "atmosphere/path_end.h"
#include "atmosphere/spectrum.h"

namespace radiance_detail {

inline void exp_n(float* x, std::size_t n) { fast_expf_n(x, x, n); }
inline void exp_n(double* x, std::size_t n) { fast_exp_n(x, x, n); }

template <class Real>
Real dot3(const Real a[3], const Real b[3]) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// A view path that is to be marched: nominal step, step count, first sample.
template <class Real>
struct view_plan {
    Real delta;
    int n;
    Real q0[3];
};

// Samples of the view path whose light paths are walked together.
template <class Real, std::size_t Run>
struct view_run {
    int count = 0;
    Real q[Run][3];  // sample positions
    Real h[Run];     // altitudes, m
    Real w[Run];     // stretch factors, 0 beyond the top
};

// The view path's geometry, one sample at a time. It depends on nothing
// else, so the march walks it a run ahead and steps it between the
// exponentials of the current run, which hides the latency of its chain of
// square roots.
template <class Side>
struct view_walk {
    using real = typename Side::real;
    const Side& side;
    const real* d;
    real delta;
    int n;
    real q[3];
    int k = 0;
    bool done = false;

    template <std::size_t Run>
    void step(view_run<real, Run>& run) {
        if (done) return;
        const real* c = side.centre();
        const real dq[3] = {q[0] - c[0], q[1] - c[1], q[2] - c[2]};
        const real r = std::sqrt(dot3(dq, dq));
        const real h = r - real(side.air().earth_radius);
        const real stretch = side.view_stretch(h, r);
        const bool outside = r > real(side.air().atm_radius);
        // A sample so far below the ground that its stretch is no longer
        // positive ends the march as one beyond the top does. Only a planet
        // whose shell is thick against its radius gets there: the stretched
        // steps of a path into its ground carry the samples deep into the
        // planet, where the shader side's stretch 1 + 10 h / R_atm turns
        // negative; the march would turn back, the trapezoid weights go
        // negative, the optical depth fall until the view transmittance
        // overflows, and that times the zero light below the ground would
        // make the sky not a number. An Earth-like planet's samples stay far above
        // that depth (R_atm / 10 under the ground).
        const bool turned_back = !(stretch > real(0));
        const real w = outside || turned_back ? real(0) : stretch;
        const int s = run.count++;
        for (int i = 0; i < 3; ++i) run.q[s][i] = q[i];
        run.h[s] = h;
        run.w[s] = w;
        done = outside || turned_back || k == n;
        ++k;
        for (int i = 0; i < 3; ++i) q[i] += w * delta * d[i];
    }
    template <std::size_t Run>
    void fill(view_run<real, Run>& run) {
        while (run.count < int(Run) && !done) step(run);
    }
};

// Phase values of the two light sources for the view direction.
struct source_phases {
    float sun_molecular, sun_aerosol, moon_molecular, moon_aerosol;
};

template <class Side>
source_phases phases_towards(const Side& side, const typename Side::real d[3]) {
    const float mu_sun = float(dot3(d, side.sundir()));
    const float mu_moon = float(dot3(d, side.moondir()));
    return {rayleigh_phase(mu_sun), side.aerosol_phase(mu_sun), rayleigh_phase(mu_moon),
            side.aerosol_phase(mu_moon)};
}

// What a march accumulates.
template <class Side>
struct view_sums {
    float L[sky_bands]{};
    typename Side::real tau[sky_bands]{};  // optical depth from p to the current sample
    float T[sky_bands]{};                  // transmittance from p to the current sample
    typename Side::real w_prev = 0;
};

// Transmittance from each sample of a run to the sun and to the moon. The
// jitters are drawn sample by sample, sun before moon, as the paths would
// draw them one by one.
template <class Side, std::size_t Run>
void light_transmittances(const Side& side, const view_run<typename Side::real, Run>& run, float f,
                          typename Side::light_real (*sun_T)[sky_bands],
                          typename Side::light_real (*moon_T)[sky_bands]) {
    using real = typename Side::real;
    const sky_spectral_data& sd = side.spectral();
    real sun_t1[Run], sun_jitter[Run], moon_t1[Run], moon_jitter[Run];
    for (int s = 0; s < run.count; ++s) {
        if (sd.sun_visible) {
            sun_t1[s] = side.light_exit(run.q[s], side.sundir());
            if (sun_t1[s] >= real(0)) sun_jitter[s] = side.light_jitter();
        }
        if (sd.moon_visible) {
            moon_t1[s] = side.light_exit(run.q[s], side.moondir());
            if (moon_t1[s] >= real(0)) moon_jitter[s] = side.light_jitter();
        }
    }
    if (sd.sun_visible)
        side.light_paths(run.count, run.q, sun_t1, side.sundir(), f, sun_jitter, sun_T);
    if (sd.moon_visible)
        side.light_paths(run.count, run.q, moon_t1, side.moondir(), f, moon_jitter, moon_T);
}

// Multiple scattering at one sample: a molecular event with probability
// Sm/S, else an aerosol one; the weight S/Sm (S/Sa) undoes the choice. The
// new direction is drawn from the component's phase function, which
// therefore drops out.
template <class Side>
void scatter_further(const Side& side, float L[sky_bands], const float X1[sky_bands], float X3,
                     const float W[sky_bands], const typename Side::real q[3],
                     const typename Side::real d[3], int depth, float f) {
    const float v = side.uniform();
    // Always true for a uniform number in [0, 1): the draw is the event's
    // choice and is kept for the generator sequence; the test only guards
    // a random source that could return 1.
    if (!(v < 1.0f)) return;
    float Sm = 0.0f;
    float Sa = 0.0f;
    for (int i = 0; i < sky_bands; ++i) {
        Sm += X1[i];
        Sa += X3;
    }
    const float S = Sm + Sa;
    const bool molecular = v * S < Sm;
    typename Side::real d_new[3];
    if (molecular)
        side.sample_molecular(d, d_new);
    else
        side.sample_aerosol(d, d_new);
    sky_spectrum R;
    side.recurse(R, q, d_new, depth - 1, recursion_step_factor * f);
    // A component with no density here (a sample beyond the top of the
    // atmosphere, where both densities underflow to 0) scatters nothing;
    // dividing by its total would give 0/0.
    const float total = molecular ? Sm : Sa;
    if (total > 0.0f) {
        for (int i = 0; i < sky_bands; ++i) {
            const float x = molecular ? X1[i] : X3;
            L[i] += W[i] * S * x * R.band[i] / total;
        }
    }
}

// What a sample hands on to its scattered path: its scattering
// coefficients and its weight.
struct scattering_source {
    float X1[sky_bands];
    float X3;
    float W[sky_bands];
};

// One run: light paths, then extinction, optical depth and view
// transmittance of every sample before its band sums (so that no sample
// waits on its own exponentials), then single scattering. With further
// scattering (a run of one sample) the sample's source is left in
// `further`, and the caller follows the scattered path once this returns:
// the run's light-path and exponential arrays are then off the stack during
// the recursion, which keeps each level's frame small whatever the compiler
// inlines.
template <class Side, std::size_t Run>
[[gnu::noinline]] void integrate_run(const Side& side, view_sums<Side>& sums,
                                     const view_run<typename Side::real, Run>& run,
                                     view_walk<Side>& walk,
                                     view_run<typename Side::real, Run>& next,
                                     const source_phases& phase, typename Side::real half_delta,
                                     float f, scattering_source* further) {
    static_assert(Run >= 1);
    using real = typename Side::real;
    using light_real = typename Side::light_real;
    const sky_spectral_data& sd = side.spectral();

    light_real sun_T[Run][sky_bands];
    light_real moon_T[Run][sky_bands];
    light_transmittances(side, run, f, sun_T, moon_T);

    // Extinction: molecular per band, aerosol the same in every band;
    // absorption is zero, so the extinction is X1 + X3.
    // At least one vector block of the exponential (a run of one sample
    // still goes through the 8-wide form).
    constexpr std::size_t density_slots = Run < 8 ? 8 : Run;
    float rho_m[density_slots]{};
    float rho_a[density_slots]{};
    for (int s = 0; s < run.count; ++s) side.density_exponents(run.h[s], rho_m[s], rho_a[s]);
    const std::size_t evaluated = Run < 8 ? density_slots : std::size_t(run.count);
    exp_n(rho_m, evaluated);
    exp_n(rho_a, evaluated);
    float X1[Run][sky_bands];  // molecular scattering, m^-1
    float X3[Run];             // aerosol scattering, m^-1
    real a[Run];               // trapezoid weights, m
    real run_T[Run][sky_bands];
    for (int s = 0; s < run.count; ++s) {
        for (int i = 0; i < sky_bands; ++i) X1[s][i] = sd.beta_molecular.band[i] * rho_m[s];
        X3[s] = float(sd.beta_aerosol * double(rho_a[s]));
        a[s] = half_delta * (run.w[s] + sums.w_prev);
        sums.w_prev = run.w[s];
        for (int i = 0; i < sky_bands; ++i) {
            sums.tau[i] += real(X1[s][i] + X3[s]) * a[s];
            run_T[s][i] = -sums.tau[i];
        }
        exp_n(run_T[s], sky_bands);
        walk.step(next);
    }

    for (int s = 0; s < run.count; ++s) {
        float W[sky_bands];  // T times the sample's trapezoid weight
        for (int i = 0; i < sky_bands; ++i) {
            sums.T[i] = float(run_T[s][i]);
            W[i] = float(real(sums.T[i]) * a[s]);
        }
        if (sd.sun_visible)
            Side::add_single_scattering(sums.L, X1[s], X3[s], phase.sun_molecular,
                                        phase.sun_aerosol, W, sun_T[s], sd.sun_spectrum);
        if (sd.moon_visible)
            Side::add_single_scattering(sums.L, X1[s], X3[s], phase.moon_molecular,
                                        phase.moon_aerosol, W, moon_T[s], sd.moon_spectrum);
        if (further) {
            for (int i = 0; i < sky_bands; ++i) {
                further->X1[i] = X1[s][i];
                further->W[i] = W[i];
            }
            further->X3 = X3[s];
        }
    }
}

// The march in runs of Run samples; with Further, each sample also follows
// one scattered path. Kept out of line so that the wide runs' march, which
// only a path without further scattering takes, adds nothing to the frames
// of the recursion.
template <class Side, std::size_t Run, bool Further>
[[gnu::noinline]] void march(const Side& side, view_sums<Side>& sums,
                             const view_plan<typename Side::real>& plan,
                             const typename Side::real d[3], int depth, float f) {
    using real = typename Side::real;
    const source_phases phase = phases_towards(side, d);
    const real half_delta = plan.delta / real(2);
    view_walk<Side> walk{side, d, plan.delta, plan.n, {plan.q0[0], plan.q0[1], plan.q0[2]}};
    view_run<real, Run> runs[2];
    walk.fill(runs[0]);
    for (int current = 0; runs[current].count > 0; current = 1 - current) {
        view_run<real, Run>& next = runs[1 - current];
        next.count = 0;
        if constexpr (Further) {
            // A scattering choice draws between one sample's light paths and
            // the next's, so a run is a single sample here.
            static_assert(Run == 1);
            scattering_source source;
            integrate_run<Side, Run>(side, sums, runs[current], walk, next, phase, half_delta, f,
                                     &source);
            scatter_further(side, sums.L, source.X1, source.X3, source.W, runs[current].q[0], d,
                            depth, f);
        } else {
            integrate_run<Side, Run>(side, sums, runs[current], walk, next, phase, half_delta, f,
                                     nullptr);
        }
        walk.fill(next);
    }
}

}  // namespace radiance_detail

// Spectral radiance L arriving at p from direction d and, when T is not
// null, the view path's transmittance. Returns sky_path_ground when the side
// answers a path into the ground with the ground's colour, else
// sky_path_sky.
template <class Side>
int integrate_radiance(const Side& side, sky_spectrum& L_out, sky_spectrum* T_out,
                       const typename Side::real p[3], const typename Side::real d[3], int depth,
                       float f) {
    using namespace radiance_detail;
    using real = typename Side::real;
    // The recursion goes no deeper than the stack allows, whatever depth and
    // num_scat hold; the top level is the call at the (bounded) num_scat.
    depth = std::min(depth, max_scattering_depth);
    const bool top_level = depth == std::min(side.num_scat(), max_scattering_depth);

    const sphere_path<real> s = trace_spheres(side.centre(), real(side.air().earth_radius),
                                              real(side.air().atm_radius), p, d);
    if (!starts_inside(s, Side::grazing_counts)) {
        for (int i = 0; i < sky_bands; ++i) {
            L_out.band[i] = 0.0f;
            if (T_out) T_out->band[i] = 1.0f;
        }
        return sky_path_sky;
    }
    view_plan<real> plan;
    const path_end end = side.plan_view_path(s, top_level, f, plan.delta, plan.n);
    if (end == path_end::ground_colour) {
        side.ground_colour(L_out);
        if (T_out)
            for (int i = 0; i < sky_bands; ++i) T_out->band[i] = 0.0f;
        return sky_path_ground;
    }
    const real jitter = side.view_jitter(plan.delta);
    for (int i = 0; i < 3; ++i) plan.q0[i] = p[i] + jitter * d[i];

    view_sums<Side> sums;
    const bool further = depth >= 1 && side.multi();
    if (further)
        march<Side, 1, true>(side, sums, plan, d, depth, f);
    else
        march<Side, std::size_t(Side::light_batch), false>(side, sums, plan, d, depth, f);

    side.add_night_sky(sums.L, sums.T, d, top_level && end == path_end::sky);

    for (int i = 0; i < sky_bands; ++i) L_out.band[i] = sums.L[i];
    if (T_out)
        for (int i = 0; i < sky_bands; ++i) T_out->band[i] = sums.T[i];
    return sky_path_sky;
}
