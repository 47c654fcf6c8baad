// Extinction of the layered atmosphere and transmittance from a point to the
// top of the atmosphere.
#pragma once

#include <qor/qor.h>

#include "atmosphere/sky_model.h"
#include "plugin/skylight_shader_params.h"

// Extinction at one altitude, m^-1. Absorption is zero in this model; the
// integrators still sum all four arrays for extinction.
struct sky_extinction {
    sky_spectrum molecular_absorption;
    sky_spectrum molecular_scattering;  // beta_molecular * exp(-h / H_m)
    sky_spectrum aerosol_absorption;
    sky_spectrum aerosol_scattering;    // beta_aerosol * exp(-h / H_a), every band
};

void extinction_at_altitude(const skylight_shader_params& p, sky_extinction& x, float altitude_m);

// Precompute side, single precision: transmittance from p along unit d to the
// top of the atmosphere, 0 in every band when the path does not start inside
// the atmosphere or the Earth lies ahead. f scales the step count
// (max(trunc(_steps * f), 2) steps). Draws one generator number, except on a
// blocked path, which draws nothing.
void path_transmittance(sky_model& model, sky_spectrum& T, const float p[3], const float d[3],
                        float f);

// Shader side, double precision, one draw from the ray's sampler (none on a
// blocked path).
void shader_path_transmittance(const skylight_shader_params& p, qorRay& ray, double T[sky_bands],
                               const double origin[3], const double d[3], float f);
