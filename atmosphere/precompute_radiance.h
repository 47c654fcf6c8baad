// Sky radiance along one view path on the precompute record.
#pragma once

#include "atmosphere/sky_model.h"

// Result codes of precompute_radiance.
constexpr int sky_path_sky = 1;     // the path leaves through the top of the atmosphere
constexpr int sky_path_ground = 2;  // the path meets the ground: L is the ground spectrum, T 0

// Spectral radiance L arriving at p from direction d (unit), and the path's
// transmittance T when T is not null. depth: further scattering events
// allowed (top level: num_scat); f: step factor (1 at the top level).
// Reads the atmosphere, advances the generator; single precision throughout.
int precompute_radiance(const sky_atmosphere& model, sky_generator& random, sky_spectrum& L,
                        sky_spectrum* T, const float p[3], const float d[3], int depth, float f);
