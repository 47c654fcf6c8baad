// The sun's apparent geocentric place for the precise ephemeris.
#pragma once

struct ecliptic_place {
    double longitude_deg;  // apparent, of date
    double latitude_deg;
    double distance_km;
};

// The sun at a dynamical-time Julian date: mean elements and the equation
// of centre in powers of the time, nutation and annual aberration (Meeus,
// Astronomical Algorithms, ch. 25; 0.01 degree or better over 1900-2100).
ecliptic_place precise_sun(double jd_tt);
