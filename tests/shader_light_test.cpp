// Sun and moon light of the `skylight` shader at shading points, with the
// shadow rays answered by the test's renderer.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "atmosphere/sky_model.h"
#include "host/host.h"
#include "shader/earth_geometry.h"
#include "shader/skylight_shader.h"
#include "support/skylight_scene.h"
#include "support/test_renderer.h"

namespace {

using skytest::direction_text;
using skytest::params_of;
using skytest::skylight_scene;
using skytest::test_renderer;

struct light_result {
    float rgb[3]{};
    std::vector<test_renderer::shadow_record> shadows;
};

class ShaderLight : public ::testing::Test {
protected:
    void TearDown() override {
        if (shader) shader->exit(scene->scene);
    }
    void make(const std::vector<std::string>& module_settings,
              const std::vector<std::string>& shader_settings) {
        if (shader) shader->exit(scene->scene);
        shader.reset();
        quiet.reset();
        quiet = std::make_unique<qorhost::message_capture>();
        scene = std::make_unique<skylight_scene>(true, module_settings);
        shader = scene->init_shader(shader_settings);
    }
    const skylight_shader_params& p() const { return params_of(*shader); }

    light_result light(const double point[3], float sample_factor = 1.0f, int indirect_level = 0) {
        renderer.clear();
        qorhost::random_sampler sampler(5);
        qorRay ray = qorhost::make_ray(scene->scene, &sampler);
        for (int i = 0; i < 3; ++i) ray.point[i] = point[i];
        ray.sample_factor = sample_factor;
        ray.indirect_level = static_cast<std::int16_t>(indirect_level);
        qorRay shadow = qorhost::make_ray(scene->scene, &sampler);
        renderer.attach(shadow);
        light_result r;
        shader->shader().eval_light(r.rgb, ray, shadow);
        r.shadows = renderer.shadows();
        return r;
    }

    std::unique_ptr<qorhost::message_capture> quiet;
    std::unique_ptr<skylight_scene> scene;
    std::unique_ptr<qorhost::shader_instance> shader;
    test_renderer renderer;
};

const double origin_point[3] = {0.0, 0.0, 0.0};
const double raised_point[3] = {0.0, 0.0, 1.0};

std::string sun_at(double elevation) { return "sundir=" + direction_text(elevation, 90.0); }
const std::string moon_up = "moondir=" + direction_text(40.0, 270.0);

TEST_F(ShaderLight, PointSunShadowRayComesFromOutsideTheScene) {
    make({"scale=2"}, {sun_at(30.0), "add_moon=0"});
    const light_result r = light(raised_point);
    ASSERT_EQ(r.shadows.size(), 1u);
    const auto& s = r.shadows[0];
    const double D = 2.0 * double(p().world_radius);
    EXPECT_EQ(s.distance, D);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(s.direction[i], -p().sun_world[i]);
        EXPECT_EQ(s.origin[i], raised_point[i] + p().sun_world[i] * D);
        EXPECT_EQ(s.colour[i], p()._sun_irrad_rgb[i] * 2.0f);
        EXPECT_EQ(r.rgb[i], s.colour[i]);
    }
    // The host's answer counts: a blocked ray adds nothing, a filtered one
    // adds what the host left in the colour.
    renderer.shadows_lit = false;
    EXPECT_EQ(light(raised_point).rgb[1], 0.0f);
    renderer.shadows_lit = true;
    renderer.shadow_filter = 0.25f;
    EXPECT_EQ(light(raised_point).rgb[1], p()._sun_irrad_rgb[1] * 2.0f * 0.25f);
}

TEST_F(ShaderLight, SunBelowTheHorizonAndTheEarthsShadow) {
    struct sun_case {
        double elevation;
        bool earth_shadow;
        std::size_t rays;  // shadow rays traced
    };
    const sun_case cases[] = {
        {10.0, false, 1}, {-10.0, false, 0},  // off: a sun at or below the horizon is skipped
        {10.0, true, 1},  {-10.0, true, 0},   // on: the Earth test decides
        {-31.0, true, 0},                     // not visible at all
    };
    for (const sun_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.elevation) + (c.earth_shadow ? " with" : " without"));
        make({c.earth_shadow ? "earth_shadow=1" : "earth_shadow=0", "add_moon=0"},
             {sun_at(c.elevation)});
        EXPECT_EQ(light(raised_point).shadows.size(), c.rays);
    }
}

