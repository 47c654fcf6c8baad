// The colour spaces a sky's RGB can be given in, each reached in one step
// from the spectrum's CIE 1931 XYZ.
#pragma once

#include <cstdint>

#include "atmosphere/spectrum.h"

// Values of the module parameter `colour_space`.
enum class sky_colour_space : std::int32_t {
    rec709_e = 0,    // Rec.709 primaries, equal-energy white (the default, kept for compatibility)
    rec709_d65 = 1,  // linear sRGB: Rec.709 primaries, D65 white
    acescg = 2,      // ACES AP1 primaries, ACES white
    xyz = 3,         // CIE 1931 XYZ itself
};
constexpr std::int32_t sky_colour_space_count = 4;

// The space a parameter value names; values outside the list give the default.
sky_colour_space sky_colour_space_of(std::int32_t value);

// The spectrum's XYZ in the units of its RGB (the luminous efficacy taken
// out again): an equal-energy spectrum gives X = Y = Z.
void spectrum_to_xyz(const sky_spectrum& s, double xyz[3]);

// The spectrum's colour in the given space without the lift (rec709_e is
// spectrum_to_signed_rgb, bit for bit).
void spectrum_to_signed_rgb_in(const sky_spectrum& s, sky_colour_space space, float rgb[3]);
// The spectrum's colour in the given space. rec709_e is spectrum_to_rgb,
// bit for bit; the other RGB spaces apply their XYZ matrix to the
// spectrum's XYZ and lift an out-of-gamut colour as spectrum_to_rgb does;
// xyz is never lifted.
void spectrum_to_rgb_in(const sky_spectrum& s, sky_colour_space space, float rgb[3]);
