// The scene's sky object: sun direction and whole-sky maps for the host,
// from a parameter block of its own.
#include "plugin/sky_object.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "atmosphere/sky_model.h"
#include "plugin/block_ephemeris.h"
#include "plugin/entry_guard.h"
#include "plugin/sky_map_request_from_block.h"
#include "plugin/sky_map_stars.h"
#include "plugin/sky_model_from_block.h"
#include "precompute/precompute_driver.h"
#include "shader/block_calibrated_constants.h"

namespace {
// Latitudes are kept off the poles, where the horizon frame has no north.
constexpr float latitude_limit_deg = 89.999f;
// How far the squared length of an imposed sun direction may be from 1 for
// it to count as a unit vector (single precision's rounding, a few times).
constexpr double unit_length_tolerance = 1e-6;

// Smallest factor on the sun's apparent size.
constexpr float min_sun_scale = 0.2f;

// Ground colours are radiances of the ground, in the map's units, at least
// 0: a component that is negative or not a number contributes nothing, and
// one past 1e10 (a million times the brightest sky) counts as 1e10, so that
// the light the ground sends back into the sky under multiple scattering
// stays finite.
constexpr float max_ground_colour = 1e10f;
constexpr float max_ground_scaled = std::numeric_limits<float>::max() / 4.0f;
float usable_ground_colour(float c) { return c > 0.0f ? std::min(c, max_ground_colour) : 0.0f; }

// The integrators take the sun's direction to be of unit length; a longer
// or shorter one gives not-a-number radiance. An imposed direction that is
// unit within single-precision rounding (as every direction a host computes
// is) is used exactly as given; any other is normalised. One that has no
// direction (zero, or not finite) is ignored: the computed sun stays.
void impose_sun_direction(const double imposed[3], double sundir[3]) {
    const double length2 =
        imposed[0] * imposed[0] + imposed[1] * imposed[1] + imposed[2] * imposed[2];
    if (!(length2 > 0.0 && std::isfinite(length2))) return;
    const bool unit = std::fabs(length2 - 1.0) <= unit_length_tolerance;
    const double inv_length = unit ? 1.0 : 1.0 / std::sqrt(length2);
    for (int c = 0; c < 3; ++c) sundir[c] = unit ? imposed[c] : imposed[c] * inv_length;
}
// The calibrated atmosphere is a choice of the scene: when the scene's
// module block chose it, the sky object's maps use it too, with the
// block's constants. Otherwise the object's own block stays as it is.
void take_scene_atmosphere(qorScene* scene, skylight_params& block) {
    if (scene == nullptr) return;
    qorRepository* repo = qor_repository_open(scene, "skylight");
    const auto* published = static_cast<const skylight_params*>(qor_repository_get_pointer(repo));
    qor_repository_close(repo);
    if (published != nullptr && block_atmosphere(*published) == 1)
        copy_calibrated_settings(*published, block);
}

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
    // The map's last pass multiplies every pixel by the scale it is rendered
    // with, so the ground is stored divided by that scale: by 1 for a zero
    // scale (rendered with the model's own), by nothing for a scale that
    // renders no light (no ground either). A scale so small that the
    // quotient overflows gives the largest finite one: the ground comes out
    // darker than its colour instead of infinite.
    const float rendered_scale = precompute_scale(scale, sky_model{}.scale);
    const float inv_scale = rendered_scale > 0.0f ? 1.0f / rendered_scale : 0.0f;
    for (int c = 0; c < 3; ++c) {
        const float colour = usable_ground_colour(ground_colour[c]);
        block.ground_rgb[c] = colour;
        const float scaled = colour * inv_scale;  // 0 * inf for a black ground: not a number
        block.ground_rgb_scaled[c] =
            colour == 0.0f ? 0.0f : (scaled <= max_ground_scaled ? scaled : max_ground_scaled);
    }
    block.ground_mode = static_cast<std::int32_t>(ground_flag);
}

void qorSky_core::compute_sky_map(qorScene* scene, float* map, int width, int height) {
    refresh();
    take_scene_atmosphere(scene, block);
    take_map_choices_of_build(scene);
    block.width = width;
    block.height = height;
    compute_sun_moon(block);  // directions used as computed, not renormalised
    if (override_set) impose_sun_direction(override_dir, block.sundir);

    guarded_entry("sky map", [&] {
        sky_model model;
        sky_generator random;
        if (!set_up_sky_model(model, random, block)) return;  // reported; the map is left as it was
        const sky_model_release_guard release(model, block);
        // The samplers' warnings of the whole map, reported once at its end.
        sampler_warning_log warnings;
        model.sampler_warnings = &warnings;
        const sky_map_request request = sky_map_request_of(block);
        if (map != nullptr) {
            render_sky_map(model, random, *scene, request, map);  // a failure is reported
            const skylight_params* module = scene_module_block(scene);
            if (module != nullptr && module->star_map != 0)
                add_stars_to_map(model, random, *module, request,
                                 precompute_scale(block.scale, model.scale), map);
        } else {
            save_sky_map(model, random, *scene,
                         request);  // the block's save is null: nothing happens
        }
        warnings.report_and_clear();
    });
}

void qorSky_core::take_map_choices_of_build(const qorScene* scene) {
    // The sky object has no fields of its own for these: a host that wants
    // them sets them in the module block and builds the module first. No
    // build (or one without them) keeps the disc and today's colours.
    block.no_sun_disc = 0;
    block.colour_space = 0;
    if (scene == nullptr) return;
    qorRepository* repo = qor_repository_open(scene, "skylight");
    const auto* built = static_cast<const skylight_params*>(qor_repository_get_pointer(repo));
    qor_repository_close(repo);
    if (built == nullptr) return;
    block.no_sun_disc = built->no_sun_disc;
    block.colour_space = built->colour_space;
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
