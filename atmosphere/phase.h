// Phase functions of molecules (Rayleigh) and aerosol (Henyey-Greenstein),
// and direction samplers drawn from them.
//
// mu is the cosine between the view direction (pointing away from the
// observer) and the direction towards the light: mu = 1 looks at the light.
#pragma once

#include <qor/qor.h>

#include "atmosphere/sampler_warnings.h"
#include "atmosphere/sky_model.h"

// 3/(16 pi) (1 + mu^2), per steradian.
float rayleigh_phase(float mu);
// (1 - g^2)/(4 pi) / (1 + g^2 - 2 g mu)^(3/2), per steradian.
float hg_phase(float mu, float g);
// Two-lobe aerosol mixture of the precompute model:
// hg_weight * HG(mu, directionality) + hg2_weight * HG(mu, hg2_g).
float precompute_aerosol_phase(const sky_model& model, float mu);

// Orthonormal basis (b1, b2) perpendicular to the unit vector d, branch-free
// apart from the sign of d.z (Duff et al. 2017, "Building an Orthonormal
// Basis, Revisited"); (b1, b2, d) is right-handed. A d.z of -0 counts as
// negative, so d = (0, 0, -1) takes the sigma = -1 branch and stays finite.
void orthonormal_basis(const float d[3], float b1[3], float b2[3]);
void orthonormal_basis(const double d[3], double b1[3], double b2[3]);

// A cosine rounded above 1 is reported as "cos_theta = %f" (Rayleigh) or
// "t = %f" (aerosol): into the given log (the atmosphere's sampler_warnings
// in the integrators), or at once as a warning when there is none.

// Precompute side: single precision, the given generator (two draws).
// The new direction is returned as computed (not renormalised).
void sample_rayleigh_direction(sky_generator& random, const float d[3], float out[3],
                               sampler_warning_log* log = nullptr);
void sample_hg_direction(sky_generator& random, float g, const float d[3], float out[3],
                         sampler_warning_log* log = nullptr);

// Shader side: double precision, the ray's sampler (two draws); the result
// is renormalised to unit length.
void shader_sample_rayleigh_direction(qorRay& ray, const double d[3], double out[3],
                                      sampler_warning_log* log = nullptr);
void shader_sample_hg_direction(qorRay& ray, double g, const double d[3], double out[3],
                                sampler_warning_log* log = nullptr);
