// A sky table on the host heap with what it was built from, shared by the
// `skylight` instances of a scene whose tables would be the same.
//
// The scene's tables form a list whose head is the published module block's
// `skymap`. An instance takes a reference to a table whose inputs equal its
// own, or builds one and adds it; at exit it gives back its reference, and
// the last one unlinks the table and frees it. Without a module block a
// table is the instance's alone. A later module build takes the list over
// into its block (the tables stay valid: their inputs say what they hold).
#pragma once

#include <cstdint>

#include "atmosphere/shader_atmosphere.h"
#include "atmosphere/shader_spectral_setup.h"
#include "records/host_heap.h"
#include "records/skylight_params.h"
#include "shader/sky_table.h"

// Everything the table's values depend on besides the set-up ray's random
// numbers: its shape, the atmosphere and light directions the integrator
// reads (its pointers aside), the settings the spectral data were filled
// from, and the observer. A new input of the integrator or of the spectral
// set-up belongs here and in same_sky_table_inputs.
struct sky_table_inputs {
    sky_table_shape shape{};
    shader_atmosphere atmosphere;  // its pointers cleared: the builder's own
    shader_light_settings lights;
    double observer[3]{};
    // The calibrated air's constants when the scene chose it (the tables
    // follow from them, the turbidity and the radii in `atmosphere`).
    bool calibrated = false;
    calibrated_constants calibration{};
};

// Field by field; a value that is not a number equals nothing, so such an
// instance builds its own table.
bool same_sky_table_inputs(const sky_table_inputs& a, const sky_table_inputs& b);

struct sky_table_record {
    sky_table_inputs inputs;
    std::int32_t references = 1;
    sky_table_record* next = nullptr;  // the scene's next table
    host_array<float> values;          // shape.table_bytes(): radiance grid, then transmittance
};

// The block's table built from these inputs with one more reference, or
// null when it has none (or block is null).
sky_table_record* acquire_sky_table(skylight_params* block, const sky_table_inputs& inputs);

// Puts a new table (one reference, the caller's) at the head of the block's
// list and gives the caller its reference; a null block leaves it unlisted,
// the caller's alone. release_sky_table takes the reference back.
sky_table_record* publish_sky_table(skylight_params* block, host_unique<sky_table_record> table);

// Gives back one reference to table (null: nothing). The last one unlinks
// it from the block's list (where it is listed) and frees it.
void release_sky_table(skylight_params* block, sky_table_record* table);
