// Sky radiance along one view path on the precompute record: the integrator
// of radiance_integrator.h on the precompute side (single precision, the
// record's own generator, the ground answered with its colour).
#include "atmosphere/precompute_radiance.h"

#include "atmosphere/integration_sides.h"
#include "atmosphere/radiance_integrator.h"

void precompute_side::recurse(sky_spectrum& R, const float q[3], const float d[3], int depth,
                              float f) const {
    precompute_radiance(m, *random, R, nullptr, q, d, depth, f);
}

int precompute_radiance(const sky_model& model, sky_generator& random, sky_spectrum& L,
                        sky_spectrum* T, const float p[3], const float d[3], int depth, float f) {
    return integrate_radiance(precompute_side{model, &random}, L, T, p, d, depth, f);
}
