// The two paths of the calibrated atmosphere see one sky: the sky object's
// precomputed map and the `skylight` shader's table (what fast renders and
// secondary rays read) agree on their mean colour over the sky within 5 %,
// for suns high and low; the daylight figures of the probe come from the
// same air (the calibrated figures, not the model's own).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "host/host.h"
#include "plugin/sky_object.h"
#include "shader/daylight_figures.h"
#include "shader/shader_state.h"
#include "shader/sky_table.h"
#include "shader/skylight_shader.h"
#include "support/skylight_scene.h"

namespace {

constexpr double pi = std::numbers::pi;
constexpr int map_width = 96;
constexpr int map_height = 48;

struct mean_colour {
    double rgb[3]{};
};

double pixel_theta(int y) { return pi * (y + 0.5) / map_height; }
double pixel_phi(int x) { return pi * (2 * x + 1) / map_width; }

// Solid-angle weighted mean over the pixels of the upper hemisphere more
// than 20 degrees from the sun: the map draws the sun's disc there, and
// the shader's table, 16 azimuths wide, smears the aerosol's bright
// forward lobe over its cells (a property of the table, whatever the air).
template <class Colour>
mean_colour sky_mean(const double sun[3], Colour colour) {
    mean_colour m;
    double weights = 0.0;
    for (int y = 0; y < map_height / 2; ++y) {
        const double theta = pixel_theta(y);
        for (int x = 0; x < map_width; ++x) {
            const double phi = pixel_phi(x);
            const double d[3] = {std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi),
                                 std::cos(theta)};
            const double near_sun = d[0] * sun[0] + d[1] * sun[1] + d[2] * sun[2];
            if (near_sun > std::cos(20.0 * pi / 180.0)) continue;
            float rgb[3];
            colour(x, y, d, rgb);
            const double w = std::sin(theta);
            for (int c = 0; c < 3; ++c) m.rgb[c] += w * double(rgb[c]);
            weights += w;
        }
    }
    for (double& v : m.rgb) v /= weights;
    return m;
}

mean_colour map_mean(int atmosphere, const double sun[3]) {
    qorhost::message_capture quiet;
    qorhost::scene scene;
    qorSky_core sky;
    sky.scale = 1.0f;
    sky.block.atmosphere = atmosphere;
    for (int c = 0; c < 3; ++c) sky.override_dir[c] = sun[c];
    sky.override_set = true;
    std::vector<float> map(std::size_t(map_width) * map_height * 3);
    sky.compute_sky_map(scene, map.data(), map_width, map_height);
    return sky_mean(sun, [&](int x, int y, const double*, float rgb[3]) {
        // The caller's map is mirrored left to right.
        const float* px = map.data() + 3 * std::size_t(y * map_width + (map_width - 1 - x));
        for (int c = 0; c < 3; ++c) rgb[c] = px[c];
    });
}

mean_colour shader_table_mean(int atmosphere, const double sun[3]) {
    qorhost::message_capture quiet;
    skytest::skylight_scene scene(true, {"atmosphere=" + std::to_string(atmosphere)});
    char text[128];
    std::snprintf(text, sizeof text, "sundir=%.17g,%.17g,%.17g", sun[0], sun[1], sun[2]);
    auto shader = scene.init_shader({text});
    const skylight_shader_params& p = skytest::params_of(*shader);
    const sky_table_shape shape = sky_table_shape_of(p);
    const float* grid = sky_table_radiance_grid(p._skymap, shape);
    const mean_colour m = sky_mean(sun, [&](int, int, const double* d, float rgb[3]) {
        sky_table_lookup(grid, shape, d, rgb);
    });
    shader->exit(scene.scene);
    return m;
}

TEST(CalibratedPaths, MapAndShaderAgreeOnTheSky) {
    for (const double elevation : {60.0, 25.0, 5.0}) {
        const double e = elevation * pi / 180.0;
        const double sun[3] = {0.3 * std::cos(e), -std::sqrt(0.91) * std::cos(e), std::sin(e)};
        const mean_colour map = map_mean(1, sun);
        const mean_colour table = shader_table_mean(1, sun);
        for (int c = 0; c < 3; ++c) {
            const double ratio = table.rgb[c] / map.rgb[c];
            std::printf("sun %4.1f channel %d: map %.5g table %.5g ratio %.4f\n", elevation, c,
                        map.rgb[c], table.rgb[c], ratio);
            EXPECT_NEAR(ratio, 1.0, 0.05) << "sun " << elevation << " channel " << c;
        }
    }
}

// The probe's figures are the calibrated sky's: at a sun 60 degrees high
// its direct normal and diffuse light lie in the clear-sky ranges of the
// calibrated atmosphere's tests, where the model's own air gives more sun
// and half the diffuse light.
TEST(CalibratedPaths, ProbeFiguresComeFromTheCalibratedAir) {
    qorhost::message_capture quiet;
    skytest::skylight_scene scene(true, {"atmosphere=1", "fast=0"});
    auto shader =
        scene.init_shader({"sundir=" + skytest::direction_text(60.0, 180.0), "add_moon=0"});
    skylight_daylight_figures f{};
    f.hemisphere_samples_per_axis = 24;
    ASSERT_TRUE(shader->shader().info(nullptr, skylight_info_daylight_figures, &f));
    shader->exit(scene.scene);
    EXPECT_GT(f.sun_direct_normal_illuminance_lux, 75e3);
    EXPECT_LT(f.sun_direct_normal_illuminance_lux, 110e3);
    EXPECT_GT(f.sky_diffuse_horizontal_illuminance_lux, 16.3e3 * 0.85);
    EXPECT_LT(f.sky_diffuse_horizontal_illuminance_lux, 16.3e3 * 1.15);
    EXPECT_GT(f.zenith_luminance_cd_m2, 5122.0 * 0.88);
    EXPECT_LT(f.zenith_luminance_cd_m2, 5122.0 * 1.12);
}

}  // namespace
