// The 40 wavelength bands of the module's spectra.
//
// Band i is centred at 380 + 10 i nm (380 to 770 nm, 10 nm wide). Values
// are spectral densities per metre of wavelength, so the power of a band is
// its value times 1e-8 m.
#pragma once

constexpr int sky_bands = 40;
constexpr double sky_band_width_m = 1e-8;

// Band-centre wavelengths in metres (single precision, 380e-9 ... 770e-9).
extern const float sky_band_centre_m[sky_bands];
// lambda^-4 in m^-4 of the single-precision band centres, kept in double.
extern const double sky_inverse_fourth_power[sky_bands];
