/*
 * Copies a module block's settings into a sky model and prepares that model for rendering. Data
 * also flows back: the block receives the reciprocal map sizes and a pointer into the model's
 * spectral data.
 */
#include "plugin/sky_model_from_block.h"

#include "atmosphere/sky_light_sources.h"
#include "shader/block_calibrated_constants.h"

sky_model_settings sky_model_settings_from_block(const skylight_params& block) {
    sky_model_settings s;
    s.scale = block.scale;
    s.turbidity = block.turbidity;
    s.multi = block.multi;
    s.num_scat = block.num_scat;
    for (int k = 0; k < 3; ++k) {
        s.sundir[k] = block.sundir[k];
        s.moondir[k] = block.moondir[k];
    }
    s.moon_dist = block.moon_dist;
    s.moon_fraction = block.moon_fraction;
    s.add_moon = block.add_moon;
    s.ray_steps = block.ray_steps;
    s.vis_steps = block.vis_steps;
    s.sun_scale = block.sun_scale;
    for (int k = 0; k < 3; ++k) {
        s.ground_rgb[k] = block.ground_rgb[k];
        s.ground_rgb_scaled[k] = block.ground_rgb_scaled[k];
    }
    s.ground_mode = block.ground_mode;
    s.atmosphere = block_atmosphere(block);
    // Tests the value block_atmosphere returned, so s.atmosphere must be set first.
    if (s.atmosphere == 1) s.calibrated = calibrated_constants_from_block(block);
    s.colour_space = block.colour_space;
    return s;
}

bool set_up_sky_model(sky_model& model, sky_generator& random, skylight_params& block) {
    // Stored before the set-up that can fail; sky_map_request_of later reads them from the block.
    block.inv_width = 1.0f / float(block.width);
    block.inv_height = 1.0f / float(block.height);
    if (!sky_model_setup(model, sky_model_settings_from_block(block))) return false;
    // Borrowed, not owned: the pointer is valid only as long as the model's spectral data.
    block.sun_spectrum = model._sky_spectral_data->sun_spectrum.band;
    sky_model_light_sources(model, random);
    return true;
}
