// Sky radiance along one view path on the precompute record, single
// precision, with the record's own generator.
//
// The view path is marched with a trapezoid rule whose steps stretch
// quadratically with altitude (1 at the ground, 101 at the top of the
// atmosphere), so most samples lie in the dense lowest kilometres. Each
// sample adds the sun- and moonlight scattered once towards the observer and,
// with multiple scattering, one recursive path in a direction drawn from the
// phase function of a randomly chosen component.
#include "atmosphere/precompute_radiance.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "atmosphere/fast_exp.h"
#include "atmosphere/phase.h"
#include "atmosphere/transmittance.h"

namespace {

constexpr float path_tolerance_m = 1e-5f;       // start and exit tolerance of the sphere tests
constexpr float jitter_scale = 2.3283064e-11f;  // 0.1 * 2^-32: generator output to [0, 0.1)
constexpr float recursion_step_factor = 0.1f;   // steps shrink tenfold per scattering level

float dot3(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Step count max(trunc(ray_steps f), 2); the cap keeps the conversion
// defined for absurd factors (NaN gives 2).
int view_step_count(std::int32_t ray_steps, float f) {
    const float n = float(ray_steps) * f;
    if (!(n >= 2.0f)) return 2;
    constexpr float max_steps = 1e7f;
    return n < max_steps ? static_cast<int>(n) : static_cast<int>(max_steps);
}

// Samples of the view path whose light paths are walked together.
struct view_run {
    int count = 0;
    float q[light_path_batch][3];  // sample positions
    float h[light_path_batch];     // altitudes, m
    float w[light_path_batch];     // stretch factors, 0 beyond the top
};

// The view path's geometry, one sample at a time: q_0 = p + j delta d, then
// q_{k+1} = q_k + w_k delta d with the stretch w_k = 1 + 100 (h_k / H_atm)^2,
// up to sample n or the first sample beyond the top of the atmosphere. It
// depends on nothing else, so the integrator walks it a run ahead and steps
// it between the exponentials of the current run, which hides the latency
// of its chain of square roots.
struct view_walk {
    const sky_model& m;
    const float* d;
    float delta;
    int n;
    float q[3];
    int k = 0;
    bool done = false;

    void step(view_run& run) {
        if (done) return;
        const float dq[3] = {q[0] - m._center[0], q[1] - m._center[1], q[2] - m._center[2]};
        const float r = std::sqrt(dot3(dq, dq));
        const float h = r - m.air.earth_radius;
        const float h_rel = h * m.air.inv_atm_height;
        const float stretch = 1.0f + 100.0f * (h_rel * h_rel);
        const bool outside = r > m.air.atm_radius;
        const float w = outside ? 0.0f : stretch;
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
// L += (X1 P_R + X3 P_A) (W T_light E_light), per band.
void add_single_scattering(float L[sky_bands], const float X1[sky_bands], float X3,
                           float phase_molecular, float phase_aerosol, const float W[sky_bands],
                           const sky_spectrum& light_transmittance,
                           const sky_spectrum& irradiance) {
    for (int i = 0; i < sky_bands; ++i) {
        const float bracket = X1[i] * phase_molecular + X3 * phase_aerosol;
        L[i] += bracket * (W[i] * light_transmittance.band[i] * irradiance.band[i]);
    }
}

}  // namespace

int precompute_radiance(sky_model& m, sky_spectrum& L_out, sky_spectrum* T_out, const float p[3],
                        const float d[3], int depth, float f) {
    const sky_spectral_data& sd = *m._sky_spectral_data;

    // 1. Bounds: the path must start inside the atmosphere sphere.
    const float o[3] = {m._center[0] - p[0], m._center[1] - p[1], m._center[2] - p[2]};
    const float b = dot3(d, o);
    const float g = dot3(o, o);
    const float D = b * b - g + m.air.atm_radius * m.air.atm_radius;
    const float root_D = D >= 0.0f ? std::sqrt(D) : 0.0f;
    const float t1 = b + root_D;
    if (!(D >= 0.0f && b - root_D < path_tolerance_m && t1 >= path_tolerance_m)) {
        for (int i = 0; i < sky_bands; ++i) {
            L_out.band[i] = 0.0f;
            if (T_out) T_out->band[i] = 1.0f;
        }
        return sky_path_sky;
    }

    // 2. Ground ahead: the ground colour, opaque.
    const float E = b * b - g + m.air.earth_radius * m.air.earth_radius;
    if (E > 0.0f && b - std::sqrt(E) > 0.0f) {
        rgb_to_spectrum(L_out, m.ground_rgb);
        if (T_out)
            for (int i = 0; i < sky_bands; ++i) T_out->band[i] = 0.0f;
        return sky_path_ground;
    }

    // 3.-4. Steps and jitter of the first sample.
    const int n = view_step_count(m.ray_steps, f);
    const float delta = t1 / float(n);
    const float jitter = float(sky_model_next(m)) * jitter_scale;
    float q[3];
    for (int i = 0; i < 3; ++i) q[i] = p[i] + jitter * delta * d[i];

    // 5. Phase values of the two light sources.
    const float mu_sun = dot3(d, m.sundir);
    const float sun_rayleigh = rayleigh_phase(mu_sun);
    const float sun_aerosol = precompute_aerosol_phase(m, mu_sun);
    const float mu_moon = dot3(d, m.moondir);
    const float moon_rayleigh = rayleigh_phase(mu_moon);
    const float moon_aerosol = precompute_aerosol_phase(m, mu_moon);

    // 6. Accumulators.
    float L[sky_bands]{};
    float tau[sky_bands]{};  // optical depth from p to the current sample
    float T[sky_bands]{};    // transmittance from p to the last sample
    float W[sky_bands];      // T times the sample's trapezoid weight
    const bool scatter_further = depth >= 1 && m.multi != 0;
    const float half_delta = delta * 0.5f;
    float w_prev = 0.0f;

    // 7. March, in runs of samples whose light paths are walked together
    // (transmittance.h). Each sample draws its light paths' jitters, sun
    // before moon, as the paths would one by one. A scattering choice draws
    // between one sample's paths and the next's, so with further scattering
    // a run is a single sample.
    const int run_length = scatter_further ? 1 : light_path_batch;
    view_walk walk{m, d, delta, n, {q[0], q[1], q[2]}};
    view_run runs[2];
    walk.fill(runs[0], run_length);
    for (int current = 0; runs[current].count > 0; current = 1 - current) {
        const view_run& run_now = runs[current];
        view_run& run_next = runs[1 - current];
        run_next.count = 0;
        const int run = run_now.count;
        const auto& run_q = run_now.q;

        float sun_t1[light_path_batch], sun_jitter[light_path_batch];
        float moon_t1[light_path_batch], moon_jitter[light_path_batch];
        for (int s = 0; s < run; ++s) {
            if (sd.sun_visible) {
                sun_t1[s] = path_transmittance_exit(m, run_q[s], m.sundir);
                if (sun_t1[s] >= 0.0f) sun_jitter[s] = path_transmittance_jitter(m);
            }
            if (sd.moon_visible) {
                moon_t1[s] = path_transmittance_exit(m, run_q[s], m.moondir);
                if (moon_t1[s] >= 0.0f) moon_jitter[s] = path_transmittance_jitter(m);
            }
        }
        sky_spectrum sun_T[light_path_batch];  // transmittance from the sample to the sun
        sky_spectrum moon_T[light_path_batch];
        if (sd.sun_visible)
            path_transmittance_batch(m, run, run_q, sun_t1, m.sundir, f, sun_jitter, sun_T);
        if (sd.moon_visible)
            path_transmittance_batch(m, run, run_q, moon_t1, m.moondir, f, moon_jitter, moon_T);

        // Extinction: molecular per band, aerosol the same in every band.
        // Absorption is zero, so the extinction is X1 + X3. The densities of
        // the whole run are evaluated in one vector pass and the run's view
        // transmittances before its band sums, so that no sample waits on
        // its own exponentials.
        float rho_m[light_path_batch];
        float rho_a[light_path_batch];
        for (int s = 0; s < run; ++s) {
            rho_m[s] = -run_now.h[s] * m.air.inv_molecular_scale_height;
            rho_a[s] = -run_now.h[s] * m.air.inv_aerosol_scale_height;
        }
        fast_expf_n(rho_m, rho_m, std::size_t(run));
        fast_expf_n(rho_a, rho_a, std::size_t(run));
        float X1[light_path_batch][sky_bands];     // molecular scattering, m^-1
        float X3[light_path_batch];                // aerosol scattering, m^-1
        float a[light_path_batch];                 // trapezoid weights, m
        float run_T[light_path_batch][sky_bands];  // T at each sample of the run
        for (int s = 0; s < run; ++s) {
            for (int i = 0; i < sky_bands; ++i) X1[s][i] = sd.beta_molecular.band[i] * rho_m[s];
            X3[s] = float(sd.beta_aerosol * double(rho_a[s]));
            a[s] = half_delta * (run_now.w[s] + w_prev);
            w_prev = run_now.w[s];
            for (int i = 0; i < sky_bands; ++i) {
                tau[i] += (X1[s][i] + X3[s]) * a[s];
                run_T[s][i] = -tau[i];
            }
            fast_expf_n(run_T[s], run_T[s], sky_bands);
            walk.step(run_next);
        }

        for (int s = 0; s < run; ++s) {
            for (int i = 0; i < sky_bands; ++i) W[i] = run_T[s][i] * a[s];

            if (sd.sun_visible)
                add_single_scattering(L, X1[s], X3[s], sun_rayleigh, sun_aerosol, W, sun_T[s],
                                      sd.sun_spectrum);
            if (sd.moon_visible)
                add_single_scattering(L, X1[s], X3[s], moon_rayleigh, moon_aerosol, W, moon_T[s],
                                      sd.moon_spectrum);

            if (scatter_further) {
                const float v = sky_model_uniform(m);
                if (v < 1.0f) {
                    float Sm = 0.0f;
                    float Sa = 0.0f;
                    for (int i = 0; i < sky_bands; ++i) {
                        Sm += X1[s][i];
                        Sa += X3[s];
                    }
                    const float S = Sm + Sa;
                    // A molecular event with probability Sm/S, else an aerosol
                    // one; the weight S/Sm (S/Sa) undoes the choice.
                    const bool molecular = v * S < Sm;
                    float d_new[3];
                    if (molecular)
                        sample_rayleigh_direction(m, d, d_new);
                    else
                        sample_hg_direction(m, m.directionality, d, d_new);
                    sky_spectrum R;
                    precompute_radiance(m, R, nullptr, run_q[s], d_new, depth - 1,
                                        recursion_step_factor * f);
                    // A component with no density here (a sample beyond the top
                    // of the atmosphere, where both densities underflow to 0)
                    // scatters nothing; dividing by its total would give 0/0.
                    const float total = molecular ? Sm : Sa;
                    if (total > 0.0f) {
                        for (int i = 0; i < sky_bands; ++i) {
                            const float x = molecular ? X1[s][i] : X3[s];
                            L[i] += W[i] * S * x * R.band[i] / total;
                        }
                    }
                }
            }
        }
        for (int i = 0; i < sky_bands; ++i) T[i] = run_T[run - 1][i];
        walk.fill(run_next, run_length);
    }

    // 8. Outputs.
    for (int i = 0; i < sky_bands; ++i) L_out.band[i] = L[i];
    if (T_out)
        for (int i = 0; i < sky_bands; ++i) T_out->band[i] = T[i];
    return sky_path_sky;
}
