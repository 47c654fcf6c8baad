// The module parameter block `skylight_params`.
//
// The host fills it through the module installer's parameter table; the
// module build copies it, completes the copy and publishes it under the
// repository key "skylight". Parameters lie in table order at the offsets
// the alignment rule gives; the internal fields follow. The layout is shared
// with the host and pinned below.
#pragma once

#include <cstddef>
#include <cstdint>

struct skylight_params {
    // --- parameters, in table order ---
    float latitude;               // degrees, north positive (default 45)
    float longitude;              // degrees, WEST positive (default 15)
    std::int32_t timezone;        // hours west of Greenwich; negative: none given (-1)
    std::int32_t year;            // 2015
    std::int32_t month;           // 1..12 (3)
    std::int32_t day;             // 14
    float hour;                   // local clock hour, fractional (15.9)
    std::int32_t mode;            // bit 2: act as reflection map, bit 4: not (0)
    float scale;                  // overall intensity factor (1)
    float turbidity;              // aerosol amount (2)
    float directionality;         // Henyey-Greenstein g of the shader (0.85)
    std::int32_t fast;            // shader fast mode (1)
    std::int32_t reflection_map;  // (0)
    std::int32_t area_light;      // sun as a disc light (0)
    std::int32_t area_samples;    // sun disc samples (9)
    std::int32_t multi;           // multiple scattering (0)
    std::int32_t num_scat;        // depth of the scattering recursion (1)
    float sun_dw;                 // sun solid angle, sr; stored only
    double sundir[3];             // replaced by the computed sun direction
    double eccliptic_normal[3];   // ecliptic pole in the sky frame; zero: none
    double moondir[3];            // replaced by the computed moon direction
    float moon_dist;              // metres, set by every build: 3e8, or the true distance
    float moon_radius;            // metres (1734000)
    float moon_fraction;          // illuminated fraction, replaced by every build
    const float* sun_spectrum;    // 40-band solar spectrum, once set up
    std::int32_t star_map;        // stars, planets and the Milky Way in the sky (0)
    std::int32_t star_frames;     // stored only (1)
    std::int32_t return_alpha;
    std::int32_t add_zodiacal;
    std::int32_t add_extra;  // airglow and other night-sky light
    std::int32_t earth_shadow;
    std::int32_t sky_photons;  // (1)
    std::int32_t photons;      // stored only (-1)
    void* skymap;              // the shader's shared sky table
    float exposure_time;       // stored only (0.5)
    std::int32_t add_moon;     // (1)
    std::int32_t fisheye;      // stored only
    std::int32_t offcenter;    // stored only
    std::int32_t vis_steps;    // transmittance path steps (20)
    std::int32_t ray_steps;    // view path steps (100)
    double transform[16];      // sky frame to scene, row-major (identity)
    const char* save;          // sky map file; when set the build writes it and exits
    std::int32_t width;        // sky map width (200)
    std::int32_t height;       // sky map height (100)

    // --- internal fields ---
    float inv_width;
    float inv_height;
    double inverse_transform[16];
    double sundir_transformed[3];
    double moondir_transformed[3];
    float ground_rgb[3];
    float ground_rgb_scaled[3];
    std::int32_t ground_mode;
    float sun_scale;

    // --- appended parameters: ephemeris ---
    // The module table names the internal fields above (with a leading
    // underscore, never written by a host) so that these follow them in
    // table order.
    std::int32_t ephemeris;  // 0: the compact series (default), 1: the precise ephemeris

    // --- appended parameters: the calibrated atmosphere ---
    // With atmosphere 0 nothing reads the constants.
    std::int32_t atmosphere;         // 0: the model's own air, 1: calibrated (0)
    float aerosol_tau550;            // aerosol optical depth at 550 nm; -1: from turbidity (0.1)
    float angstrom_alpha;            // Angstrom exponent (1.3)
    float aerosol_scale_height;      // m (1250)
    float aerosol_ssa;               // aerosol single-scattering albedo (0.95)
    float aerosol_g;                 // Henyey-Greenstein g of the aerosol (0.7)
    float ozone_du;                  // ozone column, Dobson units (300)
    std::int32_t molecular_profile;  // 1: U.S. Standard Atmosphere 1976, 0: exponential (1)
    float ground_albedo;             // Lambertian ground (0.2)

    // --- appended parameters: colour space and the drawn sun ---
    // Named in the module table after placeholder rows for the internal
    // fields above, so that the table's layout rule reaches them.
    std::int32_t no_sun_disc;   // maps without the sun's drawn disc (0: drawn)
    std::int32_t colour_space;  // sky_colour_space of the map's RGB (0: rec709-e)

    // --- appended parameters: stars ---
    float star_psf_arcmin;  // full width at half maximum of a star's image (4)
};

