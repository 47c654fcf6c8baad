// Phase functions of molecules (Rayleigh) and aerosol (Henyey-Greenstein),
// and direction samplers drawn from them.
//
// mu is the cosine between the view direction (pointing away from the
// observer) and the direction towards the light: mu = 1 looks at the light.
#pragma once

#include <qor/qor.h>

#include "atmosphere/sky_model.h"

// 3/(16 pi) (1 + mu^2), per steradian.
float rayleigh_phase(float mu);
// (1 - g^2)/(4 pi) / (1 + g^2 - 2 g mu)^(3/2), per steradian.
float hg_phase(float mu, float g);
// Two-lobe aerosol mixture of the precompute model:
// hg_weight * HG(mu, directionality) + hg2_weight * HG(mu, hg2_g).
float precompute_aerosol_phase(const sky_model& model, float mu);

// Precompute side: single precision, the model's generator (two draws).
void sample_rayleigh_direction(sky_model& model, const float d[3], float out[3]);
void sample_hg_direction(sky_model& model, float g, const float d[3], float out[3]);

// Shader side: double precision, the ray's sampler (two draws); the result
// is renormalised to unit length.
void shader_sample_rayleigh_direction(qorRay& ray, const double d[3], double out[3]);
void shader_sample_hg_direction(qorRay& ray, double g, const double d[3], double out[3]);
