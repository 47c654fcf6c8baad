// Photometric figures of a `skylight` instance in the units lighting
// designers use: the direct light of the sun and the moon at the observer,
// the sky's luminance at the zenith and in a chosen direction, its colour
// temperature at the zenith, and the diffuse light the sky sends onto a
// horizontal surface. All come from the 40-band spectra through the CIE
// photopic curve (683 lm/W), never from RGB, and ignore the scene's scale.
#pragma once

#include <cstddef>

#include "atmosphere/spectrum.h"
#include "records/skylight_shader_params.h"

// The record of info request 4105 (skylight_info_daylight_figures), all
// doubles so that a host reads it without knowing the module's types.
// The caller fills the inputs; the shader writes every output.
struct skylight_daylight_figures {
    // In: a direction in the sky frame (x east, y north, z up) whose
    // luminance is wanted, any length; all zero for none.
    double look[3];
    // In: samples per axis of the stratified hemisphere integral (the
    // integral takes the square of it); at most 0 skips the integral, which
    // is by far the costliest part.
    double hemisphere_samples_per_axis;
    // Out.
    double sun_direct_normal_irradiance_w_m2;  // 380-780 nm, at the observer
    double sun_direct_normal_illuminance_lux;
    double moon_illuminance_lux;  // on a surface facing the moon
    double zenith_luminance_cd_m2;
    double zenith_cct_k;                            // NaN when the zenith is black
    double look_luminance_cd_m2;                    // NaN without a look direction
    double sky_diffuse_horizontal_irradiance_w_m2;  // 380-780 nm
    double sky_diffuse_horizontal_illuminance_lux;
    double sky_diffuse_horizontal_illuminance_error_lux;  // one standard error
};
static_assert(sizeof(skylight_daylight_figures) == 13 * sizeof(double));
static_assert(offsetof(skylight_daylight_figures, hemisphere_samples_per_axis) == 24);
static_assert(offsetof(skylight_daylight_figures, sun_direct_normal_irradiance_w_m2) == 32);
static_assert(offsetof(skylight_daylight_figures, sky_diffuse_horizontal_illuminance_error_lux) ==
              96);

// The record of info request 4106 (skylight_info_plane_figures): the sky's
// light on a plane of any orientation, for facades and solar panels. The
// sky is integrated over the plane's hemisphere as for the horizontal
// figures of request 4105; directions below the horizon count nothing (the
// ground is there, and its reflection is the host's to add). The direct
// sun on the plane is the host's too: the direct normal figures of 4105
// times the cosine of incidence.
struct skylight_plane_figures {
    double normal[3];                    // in: the plane's normal in the sky frame, any length
    double hemisphere_samples_per_axis;  // in, as for request 4105
    double sky_irradiance_w_m2;          // out: 380-780 nm; NaN without a normal or samples
    double sky_illuminance_lux;
    double sky_illuminance_error_lux;  // one standard error
};
static_assert(sizeof(skylight_plane_figures) == 7 * sizeof(double));
static_assert(offsetof(skylight_plane_figures, sky_irradiance_w_m2) == 32);

// Photometric and radiometric totals of a band spectrum (per metre of
// wavelength, bands 10 nm wide): 683 lm/W sum y_i S_i dl, and sum S_i dl.
double photopic_total(const sky_spectrum& s);
double radiometric_total(const sky_spectrum& s);

// Correlated colour temperature from CIE 1931 chromaticity x, y, with the
// exponential fit of Hernandez-Andres, Lee and Romero (Applied Optics 38,
// 1999), made for daylight and skylight from 3000 K to 800 000 K; NaN for a
// chromaticity it places outside 2000-800 000 K.
double correlated_colour_temperature(double x, double y);
// The same for a spectrum; NaN for a black one.
double spectrum_cct(const sky_spectrum& s);

// Fills the outputs of f on an initialised instance. Returns false, leaving
// f untouched, when the instance has no spectral state.
bool compute_daylight_figures(const skylight_shader_params& p, skylight_daylight_figures& f);
// Fills the outputs of f likewise.
bool compute_plane_figures(const skylight_shader_params& p, skylight_plane_figures& f);
