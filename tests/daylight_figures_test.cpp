// The shader's daylight figures against published clear-sky measurements.
// The references are ranges, not curves: real skies vary with water vapour,
// ozone and aerosol from day to day, and the model leaves some of that out.
#include "shader/daylight_figures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "host/host.h"
#include "shader/skylight_shader.h"
#include "support/skylight_scene.h"

namespace {

using skytest::direction_text;
using skytest::skylight_scene;

struct figures_run {
    skylight_daylight_figures figures{};
    bool answered = false;
};

// An accurate-mode instance with the sun (and the moon) where the test puts
// them, asked for its figures through the host's info call.
figures_run figures_for(const std::vector<std::string>& module_settings,
                        const std::vector<std::string>& shader_settings, int samples_per_axis,
                        const double look[3] = nullptr) {
    qorhost::message_capture quiet;
    std::vector<std::string> module = {"fast=0"};
    module.insert(module.end(), module_settings.begin(), module_settings.end());
    skylight_scene scene(true, module);
    auto shader = scene.init_shader(shader_settings);
    figures_run run;
    run.figures.hemisphere_samples_per_axis = samples_per_axis;
    if (look != nullptr)
        for (int i = 0; i < 3; ++i) run.figures.look[i] = look[i];
    run.answered = shader->shader().info(nullptr, skylight_info_daylight_figures, &run.figures);
    shader->exit(scene.scene);
    return run;
}

std::string sun_at(double elevation) { return "sundir=" + direction_text(elevation, 180.0); }

TEST(DaylightFigures, DirectNormalIlluminanceOfAHighSun) {
    // Clear-sky direct normal illuminance at high sun is about 75-110 klx
    // (IES Lighting Handbook daylight chapter; Littlefair, "The luminous
    // efficacy of daylight", Lighting Res. Technol. 17, 1985). The model has
    // no ozone, whose Chappuis band takes a few per cent of the visible
    // beam, and no water vapour or haze beyond its turbidity: at 60 degrees
    // it gives about 119 klx, a little above the range. That value is
    // pinned; at 30 degrees it is inside the range.
    const figures_run r = figures_for({}, {sun_at(60.0), "add_moon=0"}, 0);
    ASSERT_TRUE(r.answered);
    const auto& f = r.figures;
    EXPECT_GT(f.sun_direct_normal_illuminance_lux, 110e3);
    EXPECT_LT(f.sun_direct_normal_illuminance_lux, 130e3);
    const figures_run lower = figures_for({}, {sun_at(30.0), "add_moon=0"}, 0);
    EXPECT_GT(lower.figures.sun_direct_normal_illuminance_lux, 75e3);
    EXPECT_LT(lower.figures.sun_direct_normal_illuminance_lux, 110e3);
    // Luminous efficacy of direct sunlight, 90-105 lm/W in the same sources
    // for the visible part; the module's spectra stop at 780 nm, so the
    // ratio is that of the visible band alone.
    const double efficacy =
        f.sun_direct_normal_illuminance_lux / f.sun_direct_normal_irradiance_w_m2;
    EXPECT_GT(efficacy, 150.0);
    EXPECT_LT(efficacy, 400.0);
    // The sampling integral was not asked for.
    EXPECT_TRUE(std::isnan(f.sky_diffuse_horizontal_illuminance_lux));
}

TEST(DaylightFigures, DiffuseHorizontalIlluminanceOfAClearSky) {
    // Published clear-sky diffuse horizontal illuminance: about 10-20 klx at
    // 30 degrees and 15-25 klx at 60 degrees of solar altitude (IES Lighting
    // Handbook daylight chapter; Kittler and Darula's clear-sky tables). The
    // model's sky gives about 6 klx at both, a third to a half of that, and
    // its zenith luminance is low by a similar factor: it has no ground
    // reflection lighting the sky from below, its aerosol is one forward
    // lobe, and at the default turbidity the haze that brightens a real
    // clear sky near the horizon is thin. The model's values are pinned here
    // with their sampling error, so that a change of the sky shows.
    struct sun_case {
        double elevation;
        double low_lux, high_lux;
    };
    const sun_case cases[] = {{30.0, 4e3, 8.5e3}, {60.0, 4.5e3, 9e3}};
    for (const sun_case& c : cases) {
        SCOPED_TRACE(c.elevation);
        const figures_run r = figures_for({}, {sun_at(c.elevation), "add_moon=0"}, 12);
        ASSERT_TRUE(r.answered);
        const auto& f = r.figures;
        // 144 samples: the standard error is under a tenth of the total
        // (the aureole round the sun is what the samples miss or hit).
        EXPECT_GT(f.sky_diffuse_horizontal_illuminance_error_lux, 0.0);
        EXPECT_LT(f.sky_diffuse_horizontal_illuminance_error_lux,
                  0.1 * f.sky_diffuse_horizontal_illuminance_lux);
        EXPECT_GT(f.sky_diffuse_horizontal_illuminance_lux, c.low_lux);
        EXPECT_LT(f.sky_diffuse_horizontal_illuminance_lux, c.high_lux);
        // Sky light is bluer than sunlight: its efficacy over the visible
        // band lies above the sun's.
        EXPECT_GT(
            f.sky_diffuse_horizontal_illuminance_lux / f.sky_diffuse_horizontal_irradiance_w_m2,
            100.0);
        // A clear blue zenith: well above the 6500 K of daylight as a whole
        // (measured clear zenith skies run from 10 000 K to 25 000 K and
        // more; Hernandez-Andres et al., Applied Optics 38, 1999).
        EXPECT_GT(f.zenith_cct_k, 10000.0);
        EXPECT_LT(f.zenith_cct_k, 30000.0);
    }
}

TEST(DaylightFigures, ZenithLuminanceThroughTwilight) {
    // Measured zenith luminance of a clear sky: a few hundred cd/m2 at
    // sunset, about 1-10 cd/m2 at the end of civil twilight (-6 degrees),
    // 1e-3-1e-2 at the end of nautical twilight (-12) and the moonless night
    // sky's 1e-4 or so at astronomical darkness (-18) (Rozenberg,
    // "Twilight", 1966; Garstang, PASP 101, 1989). The model's atmosphere
    // ends 100 km up and, with the Earth's shadow on, the zenith of a sun
    // more than about 10 degrees down is wholly in shadow: from there on
    // only the night-sky light is left, so without it the zenith is black.
    struct twilight_case {
        double elevation;
        double low, high;  // cd/m2
    };
    const twilight_case cases[] = {{0.0, 100.0, 2e3}, {-6.0, 0.5, 10.0}, {-9.0, 3e-4, 3e-2}};
    double previous = 0.0;
    for (const twilight_case& c : cases) {
        SCOPED_TRACE(c.elevation);
        const figures_run r =
            figures_for({"earth_shadow=1"}, {sun_at(c.elevation), "add_moon=0"}, 0);
        ASSERT_TRUE(r.answered);
        const double L = r.figures.zenith_luminance_cd_m2;
        EXPECT_GT(L, c.low);
        EXPECT_LT(L, c.high);
        // Two orders of magnitude or more between the steps.
        if (previous > 0.0) {
            EXPECT_LT(L, previous / 100.0);
        }
        previous = L;
    }
    const figures_run shadowed =
        figures_for({"earth_shadow=1", "add_extra=0"}, {sun_at(-12.0), "add_moon=0"}, 0);
    EXPECT_EQ(shadowed.figures.zenith_luminance_cd_m2, 0.0);
    // With the night-sky light the zenith stays near the natural night sky
    // of about 1e-4 cd/m2 (21.5-22 mag/arcsec^2).
    for (const double elevation : {-12.0, -18.0}) {
        SCOPED_TRACE(elevation);
        const figures_run dark =
            figures_for({"earth_shadow=1", "add_extra=1"}, {sun_at(elevation), "add_moon=0"}, 0);
        ASSERT_TRUE(dark.answered);
        EXPECT_GT(dark.figures.zenith_luminance_cd_m2, 3e-5);
        EXPECT_LT(dark.figures.zenith_luminance_cd_m2, 1e-3);
    }
}

TEST(DaylightFigures, FullMoonIlluminance) {
    // A full moon high in a clear sky gives 0.1-0.3 lx on a surface facing
    // it (Krisciunas and Schaefer, PASP 103, 1991; Kyba et al., "Red is the
    // new black", MNRAS 2017). The full moon of 4 April 2015 (12 h UT).
    const figures_run r = figures_for({"year=2015", "month=4", "day=4", "hour=12.1", "timezone=0"},
                                      {sun_at(-40.0), "moondir=" + direction_text(60.0, 0.0)}, 0);
    ASSERT_TRUE(r.answered);
    EXPECT_GT(r.figures.moon_illuminance_lux, 0.05);
    EXPECT_LT(r.figures.moon_illuminance_lux, 0.4);
    EXPECT_EQ(r.figures.sun_direct_normal_illuminance_lux, 0.0);
}

TEST(DaylightFigures, LookDirectionAndColourTemperature) {
    const double up[3] = {0.0, 0.0, 2.0};  // any length
    const figures_run r = figures_for({}, {sun_at(40.0), "add_moon=0"}, 0, up);
    ASSERT_TRUE(r.answered);
    // The same integration as the zenith's, with its own random steps.
    EXPECT_NEAR(r.figures.look_luminance_cd_m2, r.figures.zenith_luminance_cd_m2,
                0.02 * r.figures.zenith_luminance_cd_m2);
    EXPECT_TRUE(std::isnan(figures_for({}, {sun_at(40.0)}, 0).figures.look_luminance_cd_m2));

    // CIE illuminant chromaticities against their correlated colour
    // temperatures (CIE 15:2004). The fit is made from 3000 K up and is
    // 2 per cent off for illuminant A; outside 2000-800 000 K it gives
    // nothing rather than a wild number.
    struct cct_case {
        double x, y, kelvin, tolerance;
    };
    const cct_case cases[] = {
        {0.44757, 0.40745, 2856.0, 100.0},  // illuminant A
        {0.31271, 0.32902, 6504.0, 60.0},   // D65
        {0.29902, 0.31485, 7504.0, 80.0},   // D75
        {0.2807, 0.2883, 10000.0, 300.0},   // Planckian 10 000 K
    };
    for (const cct_case& c : cases) {
        SCOPED_TRACE(c.kelvin);
        EXPECT_NEAR(correlated_colour_temperature(c.x, c.y), c.kelvin, c.tolerance);
    }
    EXPECT_TRUE(std::isnan(spectrum_cct(sky_spectrum{})));
    EXPECT_TRUE(std::isnan(correlated_colour_temperature(0.60, 0.30)));  // far off the locus
}

}  // namespace
