// The sun and the moon of a module parameter block: its place and time
// handed to the ephemeris, the results written back into the block.
#pragma once

#include "astro/ephemeris.h"
#include "records/skylight_params.h"

// The place and time of a module parameter block.
date_place date_place_of(const skylight_params& block);

// The block's `ephemeris` value that selects the precise ephemeris; every
// other value keeps the compact series.
inline constexpr int precise_ephemeris_mode = 1;

// Reads place and time from the block and writes `sundir`, `moondir`,
// `moon_fraction` and `moon_dist`. The compact series (the default): the
// directions not normalised (unit length within single-precision rounding),
// the distance 3e8 m. The precise ephemeris: topocentric unit directions,
// the fraction from the elongation, the distance from the observer.
void compute_sun_moon(skylight_params& block);