TEST_F(ShaderLight, EarthExitDistance) {
    make({}, {sun_at(10.0)});
    // From a point 1 unit up, the shadow ray's line leaves the Earth sphere
    // far beyond the point for a sun 10 degrees up, and about 5.8 units
    // short of it for a sun 10 degrees down.
    for (const double elevation : {10.0, -10.0}) {
        const double e = elevation * std::numbers::pi / 180.0;
        const double s[3] = {std::cos(e), 0.0, std::sin(e)};
        const double D = 2.0 * double(p().world_radius);
        const double o[3] = {s[0] * D, 0.0, 1.0 + s[2] * D};
        const double v[3] = {-s[0], 0.0, -s[2]};
        const double t = earth_exit_distance(p(), o, v);
        if (elevation > 0.0) {
            EXPECT_GT(t, 1e6);
        } else {
            // 1 / sin 10 deg = 5.76; R^2 in single precision moves the
            // near-tangent exit by up to a unit.
            EXPECT_NEAR(t, D - 1.0 / std::sin(-e), 1.0);
        }
    }
    // A line that misses the sphere has no exit.
    const double far[3] = {1e8, 0.0, 0.0};
    const double along[3] = {0.0, 1.0, 0.0};
    EXPECT_TRUE(std::isnan(earth_exit_distance(p(), far, along)));
}

TEST_F(ShaderLight, DiscSunSamplesAreStratifiedOverTheDisc) {
    struct disc_case {
        float sample_factor;
        int indirect_level;
        std::size_t rays;
    };
    make({"area_light=1", "area_samples=9", "add_moon=0"}, {sun_at(40.0)});
    const disc_case cases[] = {
        {1.0f, 0, 9}, {4.0f, 0, 36}, {1.0f, 1, 1}, {0.0f, 0, 1}, {-1.0f, 0, 1}};
    for (const disc_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.sample_factor) + " level " +
                     std::to_string(c.indirect_level));
        const light_result r = light(raised_point, c.sample_factor, c.indirect_level);
        ASSERT_EQ(r.shadows.size(), c.rays);
        const float share = 1.0f / float(c.rays);
        float total = 0.0f;
        for (const auto& s : r.shadows) {
            EXPECT_FLOAT_EQ(s.colour[1], p()._sun_irrad_rgb[1] * share);
            total += s.colour[1];
            // Each sample lies on the disc: area_dist from the point along the
            // sun, within area_radius across it, and its ray ends at the point.
            double q[3], along = 0.0, across2 = 0.0;
            for (int i = 0; i < 3; ++i) q[i] = s.origin[i] - raised_point[i];
            for (int i = 0; i < 3; ++i) along += q[i] * p().sun_world[i];
            for (int i = 0; i < 3; ++i) {
                const double a = q[i] - along * p().sun_world[i];
                across2 += a * a;
            }
            EXPECT_NEAR(along, double(p().area_dist), 1e-9);
            EXPECT_LE(std::sqrt(across2), double(p().area_radius) * (1.0 + 1e-6));
            for (int i = 0; i < 3; ++i)
                EXPECT_NEAR(s.origin[i] + s.direction[i] * s.distance, raised_point[i], 1e-12);
        }
        EXPECT_NEAR(r.rgb[1], total, 1e-6f * total);
        EXPECT_NEAR(total, p()._sun_irrad_rgb[1], 1e-5f * total);
    }
    make({"area_light=1", "add_moon=0", "scale=0"}, {sun_at(40.0), "scale=-1"});
    EXPECT_EQ(light(raised_point).shadows.size(), 0u);  // no disc light without a positive scale
}

TEST_F(ShaderLight, MoonIsTracedWithoutTheEarthTest) {
    make({"earth_shadow=1", "add_moon=1"}, {sun_at(-20.0), moon_up});
    ASSERT_EQ(p()._sky_spectral_data->sun_visible, 1u);
    ASSERT_EQ(p()._sky_spectral_data->moon_visible, 1u);
    const light_result r = light(origin_point);
    // The sun 20 degrees down is hidden by the Earth; the moon is traced.
    ASSERT_EQ(r.shadows.size(), 1u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(r.shadows[0].direction[i], -p().moon_world[i]);
        EXPECT_EQ(r.rgb[i], p()._moon_irrad_rgb[i] * p().scale);
    }
    EXPECT_GT(r.rgb[1], 0.0f);
}

}  // namespace
