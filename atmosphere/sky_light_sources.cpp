// The precompute model's sun and moon, through its own air or the calibrated one.
#include "atmosphere/sky_light_sources.h"

#include "atmosphere/calibrated_atmosphere.h"
#include "atmosphere/colour_space.h"
#include "atmosphere/transmittance.h"

namespace {

// Step factors of the light paths: the sun's transmittance sets the colour
// of the whole map, so it gets five times the base steps.
constexpr float sun_path_step_factor = 5.0f;
constexpr float moon_path_step_factor = 1.0f;

// Irradiance at the viewpoint through the calibrated air.
void calibrated_light_at_viewpoint(const sky_model& model, const float dir[3],
                                   const sky_spectrum& top, sky_spectrum& out) {
    const double p[3] = {double(model.viewpoint[0] - model._center[0]),
                         double(model.viewpoint[1] - model._center[1]),
                         double(model.viewpoint[2] - model._center[2])};
    const double d[3] = {double(dir[0]), double(dir[1]), double(dir[2])};
    double t[sky_bands];
    calibrated_transmittance(*model.calibrated, p, d, t);
    for (int i = 0; i < sky_bands; ++i) out.band[i] = float(double(top.band[i]) * t[i]);
}

}  // namespace

void sky_model_light_sources(sky_model& model, sky_generator& random) {
    sky_spectral_data* data = model._sky_spectral_data;
    if (data == nullptr) return;  // set-up ran out of memory and said so

    solar_spectrum(data->sun_spectrum);

    if (model.calibrated != nullptr) {
        calibrated_light_at_viewpoint(model, model.sundir, data->sun_spectrum,
                                      data->sun_at_viewpoint);
        spectrum_to_rgb(data->sun_at_viewpoint, model._sun_irrad_rgb);
        moon_spectrum_from_sun(data->moon_spectrum, data->sun_spectrum,
                               moon_phase_factor(model.moon_fraction, model.moon_dist));
        calibrated_light_at_viewpoint(model, model.moondir, data->moon_spectrum,
                                      data->moon_at_viewpoint);
        spectrum_to_rgb(data->moon_at_viewpoint, model._moon_irrad_rgb);
        return;
    }

    sky_spectrum t;
    path_transmittance(model, random, t, model.viewpoint, model.sundir, sun_path_step_factor);
    for (int i = 0; i < sky_bands; ++i) {
        data->sun_at_viewpoint.band[i] = data->sun_spectrum.band[i] * t.band[i];
    }
    const sky_colour_space space = sky_colour_space_of(model.colour_space);
    spectrum_to_rgb_in(data->sun_at_viewpoint, space, model._sun_irrad_rgb);

    path_transmittance(model, random, t, model.viewpoint, model.moondir, moon_path_step_factor);
    moon_spectrum_from_sun(data->moon_spectrum, data->sun_spectrum,
                           moon_phase_factor(model.moon_fraction, model.moon_dist));
    for (int i = 0; i < sky_bands; ++i) {
        data->moon_at_viewpoint.band[i] = data->moon_spectrum.band[i] * t.band[i];
    }
    spectrum_to_rgb_in(data->moon_at_viewpoint, space, model._moon_irrad_rgb);
}
