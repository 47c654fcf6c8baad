// Extinction of the layered atmosphere and transmittance from a point to the
// top of the atmosphere (many paths at once: light_path_batch.h).
#pragma once

#include <qor/qor.h>

#include "atmosphere/fast_exp.h"
#include "atmosphere/shader_atmosphere.h"
#include "atmosphere/sky_model.h"

// Extinction at one altitude, m^-1. Absorption is zero in this model; the
// integrators still sum all four arrays for extinction.
struct sky_extinction {
    sky_spectrum molecular_absorption;
    sky_spectrum molecular_scattering;  // beta_molecular * exp(-h / H_m)
    sky_spectrum aerosol_absorption;
    sky_spectrum aerosol_scattering;  // beta_aerosol * exp(-h / H_a), every band
};

// Single precision; the aerosol coefficient is formed in double and rounded.
// Inline: the direct integrator calls it at every view sample.
inline void extinction_at_altitude(const shader_atmosphere& p, sky_extinction& x,
                                   float altitude_m) {
    const sky_spectral_data& data = *p.spectral;
    const float rho_m = fast_expf(-altitude_m / p.air.molecular_scale_height);
    const float rho_a = fast_expf(-altitude_m / p.air.aerosol_scale_height);
    const float aerosol = float(double(rho_a) * data.beta_aerosol);
    for (int i = 0; i < sky_bands; ++i) {
        x.molecular_absorption.band[i] = 0.0f;
        x.molecular_scattering.band[i] = data.beta_molecular.band[i] * rho_m;
        x.aerosol_absorption.band[i] = 0.0f;
        x.aerosol_scattering.band[i] = aerosol;
    }
}

// Precompute side, single precision: transmittance from p along unit d to the
// top of the atmosphere, 0 in every band when the path does not start inside
// the atmosphere or the Earth lies ahead. f scales the step count
// (max(trunc(_steps * f), 2) steps). Draws one generator number, except on a
// blocked path, which draws nothing.
void path_transmittance(const sky_model& model, sky_generator& random, sky_spectrum& T,
                        const float p[3], const float d[3], float f);

// Shader side, double precision, one draw from the ray's sampler (none on a
// blocked path).
void shader_path_transmittance(const shader_atmosphere& p, qorRay& ray, double T[sky_bands],
                               const double origin[3], const double d[3], float f);
