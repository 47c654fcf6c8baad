// Construct defaults of a `skylight` shader instance. Only these fields are
// written; the others keep what the host's memory held until the host sets
// them or initialisation computes them.
#include "records/skylight_shader_params.h"

void skylight_shader_params_construct(skylight_shader_params& p) {
    p.area_light = 0;
    p.area_dist = 1000.0f;  // scaled by 0.002 * world_radius at initialisation
    p.area_radius = 4.6f;   // likewise: an angular radius of 0.0046
    p.area_samples = 9;
    for (int i = 0; i < 3; ++i) {
        p.sundir[i] = 0.0;
        p.moondir[i] = 0.0;
    }
    p._center[0] = 0.0;
    p._center[1] = 0.0;
    p._center[2] = -6.3e6;
    p._earth_radius = 6.3e6f;
    p._atm_height = 100000.0f;
    p._atm_radius = 6400000.0f;
    p._molecular_scale_height = 8400.0f;
    p._aerosol_scale_height = 1250.0f;
    p._M = 2.688e25f;
    p._ior_air = 1.0002919f;
    // Null until init: a second init and exit give back only what init took.
    p._sky_spectral_data = nullptr;
    p._skymap = nullptr;
}
