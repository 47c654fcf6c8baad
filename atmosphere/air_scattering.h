// Scattering coefficients of clear air and of its aerosol, as both the
// precompute model and the shader's set-up derive them.
#pragma once

#include "atmosphere/spectrum.h"

// Rayleigh constant K = 8 pi^3 (n^2 - 1)^2 / (3 N), m^2, so that the
// molecular scattering coefficient is K lambda^-4: n^2 rounded to single
// precision (subtracting 1 is then exact), the rest in double. The shader
// keeps K in double; the precompute model rounds it to single precision, as
// its stored maps were made (molecular_scattering_constant).
double rayleigh_scattering_constant(float ior_air, float molecules_per_m3);
inline float molecular_scattering_constant(float ior_air, float molecules_per_m3) {
    return float(rayleigh_scattering_constant(ior_air, molecules_per_m3));
}
inline double shader_molecular_scattering_constant(float ior_air, float molecules_per_m3) {
    return rayleigh_scattering_constant(ior_air, molecules_per_m3);
}
// beta_molecular[i] = K lambda_i^-4 in double, stored in single precision.
void fill_beta_molecular(sky_spectrum& beta, double K);

// Aerosol scattering at the ground, m^-1, every band: a multiple of the
// molecular coefficient at 580 nm. The model takes |turbidity - 0.99| times
// the single-precision K (rounded) and widens; the shader takes
// (turbidity - 1) in single precision against the double K, never below 0
// (turbidity 1 is a pure molecular atmosphere; less cannot remove aerosol
// that is not there, and a negative coefficient would amplify light).
//
// Both laws first make the turbidity usable: not a number counts as the
// module's default, 2, and magnitudes past 1e6 count as 1e6. The air is
// opaque long before that; past it the extinction along a path would
// overflow single precision and turn the sky into not-a-number.
double beta_aerosol_from_turbidity(float turbidity, float K);
double shader_beta_aerosol_from_turbidity(float turbidity, double K);
constexpr float default_turbidity = 2.0f;
constexpr float turbidity_limit = 1e6f;
float usable_turbidity(float turbidity);
