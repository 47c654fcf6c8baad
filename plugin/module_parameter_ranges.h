// The ranges the module build keeps a host's place and time in, and the
// guard on what the ephemeris makes of them: every block a host can fill
// gives finite, unit light directions and a finite moon.
#pragma once

#include "records/skylight_params.h"

// Latitude -90 to 90, longitude -360 to 360, hour 0 to 24, year -9999 to
// 9999, month 1 to 12, day 1 to 31, timezone at most 23 (negative: none);
// a value that is not a number takes the default. One warning names what
// changed; values inside their ranges stay exactly as they are.
void keep_place_and_time_in_range(skylight_params& block);

// A sun or moon direction that came out not finite or of length 0 points at
// the zenith; a moon fraction or distance that is not finite takes the
// full moon at its mean distance.
void keep_light_directions_finite(skylight_params& block);
