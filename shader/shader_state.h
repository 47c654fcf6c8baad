// What a `skylight` instance keeps on the host heap beside its parameter
// block: its spectral data, the atmosphere its integrations read and its
// reference to a sky table, in one block. The parameter block's
// _sky_spectral_data points at the spectral data at the start of it, so that
// the block's layout stays the host's.
#pragma once

#include <cstddef>

#include "atmosphere/shader_atmosphere.h"
#include "atmosphere/sky_spectral_data.h"
#include "records/host_heap.h"
#include "records/skylight_shader_params.h"
#include "shader/star_field.h"

struct sky_table_record;

struct skylight_shader_state {
    sky_spectral_data spectral;  // first: its address is the block's
    shader_atmosphere atmosphere;
    // The instance's one reference to its sky table (shared with other
    // instances of the scene built from the same inputs), or null.
    sky_table_record* table = nullptr;
    // The calibrated atmosphere's tables when the scene chose it (the
    // atmosphere points at them); released by skylight_exit before the state.
    host_unique<calibrated_sky> calibrated;
    // From the module block: camera rays without the sun's disc, and the
    // sky_colour_space of the instance's RGB (both 0 by default).
    std::int32_t no_sun_disc = 0;
    std::int32_t colour_space = 0;
    host_unique<star_field> stars;  // with star_map set; released by skylight_exit
};
static_assert(offsetof(skylight_shader_state, spectral) == 0);

// The instance's state, or null before init or after a failed allocation.
inline const skylight_shader_state* state_of(const skylight_shader_params& p) {
    return reinterpret_cast<const skylight_shader_state*>(p._sky_spectral_data);
}
inline skylight_shader_state* state_of(skylight_shader_params& p) {
    return reinterpret_cast<skylight_shader_state*>(p._sky_spectral_data);
}

// A new zeroed state on the host heap with the solar spectrum filled (a
// 5900 K disc), stored in p._sky_spectral_data; null there, after "Out of
// memory!", when the heap is exhausted. Released with release_shader_state.
void allocate_shader_state(skylight_shader_params& p);

// Frees the state allocate_shader_state stored (its sky table reference
// must have been given back) and sets p._sky_spectral_data to null; nothing
// when it is null.
void release_shader_state(skylight_shader_params& p);

// The atmosphere of the instance's parameters: the Earth and its air, the
// light directions, the step counts and the night-sky switches, reading the
// state's spectral data.
void describe_atmosphere(const skylight_shader_params& p, shader_atmosphere& a);
