// The two sample-by-sample reference marches (support/sample_by_sample_march.h).
#include "support/sample_by_sample_march.h"

#include <algorithm>
#include <cmath>

#include "atmosphere/fast_exp.h"
#include "atmosphere/phase.h"
#include "atmosphere/scattering_depth.h"
#include "atmosphere/sky_model.h"
#include "atmosphere/transmittance.h"

namespace skytest {

// Marches outwards with steps that lengthen with altitude, adding at each sample the direct sun
// and moon light and, if enabled, one randomly chosen scattered path. Expressions keep their
// grouping and float or double type, and random draws their order, since the comparison is bit for
// bit.
int precompute_march_sample_by_sample(const sky_model& m, sky_generator& random,
                                      sky_spectrum& L_out, sky_spectrum& T_out, const float p[3],
                                      const float d[3], int depth, float f) {
    const sky_spectral_data& sd = *m._sky_spectral_data;
    // At least two steps, however small f is: 15 ray steps at f = 0.1 would give 1 and are raised
    // to 2.
    const int n = std::max(int(float(m.ray_steps) * f), 2);
    const float o[3] = {m._center[0] - p[0], m._center[1] - p[1], m._center[2] - p[2]};
    const float b = d[0] * o[0] + d[1] * o[1] + d[2] * o[2];
    const float g = o[0] * o[0] + o[1] * o[1] + o[2] * o[2];
    // The far crossing of the top sphere; from a start inside it the root is real and t1 positive.
    const float t1 = b + std::sqrt(b * b - g + m.air.atm_radius * m.air.atm_radius);
    const float delta = t1 / float(n);
    // The first draw of the path. The factor is a tenth of 2^-32, so a 32-bit value shifts the
    // start by less than a tenth of delta.
    const float jitter = float(sky_model_next(random)) * 2.3283064e-11f;
    float q[3];
    for (int i = 0; i < 3; ++i) q[i] = p[i] + jitter * delta * d[i];
    const float mu_s = d[0] * m.sundir[0] + d[1] * m.sundir[1] + d[2] * m.sundir[2];
    const float mu_m = d[0] * m.moondir[0] + d[1] * m.moondir[1] + d[2] * m.moondir[2];
    // The direction is fixed along the path, so the phase values for sun and moon hold for all its
    // samples.
    const float phase[2][2] = {{rayleigh_phase(mu_s), precompute_aerosol_phase(m, mu_s)},
                               {rayleigh_phase(mu_m), precompute_aerosol_phase(m, mu_m)}};
    float L[sky_bands]{};
    float tau[sky_bands]{};
    float T[sky_bands];
    // With no interval before the first sample, it gets only half of the one after it.
    float w_prev = 0.0f;
    for (int k = 0; k <= n; ++k) {
        const float dq[3] = {q[0] - m._center[0], q[1] - m._center[1], q[2] - m._center[2]};
        const float r = std::sqrt(dq[0] * dq[0] + dq[1] * dq[1] + dq[2] * dq[2]);
        const float h = r - m.air.earth_radius;
        const float h_rel = h * m.air.inv_atm_height;
        // The step grows with the square of the relative altitude: 1 at the ground, 2 at h_rel =
        // 0.1, 26 at 0.5. Beyond the top it is 0, so the last sample gets only half of the
        // interval before it.
        const float w = r > m.air.atm_radius ? 0.0f : 1.0f + 100.0f * (h_rel * h_rel);
        sky_spectrum light_T[2];
        // Sun before moon, and neither when not visible: both calls are handed the generator, so
        // order and skipping belong to the random sequence.
        if (sd.sun_visible) path_transmittance(m, random, light_T[0], q, m.sundir, f);
        if (sd.moon_visible) path_transmittance(m, random, light_T[1], q, m.moondir, f);
        const float rho_m = fast_expf(-h * m.air.inv_molecular_scale_height);
        // The product is formed in double and then narrowed; a float product could differ in the
        // last bit. The aerosol has one value for all bands.
        const float X3 =
            float(sd.beta_aerosol * double(fast_expf(-h * m.air.inv_aerosol_scale_height)));
        float X1[sky_bands];
        float W[sky_bands];
        const float a = delta * 0.5f * (w + w_prev);
        for (int i = 0; i < sky_bands; ++i) {
            X1[i] = sd.beta_molecular.band[i] * rho_m;
            // The depth takes in this sample's own share before T is formed, so its light is
            // already dimmed by that share.
            tau[i] += (X1[i] + X3) * a;
            T[i] = fast_expf(-tau[i]);
            W[i] = T[i] * a;
        }
        const sky_spectrum* irradiance[2] = {&sd.sun_spectrum, &sd.moon_spectrum};
        const bool visible[2] = {sd.sun_visible != 0, sd.moon_visible != 0};
        for (int l = 0; l < 2; ++l) {
            if (!visible[l]) continue;
            for (int i = 0; i < sky_bands; ++i)
                L[i] += (X1[i] * phase[l][0] + X3 * phase[l][1]) *
                        (W[i] * light_T[l].band[i] * irradiance[l]->band[i]);
        }
        if (depth >= 1 && m.multi != 0) {
            // Drawn after the light paths and before the direction, once per sample, whichever
            // component wins.
            const float v = sky_model_uniform(random);
            float Sm = 0.0f;
            float Sa = 0.0f;
            for (int i = 0; i < sky_bands; ++i) {
                Sm += X1[i];
                // Added band by band, since one multiplication by the band count may round
                // differently.
                Sa += X3;
            }
            const float S = Sm + Sa;
            // With Sm = 3 and Sa = 1, v below 0.75 picks molecular scattering. If both are 0 the
            // test fails, and total = 0 then skips the contribution.
            const bool molecular = v * S < Sm;
            float d_new[3];
            if (molecular)
                sample_rayleigh_direction(random, d, d_new, m.sampler_warnings);
            else
                sample_hg_direction(random, m.directionality, d, d_new, m.sampler_warnings);
            sky_spectrum R;
            // The scattered path is left to the integrator itself, one order lower and with a
            // tenth of the step factor. It runs even if its light is then dropped, so the draws
            // stay in step.
            precompute_radiance(m, random, R, nullptr, q, d_new, depth - 1, 0.1f * f);
            const float total = molecular ? Sm : Sa;
            if (total > 0.0f)
                for (int i = 0; i < sky_bands; ++i)
                    L[i] += W[i] * S * (molecular ? X1[i] : X3) * R.band[i] / total;
        }
        // Tested only after the sample outside has closed the last interval; steps longer than
        // delta usually bring this exit before k reaches n.
        if (r > m.air.atm_radius) break;
        w_prev = w;
        for (int i = 0; i < 3; ++i) q[i] += w * delta * d[i];
    }
    // The loop runs at least once, so T is set; it holds the transmittance at the last sample.
    for (int i = 0; i < sky_bands; ++i) {
        L_out.band[i] = L[i];
        T_out.band[i] = T[i];
    }
    return sky_path_sky;
}

// Differs from the precompute march in keeping geometry and optical depth in double, and in taking
// its scattering order from the atmosphere. Light is still summed in float, so each narrowing
// stays where it is.
void shader_march_sample_by_sample(const shader_atmosphere& P, qorRay& ray, sky_spectrum& L_out,
                                   sky_spectrum& T_out, const double p[3], const double d[3],
                                   float f) {
    const sky_spectral_data& sd = *P.spectral;
    const double o[3] = {P.center[0] - p[0], P.center[1] - p[1], P.center[2] - p[2]};
    const double b = d[0] * o[0] + d[1] * o[1] + d[2] * o[2];
    const double g = o[0] * o[0] + o[1] * o[1] + o[2] * o[2];
    const double R_atm = double(P.air.atm_radius);
    const double t1 = b + std::sqrt(b * b - g + R_atm * R_atm);
    const int n = std::max(int(float(P.ray_steps) * f), 2);
    const double delta = t1 / double(n);
    const double u = double(ray.sampler->uniform());
    double q[3];
    // The start moves by at most a tenth of delta, from the first draw of the path.
    for (int i = 0; i < 3; ++i) q[i] = p[i] + 0.1 * u * delta * d[i];
    const double* dirs[2] = {P.sundir, P.moondir};
    const sky_spectrum* irradiance[2] = {&sd.sun_spectrum, &sd.moon_spectrum};
    const bool visible[2] = {sd.sun_visible != 0, sd.moon_visible != 0};
    float phase[2][2];
    for (int l = 0; l < 2; ++l) {
        // Summed in double and narrowed once, before the phase functions see it.
        const float mu = float(d[0] * dirs[l][0] + d[1] * dirs[l][1] + d[2] * dirs[l][2]);
        phase[l][0] = rayleigh_phase(mu);
        phase[l][1] = hg_phase(mu, P.directionality);
    }
    const bool scatter = P.num_scat >= 1 && P.multi != 0;
    float L[sky_bands]{};
    double tau[sky_bands]{};
    float T[sky_bands];
    double w_prev = 0.0;
    for (int k = 0; k <= n; ++k) {
        const double dq[3] = {q[0] - P.center[0], q[1] - P.center[1], q[2] - P.center[2]};
        const double r = std::sqrt(dq[0] * dq[0] + dq[1] * dq[1] + dq[2] * dq[2]);
        const double h = r - double(P.air.earth_radius);
        // Grows linearly with altitude over the top sphere's radius, not over the air's height: h
        // / R_atm = 0.01 gives 1.1, so steps stay nearly even.
        const double w = r > R_atm ? 0.0 : 1.0 + 10.0 * h / R_atm;
        double light_T[2][sky_bands];
        for (int l = 0; l < 2; ++l)
            if (visible[l]) shader_path_transmittance(P, ray, light_T[l], q, dirs[l], f);
        sky_extinction X;
        extinction_at_altitude(P, X, float(h));
        // Half the interval before the sample plus half the one after it, each interval being its
        // step weight times delta.
        const double a = delta / 2.0 * (w + w_prev);
        float W[sky_bands];
        for (int i = 0; i < sky_bands; ++i) {
            // The two coefficients are added in float and only then widened; widening first could
            // change the sum.
            tau[i] += double(X.molecular_scattering.band[i] + X.aerosol_scattering.band[i]) * a;
            T[i] = float(fast_exp(-tau[i]));
            W[i] = float(double(T[i]) * a);
        }
        for (int l = 0; l < 2; ++l) {
            if (!visible[l]) continue;
            for (int i = 0; i < sky_bands; ++i) {
                const float bracket = X.molecular_scattering.band[i] * phase[l][0] +
                                      X.aerosol_scattering.band[i] * phase[l][1];
                // L is rounded to float after each light's addition, so sun and moon must not be
                // summed first.
                L[i] = float(double(L[i]) + double(bracket) * double(W[i]) * light_T[l][i] *
                                                double(irradiance[l]->band[i]));
            }
        }
        if (scatter) {
            const float v = ray.sampler->uniform();
            float Sm = 0.0f;
            float Sa = 0.0f;
            for (int i = 0; i < sky_bands; ++i) {
                Sm += X.molecular_scattering.band[i];
                Sa += X.aerosol_scattering.band[i];
            }
            const float S = Sm + Sa;
            const bool molecular = v * S < Sm;
            double d_new[3];
            if (molecular)
                shader_sample_rayleigh_direction(ray, d, d_new);
            else
                shader_sample_hg_direction(ray, double(P.directionality), d, d_new);
            sky_spectrum R;
            // Passes the same ray, so the nested path draws from the same sampler as this march.
            sky_radiance(P, R, nullptr, ray, q, d_new, P.num_scat - 1, 0.1f * f);
            const float total = molecular ? Sm : Sa;
            const sky_spectrum& Xs = molecular ? X.molecular_scattering : X.aerosol_scattering;
            // Dividing by total / S undoes the odds of the choice: with Sm = 3 and S = 4 the
            // molecular term is scaled by 4 / 3. The phase function needs no factor, as the
            // direction was drawn for that component.
            if (total > 0.0f)
                for (int i = 0; i < sky_bands; ++i)
                    L[i] += W[i] * S * Xs.band[i] * R.band[i] / total;
        }
        if (r > R_atm) break;
        w_prev = w;
        // Uses this sample's w, which the next sample sees as w_prev, so the interval lengths
        // match the weights.
        for (int i = 0; i < 3; ++i) q[i] += w * delta * d[i];
    }
    for (int i = 0; i < sky_bands; ++i) {
        L_out.band[i] = L[i];
        T_out.band[i] = T[i];
    }
}

}  // namespace skytest
