// Clear-air and aerosol scattering coefficients of air_scattering.h.
#include "atmosphere/air_scattering.h"

#include <algorithm>
#include <cmath>

namespace {

// 8 pi^3 / 3.
constexpr double eight_pi_cubed_over_3 = 82.68340448079951;
// (580 nm)^-4 in m^-4, the aerosol reference wavelength, from the exact
// decimal wavelength (the band table holds the single-precision centre's).
constexpr double inverse_fourth_power_580nm = 8.836657566087597e24;
// Turbidity of a pure molecular atmosphere in the model's aerosol law.
constexpr float model_clear_turbidity = 0.99f;

}  // namespace

double rayleigh_scattering_constant(float ior_air, float molecules_per_m3) {
    const double r = double(ior_air * ior_air - 1.0f);  // n^2 - 1, exact after the rounded square
    return r * r * eight_pi_cubed_over_3 / double(molecules_per_m3);
}

void fill_beta_molecular(sky_spectrum& beta, double K) {
    for (int i = 0; i < sky_bands; ++i) beta.band[i] = float(K * sky_inverse_fourth_power[i]);
}

float usable_turbidity(float turbidity) {
    if (std::isnan(turbidity)) return default_turbidity;
    return std::clamp(turbidity, -turbidity_limit, turbidity_limit);
}

double beta_aerosol_from_turbidity(float turbidity, float K) {
    const float t = usable_turbidity(turbidity);
    return double(std::fabs(t - model_clear_turbidity) * K) * inverse_fourth_power_580nm;
}

double shader_beta_aerosol_from_turbidity(float turbidity, double K) {
    const float excess = usable_turbidity(turbidity) - 1.0f;
    return excess > 0.0f ? K * inverse_fourth_power_580nm * double(excess) : 0.0;
}
