// The calibrated atmosphere's choice and constants in the module block, as
// the shader and the precompute model both take them.
#pragma once

#include "atmosphere/calibrated_atmosphere.h"
#include "records/skylight_params.h"

// The block's constants as given (the atmosphere makes them usable).
calibrated_constants calibrated_constants_from_block(const skylight_params& block);

// Copies the atmosphere choice and the constants from one block to another.
void copy_calibrated_settings(const skylight_params& from, skylight_params& to);

// The block's atmosphere, 0 or 1: values above 1 count as 1, below 0 as 0.
inline int block_atmosphere(const skylight_params& block) { return block.atmosphere >= 1 ? 1 : 0; }
