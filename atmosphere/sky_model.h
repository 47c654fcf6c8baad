// The precompute-side atmosphere record and the spectral data both
// integrators read.
//
// Frame: metres, x east, y north, z up, the observer's ground point at the
// origin, the Earth's centre at (0, 0, -_earth_radius).
#pragma once

#include <qor/qor.h>

#include <cstdint>

#include "atmosphere/spectrum.h"

struct skylight_params;

// Light-source spectra, scattering coefficients and visibility flags of one
// model. One per sky_model (shared read-only by its copies) and one per
// shader instance. Allocated with qor_malloc.
struct sky_spectral_data {
    std::uint32_t sun_visible;         // sun higher than 30 degrees below the horizon
    sky_spectrum sun_spectrum;         // solar irradiance at the top of the atmosphere
    sky_spectrum sun_at_viewpoint;     // solar irradiance at the observer
    sky_spectrum beta_molecular;       // molecular scattering at the ground, m^-1
    sky_spectrum unused_spectrum;      // kept for the layout; nothing reads it
    sky_spectrum sun_photon_spectrum;  // shader only: sun power through the scene's disc
    double beta_aerosol;               // aerosol scattering at the ground, m^-1, every band
    std::uint32_t moon_visible;        // moonlight modelled (sun down, moon up)
    sky_spectrum moon_spectrum;        // lunar irradiance at the top of the atmosphere
    sky_spectrum moon_at_viewpoint;    // lunar irradiance at the observer
};
static_assert(sizeof(sky_spectral_data) == 1144);
static_assert(offsetof(sky_spectral_data, sun_spectrum) == 4);
static_assert(offsetof(sky_spectral_data, sun_at_viewpoint) == 164);
static_assert(offsetof(sky_spectral_data, beta_molecular) == 324);
static_assert(offsetof(sky_spectral_data, sun_photon_spectrum) == 644);
static_assert(offsetof(sky_spectral_data, beta_aerosol) == 808);
static_assert(offsetof(sky_spectral_data, moon_visible) == 816);
static_assert(offsetof(sky_spectral_data, moon_spectrum) == 820);
static_assert(offsetof(sky_spectral_data, moon_at_viewpoint) == 980);

// Seeds of the xorshift128 generator.
constexpr std::uint32_t sky_seed_x = 123456789u;
constexpr std::uint32_t sky_seed_y = 362436069u;
constexpr std::uint32_t sky_seed_z = 521288629u;
constexpr std::uint32_t sky_seed_w = 88675123u;

// The precompute-side model, single precision. Created by value with its
// defaults, completed by sky_model_setup and sky_model_light_sources, then
// copied once per worker task; every integration advances the generator of
// the copy it is given.
struct sky_model {
    float scale = 1.0f;           // intensity factor (module scale when non-zero)
    float turbidity = 2.0f;       // only used to derive beta_aerosol
    float directionality = 0.5f;  // g of the first aerosol lobe
    float hg_weight = 0.95f;      // weight of the first lobe
    float hg2_g = 0.95f;          // g of the second lobe
    float hg2_weight = 0.05f;     // weight of the second lobe
    std::int32_t multi = 0;
    std::int32_t num_scat = 1;
    float sundir[3]{0.0f, 0.0f, 1.0f};
    float moondir[3]{0.0f, 0.0f, 1.0f};
    float _center[3]{0.0f, 0.0f, -6.3e6f};
    float viewpoint[3]{0.0f, 0.0f, 2.0f};
    float _earth_radius = 6.3e6f;
    float _atm_height = 1e5f;
    float _atm_radius = 6.4e6f;
    float _inv_atm_height = 1e-5f;
    float _inv_atm_radius = 1.5625e-7f;
    float _molecular_scale_height = 8400.0f;
    float _aerosol_scale_height = 1250.0f;
    float _inv_molecular_scale_height = 1.0f / 8400.0f;
    float _inv_aerosol_scale_height = 0.0008f;
    float _M = 2.688e25f;
    float _ior_air = 1.0002919f;
    float _sun_irrad_rgb[3]{};
    float _moon_irrad_rgb[3]{};
    sky_spectral_data* _sky_spectral_data = nullptr;  // owned; see sky_model_release
    std::int32_t _steps = 20;     // base steps of transmittance paths
    std::int32_t add_moon = 1;
    std::int32_t ray_steps = 100;  // base steps of view paths
    float sun_dw = 6.763528654119e-05f;
    float sun_scale = 1.0f;
    float moon_dist = 3e8f;
    float moon_fraction = 1.0f;
    const char* save = nullptr;
    std::uint8_t* pixel_done = nullptr;  // one byte per map pixel, managed by the driver
    float ground_rgb[3]{};
    float ground_rgb_scaled[3]{};
    std::int32_t ground_mode = 0;
    std::uint32_t rng[4]{sky_seed_x, sky_seed_y, sky_seed_z, sky_seed_w};
};

// Completes a defaulted model from a module block and allocates and fills the
// non-light parts of its spectral data. Writes the block's sun_spectrum,
// inv_width and inv_height.
void sky_model_setup(sky_model& model, qorScene& scene, skylight_params& block);
// Sun and moon spectra at the top of the atmosphere and at the viewpoint,
// and their RGB irradiances.
void sky_model_light_sources(sky_model& model);
// Releases the spectral data the model owns (copies share it: release once).
void sky_model_release(sky_model& model);

// xorshift128 (Marsaglia): the next 32-bit output.
inline std::uint32_t sky_model_next(sky_model& m) {
    std::uint32_t t = m.rng[0] ^ (m.rng[0] << 11);
    m.rng[0] = m.rng[1];
    m.rng[1] = m.rng[2];
    m.rng[2] = m.rng[3];
    m.rng[3] = m.rng[3] ^ (m.rng[3] >> 19) ^ t ^ (t >> 8);
    return m.rng[3];
}
// Uniform in [0, 1): the output times 2^-32 in single precision.
inline float sky_model_uniform(sky_model& m) {
    return static_cast<float>(sky_model_next(m)) * 2.3283064e-10f;
}
