// The spectral data of a `skylight` shader instance: light-source spectra,
// scattering coefficients and visibility flags, with the same formulas as
// the precompute model (atmosphere/sky_model.h) at the shader's precision.
#pragma once

#include <qor/qor.h>

#include "records/skylight_shader_params.h"

// Allocates the instance's sky_spectral_data (1144 bytes from qor_malloc,
// zeroed) into p._sky_spectral_data and fills its sun_spectrum (5900 K disc).
// Reports "Out of memory!\n" and leaves the pointer null when the heap is
// exhausted. The block belongs to the instance (released by its exit).
void shader_spectral_allocate(skylight_shader_params& p);

// Fills an allocated block: visibility flags from sundir, moondir and
// add_moon; beta_molecular and beta_aerosol from _ior_air, _M and
// turbidity; the sun at the observer (transmittance from observer_offset
// along sundir, step factor 1) and _sun_irrad_rgb; the moon spectrum from
// the moon's distance and illuminated fraction, the moon at the observer
// and _moon_irrad_rgb. Needs _center, the model fields and _steps set.
// Draws at most two numbers from the ray's sampler (one per light path that
// is not blocked). Does nothing when the block is null.
void shader_spectral_fill(skylight_shader_params& p, qorRay& ray, float moon_dist_m,
                          float moon_fraction);

// Both of the above, in that order. The caller points the module block's
// sun_spectrum at p._sky_spectral_data->sun_spectrum afterwards.
void shader_spectral_setup(skylight_shader_params& p, qorRay& ray, float moon_dist_m,
                           float moon_fraction);
