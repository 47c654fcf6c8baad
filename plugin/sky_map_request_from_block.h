// The map a module parameter block asks for: its size, the reciprocals the
// atmosphere set-up stored, the `save` file, and whether the sun's disc is
// drawn.
#pragma once

#include "precompute/sky_map_request.h"
#include "records/skylight_params.h"

inline sky_map_request sky_map_request_of(const skylight_params& block) {
    return {block.width,      block.height, block.inv_width,
            block.inv_height, block.save,   block.no_sun_disc == 0};
}
