// Sky radiance along one view path on the precompute record.
#pragma once

#include "atmosphere/path_end.h"
#include "atmosphere/sky_model.h"

// Spectral radiance L arriving at p from direction d (unit), and the path's
// transmittance T when T is not null; returns sky_path_sky or
// sky_path_ground. depth: further scattering events allowed (top level:
// num_scat); f: step factor (1 at the top level). Reads the atmosphere,
// advances the generator; single precision throughout.
int precompute_radiance(const sky_model& model, sky_generator& random, sky_spectrum& L,
                        sky_spectrum* T, const float p[3], const float d[3], int depth, float f);
