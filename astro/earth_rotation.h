// The Earth's time scales, nutation and rotation for the precise ephemeris:
// the difference between dynamical and universal time, the nutation in
// longitude and obliquity, the true obliquity of the ecliptic and the
// apparent sidereal time at Greenwich.
//
// Times are Julian dates; `t` is Julian centuries of 36525 days from
// J2000.0 (JD 2451545.0) in the time scale the function names.
#pragma once

// Dynamical minus universal time, seconds, for a decimal year: the
// polynomials fitted to the observed values 1900-2005 and their published
// extrapolation to 2150; the long-term parabola outside that span.
double delta_t_seconds(double year);

// Julian date, dynamical time, of a universal-time Julian date.
double dynamical_julian_date(double jd_ut);

struct nutation {
    double longitude_deg;  // nutation in longitude, delta psi
    double obliquity_deg;  // nutation in obliquity, delta epsilon
};

// The four main terms (0.5" in longitude, 0.1" in obliquity), dynamical
// centuries.
nutation nutation_of(double t_tt);

// Mean obliquity of the ecliptic, degrees, dynamical centuries.
double mean_obliquity_deg(double t_tt);

// Apparent sidereal time at Greenwich, degrees in [0, 360): the mean
// sidereal time of the universal date plus the equation of the equinoxes.
double apparent_sidereal_deg(double jd_ut, const nutation& n, double true_obliquity_deg);
