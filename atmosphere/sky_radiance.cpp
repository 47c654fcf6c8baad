// Sky radiance along one view path on a shader instance's parameters.
//
// The view path is marched with a trapezoid rule whose steps stretch
// linearly with altitude (1 + 10 h / atm_radius, below 1.16 inside the
// atmosphere). Each sample adds the sun- and moonlight scattered once
// towards the observer and, with multiple scattering, one recursive path in
// a direction drawn from the phase function of a randomly chosen component.
// Geometry, optical depth and light transmittance are in double precision,
// spectra in single precision.
//
// The ground is opaque. A path that meets it ends there, at every level of
// the recursion: a camera ray below the horizon sees the light scattered in
// the air between the observer and the ground, and the transmittance of that
// air, through which the caller shows what lies behind. A path that starts
// on or below the ground and heads down meets it at once and has zero
// length. Only a path that reaches the sky receives the night-sky light.
#include "atmosphere/sky_radiance.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "atmosphere/fast_exp.h"
#include "atmosphere/night_sky.h"
#include "atmosphere/phase.h"
#include "atmosphere/sky_model.h"
#include "atmosphere/transmittance.h"

namespace {

constexpr double path_tolerance_m = double(1e-5f);  // start and exit tolerance of the sphere tests
constexpr double jitter_fraction = 0.1;             // first sample within a tenth of a step
constexpr double steps_per_metre_to_hit = 0.0005;   // aerial perspective: one step per 2 km
constexpr float recursion_step_factor = 0.1f;       // steps shrink tenfold per scattering level

double dot3(const double a[3], const double b[3]) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// trunc(ray_steps f), with a cap that keeps the conversion defined for
// absurd factors; the caller raises it to at least 2.
int view_step_count(std::int32_t ray_steps, float f) {
    const float n = float(ray_steps) * f;
    if (!(n >= 0.0f)) return 0;
    constexpr float max_steps = 1e7f;
    return n < max_steps ? static_cast<int>(n) : static_cast<int>(max_steps);
}

// Samples of the view path whose light paths are walked together.
struct view_run {
    int count = 0;
    double q[shader_light_path_batch][3];  // sample positions
    double h[shader_light_path_batch];     // altitudes, m
    double w[shader_light_path_batch];     // stretch factors, 0 beyond the top
};

// The view path's geometry, one sample at a time: q_0 = p + j delta d, then
// q_{k+1} = q_k + w_k delta d with the stretch w_k = 1 + 10 h_k / R_atm, up
// to sample n or the first sample beyond the top of the atmosphere. It
// depends on nothing else, so the integrator walks it a run ahead and steps
// it between the exponentials of the current run, which hides the latency
// of its chain of square roots.
struct view_walk {
    const shader_atmosphere& P;
    const double* d;
    double delta;
    int n;
    double q[3];
    int k = 0;
    bool done = false;

    void step(view_run& run) {
        if (done) return;
        const double dq[3] = {q[0] - P.center[0], q[1] - P.center[1], q[2] - P.center[2]};
        const double r = std::sqrt(dot3(dq, dq));
        const double h = r - double(P.air.earth_radius);
        const bool outside = r > double(P.air.atm_radius);
        const double w = outside ? 0.0 : 1.0 + 10.0 * h / double(P.air.atm_radius);
        const int s = run.count++;
        for (int i = 0; i < 3; ++i) run.q[s][i] = q[i];
        run.h[s] = h;
        run.w[s] = w;
        done = outside || k == n;
        ++k;
        for (int i = 0; i < 3; ++i) q[i] += w * delta * d[i];
    }
    void fill(view_run& run, int length) {
        while (run.count < length && !done) step(run);
    }
};

// Single scattering of one light source at one sample:
// L += (X1 P_R + X3 P_A) W T_light E_light, the bracket in float, the
// product and the sum in double.
void add_single_scattering(float L[sky_bands], const sky_extinction& X, float phase_molecular,
                           float phase_aerosol, const float W[sky_bands],
                           const double light_transmittance[sky_bands],
                           const sky_spectrum& irradiance) {
    for (int i = 0; i < sky_bands; ++i) {
        const float bracket = X.molecular_scattering.band[i] * phase_molecular +
                              X.aerosol_scattering.band[i] * phase_aerosol;
        L[i] = float(double(L[i]) + double(bracket) * double(W[i]) * light_transmittance[i] *
                                        double(irradiance.band[i]));
    }
}

}  // namespace

