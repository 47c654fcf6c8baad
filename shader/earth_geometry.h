// The Earth as the shader's own sphere: how far a line runs through it and
// whether a view path meets the ground before a point of the scene.
#pragma once

#include "records/skylight_shader_params.h"

// Distance along the unit direction v from o to the farther intersection
// with the Earth sphere (centre _center, radius _earth_radius): b + sqrt(b^2
// + R^2 - |E - o|^2) with b = v.(E - o), R^2 in single precision and the rest
// in double. Not a number when the line misses the sphere.
double earth_exit_distance(const skylight_shader_params& p, const double o[3], const double v[3]);

// Distance from o along the unit direction d to the ground, when the path
// heads into the Earth sphere (the same sphere test with which the sky
// integrator ends a view path at the ground); infinity when it does not.
double ground_distance(const skylight_shader_params& p, const double o[3], const double d[3]);
