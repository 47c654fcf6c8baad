// Direct light of the sun and the moon at a shading point, each tested with
// shadow rays that the host traces: the sun as a point-like directional
// light or as a sampled disc, optionally hidden by the Earth; the moon as a
// point-like light.
#pragma once

#include <qor/qor.h>

#include "records/skylight_shader_params.h"

// Adds the light reaching ray.point to the RGB in result. `shadow` is the
// host's ray record for the tests; its origin, direction and distance are
// set before each one.
void skylight_eval_light(const skylight_shader_params& p, float* result, qorRay& ray,
                         qorRay& shadow);

// The disc sun: n x n stratified shadow rays from points of a disc of
// radius area_radius at area_dist towards the sun (n from area_samples1d
// and the ray's sample_factor; 1 for secondary shading points), each
// carrying 1 / n^2 of the sun's colour.
void sun_area_light(const skylight_shader_params& p, float* result, qorRay& ray, qorRay& shadow);

// Samples per axis of the disc sun for a shading ray.
int sun_disc_samples_per_axis(const skylight_shader_params& p, const qorRay& ray);
