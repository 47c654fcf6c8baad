// The light of a star (or a planet, or a patch of the Milky Way) above the
// atmosphere as a 40-band spectrum: its colour from B-V, its brightness from
// the V magnitude.
#pragma once

#include "atmosphere/spectrum.h"

// Illuminance of a V = 0 star outside the atmosphere, lux.
constexpr double zero_magnitude_lux = 2.54e-6;

// Effective temperature, kelvin, of a B-V colour index by the relation of
// Ballesteros (Europhysics Letters 97, 2012), which treats the star as a
// blackbody seen through the B and V filters:
//   T = 4600 (1 / (0.92 (B-V) + 1.7) + 1 / (0.92 (B-V) + 0.62)).
// B-V is held to -0.4..2.5, the span the relation covers.
double colour_temperature_of(double b_v);

// Planck's spectral radiance at wavelength lambda (metres) and temperature
// T (kelvin), W m^-2 sr^-1 m^-1.
double planck(double lambda_m, double temperature_k);

// The spectrum of a blackbody at temperature T scaled so that its
// illuminance (683 lm/W times the integral against the CIE photopic curve,
// which stands in for the V band) is `lux`: spectral irradiance, W m^-2 m^-1
// per band.
sky_spectrum blackbody_of_illuminance(double temperature_k, double lux);

// Illuminance of a V magnitude outside the atmosphere, lux.
double magnitude_illuminance(double v_mag);