void sky_radiance(const shader_atmosphere& P, sky_spectrum& L_out, sky_spectrum* T_out, qorRay& ray,
                  const double p[3], const double d[3], int depth, float f) {
    const sky_spectral_data& sd = *P.spectral;
    const double earth_radius = double(P.air.earth_radius);
    const double atm_radius = double(P.air.atm_radius);

    // 1. Bounds against the atmosphere and the ground.
    const double o[3] = {P.center[0] - p[0], P.center[1] - p[1], P.center[2] - p[2]};
    const double b = dot3(d, o);
    const double g = dot3(o, o);
    const double D = b * b - g + atm_radius * atm_radius;
    const double root_D = D > 0.0 ? std::sqrt(D) : 0.0;
    const double t1 = b + root_D;
    if (!(D > 0.0 && b - root_D < path_tolerance_m && t1 >= path_tolerance_m)) {
        for (int i = 0; i < sky_bands; ++i) {
            L_out.band[i] = 0.0f;
            if (T_out) T_out->band[i] = 1.0f;
        }
        return;
    }
    const double E = b * b - g + earth_radius * earth_radius;
    const double tg = E > 0.0 ? b - std::sqrt(E) : 0.0;
    // The line meets the Earth's sphere and heads towards its centre: from a
    // point above the ground this is exactly tg > 0; from a point on (or,
    // after rounding, just below) the ground looking down it is the ground
    // at distance 0, where tg alone would be 0 give or take rounding.
    const bool ground_ahead = E > 0.0 && b > 0.0;
    const bool top_level = depth == P.num_scat;

    // 2.-3. Path length and steps.
    double length = ground_ahead ? std::max(tg, 0.0) : t1;
    int n = view_step_count(P.ray_steps, f);
    if (P.precomputing == 0 && ray.hit_object != nullptr && top_level) {
        const double hit = ray.distance;
        if (hit > path_tolerance_m && hit < length) {
            length = hit;
            n = static_cast<int>(hit * steps_per_metre_to_hit);
        }
    }
    n = std::max(n, 2);
    const double delta = length / double(n);

    // 4. Jitter of the first sample.
    const double u = double(ray.sampler->uniform());
    double q[3];
    for (int i = 0; i < 3; ++i) q[i] = p[i] + jitter_fraction * u * delta * d[i];

    // 5. Phase values of the two light sources.
    const float mu_sun = float(dot3(d, P.sundir));
    const float sun_rayleigh = rayleigh_phase(mu_sun);
    const float sun_aerosol = hg_phase(mu_sun, P.directionality);
    const float mu_moon = float(dot3(d, P.moondir));
    const float moon_rayleigh = rayleigh_phase(mu_moon);
    const float moon_aerosol = hg_phase(mu_moon, P.directionality);

    // 6. Accumulators.
    float L[sky_bands]{};
    double tau[sky_bands]{};  // optical depth from p to the current sample
    float T[sky_bands]{};     // transmittance from p to the current sample
    float W[sky_bands];       // T times the sample's trapezoid weight
    const bool scatter_further = depth >= 1 && P.multi != 0;
    const double half_delta = delta / 2.0;
    double w_prev = 0.0;

    // 7. March, in runs of samples whose light paths are walked together
    // (transmittance.h). Each sample draws its light paths' jitters, sun
    // before moon, as the paths would one by one. A scattering choice draws
    // between one sample's paths and the next's, so with further scattering
    // a run is a single sample.
    const int run_length = scatter_further ? 1 : shader_light_path_batch;
    view_walk walk{P, d, delta, n, {q[0], q[1], q[2]}};
    view_run runs[2];
    walk.fill(runs[0], run_length);
    for (int current = 0; runs[current].count > 0; current = 1 - current) {
        const view_run& run_now = runs[current];
        view_run& run_next = runs[1 - current];
        run_next.count = 0;
        const int run = run_now.count;
        const auto& run_q = run_now.q;

        double sun_t1[shader_light_path_batch], sun_jitter[shader_light_path_batch];
        double moon_t1[shader_light_path_batch], moon_jitter[shader_light_path_batch];
        for (int s = 0; s < run; ++s) {
            if (sd.sun_visible) {
                sun_t1[s] = shader_path_transmittance_exit(P, run_q[s], P.sundir);
                if (sun_t1[s] >= 0.0) sun_jitter[s] = shader_path_transmittance_jitter(ray);
            }
            if (sd.moon_visible) {
                moon_t1[s] = shader_path_transmittance_exit(P, run_q[s], P.moondir);
                if (moon_t1[s] >= 0.0) moon_jitter[s] = shader_path_transmittance_jitter(ray);
            }
        }
        // Transmittance from each sample to the sun and to the moon.
        double sun_T[shader_light_path_batch][sky_bands];
        double moon_T[shader_light_path_batch][sky_bands];
        double* sun_out[shader_light_path_batch];
        double* moon_out[shader_light_path_batch];
        for (int s = 0; s < run; ++s) {
            sun_out[s] = sun_T[s];
            moon_out[s] = moon_T[s];
        }
        if (sd.sun_visible)
            shader_path_transmittance_batch(P, run, run_q, sun_t1, P.sundir, f, sun_jitter,
                                            sun_out);
        if (sd.moon_visible)
            shader_path_transmittance_batch(P, run, run_q, moon_t1, P.moondir, f, moon_jitter,
                                            moon_out);

        // Extinction, optical depth and view transmittance of the whole run
        // before its band sums, so that no sample waits on its own
        // exponentials.
        sky_extinction run_X[shader_light_path_batch];
        double a[shader_light_path_batch];  // trapezoid weights, m
        double run_T[shader_light_path_batch][sky_bands];
        for (int s = 0; s < run; ++s) {
            const sky_extinction& X = run_X[s];
            extinction_at_altitude(P, run_X[s], float(run_now.h[s]));
            a[s] = half_delta * (run_now.w[s] + w_prev);
            w_prev = run_now.w[s];
            for (int i = 0; i < sky_bands; ++i) {
                const float extinction =
                    X.molecular_absorption.band[i] + X.molecular_scattering.band[i] +
                    X.aerosol_absorption.band[i] + X.aerosol_scattering.band[i];
                tau[i] += double(extinction) * a[s];
                run_T[s][i] = -tau[i];
            }
            fast_exp_n(run_T[s], run_T[s], sky_bands);
            walk.step(run_next);
        }

        for (int s = 0; s < run; ++s) {
            const sky_extinction& X = run_X[s];
            for (int i = 0; i < sky_bands; ++i) {
                T[i] = float(run_T[s][i]);
                W[i] = float(double(T[i]) * a[s]);
            }

            if (sd.sun_visible)
                add_single_scattering(L, X, sun_rayleigh, sun_aerosol, W, sun_T[s],
                                      sd.sun_spectrum);
            if (sd.moon_visible)
                add_single_scattering(L, X, moon_rayleigh, moon_aerosol, W, moon_T[s],
                                      sd.moon_spectrum);

            if (scatter_further) {
                const float v = ray.sampler->uniform();
                if (v < 1.0f) {
                    float Sm = 0.0f;
                    float Sa = 0.0f;
                    for (int i = 0; i < sky_bands; ++i) {
                        Sm += X.molecular_absorption.band[i] + X.molecular_scattering.band[i];
                        Sa += X.aerosol_absorption.band[i] + X.aerosol_scattering.band[i];
                    }
                    const float S = Sm + Sa;
                    // A molecular event with probability Sm/S, else an aerosol
                    // one; the weight S/Sm (S/Sa) undoes the choice. The new
                    // direction is drawn from the phase function, which
                    // therefore drops out.
                    const bool molecular = v * S < Sm;
                    double d_new[3];
                    if (molecular)
                        shader_sample_rayleigh_direction(ray, d, d_new);
                    else
                        shader_sample_hg_direction(ray, double(P.directionality), d, d_new);
                    sky_spectrum R;
                    sky_radiance(P, R, nullptr, ray, run_q[s], d_new, depth - 1,
                                 recursion_step_factor * f);
                    // A component with no density here (a sample beyond the top
                    // of the atmosphere, where both densities underflow to 0)
                    // scatters nothing; dividing by its total would give 0/0.
                    const float total = molecular ? Sm : Sa;
                    const sky_spectrum& Xs =
                        molecular ? X.molecular_scattering : X.aerosol_scattering;
                    if (total > 0.0f) {
                        for (int i = 0; i < sky_bands; ++i)
                            L[i] += W[i] * S * Xs.band[i] * R.band[i] / total;
                    }
                }
            }
        }
        walk.fill(run_next, run_length);
    }

    // 9. Night-sky light above the atmosphere, seen through the whole path.
    if (P.add_extra && top_level && !ground_ahead && ray.hit_object == nullptr) {
        sky_spectrum N{};
        if (P.add_zodiacal) add_zodiacal_light(P.ecliptic_normal, P.sundir, N, d);
        add_airglow(N);
        for (int i = 0; i < sky_bands; ++i) L[i] += N.band[i] * T[i];
    }

    // 8., 10. Outputs.
    for (int i = 0; i < sky_bands; ++i) L_out.band[i] = L[i];
    if (T_out)
        for (int i = 0; i < sky_bands; ++i) T_out->band[i] = T[i];
}
