// The precompute model from a module parameter block: the module's top layer
// hands the atmosphere what it takes, and writes back the block's derived
// fields.
#pragma once

#include "atmosphere/sky_model.h"
#include "records/skylight_params.h"

// The block's values as the precompute model takes them.
sky_model_settings sky_model_settings_from_block(const skylight_params& block);

// sky_model_setup and sky_model_light_sources on a defaulted model; points
// the block's sun_spectrum at the model's solar spectrum and stores
// 1/width and 1/height into inv_width and inv_height. False when the set-up
// failed (reported); the block's pointer is then left as it was. The light
// sources' two draws advance the generator, which a map then starts from.
bool set_up_sky_model(sky_atmosphere& model, sky_generator& random, skylight_params& block);
