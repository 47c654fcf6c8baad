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
bool set_up_sky_model(sky_model& model, sky_generator& random, skylight_params& block);

// Releases a model that set_up_sky_model set up and clears the block's
// pointer into it (which would dangle afterwards), however the scope that
// holds it ends.
class sky_model_release_guard {
public:
    sky_model_release_guard(sky_model& model, skylight_params& block)
        : model_(model), block_(block) {}
    ~sky_model_release_guard() {
        sky_model_release(model_);
        block_.sun_spectrum = nullptr;
    }
    sky_model_release_guard(const sky_model_release_guard&) = delete;
    sky_model_release_guard& operator=(const sky_model_release_guard&) = delete;

private:
    sky_model& model_;
    skylight_params& block_;
};
