// Absorption cross-sections of ozone at the 40 band centres.
#pragma once

#include "atmosphere/spectrum.h"

// Ozone molecules per square metre in one Dobson unit (a layer 10 um thick
// at 273.15 K and 1 atm).
constexpr double molecules_per_m2_per_dobson_unit = 2.6867e20;

// Cross-section per molecule, m^2, at 380, 390, ..., 770 nm: the Chappuis
// band from the laboratory spectra of Serdyuchenko et al., "High spectral
// resolution ozone absorption cross-sections - Part 2: Temperature
// dependence", Atmos. Meas. Tech. 7, 625-636 (2014), and Gorshelev et al.,
// Part 1, Atmos. Meas. Tech. 7, 609-624 (2014), sampled every 10 nm. The
// values are those of the data set's room-temperature spectrum; the
// Chappuis band changes little with temperature (a few per cent between
// 233 K and 293 K), less than the day-to-day change of the ozone column.
extern const double ozone_cross_section_m2[sky_bands];
