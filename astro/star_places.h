// Where the fixed stars stand for a place on Earth and a local date and
// hour: the rotation that carries a J2000 equatorial direction (x towards
// the equinox, z the pole) into the horizon frame (x east, y north, z up).
//
// Precession from J2000 to the date after Lieske et al. (Astronomy and
// Astrophysics 58, 1977), then the local sidereal time of earth_rotation.h
// and the observer's latitude. With the precise ephemeris the nutation and
// the equation of the equinoxes come in as well (the apparent place of
// date); the compact one takes the mean sidereal time and the mean equator.
// Aberration (20" at most) and proper motion are left out, and the place is
// geometric, without refraction.
#pragma once

#include "astro/ephemeris.h"

// Row-major 3x3: horizon = m * j2000.
struct sky_rotation {
    double m[9];
};

enum class star_ephemeris { compact = 0, precise = 1 };

sky_rotation j2000_to_horizon(const date_place& when, star_ephemeris which);

// The Julian date of dynamical time of a place and time, the instant held
// within the years -4000 to 8000 (as for the sun and the moon).
double sky_dynamical_julian_date(const date_place& when);

// The unit J2000 direction of a right ascension and declination in degrees.
void j2000_direction(double ra_deg, double dec_deg, double out[3]);

// out = m * v, and its inverse out = m^T * v (the matrix is a rotation).
void rotate(const sky_rotation& r, const double v[3], double out[3]);
void rotate_back(const sky_rotation& r, const double v[3], double out[3]);
