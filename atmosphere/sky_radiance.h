// Sky radiance along one view path on a shader instance's parameters.
#pragma once

#include <qor/qor.h>

#include "atmosphere/shader_atmosphere.h"
#include "atmosphere/spectrum.h"

// Spectral radiance L arriving at p from direction d (unit, sky frame) and,
// when T is not null, the view path's transmittance. depth: further
// scattering events allowed (top level: num_scat); f: step factor. All random
// numbers come from the ray's sampler; the parameters are only read.
void sky_radiance(const shader_atmosphere& p, sky_spectrum& L, sky_spectrum* T, qorRay& ray,
                  const double origin[3], const double d[3], int depth, float f);
