// The moon's apparent geocentric place for the precise ephemeris.
#pragma once

#include "astro/precise_sun.h"

// The moon at a dynamical-time Julian date: the main periodic terms of the
// lunar theory ELP-2000/82 as tabulated by Meeus (Astronomical Algorithms,
// ch. 47; about 10" in longitude, 4" in latitude, 0.01 % in distance), plus
// nutation in longitude. Distance between the centres of Earth and moon.
ecliptic_place precise_moon(double jd_tt);
