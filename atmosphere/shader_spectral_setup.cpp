// Spectral set-up of a `skylight` instance. The formulas live in
// sky_model.cpp; this file applies them at the shader's precision (double
// transmittances, its own turbidity law and moon rounding).
#include "atmosphere/shader_spectral_setup.h"

#include <new>

#include "atmosphere/sky_model.h"
#include "atmosphere/transmittance.h"

namespace {

constexpr float shader_light_step_factor = 1.0f;

}  // namespace

void shader_spectral_allocate(skylight_shader_params& p) {
    void* memory = qor_malloc(sizeof(sky_spectral_data));
    if (memory == nullptr) {
        qor_error("Out of memory!\n");
        p._sky_spectral_data = nullptr;
        return;
    }
    sky_spectral_data* data = new (memory) sky_spectral_data{};
    solar_spectrum(data->sun_spectrum);
    p._sky_spectral_data = data;
}

void shader_spectral_fill(skylight_shader_params& p, qorRay& ray, float moon_dist_m,
                          float moon_fraction) {
    sky_spectral_data* data = p._sky_spectral_data;
    if (data == nullptr) return;

    sky_visibility_flags(*data, p.sundir[2], p.moondir[2], p.add_moon != 0);

    const double K = shader_molecular_scattering_constant(p._ior_air, p._M);
    fill_beta_molecular(data->beta_molecular, K);
    data->beta_aerosol = shader_beta_aerosol_from_turbidity(p.turbidity, K);

    double t[sky_bands];
    shader_path_transmittance(p, ray, t, p.observer_offset, p.sundir, shader_light_step_factor);
    for (int i = 0; i < sky_bands; ++i) {
        data->sun_at_viewpoint.band[i] = float(double(data->sun_spectrum.band[i]) * t[i]);
    }
    spectrum_to_rgb(data->sun_at_viewpoint, p._sun_irrad_rgb);

    shader_path_transmittance(p, ray, t, p.observer_offset, p.moondir, shader_light_step_factor);
    moon_spectrum_from_sun(data->moon_spectrum, data->sun_spectrum,
                           shader_moon_phase_factor(moon_fraction, moon_dist_m));
    for (int i = 0; i < sky_bands; ++i) {
        data->moon_at_viewpoint.band[i] = float(double(data->moon_spectrum.band[i]) * t[i]);
    }
    spectrum_to_rgb(data->moon_at_viewpoint, p._moon_irrad_rgb);
}

void shader_spectral_setup(skylight_shader_params& p, qorRay& ray, float moon_dist_m,
                           float moon_fraction) {
    shader_spectral_allocate(p);
    shader_spectral_fill(p, ray, moon_dist_m, moon_fraction);
}
