// 40-band spectra and their conversion to and from RGB.
//
// Band i is centred at 380 + 10 i nm (380 to 770 nm, 10 nm wide). Values
// are spectral densities per metre of wavelength, so the power of a band is
// its value times 1e-8 m.
#pragma once

#include <cstddef>

constexpr int sky_bands = 40;
constexpr double sky_band_width_m = 1e-8;

struct sky_spectrum {
    float band[sky_bands];

    float& operator[](std::size_t i) { return band[i]; }
    const float& operator[](std::size_t i) const { return band[i]; }
};
static_assert(sizeof(sky_spectrum) == 160);

// Band-centre wavelengths in metres (single precision, 380e-9 ... 770e-9).
extern const float sky_band_centre_m[sky_bands];
// lambda^-4 in m^-4 of the single-precision band centres, kept in double.
extern const double sky_inverse_fourth_power[sky_bands];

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
