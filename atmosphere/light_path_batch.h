// The light-path walker's batched entry points. The integrators need one
// light path per view sample; these forms walk up to a vector's worth of
// paths at once (see path_lanes.h) and give each path exactly the
// single-path result. The single-path forms (transmittance.h) are the pair
// exit test + jitter + batch of one; both are defined in transmittance.cpp.
#pragma once

#include <qor/qor.h>

#include "atmosphere/path_lanes.h"
#include "atmosphere/shader_atmosphere.h"
#include "atmosphere/sky_model.h"

// Paths per batch: a few vectors of floats (doubles on the shader side).
constexpr int light_path_batch = path_lanes::batch_vectors * path_lanes::float_lanes;
constexpr int shader_light_path_batch = path_lanes::batch_vectors * path_lanes::double_lanes;

// Sphere tests of the path from p along unit d: its length to the top of the
// atmosphere, or a negative value when it is blocked (p not inside the
// atmosphere, p below the ground, or the Earth ahead). Draws nothing.
float path_transmittance_exit(const sky_model& model, const float p[3], const float d[3]);
// The path's jitter in [0, 0.1) of a step: one generator draw.
float path_transmittance_jitter(sky_generator& random);
// T[s] for the paths from points[s] along d, s < count <= light_path_batch,
// with t1[s] from path_transmittance_exit and jitter[s] from
// path_transmittance_jitter; a path with t1[s] < 0 gets 0 in every band and
// its jitter is not read.
void path_transmittance_batch(const sky_model& model, int count, const float (*points)[3],
                              const float t1[], const float d[3], float f, const float jitter[],
                              sky_spectrum T[]);

// The same with T[s] pointing to the 40 floats of path s.
void path_transmittance_batch(const sky_model& model, int count, const float (*points)[3],
                              const float t1[], const float d[3], float f, const float jitter[],
                              float* const T[]);

// Shader side: the same three steps in double precision; the jitter is one
// draw from the ray's sampler (0 without a sampler) times 0.1. T[s] points
// to the 40 doubles of path s.
double shader_path_transmittance_exit(const shader_atmosphere& p, const double q[3],
                                      const double d[3]);
double shader_path_transmittance_jitter(qorRay& ray);
void shader_path_transmittance_batch(const shader_atmosphere& p, int count,
                                     const double (*points)[3], const double t1[],
                                     const double d[3], float f, const double jitter[],
                                     double* const T[]);
