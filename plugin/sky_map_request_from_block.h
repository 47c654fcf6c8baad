// The map a module parameter block asks for: its size, the reciprocals the
// atmosphere set-up stored, and the `save` file.
#pragma once

#include "precompute/sky_map_request.h"
#include "records/skylight_params.h"

inline sky_map_request sky_map_request_of(const skylight_params& block) {
    return {block.width, block.height, block.inv_width, block.inv_height, block.save};
}
