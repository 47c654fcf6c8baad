/*
 * Turns a block's place and time into ephemeris input, runs the ephemeris the block selects and
 * writes the sky positions back into the same block.
 */
#include "plugin/block_ephemeris.h"

#include "astro/precise_ephemeris.h"

date_place date_place_of(const skylight_params& block) {
    return date_place{.latitude = block.latitude,
                      .longitude = block.longitude,
                      .year = block.year,
                      .month = block.month,
                      .day = block.day,
                      .hour = block.hour,
                      .timezone = block.timezone};
}

void compute_sun_moon(skylight_params& block) {
    const date_place when = date_place_of(block);
    // Passing a date_place picks the ephemeris overload, not this function, so the call does not
    // recurse.
    const sun_moon s = block.ephemeris == precise_ephemeris_mode ? precise_sun_moon(when).sky
                                                                 : compute_sun_moon(when);
    for (std::size_t i = 0; i < 3; ++i) {
        block.sundir[i] = s.sundir[i];
        block.moondir[i] = s.moondir[i];
    }
    block.moon_fraction = s.moon_fraction;
    block.moon_dist = s.moon_dist;
}
