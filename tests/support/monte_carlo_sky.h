// An independent Monte Carlo reference for the sky's radiance with every
// order of scattering: a spherical shell of air, aerosol and ozone over a
// Lambertian ground, one wavelength, double precision, its own geometry,
// profiles, phase functions and sampling. Paths are traced back from the
// observer; each scattering event and each ground hit adds the sunlight it
// sees (next-event estimation, with the sun's path integrated numerically),
// the first event of a path in open sky is forced.
#pragma once

#include <cstdint>

namespace skytest {

struct monte_carlo_air {
    double ground_radius_m = 6.3e6;
    double top_radius_m = 6.4e6;
    double molecular_per_m = 0.0;  // Rayleigh scattering at the ground, m^-1
    double molecular_scale_height_m = 8400.0;
    double aerosol_per_m = 0.0;  // aerosol extinction at the ground, m^-1
    double aerosol_scale_height_m = 1250.0;
    double aerosol_ssa = 0.95;
    double aerosol_g = 0.7;
    double ozone_peak_per_m = 0.0;  // ozone absorption at 25 km (tent 10-25-40 km), m^-1
    double ground_albedo = 0.2;
};

struct monte_carlo_estimate {
    double radiance;        // per unit solar irradiance, sr^-1
    double standard_error;  // of the mean over paths
};

// Radiance arriving at an observer `altitude_m` above the ground from the
// unit direction view (z up), the sun in the unit direction sun, with the
// given number of paths and seed.
monte_carlo_estimate monte_carlo_sky_radiance(const monte_carlo_air& air, double altitude_m,
                                              const double view[3], const double sun[3], int paths,
                                              std::uint64_t seed);

}  // namespace skytest
