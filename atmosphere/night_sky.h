// Light of the moonless night sky: the zodiacal light (sunlight scattered by
// interplanetary dust) and the airglow of the upper atmosphere, both as
// spectrally flat radiances above the atmosphere.
#pragma once

#include "atmosphere/spectrum.h"

// Airglow band radiance, in the units of sky_spectrum, the same in every band.
constexpr float airglow_band_radiance = 4.131917953491211f;
// One zodiacal table unit as band radiance.
constexpr double zodiacal_unit_band_radiance = 0.10102489019033674;

// s[i] += k in every band.
void spectrum_add_constant(sky_spectrum& s, float k);
// Adds the airglow to every band of s.
void add_airglow(sky_spectrum& s);
// Adds the zodiacal light seen in the unit sky-frame direction d, given the
// unit pole of the ecliptic and the unit sun direction, both in the sky
// frame.
void add_zodiacal_light(const double ecliptic_normal[3], const double sundir[3], sky_spectrum& s,
                        const double d[3]);
