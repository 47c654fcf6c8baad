// Star spectra from colour and magnitude.
#include "atmosphere/star_light.h"

#include <algorithm>
#include <cmath>

#include "atmosphere/spectrum_tables.h"

namespace {

constexpr double lumens_per_watt = 683.0;
constexpr double planck_h = 6.62607015e-34;   // J s
constexpr double light_c = 299792458.0;       // m/s
constexpr double boltzmann_k = 1.380649e-23;  // J/K

}  // namespace

double colour_temperature_of(double b_v) {
    // Unclamped, the second denominator, 0.252 at -0.4, would reach zero near -0.67 and turn
    // negative below that.
    const double x = std::clamp(b_v, -0.4, 2.5);
    return 4600.0 * (1.0 / (0.92 * x + 1.7) + 1.0 / (0.92 * x + 0.62));
}

double planck(double lambda_m, double temperature_k) {
    const double l5 = std::pow(lambda_m, 5.0);
    // expm1 keeps precision where the exponent is small, as at very high temperatures.
    return 2.0 * planck_h * light_c * light_c / l5 /
           std::expm1(planck_h * light_c / (lambda_m * boltzmann_k * temperature_k));
}

// Only the shape of the Planck curve matters, because its photopic sum is divided out.
sky_spectrum blackbody_of_illuminance(double temperature_k, double lux) {
    double shape[sky_bands];
    double photopic = 0.0;
    for (int i = 0; i < sky_bands; ++i) {
        shape[i] = planck(double(sky_band_centre_m[i]), temperature_k);
        photopic += double(sky_cie_y[i]) * shape[i];
    }
    photopic *= lumens_per_watt * sky_band_width_m;
    // At temperatures so low that every band comes out 0, this gives a black spectrum instead of
    // dividing by zero.
    const double k = photopic > 0.0 ? lux / photopic : 0.0;
    sky_spectrum s{};
    for (int i = 0; i < sky_bands; ++i) s.band[i] = float(shape[i] * k);
    return s;
}

double magnitude_illuminance(double v_mag) {
    // Five magnitudes are a factor of 100: v_mag = 5 gives 2.54e-8 lux.
    return zero_magnitude_lux * std::pow(10.0, -0.4 * v_mag);
}
