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
    const float D = b * b - g + m._atm_radius * m._atm_radius;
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
    const float E = b * b - g + m._earth_radius * m._earth_radius;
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
    float T[sky_bands];      // transmittance from p to the current sample
    float W[sky_bands];      // T times the sample's trapezoid weight
    float X1[sky_bands];     // molecular scattering at the sample, m^-1
    float neg_tau[sky_bands];
    sky_spectrum sun_T;  // transmittance from the sample to the sun
    sky_spectrum moon_T;
    const bool scatter_further = depth >= 1 && m.multi != 0;
    const float half_delta = delta * 0.5f;
    float w_prev = 0.0f;

    // 7. March.
    for (int k = 0; k <= n; ++k) {
        const float dq[3] = {q[0] - m._center[0], q[1] - m._center[1], q[2] - m._center[2]};
        const float r = std::sqrt(dot3(dq, dq));
        const float h = r - m._earth_radius;
        const float h_rel = h * m._inv_atm_height;
        const float stretch = 1.0f + 100.0f * (h_rel * h_rel);
        const bool outside = r > m._atm_radius;
        const float w = outside ? 0.0f : stretch;

        // The light paths first: they depend only on q_k, and their walk is a
        // chain of dependent square roots that the band arithmetic below can
        // overlap with.
        if (sd.sun_visible) path_transmittance(m, sun_T, q, m.sundir, f);
        if (sd.moon_visible) path_transmittance(m, moon_T, q, m.moondir, f);

        // Extinction: molecular per band, aerosol the same in every band.
        // Absorption is zero, so the extinction is X1 + X3.
        const float rho_m = fast_expf(-h * m._inv_molecular_scale_height);
        const float rho_a = fast_expf(-h * m._inv_aerosol_scale_height);
        for (int i = 0; i < sky_bands; ++i) X1[i] = sd.beta_molecular.band[i] * rho_m;
        const float X3 = float(sd.beta_aerosol * double(rho_a));

        const float a = half_delta * (w + w_prev);
        for (int i = 0; i < sky_bands; ++i) {
            tau[i] += (X1[i] + X3) * a;
            neg_tau[i] = -tau[i];
        }
        fast_expf_n(neg_tau, T, sky_bands);
        for (int i = 0; i < sky_bands; ++i) W[i] = T[i] * a;

        if (sd.sun_visible)
            add_single_scattering(L, X1, X3, sun_rayleigh, sun_aerosol, W, sun_T, sd.sun_spectrum);
        if (sd.moon_visible)
            add_single_scattering(L, X1, X3, moon_rayleigh, moon_aerosol, W, moon_T,
                                  sd.moon_spectrum);

        if (scatter_further) {
            const float v = sky_model_uniform(m);
            if (v < 1.0f) {
                float Sm = 0.0f;
                float Sa = 0.0f;
                for (int i = 0; i < sky_bands; ++i) {
                    Sm += X1[i];
                    Sa += X3;
                }
                const float S = Sm + Sa;
                // A molecular event with probability Sm/S, else an aerosol one;
                // the weight S/Sm (S/Sa) undoes the choice.
                const bool molecular = v * S < Sm;
                float d_new[3];
                if (molecular)
                    sample_rayleigh_direction(m, d, d_new);
                else
                    sample_hg_direction(m, m.directionality, d, d_new);
                sky_spectrum R;
                precompute_radiance(m, R, nullptr, q, d_new, depth - 1, recursion_step_factor * f);
                // A component with no density here (a sample beyond the top of
                // the atmosphere, where both densities underflow to 0) scatters
                // nothing; dividing by its total would give 0/0.
                const float total = molecular ? Sm : Sa;
                if (total > 0.0f) {
                    for (int i = 0; i < sky_bands; ++i) {
                        const float x = molecular ? X1[i] : X3;
                        L[i] += W[i] * S * x * R.band[i] / total;
                    }
                }
            }
        }

        if (outside) break;
        w_prev = w;
        for (int i = 0; i < 3; ++i) q[i] += w * delta * d[i];
    }

    // 8. Outputs.
    for (int i = 0; i < sky_bands; ++i) L_out.band[i] = L[i];
    if (T_out)
        for (int i = 0; i < sky_bands; ++i) T_out->band[i] = T[i];
    return sky_path_sky;
}
