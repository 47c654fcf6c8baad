// An independent reference for the radiance integrators: single scattering
// of sunlight in a spherical, exponentially layered atmosphere, in double
// precision by fine midpoint quadrature on the exact sphere geometry. It
// shares no code with the integrators (not their stretched steps, their
// exponential, their sphere tests or their phase functions).
#pragma once

#include <functional>

namespace skytest {

struct reference_atmosphere {
    double earth_radius;  // m
    double atm_radius;    // m
    double molecular_scale_height;
    double aerosol_scale_height;
    double beta_molecular[40];                    // at the ground, m^-1
    double beta_aerosol;                          // at the ground, m^-1
    double sundir[3];                             // unit, sky frame
    double sun_spectrum[40];                      // at the top of the atmosphere
    std::function<double(double)> aerosol_phase;  // of the scattering cosine, sr^-1
};

struct reference_result {
    double L[40];  // radiance arriving at p from direction d
    double T[40];  // transmittance of the path to the top of the atmosphere
};

// Rayleigh and Henyey-Greenstein phase functions, per steradian.
double reference_rayleigh_phase(double mu);
double reference_hg_phase(double mu, double g);

// Single-scattered sunlight along the path from p (sky frame, the Earth's
// centre at (0, 0, -earth_radius)) along unit d to the top of the
// atmosphere, with view_steps midpoint samples on the view path and
// light_steps on each path towards the sun (0 where that path meets the
// ground). The path must start inside the atmosphere and not meet the
// ground.
reference_result single_scattering_reference(const reference_atmosphere& a, const double p[3],
                                             const double d[3], int view_steps, int light_steps);

}  // namespace skytest
