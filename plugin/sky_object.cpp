// The scene's sky object: sun direction and whole-sky maps for the host,
// from a parameter block of its own.
#include "plugin/sky_object.h"

#include <cmath>
#include <cstring>

#include "atmosphere/sky_model.h"
#include "plugin/block_ephemeris.h"
#include "plugin/entry_guard.h"
#include "plugin/sky_map_request_from_block.h"
#include "plugin/sky_model_from_block.h"
#include "precompute/precompute_driver.h"

namespace {
// Latitudes are kept off the poles, where the horizon frame has no north.
constexpr float latitude_limit_deg = 89.999f;
// Smallest factor on the sun's apparent size.
constexpr float min_sun_scale = 0.2f;
}  // namespace

qorSky_core::qorSky_core() {
    host_enabled = 1;
    latitude = 32.953f;
    longitude = -117.255f;
    host_reserved[0] = 0.0f;
    host_reserved[1] = 0.0f;
    host_gamma = 2.0f;
    timezone = -1;
    year = 2018;
    month = 3;
    day = 14;
    hour = 15.9f;
    scale = 0.05f;
    turbidity = 2.0f;
    sun_scale = 1.0f;
    ground_colour[0] = ground_colour[1] = ground_colour[2] = 0.0f;
    ground_flag = 0;
    // As the module installer constructs a block: zeroed, then the defaults.
    std::memset(&block, 0, sizeof block);
    skylight_params_defaults(block);
}

void qorSky_core::refresh() {
    // Not a number fails the first test and ends at the southern limit.
    float lat = latitude > -90.0f ? latitude : -latitude_limit_deg;
    if (lat >= 90.0f) lat = latitude_limit_deg;
    block.latitude = lat;
    block.longitude = longitude;
    block.timezone = timezone;
    block.year = year;
    block.month = month;
    block.day = day;
    block.hour = hour;
    block.scale = scale;
    block.turbidity = turbidity;
    block.sun_scale = sun_scale > min_sun_scale ? sun_scale : min_sun_scale;
    const float inv_scale = 1.0f / scale;
    for (int c = 0; c < 3; ++c) {
        block.ground_rgb[c] = ground_colour[c];
        block.ground_rgb_scaled[c] = ground_colour[c] * inv_scale;
    }
    block.ground_mode = static_cast<std::int32_t>(ground_flag);
}

void qorSky_core::compute_sky_map(qorScene* scene, float* map, int width, int height) {
    refresh();
    block.width = width;
    block.height = height;
    compute_sun_moon(block);  // directions used as computed, not renormalised
    if (override_set) {
        for (int c = 0; c < 3; ++c) block.sundir[c] = override_dir[c];
    }

    guarded_entry("sky map", [&] {
        sky_model model;
        if (!set_up_sky_model(model, block)) return;  // reported; the map is left as it was
        // Releases the spectral data the model owns however the rendering
        // ends; the block's pointer into it would dangle afterwards.
        struct model_release {
            sky_model& model;
            skylight_params& block;
            ~model_release() {
                sky_model_release(model);
                block.sun_spectrum = nullptr;
            }
        } release{model, block};
        const sky_map_request request = sky_map_request_of(block);
        if (map != nullptr) {
            render_sky_map(model, *scene, request, map);  // a failure is reported
        } else {
            save_sky_map(model, *scene, request);  // the block's save is null: nothing happens
        }
    });
}

void qorSky_core::get_sun_direction(double out[3]) {
    // Nothing here can throw: plain arithmetic on the block.
    refresh();
    compute_sun_moon(block);
    // Sky frame (x east, y north, z up) to the host's axes (y up).
    out[0] = block.sundir[0];
    out[1] = block.sundir[2];
    out[2] = -block.sundir[1];
}

void qorSky_core::set_sun_direction(const double in[3]) {
    override_dir[0] = in[0];
    override_dir[1] = in[2];
    override_dir[2] = -in[1];
    override_set = true;
}

void qorSky_core::clear_sun_direction() { override_set = false; }
