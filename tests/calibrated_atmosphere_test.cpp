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

// U.S. Standard Atmosphere 1976, table 1 (geometric altitude): density
// in kg/m^3 over the sea-level 1.2250 kg/m^3.
TEST(StandardAtmosphere, DensityMatchesThePublishedTable) {
    const struct {
        double altitude_km, density_kg_m3;
    } table[] = {{0.0, 1.2250},     {5.0, 0.73643},    {10.0, 0.41351},   {20.0, 0.088910},
                 {30.0, 0.018410},  {40.0, 0.0039957}, {50.0, 0.0010269}, {60.0, 3.0968e-4},
                 {70.0, 8.2829e-5}, {80.0, 1.8458e-5}};
    for (const auto& row : table) {
        EXPECT_NEAR(standard_atmosphere_density_ratio(row.altitude_km * 1000.0),
                    row.density_kg_m3 / 1.2250, 0.003 * row.density_kg_m3 / 1.2250)
            << row.altitude_km << " km";
    }
}

// Ozone: a 300 DU column and the Chappuis peak, tau(600 nm) = 0.039 +-
// 0.002 (e.g. Gueymard's SMARTS2 ozone transmittance at 600 nm for 0.3
// atm-cm), independent of the profile's shape; and the tent holds exactly
// the column it was given.
TEST(CalibratedAtmosphere, OzoneColumnDepthAt600nm) {
    const auto sky = make_sky();
    const int band_600nm = 22;
    EXPECT_NEAR(ozone_cross_section_m2[band_600nm] * 300.0 * molecules_per_m2_per_dobson_unit,
                0.039, 0.002);
    double column = 0.0;
    for (int i = 0; i < 100000; ++i) {
        column += calibrated_densities_at(*sky, (i + 0.5) * 0.5).ozone * 0.5;
    }
    EXPECT_NEAR(column * sky->ozone_peak_per_m3, 300.0 * molecules_per_m2_per_dobson_unit,
                1e-6 * 300.0 * molecules_per_m2_per_dobson_unit);
}

// The turbidity mapping: Angstrom beta = 0.04608 T - 0.04586 (Preetham,
// Shirley and Smits 1999), tau550 = beta 0.55^-alpha; T = 2 gives the clear
// sky's 0.10 at alpha = 1.3.
TEST(CalibratedAtmosphere, AerosolFromTurbidity) {
    calibrated_constants c;
    c.aerosol_tau550 = aerosol_tau550_from_turbidity;
    const struct {
        float turbidity;
        double tau550;
    } cases[] = {{2.0f, (0.04608 * 2 - 0.04586) * std::pow(0.55, -1.3)},
                 {5.0f, (0.04608 * 5 - 0.04586) * std::pow(0.55, -1.3)},
                 {1.0f, 0.00022 * std::pow(0.55, -1.3)},
                 {0.5f, 0.0}};
    for (const auto& k : cases) {
        EXPECT_NEAR(usable_calibrated_constants(c, k.turbidity).aerosol_tau550, k.tau550, 1e-6)
            << k.turbidity;
    }
    EXPECT_NEAR(usable_calibrated_constants(c, 2.0f).aerosol_tau550, 0.1008, 0.0005);
    // Any other value is an optical depth of its own.
    c.aerosol_tau550 = 0.25f;
    EXPECT_EQ(usable_calibrated_constants(c, 7.0f).aerosol_tau550, 0.25f);
}

// What a scene can give that no sky has: each value is held to the
// nearest sound one, and the sky stays finite and non-negative.
TEST(CalibratedAtmosphere, UnsoundConstantsAreClampedToSoundSkies) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    using field = float calibrated_constants::*;
    const struct {
        field f;
        float given, usable;
    } cases[] = {
        {&calibrated_constants::aerosol_tau550, -0.5f, 0.0f},
        {&calibrated_constants::aerosol_tau550, nan, 0.1f},
        {&calibrated_constants::aerosol_tau550, inf, 0.1f},
        {&calibrated_constants::aerosol_tau550, 1e9f, 50.0f},
        {&calibrated_constants::ozone_du, -3.0f, 0.0f},
        {&calibrated_constants::ozone_du, nan, 300.0f},
        {&calibrated_constants::ground_albedo, -0.1f, 0.0f},
        {&calibrated_constants::ground_albedo, 1.5f, 1.0f},
        {&calibrated_constants::aerosol_g, 1.0f, 0.999f},
        {&calibrated_constants::aerosol_g, -2.0f, -0.999f},
        {&calibrated_constants::aerosol_ssa, 1.2f, 1.0f},
        {&calibrated_constants::aerosol_ssa, -0.2f, 0.0f},
        {&calibrated_constants::aerosol_scale_height, 0.0f, 1.0f},
        {&calibrated_constants::aerosol_scale_height, -100.0f, 1.0f},
        {&calibrated_constants::angstrom_alpha, nan, 1.3f},
    };
    for (const auto& k : cases) {
        calibrated_constants c;
        c.*k.f = k.given;
        const calibrated_constants u = usable_calibrated_constants(c, 2.0f);
        EXPECT_EQ(u.*k.f, k.usable) << k.given;
        const auto sky = make_sky(c);
        const double e = 20.0 * pi / 180.0;
        const double sun[3] = {0.0, std::cos(e), std::sin(e)};
        sky_spectrum E{};
        solar_spectrum(E);
        const calibrated_light light{sun, E.band};
        const double p[3] = {0.0, 0.0, ground_radius_m + observer_altitude_m};
        for (const double dz : {1.0, 0.3, 0.01, -0.2}) {
            const double d[3] = {0.0, std::sqrt(1.0 - dz * dz), dz};
            float L[sky_bands], T[sky_bands];
            calibrated_radiance(*sky, p, d, &light, 1, L, T);
            for (int i = 0; i < sky_bands; ++i) {
                ASSERT_TRUE(std::isfinite(L[i]) && L[i] >= 0.0f) << k.given << " band " << i;
                ASSERT_TRUE(T[i] >= 0.0f && T[i] <= 1.0f);
            }
        }
    }
    calibrated_constants c;
    c.molecular_profile = 7;
    EXPECT_EQ(usable_calibrated_constants(c, 2.0f).molecular_profile, 1);
}

