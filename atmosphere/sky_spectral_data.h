// Light-source spectra, scattering coefficients and visibility flags of one
// model: what both integrators read besides the geometry.
#pragma once

#include <cstddef>
#include <cstdint>

#include "atmosphere/spectrum.h"

// One per precompute model (shared read-only by its copies) and one per
// shader instance. Allocated with qor_malloc; the layout is fixed because
// the shader's parameter block points at it.
struct sky_spectral_data {
    std::uint32_t sun_visible;         // sun higher than 30 degrees below the horizon
    sky_spectrum sun_spectrum;         // solar irradiance at the top of the atmosphere
    sky_spectrum sun_at_viewpoint;     // solar irradiance at the observer
    sky_spectrum beta_molecular;       // molecular scattering at the ground, m^-1
    sky_spectrum unused_spectrum;      // kept for the layout; nothing reads it
    sky_spectrum sun_photon_spectrum;  // shader only: sun power through the scene's disc
    double beta_aerosol;               // aerosol scattering at the ground, m^-1, every band
    std::uint32_t moon_visible;        // moonlight modelled (sun down, moon up)
    sky_spectrum moon_spectrum;        // lunar irradiance at the top of the atmosphere
    sky_spectrum moon_at_viewpoint;    // lunar irradiance at the observer
};
static_assert(sizeof(sky_spectral_data) == 1144);
static_assert(offsetof(sky_spectral_data, sun_spectrum) == 4);
static_assert(offsetof(sky_spectral_data, sun_at_viewpoint) == 164);
static_assert(offsetof(sky_spectral_data, beta_molecular) == 324);
static_assert(offsetof(sky_spectral_data, sun_photon_spectrum) == 644);
static_assert(offsetof(sky_spectral_data, beta_aerosol) == 808);
static_assert(offsetof(sky_spectral_data, moon_visible) == 816);
static_assert(offsetof(sky_spectral_data, moon_spectrum) == 820);
static_assert(offsetof(sky_spectral_data, moon_at_viewpoint) == 980);
