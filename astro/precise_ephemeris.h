// Where the sun and the moon stand, seen from a place on the Earth's
// surface, by the precise ephemeris: the apparent places of date with
// nutation, aberration and dynamical time, the moon's true distance and the
// topocentric parallax of both bodies, and the moon's lit fraction from the
// sun-moon elongation. Geometric directions: no refraction.
//
// The place and time follow date_place (astro/ephemeris.h). With a time zone
// the universal instant is hour + timezone counted from the date; without
// one the hour is local mean solar time of the place's longitude, for the
// sun and the moon alike. Instants before the year -4000 or after 8000 are
// held at the nearer of those ends.
#pragma once

#include "astro/ephemeris.h"

// The universal-time Julian date of a place and time.
double universal_julian_date(const date_place& when);

struct precise_sun_moon_result {
    sun_moon sky;                    // horizon-frame unit directions, fraction, distance
    double moon_geocentric_km;       // between the centres of Earth and moon
    double moon_topocentric_km;      // from the observer (what moon_dist holds, in metres)
    double sun_moon_separation_deg;  // topocentric, between the centres
};

precise_sun_moon_result precise_sun_moon(const date_place& when);
