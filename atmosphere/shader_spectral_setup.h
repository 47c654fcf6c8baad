// The spectral data of a `skylight` shader instance: light-source spectra,
// scattering coefficients and visibility flags, with the same formulas as
// the precompute model (atmosphere/sky_model.h) at the shader's precision.
#pragma once

#include <qor/qor.h>

#include "atmosphere/shader_atmosphere.h"
#include "atmosphere/sky_spectral_data.h"
#include "records/sky_constants.h"

// What the light set-up takes besides the atmosphere.
struct shader_light_settings {
    float turbidity = 2.0f;
    bool add_moon = true;
    double observer[3]{0.0, 0.0, 2.0};  // where the sun and the moon are seen from, sky frame
    float moon_dist = sky_constants::default_moon_distance_m;  // m
    float moon_fraction = 1.0f;     // illuminated fraction, 1 at full moon
    std::int32_t colour_space = 0;  // sky_colour_space of the two RGB irradiances
};

// RGB irradiances of the two sources at the observer.
struct shader_light_irradiance {
    float sun_rgb[3]{};
    float moon_rgb[3]{};
};

// Fills a block: visibility flags from the atmosphere's sundir
// and moondir and add_moon; beta_molecular and beta_aerosol from the air's
// ior_air and molecules_per_m3 and the turbidity; the sun at the observer
// (transmittance along sundir, step factor 1) and its RGB; the moon
// spectrum from its distance and illuminated fraction, the moon at the
// observer and its RGB. The light paths use the atmosphere's geometry and
// steps with this block's coefficients (its spectral pointer is not read).
// Draws at most two numbers from the ray's sampler (one per light path that
// is not blocked).
shader_light_irradiance shader_spectral_fill(sky_spectral_data& data,
                                             const shader_atmosphere& atmosphere, qorRay& ray,
                                             const shader_light_settings& settings);
