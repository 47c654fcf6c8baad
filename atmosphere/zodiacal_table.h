// Brightness of the zodiacal light over ecliptic latitude and elongation.
#pragma once

constexpr int zodiacal_rows = 19;     // ecliptic latitude: row 0 the ecliptic, row 18 the pole
constexpr int zodiacal_columns = 37;  // elongation: column 0 opposite the sun, 36 next to it

// Table units; times 0.10102489019033674 they give the band radiance of a
// sky_spectrum (the light is taken as spectrally flat).
extern const float zodiacal_table[zodiacal_rows][zodiacal_columns];
