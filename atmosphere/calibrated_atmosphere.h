// The calibrated atmosphere: standard air, aerosol by optical depth and
// Angstrom exponent, ozone, a Lambertian ground and noise-free multiple
// scattering, chosen per scene instead of the model's own exponential air.
//
// Both sides (the precompute maps and the shader) read one of these, built
// once per scene, so their skies agree. Everything is double precision and
// deterministic: no random numbers, so a calibrated render is as smooth as
// its sampling of directions.
//
// Light paths are exact: the optical depth from any point to the top of the
// atmosphere comes from a table of the three columns (air, aerosol, ozone)
// over altitude and zenith angle, each integrated numerically. Multiple
// scattering comes from a second table over altitude and sun zenith angle,
// per band, in the manner of Hillaire ("A Scalable and Production Ready
// Sky and Atmosphere Rendering Technique", Computer Graphics Forum 39(4),
// 2020): second-order light from a sphere of directions around each point,
// the higher orders as the geometric series of an isotropic transfer factor.
#pragma once

#include <cstdint>

#include "atmosphere/spectrum.h"

// The scene's constants of the calibrated atmosphere.
struct calibrated_constants {
    float aerosol_tau550 = 0.10f;          // aerosol optical depth at 550 nm; -1: from turbidity
    float angstrom_alpha = 1.3f;           // Angstrom exponent
    float aerosol_scale_height = 1250.0f;  // m
    float aerosol_ssa = 0.95f;             // single-scattering albedo
    float aerosol_g = 0.7f;                // Henyey-Greenstein asymmetry
    float ozone_du = 300.0f;               // Dobson units
    std::int32_t molecular_profile = 1;    // 1: U.S. Standard Atmosphere 1976, 0: exponential
    float ground_albedo = 0.2f;            // Lambertian
};

// The value of aerosol_tau550 that asks for the aerosol of the turbidity.
constexpr float aerosol_tau550_from_turbidity = -1.0f;

// Angstrom's beta (aerosol optical depth at 1 um) from a Linke-style
// turbidity T, beta = 0.04608 T - 0.04586 (the fit used by Preetham,
// Shirley and Smits, "A Practical Analytic Model for Daylight", SIGGRAPH
// 1999), never below 0; tau550 = beta 0.55^-alpha.
double angstrom_beta_from_turbidity(double turbidity);

// The constants a sky can be made of: not-a-number takes the default, and
// each value is held to the nearest sound one (optical depths, ozone and
// albedo at least 0, albedo at most 1, |g| below 1, the albedo of single
// scattering in [0, 1], a scale height of at least 1 m; magnitudes that
// would overflow are capped). aerosol_tau550 exactly -1 becomes the
// optical depth of the turbidity.
calibrated_constants usable_calibrated_constants(const calibrated_constants& c, float turbidity);

// Table sizes.
constexpr int transmittance_altitudes = 64;
constexpr int transmittance_zeniths = 128;
constexpr int scattering_altitudes = 32;
constexpr int scattering_sun_zeniths = 32;
constexpr int air_table_entries = 1025;

struct calibrated_sky {
    // Geometry: radii of the ground and of the top of the atmosphere, m.
    double ground_radius = 6.3e6;
    double top_radius = 6.4e6;
    calibrated_constants constants;  // usable values
    // Per band: extinction per unit of each density (molecular scattering
    // at sea-level density; aerosol extinction per unit of column per metre;
    // ozone cross-section), and the scattering part of the aerosol.
    double molecular[sky_bands];
    double aerosol_extinction[sky_bands];
    double aerosol_scattering[sky_bands];
    double ozone[sky_bands];
    double ozone_peak_per_m3;  // ozone number density at 25 km
    // Logarithm of the standard air's relative density every
    // air_table_step_m from the ground to the top (interpolated linearly).
    double log_air_density[air_table_entries];
    // Columns from a point to the top of the atmosphere: [altitude][zenith]
    // of (relative air, aerosol, ozone) densities times metres.
    double columns[transmittance_altitudes][transmittance_zeniths][3];
    // Logarithm of the multiple-scattering radiance per unit scattering
    // coefficient and unit solar irradiance, [altitude][sun zenith][band].
    float multiple[scattering_altitudes][scattering_sun_zeniths][sky_bands];
};

// Fills the tables for the constants (made usable first) on the given
// radii. A few tens of milliseconds: once per scene.
void calibrated_sky_setup(calibrated_sky& sky, const calibrated_constants& constants,
                          float turbidity, double ground_radius_m, double top_radius_m);

// Relative densities at an altitude: air (to sea level), aerosol (to its
// value at the ground), ozone (to its peak).
struct calibrated_densities {
    double air, aerosol, ozone;
};
calibrated_densities calibrated_densities_at(const calibrated_sky& sky, double altitude_m);

// Optical depth per band from radius r along the direction of cosine mu
// (to the local vertical) to the top of the atmosphere; false, with no
// depth, when the ground lies ahead.
bool calibrated_optical_depth_to_top(const calibrated_sky& sky, double r, double mu,
                                     double tau[sky_bands]);

// A light source for calibrated_radiance: unit direction (sky frame) and
// irradiance at the top of the atmosphere per band.
struct calibrated_light {
    const double* direction;
    const float* irradiance;
};

// Radiance arriving at `position` (relative to the Earth's centre) from the
// unit direction d, lit by the given sources, and the view path's
// transmittance (0 where the ground is met: it is opaque). Sky only: the
// ground's own radiance is not added (callers show their ground colour).
// Returns true when the path meets the ground.
bool calibrated_radiance(const calibrated_sky& sky, const double position[3], const double d[3],
                         const calibrated_light* lights, int light_count, float L[sky_bands],
                         float T[sky_bands]);

// Whether the path from `position` (relative to the Earth's centre) in the
// unit direction d meets the ground; geometry only.
bool calibrated_path_meets_ground(const calibrated_sky& sky, const double position[3],
                                  const double d[3]);

// Transmittance from `position` towards the unit direction d to space (0
// where the ground lies ahead).
void calibrated_transmittance(const calibrated_sky& sky, const double position[3],
                              const double d[3], double T[sky_bands]);
