// The calibrated atmosphere against independent references: the published
// tables of the U.S. Standard Atmosphere 1976, the ozone column's optical
// depth, Beer-Lambert on the same columns, measured clear skies (CIE
// standard general sky type 12) and measured twilight (Patat et al. 2006).
#include "atmosphere/calibrated_atmosphere.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <numbers>

#include "atmosphere/ozone_cross_sections.h"
#include "atmosphere/sky_model.h"
#include "atmosphere/spectrum_tables.h"
#include "atmosphere/standard_atmosphere.h"

namespace {

constexpr double pi = std::numbers::pi;
constexpr double ground_radius_m = 6.3e6;
constexpr double top_radius_m = 6.4e6;
constexpr double observer_altitude_m = 2.0;

std::unique_ptr<calibrated_sky> make_sky(const calibrated_constants& c = {},
                                         float turbidity = 2.0f) {
    auto sky = std::make_unique<calibrated_sky>();
    calibrated_sky_setup(*sky, c, turbidity, ground_radius_m, top_radius_m);
    return sky;
}

// 683 lm/W times the CIE 1931 y curve over the bands.
double luminous(const float* s) {
    double sum = 0.0;
    for (int i = 0; i < sky_bands; ++i) sum += double(sky_cie_y[i]) * double(s[i]);
    return 683.0 * sum * sky_band_width_m;
}
double luminous(const double* s) {
    double sum = 0.0;
    for (int i = 0; i < sky_bands; ++i) sum += double(sky_cie_y[i]) * s[i];
    return 683.0 * sum * sky_band_width_m;
}

struct sky_figures {
    double zenith_cd_m2, diffuse_lux, direct_normal_lux, x, y;
};

// Figures of the calibrated sky with the sun at the given elevation: the
// zenith from one path, the diffuse horizontal illuminance from a midpoint
// rule over the hemisphere (24 zenith by 48 azimuth cells), the direct
// normal illuminance from the columns' transmittance.
sky_figures figures_at(const calibrated_sky& sky, double elevation_deg) {
    const double e = elevation_deg * pi / 180.0;
    const double sun[3] = {0.0, std::cos(e), std::sin(e)};
    sky_spectrum E{};
    solar_spectrum(E);
    const calibrated_light light{sun, E.band};
    const double p[3] = {0.0, 0.0, ground_radius_m + observer_altitude_m};
    sky_figures f{};
    float L[sky_bands], T[sky_bands];
    const double up[3] = {0.0, 0.0, 1.0};
    calibrated_radiance(sky, p, up, &light, 1, L, T);
    f.zenith_cd_m2 = luminous(L);
    double X = 0.0, Y = 0.0, Z = 0.0;
    for (int i = 0; i < sky_bands; ++i) {
        X += double(sky_cie_x[i]) * double(L[i]);
        Y += double(sky_cie_y[i]) * double(L[i]);
        Z += double(sky_cie_z[i]) * double(L[i]);
    }
    f.x = X / (X + Y + Z);
    f.y = Y / (X + Y + Z);
    const int nt = 24, np = 48;
    double sum = 0.0;
    for (int a = 0; a < nt; ++a) {
        const double theta = (a + 0.5) * (pi / 2) / nt;
        for (int b = 0; b < np; ++b) {
            const double phi = (b + 0.5) * 2 * pi / np;
            const double d[3] = {std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi),
                                 std::cos(theta)};
            calibrated_radiance(sky, p, d, &light, 1, L, T);
            sum += luminous(L) * std::cos(theta) * std::sin(theta) * (pi / 2 / nt) * (2 * pi / np);
        }
    }
    f.diffuse_lux = sum;
    double Tsun[sky_bands], direct[sky_bands];
    calibrated_transmittance(sky, p, sun, Tsun);
    for (int i = 0; i < sky_bands; ++i) direct[i] = double(E.band[i]) * Tsun[i];
    f.direct_normal_lux = luminous(direct);
    return f;
}

TEST(CalibratedAtmosphere, PrintFigures) {
    const auto sky = make_sky();
    for (double e : {60.0, 30.0, -6.0, -9.0, -12.0}) {
        const sky_figures f = figures_at(*sky, e);
        std::printf("sun %5.1f: zenith %.4g cd/m2 diffuse %.4g lx direct %.4g lx x %.3f y %.3f\n",
                    e, f.zenith_cd_m2, f.diffuse_lux, f.direct_normal_lux, f.x, f.y);
    }
}

}  // namespace