// Direct normal illuminance of a sun 60 degrees high: 75-110 klx for clear
// skies (IES Lighting Handbook, 1984: 100.1 klx), and within 2 % of
// Beer-Lambert on the same columns, computed here from published column
// figures: the standard air's column p0 / (rho0 g0) = 8434.5 m of
// sea-level density (plus 0.25 % for gravity falling off with height), the
// aerosol's tau550 (lambda / 550)^-alpha, ozone's DU times its
// cross-section; plane-parallel air mass 1 / cos 30 degrees.
TEST(CalibratedAtmosphere, DirectNormalIlluminanceOfAHighSun) {
    const auto sky = make_sky();
    const sky_figures f = figures_at(*sky, 60.0);
    EXPECT_GT(f.direct_normal_lux, 75e3);
    EXPECT_LT(f.direct_normal_lux, 110e3);

    sky_spectrum E{}, beta{};
    solar_spectrum(E);
    const atmosphere_description air;
    fill_beta_molecular(beta, rayleigh_scattering_constant(air.ior_air, air.molecules_per_m3));
    const double air_column_m = 8434.5 * 1.0025;
    const double m = 1.0 / std::cos(30.0 * pi / 180.0);
    double direct[sky_bands];
    for (int i = 0; i < sky_bands; ++i) {
        const double lambda = 380.0 + 10.0 * i;
        const double tau = double(beta.band[i]) * air_column_m +
                           0.1 * std::pow(lambda / 550.0, -1.3) +
                           300.0 * molecules_per_m2_per_dobson_unit * ozone_cross_section_m2[i];
        direct[i] = double(E.band[i]) * std::exp(-m * tau);
    }
    EXPECT_NEAR(f.direct_normal_lux, luminous(direct), 0.02 * luminous(direct));
}

// The clear sky against CIE standard general sky type 12 (CIE S 011/E:2003,
// "clear, low turbidity"; illuminances of Kittler and Darula's tables) and
// Patat et al., "The dark side of twilight" (A&A 455, 2006), V band at the
// zenith: a factor of 2 on the luminances; horizontal twilight
// illuminance ranges of civil and nautical twilight (e.g. the U.S. Naval
// Observatory's figures, about 3 lx at -6 degrees, 0.008 lx at -12).
TEST(CalibratedAtmosphere, MeasuredClearSkiesAndTwilight) {
    const auto sky = make_sky();
    const struct {
        double sun_deg;
        double zenith_low, zenith_high;    // cd/m^2
        double diffuse_low, diffuse_high;  // lx
    } cases[] = {
        {60.0, 5122.0 * 0.88, 5122.0 * 1.12, 16.3e3 * 0.85, 16.3e3 * 1.15},
        {30.0, 1876.0 * 0.88, 1876.0 * 1.12, 12.0e3 * 0.80, 12.0e3 * 1.20},
        {-6.0, 0.52 / 2, 0.52 * 2, 2.0, 7.0},
        {-9.0, 0.017 / 2, 0.017 * 2, 0.0, 1e9},
        {-12.0, 0.0015 / 2, 0.0015 * 2, 0.004, 0.016},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.sun_deg);
        const sky_figures f = figures_at(*sky, k.sun_deg);
        std::printf(
            "sun %5.1f: zenith %.4g cd/m2, diffuse %.4g lx, direct normal %.4g lx, "
            "zenith x %.3f y %.3f\n",
            k.sun_deg, f.zenith_cd_m2, f.diffuse_lux, f.direct_normal_lux, f.x, f.y);
        EXPECT_GT(f.zenith_cd_m2, k.zenith_low);
        EXPECT_LT(f.zenith_cd_m2, k.zenith_high);
        EXPECT_GT(f.diffuse_lux, k.diffuse_low);
        EXPECT_LT(f.diffuse_lux, k.diffuse_high);
        if (k.sun_deg == -6.0) {
            // Blue through ozone's Chappuis band (Hulburt, "Explanation of
            // the brightness and color of the sky, particularly the
            // twilight sky", JOSA 43, 1953).
            EXPECT_LE(f.x, 0.24);
            EXPECT_LE(f.y, 0.24);
        }
    }
}

// A ground of albedo 0.2 adds 1.7-2.6 klx to the diffuse light of a sun 60
// degrees high (the ground's reflection scattered back down: about the
// ground's 20 klx times the sky's spherical albedo of about 0.1).
TEST(CalibratedAtmosphere, GroundAlbedoBrightensTheSky) {
    calibrated_constants black;
    black.ground_albedo = 0.0f;
    const double with = figures_at(*make_sky(), 60.0).diffuse_lux;
    const double without = figures_at(*make_sky(black), 60.0).diffuse_lux;
    std::printf("ground albedo 0.2 adds %.4g lx\n", with - without);
    EXPECT_GT(with - without, 1.7e3);
    EXPECT_LT(with - without, 2.6e3);
}

}  // namespace
