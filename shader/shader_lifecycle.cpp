// Initialisation, release and photon-power request of a `skylight` instance.
#include "shader/shader_lifecycle.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "astro/transform.h"
#include "atmosphere/shader_spectral_setup.h"
#include "atmosphere/sky_model.h"
#include "records/host_heap.h"
#include "records/published_block.h"
#include "records/sky_constants.h"
#include "records/skylight_params.h"
#include "shader/block_calibrated_constants.h"
#include "shader/daylight_figures.h"
#include "shader/fallback_sampler.h"
#include "shader/photon_power.h"
#include "shader/shader_info_requests.h"
#include "shader/shader_parameter_ranges.h"
#include "shader/shader_state.h"
#include "shader/sky_table.h"
#include "shader/sky_table_record.h"
#include "shader/star_field.h"

namespace {

// A direction whose squared length is at most this counts as "not set".
constexpr float unset_direction_length2 = 1e-5f;
// Without a module block the moon is full at its default distance.
constexpr float default_moon_fraction = 1.0f;
// The sun disc's distance and radius are given for a scene of radius 500.
constexpr double area_scale_per_world_radius = 0.002;

double length2(const double v[3]) { return v[0] * v[0] + v[1] * v[1] + v[2] * v[2]; }

void copy3(const double from[3], double to[3]) { std::memcpy(to, from, 3 * sizeof(double)); }

// Nearly zero, or with a part that is not a finite number (no direction
// can be made of it), counts as not set.
bool unset_direction(const double v[3]) {
    for (int i = 0; i < 3; ++i)
        if (!std::isfinite(v[i])) return true;
    return length2(v) <= double(unset_direction_length2);
}

void normalise(double v[3]) {
    if (std::isinf(length2(v))) {
        // Parts so large that their squares overflow: brought down first.
        const double largest = std::max({std::fabs(v[0]), std::fabs(v[1]), std::fabs(v[2])});
        for (int i = 0; i < 3; ++i) v[i] /= largest;
    }
    const double inverse = 1.0 / std::sqrt(length2(v));
    for (int i = 0; i < 3; ++i) v[i] *= inverse;
}

// A light direction the scene gave the shader itself: its direction counts,
// so it is made unit (the integrators and the sun disc test need unit
// vectors); one that is not set (nearly zero) points at the zenith.
void own_direction(double v[3]) {
    if (unset_direction(v)) {
        v[0] = 0.0;
        v[1] = 0.0;
        v[2] = 1.0;
    } else {
        normalise(v);
    }
}

// The module's light direction unless the shader has its own; world_dir is
// the direction carried into the world by `transform`.
void light_direction(double shader_dir[3], double world_dir[3], const double module_dir[3],
                     const double module_world_dir[3], const double transform[16]) {
    if (unset_direction(shader_dir)) {
        copy3(module_dir, shader_dir);
        copy3(module_world_dir, world_dir);
    } else {
        normalise(shader_dir);
        transform_direction(transform, shader_dir, world_dir);
    }
}

void take_over_module_block(skylight_shader_params& p, const skylight_params& b) {
    p.latitude = b.latitude;
    p.longitude = b.longitude;
    p.timezone = b.timezone;
    p.year = b.year;
    p.month = b.month;
    p.day = b.day;
    p.hour = b.hour;
    p.area_samples = b.area_samples;
    p.num_scat = b.num_scat;
    p.turbidity = b.turbidity;
    p.fast = b.fast;
    p.multi = b.multi;
    std::memcpy(p.transform, b.transform, sizeof p.transform);
    std::memcpy(p.world_to_sky, b.inverse_transform, sizeof p.world_to_sky);
    p.directionality = b.directionality;
    p.area_light = b.area_light;
    p.return_alpha = b.return_alpha;
    p.add_zodiacal = b.add_zodiacal;
    p.add_extra = b.add_extra;
    p.reflection_map = b.reflection_map;
    p.earth_shadow = b.earth_shadow;
    copy3(b.eccliptic_normal, p._eccliptic_normal);
    p.add_moon = b.add_moon;
    p.fisheye = b.fisheye;
    p.vis_steps = b.vis_steps;
    p.ray_steps = b.ray_steps;
    p.sky_photons = b.sky_photons;
    if (p.scale == 0.0f) p.scale = b.scale;
    light_direction(p.sundir, p.sun_world, b.sundir, b.sundir_transformed, p.transform);
    light_direction(p.moondir, p.moon_world, b.moondir, b.moondir_transformed, p.transform);
}

// No module block: the shader's own parameters with the sky frame as the
// world frame.
void stand_alone(skylight_shader_params& p) {
    p.scale = 1.0f;
    identity(p.transform);
    identity(p.world_to_sky);
    own_direction(p.sundir);
    own_direction(p.moondir);
    copy3(p.sundir, p.sun_world);
    copy3(p.moondir, p.moon_world);
}

void scene_extent(skylight_shader_params& p, qorRay& ray) {
    // A host that does not answer leaves a scene of size 0 at the origin.
    double box[6]{};
    static_cast<void>(qor_info(ray, qor_info_bounding_box, box));
    double radius2 = 0.0;
    for (int i = 0; i < 3; ++i) {
        const double centre = (box[i] + box[3 + i]) / 2.0;
        p._world_center[i] = centre;
        const double half = box[3 + i] - centre;
        radius2 += half * half;
    }
    p.world_radius = float(std::sqrt(radius2));
    const double s = double(p.world_radius) * area_scale_per_world_radius;
    p.area_dist = float(double(p.area_dist) * s);
    p.area_radius = float(double(p.area_radius) * s);
}

void observer(skylight_shader_params& p) {
    p._center[0] = 0.0;
    p._center[1] = 0.0;
    p._center[2] = -double(p._earth_radius);
    if (p.offcenter) {
        p._center[0] = p._world_center[0];
        p._center[1] = p._world_center[1];
        copy3(p._world_center, p.observer_offset);
    } else {
        p.observer_offset[0] = p.observer_offset[1] = p.observer_offset[2] = 0.0;
    }
}

// Unit vectors across the sun direction (a branch-free orthonormal basis
// that stays accurate for every s, -0.0 counting as below).
void frame_across_sun(skylight_shader_params& p) {
    const double* s = p.sun_world;
    const double sigma = std::signbit(s[2]) ? -1.0 : 1.0;
    const double a = -1.0 / (sigma + s[2]);
    const double b = s[0] * s[1] * a;
    p._vx[0] = 1.0 + sigma * s[0] * s[0] * a;
    p._vx[1] = sigma * b;
    p._vx[2] = -sigma * s[0];
    p._vy[0] = b;
    p._vy[1] = sigma + s[1] * s[1] * a;
    p._vy[2] = -s[1];
}

void sun_photon_spectrum(skylight_shader_params& p) {
    sky_spectral_data& data = *p._sky_spectral_data;
    const double R = double(p.world_radius);
    data.sun_photon_spectrum = data.sun_at_viewpoint;
    spectrum_scale(data.sun_photon_spectrum, float(R * R * std::numbers::pi * double(p.scale)));
}

// The table for the instance's inputs: the scene's when one matches (one
// more reference), else a new one, added to the scene's tables. Null, after
// "Out of memory!", when none can be allocated.
sky_table_record* sky_table_for(skylight_shader_params& p, skylight_shader_state& state,
                                skylight_params* block, const shader_light_settings& lights,
                                qorRay& ray) {
    sky_table_inputs inputs;
    inputs.shape = sky_table_shape_of(p);
    inputs.atmosphere = state.atmosphere;
    inputs.atmosphere.spectral = nullptr;
    inputs.atmosphere.sampler_warnings = nullptr;
    inputs.atmosphere.calibrated = nullptr;
    if (state.atmosphere.calibrated != nullptr) {
        inputs.calibrated = true;
        inputs.calibration = state.atmosphere.calibrated->constants;
    }
    inputs.lights = lights;
    copy3(p.observer_offset, inputs.observer);
    if (sky_table_record* shared = acquire_sky_table(block, inputs)) return shared;

    host_unique<sky_table_record> table = host_unique<sky_table_record>::make();
    if (table)
        table->values =
            host_array<float>::uninitialised(inputs.shape.table_bytes() / sizeof(float));
    if (!table || !table->values) {
        qor_error("Out of memory!\n");
        return nullptr;
    }
    table->inputs = inputs;
    fill_sky_table(p, ray, table->values.data());
    return publish_sky_table(block, std::move(table));
}

// Gives back what an init took: the sky table reference, the state and the
// block's pointer at this instance's solar spectrum.
void release_instance(skylight_shader_params& p, skylight_params* block) {
    if (block != nullptr && p._sky_spectral_data != nullptr &&
        block->sun_spectrum == p._sky_spectral_data->sun_spectrum.band) {
        // The moon shaders read the solar spectrum through the block: it
        // must not point into data that is gone.
        block->sun_spectrum = nullptr;
    }
    if (skylight_shader_state* state = state_of(p)) {
        release_sky_table(block, state->table);
        state->table = nullptr;
    }
    p._skymap = nullptr;
    release_shader_state(p);
}

// The night sky of the block's place and time, kept in the state.
void place_stars(skylight_shader_state& state, const skylight_shader_params& p,
                 const skylight_params& b) {
    const date_place when{.latitude = p.latitude,
                          .longitude = p.longitude,
                          .year = p.year,
                          .month = p.month,
                          .day = p.day,
                          .hour = p.hour,
                          .timezone = p.timezone};
    const star_ephemeris which =
        b.ephemeris == 1 ? star_ephemeris::precise : star_ephemeris::compact;
    state.stars = make_star_field(when, which, b.star_psf_arcmin);
    if (!state.stars) qor_error("Out of memory!\n");
}

}  // namespace

