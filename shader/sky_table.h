// The per-scene sky table: RGB sky radiance and RGB view transmittance over
// a grid of directions of the upper hemisphere, shared by the `skylight`
// instances of a scene that would build the same one (sky_table_record.h).
//
// One float array from the host heap holding two grids of the same layout,
// the transmittance grid directly after the radiance grid. A grid has T + 1
// rows (zenith angle i (pi/2) / T, zenith to horizon) and P + 1 columns
// (azimuth j 2 pi / P from east towards north; column P repeats column 0)
// of RGB triples; entry (i, j), channel k is float 3 (i (P + 1) + j) + k.
#pragma once

#include <qor/qor.h>

#include <cstddef>

#include "atmosphere/spectrum.h"
#include "records/skylight_shader_params.h"
#include "shader/sky_table_lookup.h"
#include "shader/sky_table_shape.h"

inline sky_table_shape sky_table_shape_of(const skylight_shader_params& p) {
    return {p._theta_res, p._phi_res};
}
inline const float* sky_table_radiance_grid(const float* table, const sky_table_shape&) {
    return table;
}
inline const float* sky_table_transmittance_grid(const float* table, const sky_table_shape& s) {
    return table + s.grid_floats();
}

// RGB of a transmittance spectrum, scaled so that 1 in every band gives
// about (1, 1, 1).
void transmittance_to_rgb(const sky_spectrum& t, float rgb[3]);

// The cos(theta) sin(theta)-weighted mean of the radiance grid over all
// entries (the sky's mean radiance over the hemisphere, per channel), summed
// row by row in single precision. Pure function of the grid: a later
// instance that reuses a table gets the same means as the one that built it.
void sky_table_mean_radiance(const float* table, const sky_table_shape& shape, float mean[3]);

// Fills `table` (shape.table_bytes() of it) for the instance (T =
// _theta_res, P = _phi_res must be set, and the spectral data filled):
// integrates every grid direction from observer_offset with step factor 1,
// reporting progress in tenths with qor_note.
void fill_sky_table(skylight_shader_params& p, qorRay& setup_ray, float* table);
