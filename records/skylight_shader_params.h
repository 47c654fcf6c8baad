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

struct skylight_shader_params {
    float latitude;
    float longitude;
    std::int32_t timezone;
    std::int32_t year;
    std::int32_t month;
    std::int32_t day;
    float hour;
    float scale;  // 0 takes the module's scale at initialisation
    float turbidity;
    float directionality;  // aerosol Henyey-Greenstein g
    std::int32_t fast;
    std::int32_t area_light;
    std::int32_t multi;
    std::int32_t num_scat;
    float area_dist;    // construct: 1000, scaled by 0.002 * world_radius
    float area_radius;  // construct: 4.6, scaled likewise
    float area_samples1d;
    std::int32_t area_samples;  // construct: 9
    double sundir[3];           // sky frame; nearly zero takes the module's
    double moondir[3];
    double _center[3];  // centre of the Earth, construct: (0, 0, -6.3e6)
    double _vx[3];
    double _vy[3];
    double _world_center[3];
    double _eccliptic_normal[3];
    std::int32_t _has_normal;
    float world_radius;
    float _earth_radius;            // metres, 6.3e6
    float _atm_height;              // metres, 1e5
    float _atm_radius;              // metres, 6.4e6
    float _molecular_scale_height;  // metres, 8400
    float _aerosol_scale_height;    // metres, 1250
    float _M;                       // molecules per m^3 at the ground, 2.688e25
    float _ior_air;                 // 1.0002919
    std::int32_t _theta_res;
    std::int32_t _phi_res;
    float _sun_flux_rgb[3];
    float _sun_photon[3];
    float _sun_irrad_rgb[3];
    float _moon_irrad_rgb[3];
    sky_spectral_data* _sky_spectral_data;
    float* _skymap;
    std::int32_t _steps;
    std::int32_t _sky_ts_id;
    std::int32_t return_alpha;
    std::int32_t add_zodiacal;
    std::int32_t add_extra;
    std::int32_t reflection_map;
    std::int32_t earth_shadow;
    std::int32_t sky_photons;
    std::int32_t add_moon;
    std::int32_t fisheye;
    std::int32_t offcenter;
    std::int32_t vis_steps;
    std::int32_t ray_steps;
    double transform[16];
    float sky_frac;
    float sky_power[3];
    void* _astro;

    // --- private state of the shader ---
    double observer_offset[3];  // observer of init's integrations
    double world_to_sky[16];
    double sun_world[3];
    double moon_world[3];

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
