/*
 * Converts geometric to geopotential altitude, climbs the layer table from sea level for
 * temperature and relative pressure there, and combines the two into a density ratio by the ideal
 * gas law.
 */
#include "atmosphere/standard_atmosphere.h"

#include <cmath>

namespace {

constexpr double earth_radius_for_geopotential_m = 6356766.0;
constexpr double g0 = 9.80665;                 // m s^-2
constexpr double gas_constant_air = 287.0528;  // R* / M0, J kg^-1 K^-1 (8314.32 / 28.9644)

struct layer {
    double base_m;     // geopotential altitude of its base
    double lapse_k_m;  // temperature gradient, K per geopotential metre
};
constexpr layer layers[] = {
    {0.0, -0.0065}, {11000.0, 0.0},     {20000.0, 0.001},  {32000.0, 0.0028},
    {47000.0, 0.0}, {51000.0, -0.0028}, {71000.0, -0.002}, {84852.0, 0.0},
};
constexpr int layer_count = int(sizeof layers / sizeof layers[0]);

// Carries temperature and pressure from one layer base to the next, so the table must stay in
// ascending order; at h = 11000 the first layer alone gives 288.15 - 71.5 = 216.65 K.
double temperature_and_pressure(double h, double& pressure_ratio) {
    double t = 288.15;
    double p = 1.0;
    for (int i = 0; i < layer_count; ++i) {
        const double top = i + 1 < layer_count ? layers[i + 1].base_m : 1e300;
        const double dh = std::fmin(h, top) - layers[i].base_m;
        const double a = layers[i].lapse_k_m;
        // An isothermal layer needs the exponential form, since the power law below would divide
        // by a zero lapse rate.
        if (a == 0.0) {
            p *= std::exp(-g0 * dh / (gas_constant_air * t));
            if (h <= top) break;
        } else {
            const double t1 = t + a * dh;
            p *= std::pow(t / t1, g0 / (gas_constant_air * a));
            t = t1;
            if (h <= top) break;
        }
    }
    pressure_ratio = p;
    return t;
}

}  // namespace

double standard_atmosphere_density_ratio(double altitude_m) {
    // Negated so that a NaN altitude also returns 1.
    if (!(altitude_m > 0.0)) return 1.0;
    const double z = std::fmin(altitude_m, 1e6);
    const double h = earth_radius_for_geopotential_m * z / (earth_radius_for_geopotential_m + z);
    double p = 1.0;
    const double t = temperature_and_pressure(h, p);
    return p * 288.15 / t;
}
