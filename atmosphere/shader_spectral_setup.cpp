// Spectral set-up of a `skylight` instance. The formulas live in
// sky_model.cpp; this file applies them at the shader's precision (double
// transmittances, its own turbidity law and moon rounding).
#include "atmosphere/shader_spectral_setup.h"

#include "atmosphere/colour_space.h"
#include "atmosphere/sky_model.h"
#include "atmosphere/transmittance.h"

namespace {

// Shared by the sun and moon paths, unlike the precompute model, which gives the sun five times
// the base steps.
constexpr float shader_light_step_factor = 1.0f;

}  // namespace

// data.sun_spectrum must be filled before the call: it is read here for both sources but never
// written.
shader_light_irradiance shader_spectral_fill(sky_spectral_data& data,
                                             const shader_atmosphere& atmosphere, qorRay& ray,
                                             const shader_light_settings& in) {
    shader_light_irradiance out;
    // The flags skip nothing below: with sundir z = 0.2 moon_visible is 0, yet the moon's spectra
    // and RGB are still computed.
    sky_visibility_flags(data, atmosphere.sundir[2], atmosphere.moondir[2], in.add_moon);

    const double K = shader_molecular_scattering_constant(atmosphere.air.ior_air,
                                                          atmosphere.air.molecules_per_m3);
    fill_beta_molecular(data.beta_molecular, K);
    data.beta_aerosol = shader_beta_aerosol_from_turbidity(in.turbidity, K);

    // The light paths read the coefficients just filled.
    shader_atmosphere view = atmosphere;
    // The atmosphere is const and its own spectral pointer may be null or name another block, so a
    // local copy is pointed at this one.
    view.spectral = &data;

    double t[sky_bands];
    // Positions here are relative to the Earth's centre: observer (0, 0, 2) with centre (0, 0,
    // -6.3e6) gives p = (0, 0, 6300002).
    if (atmosphere.calibrated != nullptr) {
        // Exact light paths through the calibrated air; no draws.
        const double p[3] = {in.observer[0] - atmosphere.center[0],
                             in.observer[1] - atmosphere.center[1],
                             in.observer[2] - atmosphere.center[2]};
        calibrated_transmittance(*atmosphere.calibrated, p, atmosphere.sundir, t);
        for (int i = 0; i < sky_bands; ++i)
            data.sun_at_viewpoint.band[i] = float(double(data.sun_spectrum.band[i]) * t[i]);
        spectrum_to_rgb(data.sun_at_viewpoint, out.sun_rgb);
        moon_spectrum_from_sun(data.moon_spectrum, data.sun_spectrum,
                               shader_moon_phase_factor(in.moon_fraction, in.moon_dist));
        calibrated_transmittance(*atmosphere.calibrated, p, atmosphere.moondir, t);
        for (int i = 0; i < sky_bands; ++i)
            data.moon_at_viewpoint.band[i] = float(double(data.moon_spectrum.band[i]) * t[i]);
        spectrum_to_rgb(data.moon_at_viewpoint, out.moon_rgb);
        return out;
    }
    // The sun's path comes before the moon's, which fixes the order of their draws from the ray's
    // sampler. Both write t, so the sun's product must be taken before the moon's path overwrites
    // it.
    shader_path_transmittance(view, ray, t, in.observer, view.sundir, shader_light_step_factor);
    for (int i = 0; i < sky_bands; ++i) {
        data.sun_at_viewpoint.band[i] = float(double(data.sun_spectrum.band[i]) * t[i]);
    }
    const sky_colour_space space = sky_colour_space_of(in.colour_space);
    spectrum_to_rgb_in(data.sun_at_viewpoint, space, out.sun_rgb);

    shader_path_transmittance(view, ray, t, in.observer, view.moondir, shader_light_step_factor);
    // Must precede the loop below, which attenuates this spectrum. At fraction 1 and 4e8 m the
    // factor is 2.112e11 / 1.6e17 = 1.32e-6, so band 0 gets 0.65 * 1.32e-6 = 8.58e-7 of the sun's.
    moon_spectrum_from_sun(data.moon_spectrum, data.sun_spectrum,
                           shader_moon_phase_factor(in.moon_fraction, in.moon_dist));
    for (int i = 0; i < sky_bands; ++i) {
        data.moon_at_viewpoint.band[i] = float(double(data.moon_spectrum.band[i]) * t[i]);
    }
    spectrum_to_rgb_in(data.moon_at_viewpoint, space, out.moon_rgb);
    return out;
}
