// The parameters and state of one `skylight` shader instance.
//
// In the instance they follow the virtual-table pointer directly, so a field
// at offset k here lies at offset k + 8 in the instance. The host fills the
// parameters through the shader's table; initialisation overwrites most of
// them from the published module block and computes those whose names begin
// with an underscore. The layout is shared with the host and pinned below.
#pragma once

#include <cstddef>
#include <cstdint>

struct sky_spectral_data;

// Frames: the sky frame has x east, y north, z up at the observer (the
// module's horizon frame); the world frame is the renderer's, reached through
// `transform`. Lengths in metres unless noted; "init" means the shader's
// initialisation, "module" the published module block it takes over.
struct skylight_shader_params {
    // --- place and time (init: the module's) ---
    float latitude;         // degrees, north positive
    float longitude;        // degrees, WEST positive
    std::int32_t timezone;  // hours west of Greenwich; negative: none (local solar time)
    std::int32_t year;
    std::int32_t month;  // 1 to 12
    std::int32_t day;    // 1 to 31
    float hour;          // local clock hour, [0, 24)
    // --- the sky ---
    float scale;              // factor on every radiance; 0 takes the module's scale at init
    float turbidity;          // aerosol amount as a turbidity (1: molecules only)
    float directionality;     // aerosol Henyey-Greenstein g, -1 to 1 (init: the module's)
    std::int32_t fast;        // 1: camera rays may read the sky table (init: the module's)
    std::int32_t area_light;  // 1: the sun is an area light of the scene (init: the module's)
    std::int32_t multi;       // 1: multiple scattering (init: the module's)
    std::int32_t num_scat;    // scattering orders followed with multi (init: the module's)
    // --- the sun as an area light (world units) ---
    float area_dist;            // distance of the light disc; construct 1000, init scales it by
                                // 0.002 * world_radius
    float area_radius;          // radius of the light disc; construct 4.6, scaled likewise
    float area_samples1d;       // init: sqrt(area_samples), at least 1 (samples per axis)
    std::int32_t area_samples;  // light samples per shading point; construct 9 (init: the
                                // module's)
    // --- sun and moon ---
    double sundir[3];   // unit, sky frame; nearly zero takes the module's at init
    double moondir[3];  // unit, sky frame; likewise
    // --- the Earth and the scene (init) ---
    double _center[3];              // centre of the Earth, sky frame; construct (0, 0, -6.3e6);
                                    // init moves it under the scene's centre with offcenter
    double _vx[3];                  // unit, world frame: with _vy and sun_world an orthonormal
    double _vy[3];                  //   basis across the sun direction (area-light samples)
    double _world_center[3];        // centre of the scene's bounding box, world frame
    double _eccliptic_normal[3];    // unit normal of the ecliptic, sky frame (the module's)
    std::int32_t _has_normal;       // kept for the layout; not read
    float world_radius;             // half the diagonal of the scene's bounding box, world units
    float _earth_radius;            // metres, 6.3e6
    float _atm_height;              // metres, 1e5: the atmosphere's top above the ground
    float _atm_radius;              // metres, 6.4e6: _earth_radius + _atm_height
    float _molecular_scale_height;  // metres, 8400
    float _aerosol_scale_height;    // metres, 1250
    float _M;                       // molecules per m^3 at the ground, 2.688e25
    float _ior_air;                 // refractive index of air at the ground, 1.0002919
    // --- the sky table (fast mode) ---
    std::int32_t _theta_res;  // the table's resolution in theta (32 fast, 16 accurate)
    std::int32_t _phi_res;    // and in phi (16)
    // --- light powers for photons (init) ---
    float _sun_flux_rgb[3];    // W per channel through the scene's disc of radius
                               // world_radius: irradiance * scale * pi R^2
    float _sun_photon[3];      // the same, divided by the sun's share 1 - sky_frac
    float _sun_irrad_rgb[3];   // RGB irradiance of the sun at the observer, W/m^2 (after
                               // the atmosphere's transmittance)
    float _moon_irrad_rgb[3];  // RGB irradiance of the moon at the observer, W/m^2
    sky_spectral_data* _sky_spectral_data;  // spectra and coefficients of the instance
                                            // (part of its heap-owned state)
    float* _skymap;                         // the module's reflection map, or null (not owned)
    std::int32_t _steps;                    // light-path steps of init's integrations (= vis_steps)
    std::int32_t _sky_ts_id;                // kept for the layout; not read
    // --- switches (init: the module's) ---
    std::int32_t return_alpha;    // 1: alpha output for camera rays and their transparency
    std::int32_t add_zodiacal;    // 1: zodiacal light in the night sky (with add_extra)
    std::int32_t add_extra;       // 1: the night sky (airglow) on top-level rays to the sky
    std::int32_t reflection_map;  // 1: reflected rays read the module's map
    std::int32_t earth_shadow;    // 1: light paths the Earth blocks give no sun or moon light
    std::int32_t sky_photons;     // 1: the sky emits photons too (its share sky_frac)
    std::int32_t add_moon;        // 1: moonlight in the sky
    std::int32_t fisheye;         // the module's fisheye projection switch; not read here
    std::int32_t offcenter;       // 1: the observer stands at each ray's origin, not at the
                                  // scene's centre
    std::int32_t vis_steps;       // steps along light paths (init: the module's)
    std::int32_t ray_steps;       // steps along view paths (init: the module's)
    double transform[16];         // sky frame to world frame, row-major (init: the module's)
    float sky_frac;               // the sky's share of the emitted photon power, [0, 1)
    float sky_power[3];           // photon power of the sky per channel (divided by sky_frac)
    void* _astro;                 // kept for the layout; not read

