// 40-band spectra (bands in spectral_bands.h) and their conversion to and
// from RGB.
#pragma once

#include <cstddef>

#include "atmosphere/spectral_bands.h"

struct sky_spectrum {
    float band[sky_bands];

    float& operator[](std::size_t i) { return band[i]; }
    const float& operator[](std::size_t i) const { return band[i]; }
};
static_assert(sizeof(sky_spectrum) == 160);

// CIE 1931 tristimulus integration, XYZ to RGB; a negative channel lifts all
// three by the same amount so that the smallest becomes 0.
void spectrum_to_rgb(const sky_spectrum& s, float rgb[3]);
// The same integration and matrix without the lift: an out-of-gamut colour
// keeps its negative channel.
void spectrum_to_signed_rgb(const sky_spectrum& s, float rgb[3]);
// 683 lm/W times the CIE 1931 tristimulus sums (X, Y, Z), as the RGB
// conversions start from them; times spectrum_xyz_unscale() they are in the
// spectrum's own units.
void spectrum_to_scaled_xyz(const sky_spectrum& s, double xyz[3]);
double spectrum_xyz_unscale();
// The out-of-gamut lift of spectrum_to_rgb: a negative channel raises all
// three by the same amount so that the smallest becomes 0.
void lift_into_gamut(float rgb[3]);
// Decomposition into white plus two saturated basis spectra.
void rgb_to_spectrum(sky_spectrum& s, const float rgb[3]);
void spectrum_add(sky_spectrum& a, const sky_spectrum& b);
sky_spectrum& spectrum_scale(sky_spectrum& s, float k);
