// The embedded star catalogue and Milky Way map (data/stars, made into a
// source file when the module is built).
#pragma once

// One star: J2000 (ICRS) right ascension and declination in degrees, the V
// magnitude and the B-V colour index.
struct catalogue_star {
    float ra_deg;
    float dec_deg;
    float v_mag;
    float b_v;
};

extern const catalogue_star star_catalogue[];
extern const int star_catalogue_size;

// The Milky Way's brightness contours as levels '0' (outside) to '5' (the
// brightest), one character per degree: row r spans declination 90 - r to
// 89 - r, column c right ascension c to c + 1 (J2000).
constexpr int milky_way_rows = 180;
constexpr int milky_way_columns = 360;
extern const char milky_way_levels[milky_way_rows * milky_way_columns + 1];