    // --- private state of the shader ---
    double observer_offset[3];  // observer of init's integrations, world frame (offcenter)
    double world_to_sky[16];    // inverse of transform, row-major
    double sun_world[3];        // unit sun direction, world frame
    double moon_world[3];       // unit moon direction, world frame

    std::int32_t _precomputing;  // 1 while the sky table is being computed
};

// Offsets as the instance sees them (the virtual-table pointer comes first).
#define SKYLIGHT_SHADER_OFFSET(field) (offsetof(skylight_shader_params, field) + 8)
// clang-format off
static_assert(sizeof(skylight_shader_params) + 8 == 776);
static_assert(SKYLIGHT_SHADER_OFFSET(latitude) == 8);
static_assert(SKYLIGHT_SHADER_OFFSET(longitude) == 12);
static_assert(SKYLIGHT_SHADER_OFFSET(timezone) == 16);
static_assert(SKYLIGHT_SHADER_OFFSET(year) == 20);
static_assert(SKYLIGHT_SHADER_OFFSET(month) == 24);
static_assert(SKYLIGHT_SHADER_OFFSET(day) == 28);
static_assert(SKYLIGHT_SHADER_OFFSET(hour) == 32);
static_assert(SKYLIGHT_SHADER_OFFSET(scale) == 36);
static_assert(SKYLIGHT_SHADER_OFFSET(turbidity) == 40);
static_assert(SKYLIGHT_SHADER_OFFSET(directionality) == 44);
static_assert(SKYLIGHT_SHADER_OFFSET(fast) == 48);
static_assert(SKYLIGHT_SHADER_OFFSET(area_light) == 52);
static_assert(SKYLIGHT_SHADER_OFFSET(multi) == 56);
static_assert(SKYLIGHT_SHADER_OFFSET(num_scat) == 60);
static_assert(SKYLIGHT_SHADER_OFFSET(area_dist) == 64);
static_assert(SKYLIGHT_SHADER_OFFSET(area_radius) == 68);
static_assert(SKYLIGHT_SHADER_OFFSET(area_samples1d) == 72);
static_assert(SKYLIGHT_SHADER_OFFSET(area_samples) == 76);
static_assert(SKYLIGHT_SHADER_OFFSET(sundir) == 80);
static_assert(SKYLIGHT_SHADER_OFFSET(moondir) == 104);
static_assert(SKYLIGHT_SHADER_OFFSET(_center) == 128);
static_assert(SKYLIGHT_SHADER_OFFSET(_vx) == 152);
static_assert(SKYLIGHT_SHADER_OFFSET(_vy) == 176);
static_assert(SKYLIGHT_SHADER_OFFSET(_world_center) == 200);
static_assert(SKYLIGHT_SHADER_OFFSET(_eccliptic_normal) == 224);
static_assert(SKYLIGHT_SHADER_OFFSET(_has_normal) == 248);
static_assert(SKYLIGHT_SHADER_OFFSET(world_radius) == 252);
static_assert(SKYLIGHT_SHADER_OFFSET(_earth_radius) == 256);
static_assert(SKYLIGHT_SHADER_OFFSET(_atm_height) == 260);
static_assert(SKYLIGHT_SHADER_OFFSET(_atm_radius) == 264);
static_assert(SKYLIGHT_SHADER_OFFSET(_molecular_scale_height) == 268);
static_assert(SKYLIGHT_SHADER_OFFSET(_aerosol_scale_height) == 272);
static_assert(SKYLIGHT_SHADER_OFFSET(_M) == 276);
static_assert(SKYLIGHT_SHADER_OFFSET(_ior_air) == 280);
static_assert(SKYLIGHT_SHADER_OFFSET(_theta_res) == 284);
static_assert(SKYLIGHT_SHADER_OFFSET(_phi_res) == 288);
static_assert(SKYLIGHT_SHADER_OFFSET(_sun_flux_rgb) == 292);
static_assert(SKYLIGHT_SHADER_OFFSET(_sun_photon) == 304);
static_assert(SKYLIGHT_SHADER_OFFSET(_sun_irrad_rgb) == 316);
static_assert(SKYLIGHT_SHADER_OFFSET(_moon_irrad_rgb) == 328);
static_assert(SKYLIGHT_SHADER_OFFSET(_sky_spectral_data) == 344);
static_assert(SKYLIGHT_SHADER_OFFSET(_skymap) == 352);
static_assert(SKYLIGHT_SHADER_OFFSET(_steps) == 360);
static_assert(SKYLIGHT_SHADER_OFFSET(_sky_ts_id) == 364);
static_assert(SKYLIGHT_SHADER_OFFSET(return_alpha) == 368);
static_assert(SKYLIGHT_SHADER_OFFSET(add_zodiacal) == 372);
static_assert(SKYLIGHT_SHADER_OFFSET(add_extra) == 376);
static_assert(SKYLIGHT_SHADER_OFFSET(reflection_map) == 380);
static_assert(SKYLIGHT_SHADER_OFFSET(earth_shadow) == 384);
static_assert(SKYLIGHT_SHADER_OFFSET(sky_photons) == 388);
static_assert(SKYLIGHT_SHADER_OFFSET(add_moon) == 392);
static_assert(SKYLIGHT_SHADER_OFFSET(fisheye) == 396);
static_assert(SKYLIGHT_SHADER_OFFSET(offcenter) == 400);
static_assert(SKYLIGHT_SHADER_OFFSET(vis_steps) == 404);
static_assert(SKYLIGHT_SHADER_OFFSET(ray_steps) == 408);
static_assert(SKYLIGHT_SHADER_OFFSET(transform) == 416);
static_assert(SKYLIGHT_SHADER_OFFSET(sky_frac) == 544);
static_assert(SKYLIGHT_SHADER_OFFSET(sky_power) == 548);
static_assert(SKYLIGHT_SHADER_OFFSET(_astro) == 560);
static_assert(SKYLIGHT_SHADER_OFFSET(observer_offset) == 568);
static_assert(SKYLIGHT_SHADER_OFFSET(world_to_sky) == 592);
static_assert(SKYLIGHT_SHADER_OFFSET(sun_world) == 720);
static_assert(SKYLIGHT_SHADER_OFFSET(moon_world) == 744);
static_assert(SKYLIGHT_SHADER_OFFSET(_precomputing) == 768);
// clang-format on

// Writes the construct defaults of a new instance (the fields construct
// names; every other field keeps what the memory held).
void skylight_shader_params_construct(skylight_shader_params& p);
