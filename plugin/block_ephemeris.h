// The sun and the moon of a module parameter block: its place and time
// handed to the ephemeris, the results written back into the block.
#pragma once

#include "astro/ephemeris.h"
#include "records/skylight_params.h"

// The place and time of a module parameter block.
date_place date_place_of(const skylight_params& block);

// Reads place and time from the block and writes `sundir`, `moondir` (not
// normalised: unit length within single-precision rounding),
// `moon_fraction`, and `moon_dist` (3e8 m).
void compute_sun_moon(skylight_params& block);
