// The calibrated atmosphere's noise-free multiple scattering against an
// independent Monte Carlo reference (support/monte_carlo_sky): every order
// of scattering and the ground's reflections, at 550 nm, on the same
// exponential air, aerosol, ozone tent and ground. Within 5 % by day and a
// factor of 1.3 in twilight, where the table's coarse sun angles and the
// isotropic higher orders count most.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>

#include "atmosphere/calibrated_atmosphere.h"
#include "atmosphere/ozone_cross_sections.h"
#include "atmosphere/sky_model.h"
#include "support/monte_carlo_sky.h"

namespace {

constexpr double pi = std::numbers::pi;
constexpr int band_550nm = 17;

TEST(MultipleScatteringReference, CalibratedSkyAgreesWithMonteCarlo) {
    calibrated_constants c;
    c.molecular_profile = 0;  // the reference's exponential air
    auto sky = std::make_unique<calibrated_sky>();
    calibrated_sky_setup(*sky, c, 2.0f, 6.3e6, 6.4e6);

    sky_spectrum beta{};
    const atmosphere_description air;
    fill_beta_molecular(beta, rayleigh_scattering_constant(air.ior_air, air.molecules_per_m3));
    skytest::monte_carlo_air mc;
    mc.molecular_per_m = double(beta.band[band_550nm]);
    mc.aerosol_per_m = 0.1 / 1250.0;
    mc.aerosol_ssa = 0.95;
    mc.aerosol_g = 0.7;
    mc.ozone_peak_per_m =
        ozone_cross_section_m2[band_550nm] * 300.0 * molecules_per_m2_per_dobson_unit / 15000.0;
    mc.ground_albedo = 0.2;

    float unit[sky_bands];
    for (float& v : unit) v = 1.0f;
    const struct {
        double sun_deg, view_elevation_deg, view_azimuth_deg;
        int paths;
        double tolerance;  // ratio
    } cases[] = {
        {60.0, 90.0, 0.0, 3000, 1.05},   {30.0, 90.0, 0.0, 3000, 1.05},
        {30.0, 20.0, 180.0, 3000, 1.05}, {60.0, 30.0, 90.0, 3000, 1.05},
        {-6.0, 90.0, 0.0, 6000, 1.3},    {-9.0, 90.0, 0.0, 8000, 1.3},
        {-12.0, 90.0, 0.0, 8000, 1.3},
    };
    for (const auto& k : cases) {
        const double e = k.sun_deg * pi / 180.0;
        const double sun[3] = {0.0, std::cos(e), std::sin(e)};
        const double ve = k.view_elevation_deg * pi / 180.0, va = k.view_azimuth_deg * pi / 180.0;
        const double view[3] = {std::cos(ve) * std::sin(va), std::cos(ve) * std::cos(va),
                                std::sin(ve)};
        const skytest::monte_carlo_estimate ref =
            skytest::monte_carlo_sky_radiance(mc, 2.0, view, sun, k.paths, 20240611);
        const double p[3] = {0.0, 0.0, 6.3e6 + 2.0};
        const calibrated_light light{sun, unit};
        float L[sky_bands], T[sky_bands];
        calibrated_radiance(*sky, p, view, &light, 1, L, T);
        const double ratio = double(L[band_550nm]) / ref.radiance;
        std::printf("sun %6.1f view %5.1f/%5.1f: table %.4e reference %.4e +- %.1f%%, ratio %.3f\n",
                    k.sun_deg, k.view_elevation_deg, k.view_azimuth_deg, double(L[band_550nm]),
                    ref.radiance, 100.0 * ref.standard_error / ref.radiance, ratio);
        // The bound widens by two standard errors of the reference itself
        // (about 1 % by day; 6-50 % deep in twilight, where few paths reach
        // the sunlit air above the Earth's shadow).
        const double bound = k.tolerance * (1.0 + 2.0 * ref.standard_error / ref.radiance);
        EXPECT_LT(ratio, bound) << k.sun_deg << " " << k.view_elevation_deg;
        EXPECT_GT(ratio, 1.0 / bound) << k.sun_deg << " " << k.view_elevation_deg;
    }
}

}  // namespace