bool skylight_init(skylight_shader_params& p, qorRay& setup_ray) {
    fallback_sampler spare;
    qorRay own_ray;
    qorRay* ray = &setup_ray;
    if (setup_ray.sampler == nullptr) {
        own_ray = setup_ray;
        own_ray.sampler = &spare;
        ray = &own_ray;
    }

    skylight_params* block = published_module_block(ray->scene);
    // A second init without an exit between gives back what the first took.
    release_instance(p, block);

    qor_note("Initializing skylight v0.6 (spectral mode - return rgb)\n");
    allocate_shader_state(p);  // reports "Out of memory!" itself

    float moon_dist = sky_constants::default_moon_distance_m;
    float moon_fraction = default_moon_fraction;
    if (block == nullptr) {
        qor_error("No global skylight module parameters\n");
        stand_alone(p);
    } else {
        take_over_module_block(p, *block);
        if (skylight_shader_state* state = state_of(p)) {
            state->no_sun_disc = block->no_sun_disc;
            state->colour_space = block->colour_space;
        }
        moon_dist = block->moon_dist;
        moon_fraction = block->moon_fraction;
        if (p._sky_spectral_data != nullptr)
            block->sun_spectrum = p._sky_spectral_data->sun_spectrum.band;
    }
    keep_shader_parameters_in_range(p);
    scene_extent(p, *ray);
    observer(p);

    qor_info("Mode (%s), %s scattering\n", p.fast ? "fast" : "accurate",
             p.multi ? "multiple" : "single");
    p._steps = p.vis_steps;
    p._precomputing = 0;
    p.area_samples1d = std::sqrt(float(p.area_samples));
    if (!(p.area_samples1d >= 1.0f)) p.area_samples1d = 1.0f;
    p._theta_res = p.fast ? 32 : 16;
    p._phi_res = 16;

    if (p._sky_spectral_data == nullptr) {
        // Nothing to integrate with: the instance stays dark.
        for (int c = 0; c < 3; ++c) p._sun_irrad_rgb[c] = p._moon_irrad_rgb[c] = 0.0f;
        no_sky_photon_power(p);
        frame_across_sun(p);
        split_photon_power(p);
        return false;
    }
    skylight_shader_state& state = *state_of(p);
    describe_atmosphere(p, state.atmosphere);
    if (block != nullptr && block_atmosphere(*block) == 1) {
        state.calibrated = host_unique<calibrated_sky>::make();
        if (state.calibrated) {
            calibrated_sky_setup(*state.calibrated, calibrated_constants_from_block(*block),
                                 p.turbidity, double(p._earth_radius), double(p._atm_radius));
            state.atmosphere.calibrated = state.calibrated.get();
        } else {
            qor_error("Out of memory!\n");  // the model's own air, then
        }
    }
    shader_light_settings lights;
    lights.turbidity = p.turbidity;
    lights.add_moon = p.add_moon != 0;
    copy3(p.observer_offset, lights.observer);
    lights.moon_dist = moon_dist;
    lights.moon_fraction = moon_fraction;
    lights.colour_space = state.colour_space;
    const shader_light_irradiance irradiance =
        shader_spectral_fill(state.spectral, state.atmosphere, *ray, lights);
    for (int c = 0; c < 3; ++c) {
        p._sun_irrad_rgb[c] = irradiance.sun_rgb[c];
        p._moon_irrad_rgb[c] = irradiance.moon_rgb[c];
    }

    if (block != nullptr && block->star_map != 0) place_stars(state, p, *block);

    state.table = sky_table_for(p, state, block, lights, *ray);
    p._skymap = state.table != nullptr ? state.table->values.data() : nullptr;
    if (p._skymap != nullptr) {
        float mean[3];
        sky_table_mean_radiance(p._skymap, sky_table_shape_of(p), mean);
        sky_photon_power(p, mean);
    } else {
        no_sky_photon_power(p);
    }

    frame_across_sun(p);
    sun_photon_spectrum(p);
    split_photon_power(p);
    return true;
}

void skylight_exit(skylight_shader_params& p, qorScene* scene) {
    release_instance(p, published_module_block(scene));
}

bool skylight_info(const skylight_shader_params& p, int request, void* out) {
    if (out == nullptr) return false;
    if (request == skylight_info_daylight_figures) {
        skylight_daylight_figures figures;
        std::memcpy(&figures, out, sizeof figures);
        if (!compute_daylight_figures(p, figures)) return false;
        std::memcpy(out, &figures, sizeof figures);
        return true;
    }
    if (request == skylight_info_plane_figures) {
        skylight_plane_figures figures;
        std::memcpy(&figures, out, sizeof figures);
        if (!compute_plane_figures(p, figures)) return false;
        std::memcpy(out, &figures, sizeof figures);
        return true;
    }
    if (request != skylight_info_photon_power) return false;
    const float power = photon_power_per_channel(p);
    std::memcpy(out, &power, sizeof power);
    return true;
}
