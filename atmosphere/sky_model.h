// The precompute-side atmosphere record, its set-up from the scene's
// settings, and the light-source formulas both sides share.
//
// Frame: metres, x east, y north, z up, the observer's ground point at the
// origin, the Earth's centre at (0, 0, -_earth_radius).
#pragma once

#include <cstdint>

#include "atmosphere/air_scattering.h"
#include "atmosphere/atmosphere_description.h"
#include "atmosphere/calibrated_atmosphere.h"
#include "atmosphere/sampler_warnings.h"
#include "atmosphere/sky_spectral_data.h"
#include "atmosphere/spectrum.h"
#include "records/sky_constants.h"

// Seeds of the xorshift128 generator.
constexpr std::uint32_t sky_seed_x = 123456789u;
constexpr std::uint32_t sky_seed_y = 362436069u;
constexpr std::uint32_t sky_seed_z = 521288629u;
constexpr std::uint32_t sky_seed_w = 88675123u;

// The precompute-side atmosphere, single precision: its parameters and its
// spectral data. Created by value with its defaults, completed by
// sky_model_setup and sky_model_light_sources (sky_light_sources.h), then read (never written) by
// every task of a map through one shared pointer. What a task changes, the
// random numbers it draws, lives in a sky_generator of its own.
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
    atmosphere_description air;  // radii, scale heights, optical constants
    float _sun_irrad_rgb[3]{};
    float _moon_irrad_rgb[3]{};
    sky_spectral_data* _sky_spectral_data = nullptr;  // owned; see sky_model_release
    std::int32_t _steps = 20;                         // base steps of transmittance paths
    std::int32_t add_moon = 1;
    std::int32_t ray_steps = 100;  // base steps of view paths
    float sun_dw = 6.763528654119e-05f;
    float sun_scale = 1.0f;
    float moon_dist = sky_constants::default_moon_distance_m;
    float moon_fraction = 1.0f;
    float ground_rgb[3]{};
    float ground_rgb_scaled[3]{};
    std::int32_t ground_mode = 0;
    // The space of every RGB the model hands out (sky_colour_space).
    std::int32_t colour_space = 0;
    // Where the samplers' warnings of one map are gathered (shared by all
    // its tasks; the log guards itself); null: each is reported at once.
    sampler_warning_log* sampler_warnings = nullptr;
    // The calibrated atmosphere's tables when the scene chose it (owned like
    // the spectral data, see sky_model_release); null: the model's own air.
    calibrated_sky* calibrated = nullptr;
};

// The model's random source: an xorshift128 state. Each task of a map owns
// one (a copy of the state the map starts from), so the integrations of
// different tasks never share a draw.
struct sky_generator {
    std::uint32_t state[4]{sky_seed_x, sky_seed_y, sky_seed_z, sky_seed_w};
};
static_assert(sizeof(sky_generator) == 16);

// What the precompute model takes from the scene: the module block's values
// as the module's top layer hands them over.
struct sky_model_settings {
    float scale = 0.0f;  // 0 keeps the model's initial scale
    float turbidity = 2.0f;
    std::int32_t multi = 0;
    std::int32_t num_scat = 1;
    double sundir[3]{0.0, 0.0, 1.0};  // narrowed to single precision
    double moondir[3]{0.0, 0.0, 1.0};
    float moon_dist = sky_constants::default_moon_distance_m;
    float moon_fraction = 1.0f;
    std::int32_t add_moon = 1;
    std::int32_t ray_steps = 100;
    std::int32_t vis_steps = 20;
    float sun_scale = 1.0f;
    float ground_rgb[3]{};
    float ground_rgb_scaled[3]{};
    std::int32_t ground_mode = 0;
    // 1: the calibrated atmosphere with these constants; 0: the model's own
    // air, and nothing reads the constants.
    std::int32_t atmosphere = 0;
    calibrated_constants calibrated;
    std::int32_t colour_space = 0;  // sky_colour_space of the model's RGB
};

// Completes a defaulted model from the settings and allocates and fills the
// non-light parts of its spectral data. Returns false, with "Out of
// memory!" reported and no spectral data, when the host heap is exhausted.
bool sky_model_setup(sky_model& model, const sky_model_settings& settings);
// Releases the spectral data the model owns (copies share it: release once).
// The module block's sun_spectrum pointer, set by sky_model_setup, dangles
// afterwards.
void sky_model_release(sky_model& model);

// --- Formulas of the model shared with the shader's set-up --------------
// Where both sides round the same way there is one function; where their
// precision differs there are two, and the comment says where.

// Solar irradiance at the top of the atmosphere: a 5900 K blackbody seen
// under the sun's solid angle, 2hc^2 dw / (lambda^5 (exp(hc / (lambda k T)) - 1))
// per band centre, in double, stored in single precision (about 1.92e9
// W m^-2 m^-1 at 550 nm).
void solar_spectrum(sky_spectrum& sun);

// sun_visible: sun higher than 30 degrees below the horizon (z > -0.5).
// moon_visible: moonlight modelled only with the sun at or below the horizon
// (z <= 0.01), the moon at or above it (z > -0.01) and add_moon set.
void sky_visibility_flags(sky_spectral_data& data, double sun_z, double moon_z, bool add_moon);

// The intensity factor a precomputed map is rendered with, from the module
// block's scale and the model's initial one: a zero scale keeps the
// model's (1), as maps have always been rendered; a negative or non-finite
// scale renders no light at all (0), rather than negative or infinite
// radiance. Scales past 1e20 count as 1e20: the brightest values of a map
// at scale 1, the sun's disc (below 1e8) and a ground colour (at most 1e10,
// see the sky object), then stay far from overflowing single precision.
constexpr float max_precompute_scale = 1e20f;
float precompute_scale(float block_scale, float model_scale);

// Illuminated-sphere factor of the moon: its irradiance at the top of the
// atmosphere is this factor times the ramped solar spectrum. Phase angle
// alpha = |pi (1 - fraction)| (0 at full moon); Lambert-sphere phase law
// A = ((pi - alpha) cos alpha + sin alpha) / pi, roughness term
// B = 1 - sin(alpha/2) tan(alpha/2) ln(1 / tan(alpha/4)) (1 at alpha = 0),
// times albedo r_moon^2 / distance^2 = 0.07 * 1737000^2 m^2 / d^2.
// The model evaluates all trigonometric functions in single precision and
// rounds once at the end; the shader takes sin and cos of A in single
// precision but B in double, rounds A B to single precision first and
// squares the distance in single precision.
float moon_phase_factor(float moon_fraction, float moon_dist_m);
float shader_moon_phase_factor(float moon_fraction, float moon_dist_m);
// moon[i] = (a_i F) sun[i] in single precision, a_i = 0.65 + 0.0175 i the
// lunar reflectance ramp from 0.65 at 380 nm to 1.3325 at 770 nm.
void moon_spectrum_from_sun(sky_spectrum& moon, const sky_spectrum& sun, float phase_factor);

// xorshift128 (Marsaglia): the next 32-bit output.
inline std::uint32_t sky_model_next(sky_generator& g) {
    std::uint32_t* s = g.state;
    std::uint32_t t = s[0] ^ (s[0] << 11);
    s[0] = s[1];
    s[1] = s[2];
    s[2] = s[3];
    s[3] = s[3] ^ (s[3] >> 19) ^ t ^ (t >> 8);
    return s[3];
}
// Uniform in [0, 1): the output times 2^-32 in single precision.
inline float sky_model_uniform(sky_generator& g) {
    return static_cast<float>(sky_model_next(g)) * 2.3283064e-10f;
}
