// The bright planets, Mercury to Saturn, from mean orbital elements: their
// geocentric directions and visual magnitudes.
//
// Elements: E. M. Standish, "Keplerian Elements for Approximate Positions
// of the Major Planets" (JPL Solar System Dynamics, table 1, for 1800-2050:
// a few arcminutes or better there, and still within about 0.1 degree for
// the inner planets over 1900-2100), referred to the mean ecliptic and
// equinox of J2000. The Earth is the Earth-Moon barycentre of the same
// table; light time and the planets' parallax are left out.
// Magnitudes: the phase laws of the Astronomical Almanac's Explanatory
// Supplement (1992) as given by Meeus, Astronomical Algorithms ch. 41;
// Saturn without its rings.
#pragma once

constexpr int planet_count = 5;  // Mercury, Venus, Mars, Jupiter, Saturn

struct planet_place {
    double j2000[3];  // unit geocentric direction, equatorial J2000
    double distance_au;
    double v_mag;
    double b_v;  // the planet's colour index
};

// The planet (0 Mercury ... 4 Saturn) at a Julian date of dynamical time.
planet_place planet_at(int planet, double jd_tt);