// clang-format off
static_assert(sizeof(skylight_params) == 648);
static_assert(offsetof(skylight_params, latitude) == 0);
static_assert(offsetof(skylight_params, longitude) == 4);
static_assert(offsetof(skylight_params, timezone) == 8);
static_assert(offsetof(skylight_params, year) == 12);
static_assert(offsetof(skylight_params, month) == 16);
static_assert(offsetof(skylight_params, day) == 20);
static_assert(offsetof(skylight_params, hour) == 24);
static_assert(offsetof(skylight_params, mode) == 28);
static_assert(offsetof(skylight_params, scale) == 32);
static_assert(offsetof(skylight_params, turbidity) == 36);
static_assert(offsetof(skylight_params, directionality) == 40);
static_assert(offsetof(skylight_params, fast) == 44);
static_assert(offsetof(skylight_params, reflection_map) == 48);
static_assert(offsetof(skylight_params, area_light) == 52);
static_assert(offsetof(skylight_params, area_samples) == 56);
static_assert(offsetof(skylight_params, multi) == 60);
static_assert(offsetof(skylight_params, num_scat) == 64);
static_assert(offsetof(skylight_params, sun_dw) == 68);
static_assert(offsetof(skylight_params, sundir) == 72);
static_assert(offsetof(skylight_params, eccliptic_normal) == 96);
static_assert(offsetof(skylight_params, moondir) == 120);
static_assert(offsetof(skylight_params, moon_dist) == 144);
static_assert(offsetof(skylight_params, moon_radius) == 148);
static_assert(offsetof(skylight_params, moon_fraction) == 152);
static_assert(offsetof(skylight_params, sun_spectrum) == 160);
static_assert(offsetof(skylight_params, star_map) == 168);
static_assert(offsetof(skylight_params, star_frames) == 172);
static_assert(offsetof(skylight_params, return_alpha) == 176);
static_assert(offsetof(skylight_params, add_zodiacal) == 180);
static_assert(offsetof(skylight_params, add_extra) == 184);
static_assert(offsetof(skylight_params, earth_shadow) == 188);
static_assert(offsetof(skylight_params, sky_photons) == 192);
static_assert(offsetof(skylight_params, photons) == 196);
static_assert(offsetof(skylight_params, skymap) == 200);
static_assert(offsetof(skylight_params, exposure_time) == 208);
static_assert(offsetof(skylight_params, add_moon) == 212);
static_assert(offsetof(skylight_params, fisheye) == 216);
static_assert(offsetof(skylight_params, offcenter) == 220);
static_assert(offsetof(skylight_params, vis_steps) == 224);
static_assert(offsetof(skylight_params, ray_steps) == 228);
static_assert(offsetof(skylight_params, transform) == 232);
static_assert(offsetof(skylight_params, save) == 360);
static_assert(offsetof(skylight_params, width) == 368);
static_assert(offsetof(skylight_params, height) == 372);
static_assert(offsetof(skylight_params, inv_width) == 376);
static_assert(offsetof(skylight_params, inv_height) == 380);
static_assert(offsetof(skylight_params, inverse_transform) == 384);
static_assert(offsetof(skylight_params, sundir_transformed) == 512);
static_assert(offsetof(skylight_params, moondir_transformed) == 536);
static_assert(offsetof(skylight_params, ground_rgb) == 560);
static_assert(offsetof(skylight_params, ground_rgb_scaled) == 572);
static_assert(offsetof(skylight_params, ground_mode) == 584);
static_assert(offsetof(skylight_params, sun_scale) == 588);
static_assert(offsetof(skylight_params, ephemeris) == 592);
static_assert(offsetof(skylight_params, atmosphere) == 596);
static_assert(offsetof(skylight_params, aerosol_tau550) == 600);
static_assert(offsetof(skylight_params, angstrom_alpha) == 604);
static_assert(offsetof(skylight_params, aerosol_scale_height) == 608);
static_assert(offsetof(skylight_params, aerosol_ssa) == 612);
static_assert(offsetof(skylight_params, aerosol_g) == 616);
static_assert(offsetof(skylight_params, ozone_du) == 620);
static_assert(offsetof(skylight_params, molecular_profile) == 624);
static_assert(offsetof(skylight_params, ground_albedo) == 628);
static_assert(offsetof(skylight_params, no_sun_disc) == 632);
static_assert(offsetof(skylight_params, colour_space) == 636);
static_assert(offsetof(skylight_params, star_psf_arcmin) == 640);
// clang-format on

// Fills a block with the module defaults: clears bytes 28 to the end, then
// writes every default (identity transform, null pointers).
void skylight_params_defaults(skylight_params& block);
