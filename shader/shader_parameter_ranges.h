// The ranges of the `skylight` instance's parameters that init keeps: after
// the module block's values are taken over, every value a host can set
// (its own or the block's) renders a finite, non-negative sky.
#pragma once

#include "records/skylight_shader_params.h"

// Brings every such parameter into its range, with one warning naming what
// changed. Values inside their ranges are left exactly as they are.
void keep_shader_parameters_in_range(skylight_shader_params& p);
