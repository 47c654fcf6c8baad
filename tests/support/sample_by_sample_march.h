// The radiance integrators restated sample by sample, one reference march
// per side: pins of the integrators' arithmetic order and random sequence
// (support/integrator_sides.h pairs each side with its march).
#pragma once

#include "atmosphere/precompute_radiance.h"
#include "atmosphere/sky_radiance.h"

namespace skytest {

// The march sample by sample, each light path walked alone as it is drawn:
// the integrator walks runs of samples and their light paths together and
// must give the same bits and the same generator sequence. Paths that do
// not start inside or meet the ground are left to the integrator.
int precompute_march_sample_by_sample(const sky_model& m, sky_generator& random,
                                      sky_spectrum& L_out, sky_spectrum& T_out, const float p[3],
                                      const float d[3], int depth, float f);

// The march sample by sample, each light path walked alone as it is drawn,
// for a top-level path towards the sky with no scene hit and no night
// light: the integrator walks runs of samples and their light paths
// together and must give the same bits and the same draws.
void shader_march_sample_by_sample(const shader_atmosphere& P, qorRay& ray, sky_spectrum& L_out,
                                   sky_spectrum& T_out, const double p[3], const double d[3],
                                   float f);

}  // namespace skytest
