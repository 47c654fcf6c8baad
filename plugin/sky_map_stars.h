// The night sky in a whole-sky map of the sky object: when the scene's
// module block has `star_map` set, each star's light (through the view
// path's transmittance) goes whole into the pixel it falls in, as radiance
// over that pixel's solid angle, so that a map of any size holds every
// star's flux; the Milky Way is added at each pixel centre.
#pragma once

#include <qor/qor.h>

#include "atmosphere/sky_model.h"
#include "precompute/sky_map_request.h"
#include "records/skylight_params.h"

// The scene's published module block, or null.
const skylight_params* scene_module_block(qorScene* scene);

// Adds the night sky of `stars` (the block whose place, time, ephemeris and
// star_map count) to the rendered map, with the model's atmosphere and the
// map's rendered scale.
void add_stars_to_map(const sky_model& model, sky_generator& random, const skylight_params& stars,
                      const sky_map_request& request, float scale, float* map);
