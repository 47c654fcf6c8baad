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

void sky_radiance(const skylight_shader_params& P, sky_spectrum& L_out, sky_spectrum* T_out,
                  qorRay& ray, const double p[3], const double d[3], int depth, float f) {
    const sky_spectral_data& sd = *P._sky_spectral_data;
    const double earth_radius = double(P._earth_radius);
    const double atm_radius = double(P._atm_radius);

    // 1. Bounds against the atmosphere and the ground.
    const double o[3] = {P._center[0] - p[0], P._center[1] - p[1], P._center[2] - p[2]};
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
    if (P._precomputing == 0 && ray.hit_object != nullptr && top_level) {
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
    double neg_tau[sky_bands];
    double sun_T[sky_bands];  // transmittance from the sample to the sun
    double moon_T[sky_bands];
    float T[sky_bands];  // transmittance from p to the current sample
    float W[sky_bands];  // T times the sample's trapezoid weight
    sky_extinction X;
    const bool scatter_further = depth >= 1 && P.multi != 0;
    const double half_delta = delta / 2.0;
    double w_prev = 0.0;

    // 7. March.
    for (int k = 0; k <= n; ++k) {
        const double dq[3] = {q[0] - P._center[0], q[1] - P._center[1], q[2] - P._center[2]};
        const double r = std::sqrt(dot3(dq, dq));
        const double h = r - earth_radius;
        const bool outside = r > atm_radius;
        const double w = outside ? 0.0 : 1.0 + 10.0 * h / atm_radius;

        // The light paths first: they depend only on q_k, and their walk is a
        // chain of dependent square roots that the band arithmetic below can
        // overlap with.
        if (sd.sun_visible) shader_path_transmittance(P, ray, sun_T, q, P.sundir, f);
        if (sd.moon_visible) shader_path_transmittance(P, ray, moon_T, q, P.moondir, f);

        extinction_at_altitude(P, X, float(h));

        const double a = half_delta * (w + w_prev);
        for (int i = 0; i < sky_bands; ++i) {
            const float extinction = X.molecular_absorption.band[i] +
                                     X.molecular_scattering.band[i] + X.aerosol_absorption.band[i] +
                                     X.aerosol_scattering.band[i];
            tau[i] += double(extinction) * a;
            neg_tau[i] = -tau[i];
        }
        fast_exp_n(neg_tau, neg_tau, sky_bands);
        for (int i = 0; i < sky_bands; ++i) {
            T[i] = float(neg_tau[i]);
            W[i] = float(double(T[i]) * a);
        }

        if (sd.sun_visible)
            add_single_scattering(L, X, sun_rayleigh, sun_aerosol, W, sun_T, sd.sun_spectrum);
        if (sd.moon_visible)
            add_single_scattering(L, X, moon_rayleigh, moon_aerosol, W, moon_T, sd.moon_spectrum);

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
                // A molecular event with probability Sm/S, else an aerosol one;
                // the weight S/Sm (S/Sa) undoes the choice. The new direction
                // is drawn from the phase function, which therefore drops out.
                const bool molecular = v * S < Sm;
                double d_new[3];
                if (molecular)
                    shader_sample_rayleigh_direction(ray, d, d_new);
                else
                    shader_sample_hg_direction(ray, double(P.directionality), d, d_new);
                sky_spectrum R;
                sky_radiance(P, R, nullptr, ray, q, d_new, depth - 1, recursion_step_factor * f);
                // A component with no density here (a sample beyond the top of
                // the atmosphere, where both densities underflow to 0) scatters
                // nothing; dividing by its total would give 0/0.
                const float total = molecular ? Sm : Sa;
                const sky_spectrum& Xs = molecular ? X.molecular_scattering : X.aerosol_scattering;
                if (total > 0.0f) {
                    for (int i = 0; i < sky_bands; ++i)
                        L[i] += W[i] * S * Xs.band[i] * R.band[i] / total;
                }
            }
        }

        if (outside) break;
        w_prev = w;
        for (int i = 0; i < 3; ++i) q[i] += w * delta * d[i];
    }

    // 9. Night-sky light above the atmosphere, seen through the whole path.
    if (P.add_extra && top_level && !ground_ahead && ray.hit_object == nullptr) {
        sky_spectrum N{};
        if (P.add_zodiacal) add_zodiacal_light(P, N, d);
        add_airglow(P, N);
        for (int i = 0; i < sky_bands; ++i) L[i] += N.band[i] * T[i];
    }

    // 8., 10. Outputs.
    for (int i = 0; i < sky_bands; ++i) L_out.band[i] = L[i];
    if (T_out)
        for (int i = 0; i < sky_bands; ++i) T_out->band[i] = T[i];
}
