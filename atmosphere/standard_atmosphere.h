// Air density of the U.S. Standard Atmosphere 1976 (NOAA/NASA/USAF,
// U.S. Government Printing Office, 1976): seven layers of constant lapse
// rate in geopotential altitude up to 84.852 km, hydrostatic pressure,
// the ideal gas law; above 86 km, where the standard's composition changes,
// the density continues with the scale height of its top layer.
#pragma once

// Density relative to sea level (1.2250 kg/m^3) at a geometric altitude in
// metres; 1 at and below the ground.
double standard_atmosphere_density_ratio(double altitude_m);
