// Sky evaluation of the `skylight` shader on host rays: the sun's disc, the
// table and integration paths, objects in front of the sky and behind it,
// the alpha output and reflection-map mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "atmosphere/sky_model.h"
#include "atmosphere/sky_radiance.h"
#include "atmosphere/spectrum.h"
#include "host/host.h"
#include "shader/shader_state.h"
#include "shader/sky_eval.h"
#include "shader/sky_table.h"
#include "shader/skylight_shader.h"
#include "support/skylight_scene.h"
#include "support/test_renderer.h"

namespace {

using skytest::direction_text;
using skytest::params_of;
using skytest::skylight_scene;
using skytest::test_renderer;

constexpr double pi = std::numbers::pi;

struct vec3 {
    double v[3];
};

vec3 direction(double elevation_deg, double azimuth_deg) {
    const double e = elevation_deg * pi / 180.0;
    const double a = azimuth_deg * pi / 180.0;
    return {{std::cos(e) * std::sin(a), std::cos(e) * std::cos(a), std::sin(e)}};
}

struct sample {
    float v[40]{};
};

// A scene with a module block and one initialised instance whose sun
// stands 30 degrees high in the south.
class ShaderEval : public ::testing::Test {
protected:
    void SetUp() override { make({}, {}); }
    void TearDown() override { shader->exit(scene->scene); }

    void make(const std::vector<std::string>& module_settings,
              std::vector<std::string> shader_settings) {
        if (shader) shader->exit(scene->scene);
        shader.reset();
        quiet.reset();
        quiet = std::make_unique<qorhost::message_capture>();
        scene = std::make_unique<skylight_scene>(true, module_settings);
        bool own_sun = false;
        for (const std::string& setting : shader_settings)
            own_sun = own_sun || setting.rfind("sundir=", 0) == 0;
        if (!own_sun) shader_settings.push_back("sundir=" + direction_text(30.0, 180.0));
        shader = scene->init_shader(shader_settings);
    }
    const skylight_shader_params& p() const { return params_of(*shader); }

    qorRay ray(const vec3& d, std::uint64_t seed = 11) {
        samplers.push_back(std::make_unique<qorhost::random_sampler>(seed));
        const double origin[3]{};
        qorRay r = qorhost::environment_ray(scene->scene, *samplers.back(), origin, d.v);
        renderer.attach(r);
        return r;
    }
    sample eval(qorRay& r, float fill = 0.0f) {
        sample s;
        for (float& v : s.v) v = fill;
        shader->shader().eval(s.v, r);
        return s;
    }
    void table_value(const vec3& d, int grid, float rgb[3]) const {
        const sky_table_shape shape = sky_table_shape_of(p());
        const float* g = grid == 0 ? sky_table_radiance_grid(p()._skymap, shape)
                                   : sky_table_transmittance_grid(p()._skymap, shape);
        sky_table_lookup(g, shape, d.v, rgb);
    }

    std::unique_ptr<qorhost::message_capture> quiet;
    std::unique_ptr<skylight_scene> scene;
    std::unique_ptr<qorhost::shader_instance> shader;
    std::vector<std::unique_ptr<qorhost::random_sampler>> samplers;
    test_renderer renderer;
};

int object_marker;

TEST_F(ShaderEval, IgnoredRayTypeLeavesTheResultAlone) {
    qorRay r = ray(direction(40.0, 10.0));
    r.ray_type = ray_type_ignored;
    const sample s = eval(r, 7.0f);
    for (float v : s.v) EXPECT_EQ(v, 7.0f);
    EXPECT_EQ(renderer.shade_calls(), 0);
}

TEST_F(ShaderEval, SunDiscForCameraRaysOnly) {
    make({}, {"scale=2"});
    const vec3 sun{{p().sundir[0], p().sundir[1], p().sundir[2]}};
    qorRay at_sun = ray(sun);
    const sample disc = eval(at_sun);
    // The disc carries exactly the sun's irradiance (times the module's
    // scale, nothing added behind): its radiance times its solid angle
    // 2 pi (1 - cos r), r the sun's angular radius of 0.2664 degrees.
    const double sun_radius = 0.004649064;
    const double solid_angle = 2.0 * pi * (1.0 - std::cos(sun_radius));
    for (int c = 0; c < 3; ++c) {
        const double irradiance = double(p()._sun_irrad_rgb[c]) * 2.0;
        EXPECT_NEAR(double(disc.v[c]) * solid_angle, irradiance, 1e-6 * irradiance) << c;
    }
    EXPECT_EQ(renderer.shade_calls(), 0);

    // The disc reaches out to that radius.
    qorRay inside = ray(direction(30.0 + sun_radius * 0.999 * 180.0 / pi, 180.0));
    const sample edge = eval(inside);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(edge.v[c], disc.v[c]) << c;

    // Just outside it the sky is far darker.
    const double off = sun_radius * 1.01;
    const vec3 beside = direction(30.0 + off * 180.0 / pi, 180.0);
    qorRay near_sun = ray(beside);
    const sample sky = eval(near_sun);
    EXPECT_GT(sky.v[1], 0.0f);
    EXPECT_LT(sky.v[1], disc.v[1] * 1e-2f);

    // A secondary ray towards the sun reads the table.
    qorRay secondary = ray(sun);
    secondary.indirect_level = 1;
    const sample table = eval(secondary);
    float expected[3];
    table_value(sun, 0, expected);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(table.v[c], expected[c] * 2.0f);
}

// With the module block's no_sun_disc a camera ray at the sun sees the sky
// there (the aureole, as a secondary ray would in fast mode); every other
// direction keeps its value bit for bit.
TEST_F(ShaderEval, NoSunDiscShowsTheSkyInTheDiscOnly) {
    make({}, {"scale=2"});
    const vec3 sun{{p().sundir[0], p().sundir[1], p().sundir[2]}};
    const double off = std::acos(0.9999892) * 1.01;
    const vec3 beside = direction(30.0 + off * 180.0 / pi, 180.0);
    const vec3 away = direction(50.0, 70.0);
    qorRay r1 = ray(sun), r2 = ray(beside), r3 = ray(away);
    const sample disc = eval(r1), near_drawn = eval(r2), away_drawn = eval(r3);

    make({"no_sun_disc=1"}, {"scale=2"});
    qorRay s1 = ray(sun), s2 = ray(beside), s3 = ray(away);
    const sample bare = eval(s1), near_bare = eval(s2), away_bare = eval(s3);
    float table[3];
    table_value(sun, 0, table);
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(bare.v[c], table[c] * 2.0f);
        EXPECT_LT(bare.v[c], disc.v[c] * 1e-2f);
        EXPECT_EQ(near_bare.v[c], near_drawn.v[c]);
        EXPECT_EQ(away_bare.v[c], away_drawn.v[c]);
    }
}

// The module block's colour_space reaches the instance's light: the sun's
// irradiance in XYZ taken through today's matrix is today's RGB.
TEST_F(ShaderEval, ColourSpaceReachesTheSunsIrradiance) {
    float e[3];
    for (int c = 0; c < 3; ++c) e[c] = p()._sun_irrad_rgb[c];
    make({"colour_space=3"}, {});
    const double x = double(p()._sun_irrad_rgb[0]), y = double(p()._sun_irrad_rgb[1]),
                 z = double(p()._sun_irrad_rgb[2]);
    const double rgb[3] = {2.69 * x - 1.276 * y - 0.414 * z, -1.022 * x + 1.978 * y + 0.044 * z,
                           0.061 * x - 0.224 * y + 1.163 * z};
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(e[c], rgb[c], 1e-4 * rgb[c]) << c;
    EXPECT_NE(e[2], p()._sun_irrad_rgb[2]);
}

TEST_F(ShaderEval, NearObjectsAreTheHostsAndFarOnesLieBehindTheAir) {
    make({"return_alpha=1", "fast=0"}, {"scale=2"});
    const vec3 d = direction(20.0, 45.0);

    qorRay near = ray(d);
    near.hit_object = &object_marker;
    near.distance = 499.999;
    sample s = eval(near);
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(s.v[c], renderer.colour[c]);
        EXPECT_EQ(s.v[3 + c], renderer.alpha[c]);
    }
    renderer.shade_succeeds = false;
    qorRay near_failing = ray(d);
    near_failing.hit_object = &object_marker;
    near_failing.distance = 499.999;
    s = eval(near_failing, 5.0f);
    for (float v : s.v) EXPECT_EQ(v, 0.0f);

    // At 500 m the sky in front is integrated up to the object, whose colour
    // is added through the transmittance colour (and not multiplied by scale).
    qorRay far_failing = ray(d, 99);
    far_failing.hit_object = &object_marker;
    far_failing.distance = 500.0;
    const sample sky_only = eval(far_failing);
    renderer.shade_succeeds = true;
    qorRay far = ray(d, 99);
    far.hit_object = &object_marker;
    far.distance = 500.0;
    const sample with_object = eval(far);
    for (int c = 0; c < 3; ++c) {
        const float tau = sky_only.v[3 + c];  // shade failed: values 3..5 hold the transmittance
        EXPECT_GT(tau, 0.9f);
        EXPECT_LE(tau, 1.01f);
        EXPECT_EQ(with_object.v[c], sky_only.v[c] + renderer.colour[c] * tau);
        EXPECT_EQ(with_object.v[3 + c], renderer.alpha[c] * tau);
    }
}

TEST_F(ShaderEval, TablePathWithoutAlphaAddsNothingBehind) {
    const vec3 d = direction(35.0, 300.0);
    qorRay secondary = ray(d);
    secondary.indirect_level = 2;
    secondary.hit_object = &object_marker;
    secondary.distance = 4000.0;
    const sample s = eval(secondary);
    float expected[3];
    table_value(d, 0, expected);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(s.v[c], expected[c] * p().scale);
    EXPECT_EQ(renderer.shade_calls(), 0);  // a transmittance of 0 needs no shading behind
}

TEST_F(ShaderEval, FastModeUsesTheTableAboveAnImportanceOf002) {
    ASSERT_EQ(p().fast, 1);  // the module default
    const vec3 d = direction(10.0, 80.0);
    float table[3];
    table_value(d, 0, table);
    struct importance_case {
        float importance;
        bool from_table;
    };
    for (const importance_case c : {importance_case{0.5f, true}, importance_case{0.03f, true},
                                    importance_case{0.02f, false}, importance_case{0.01f, false}}) {
        SCOPED_TRACE(c.importance);
        qorRay r = ray(d);
        r.importance = c.importance;
        const sample s = eval(r);
        EXPECT_EQ(s.v[1] == table[1] * p().scale, c.from_table);
        EXPECT_GT(s.v[1], 0.0f);
    }
    // Well below the horizon camera rays are integrated whatever the importance.
    const vec3 down = direction(-20.0, 80.0);
    float horizon[3];
    table_value(down, 0, horizon);
    qorRay r = ray(down);
    const sample s = eval(r);
    EXPECT_NE(s.v[1], horizon[1] * p().scale);
}

TEST_F(ShaderEval, FastCameraRaysTowardsObjectsBeyondTheAirTakeTheTable) {
    // The Moon lies far beyond the atmosphere: the air in front of it is the
    // open sky's, which the table holds, and the Moon shows through the
    // table's transmittance. An object within reach of the atmosphere's
    // sphere (12.7e6 m from the observer at most), accurate mode and the
    // night-sky terms (which the table has and a path to an object leaves
    // out) are integrated as before.
    struct beyond_case {
        const char* what;
        std::vector<std::string> settings;
        bool alpha;
        double distance;
        bool from_table;
    };
    const beyond_case cases[] = {
        {"the Moon", {"fast=1"}, false, 3.84e8, true},
        {"the Moon, alpha output", {"fast=1", "return_alpha=1"}, true, 3.84e8, true},
        {"just beyond the sphere", {"fast=1"}, false, 1.28e7, true},
        {"inside the sphere's reach", {"fast=1"}, false, 1.26e7, false},
        {"an aircraft", {"fast=1"}, false, 9000.0, false},
        {"accurate mode", {"fast=0"}, false, 3.84e8, false},
        {"night-sky terms", {"fast=1", "add_extra=1"}, false, 3.84e8, false},
    };
    const vec3 d = direction(25.0, 120.0);
    for (const beyond_case& c : cases) {
        SCOPED_TRACE(c.what);
        make(c.settings, {"scale=2"});
        float table[3], transmittance[3];
        table_value(d, 0, table);
        table_value(d, 1, transmittance);
        qorRay r = ray(d);
        r.hit_object = &object_marker;
        r.distance = c.distance;
        const int shaded_before = renderer.shade_calls();
        const sample s = eval(r);
        EXPECT_EQ(renderer.shade_calls(), shaded_before + 1);  // the object behind is shaded
        for (int k = 0; k < 3; ++k) {
            const float from_table = table[k] * 2.0f + renderer.colour[k] * transmittance[k];
            EXPECT_EQ(s.v[k] == from_table, c.from_table) << k << ": " << s.v[k];
            EXPECT_GT(s.v[k], renderer.colour[k] * 0.5f);  // the object shows through
            if (c.alpha) {
                EXPECT_EQ(s.v[3 + k], renderer.alpha[k] * transmittance[k]);
            }
        }
    }
}

TEST(ShaderTableLookup, InterpolatesBilinearlyAndClampsToTheHorizon) {
    const sky_table_shape shape{16, 16};
    // A grid whose entries are a linear function of the row and the column:
    // bilinear interpolation reproduces it exactly at every direction.
    std::vector<float> grid(shape.grid_floats());
    for (int i = 0; i <= 16; ++i)
        for (int j = 0; j <= 16; ++j)
            for (int k = 0; k < 3; ++k)
                grid[std::size_t(3 * (i * 17 + j) + k)] = float(100 * i + j + 1000 * k);
    const auto lookup = [&](double theta, double phi) {
        const double d[3] = {std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi),
                             std::cos(theta)};
        float rgb[3];
        sky_table_lookup(grid.data(), shape, d, rgb);
        return rgb[2] - 2000.0f;
    };
    struct lookup_case {
        const char* what;
        double theta, phi;
        double row, column;  // expected fractional position
    };
    const double step_theta = pi / 2.0 / 16.0, step_phi = 2.0 * pi / 16.0;
    const lookup_case cases[] = {
        {"east on the row between 2 and 3", 2.5 * step_theta, 0.0, 2.5, 0.0},
        {"just below 2 pi", 4.0 * step_theta, 2.0 * pi - 1e-9, 4.0, 16.0},
        {"between columns 3 and 4", 7.0 * step_theta, 3.25 * step_phi, 7.0, 3.25},
        {"horizontal", pi / 2.0, 5.0 * step_phi, 16.0, 5.0},
        {"below the horizon", 0.75 * pi, 5.0 * step_phi, 16.0, 5.0},
        {"straight down", pi, 0.0, 16.0, 0.0},
    };
    for (const lookup_case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NEAR(lookup(c.theta, c.phi), 100.0 * c.row + c.column, 2e-3);
    }
    // West of east by a hair (phi < 0 becomes phi + 2 pi).
    EXPECT_NEAR(lookup(8.0 * step_theta, -1e-9), 816.0, 2e-3);
}

TEST(ShaderTableLookup, AgreesWithTheLibraryInverseTrigonometry) {
    // The lookup finds its angles without atan2 and acos. Against the same
    // bilinear lookup at the library's angles, on a grid whose neighbours
    // differ by up to a factor of 1000 (the sun's aureole is that steep), at
    // the corners of the folding (axes, octant and sector boundaries), the
    // seam at 2 pi, the zenith, the horizon and random directions. The
    // interpolation is the same single-precision sum on both sides, so what
    // differs is the angles alone.
    for (const sky_table_shape shape :
         {sky_table_shape{32, 16}, sky_table_shape{16, 16}, sky_table_shape{90, 360}}) {
        const int T = shape.theta_res, P = shape.phi_res;
        std::vector<float> grid(shape.grid_floats());
        std::mt19937 fill(5);
        std::uniform_real_distribution<float> exponent(-3.0f, 3.0f);
        for (float& g : grid) g = std::pow(10.0f, exponent(fill));
        const auto reference = [&](const double d[3], float rgb[3]) {
            double phi = (d[0] == 0.0 && d[1] == 0.0) ? 0.0 : std::atan2(d[1], d[0]);
            if (phi < 0.0) phi += 2.0 * pi;
            double theta = std::acos(std::clamp(d[2], -1.0, 1.0));
            if (!(theta <= pi / 2.0)) theta = pi / 2.0;
            const double u = phi * (1.0 / (2.0 * pi)) * double(P);
            const double v = theta * (2.0 / pi) * double(T);
            const int iu = std::min(int(u), P), iv = std::min(int(v), T);
            const int iu1 = iu == P ? P : iu + 1, iv1 = iv == T ? T : iv + 1;
            const float fu = float(u - iu), fv = float(v - iv);
            for (int k = 0; k < 3; ++k) {
                const auto at = [&](int i, int j) {
                    return grid[std::size_t(3 * (i * (P + 1) + j) + k)];
                };
                const float near_row = (1.0f - fu) * at(iv, iu) + fu * at(iv, iu1);
                const float far_row = (1.0f - fu) * at(iv1, iu) + fu * at(iv1, iu1);
                rgb[k] = near_row * (1.0f - fv) + far_row * fv;
            }
        };
        std::vector<std::array<double, 3>> directions;
        const auto add = [&](double theta, double phi) {
            directions.push_back({std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi),
                                  std::cos(theta)});
        };
        for (int sector = 0; sector <= 32; ++sector)  // pi / 16 steps and their neighbours
            for (double e : {-1e-12, 0.0, 1e-12})
                for (double theta : {1e-9, 1e-5, 0.3, 1.0, pi / 2.0 - 1e-9, pi / 2.0, 2.0})
                    add(theta, sector * pi / 16.0 + e);
        for (const std::array<double, 3>& axis : {std::array<double, 3>{0, 0, 1},
                                                  {0, 0, -1},
                                                  {1, 0, 0},
                                                  {-1, 0, 0},
                                                  {0, 1, 0},
                                                  {0, -1, 0},
                                                  {0, -0.0, 1},
                                                  {-1, -0.0, 0},
                                                  {1, -1e-300, 0},
                                                  {-0.0, 0, 1}})
            directions.push_back(axis);
        std::mt19937_64 rng(17);
        std::normal_distribution<double> gauss;
        for (int i = 0; i < 200000; ++i) {
            double d[3] = {gauss(rng), gauss(rng), gauss(rng)};
            const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            directions.push_back({d[0] / length, d[1] / length, d[2] / length});
        }
        double worst = 0.0;
        for (const std::array<double, 3>& d : directions) {
            float got[3], want[3];
            sky_table_lookup(grid.data(), shape, d.data(), got);
            reference(d.data(), want);
            for (int k = 0; k < 3; ++k) {
                const double relative =
                    std::fabs(double(got[k]) - double(want[k])) / double(want[k]);
                worst = std::max(worst, relative);
                ASSERT_LE(relative, 1e-6) << T << "x" << P << " at " << d[0] << " " << d[1] << " "
                                          << d[2] << ": " << got[k] << " against " << want[k];
            }
        }
        char worst_text[32];
        std::snprintf(worst_text, sizeof worst_text, "%.3g", worst);
        RecordProperty("worst_relative_" + std::to_string(T) + "x" + std::to_string(P), worst_text);
    }
}

TEST(ShaderTransmittanceColour, UnitTransmittanceIsAboutWhite) {
    sky_spectrum one;
    for (float& v : one.band) v = 1.0f;
    float rgb[3];
    transmittance_to_rgb(one, rgb);
    for (float c : rgb) EXPECT_NEAR(c, 1.0f, 0.02f);
}

TEST_F(ShaderEval, ReflectionMapModeClampsToTheHorizon) {
    make({"mode=2", "fast=1"}, {});
    ASSERT_EQ(p().reflection_map, 1);
    const vec3 horizontal = direction(0.0, 70.0);
    const vec3 below = direction(-30.0, 70.0);
    qorRay a = ray(horizontal);
    qorRay b = ray(below);
    const sample at_horizon = eval(a);
    const sample reflected = eval(b);
    for (int c = 0; c < 3; ++c) {
        EXPECT_GT(at_horizon.v[c], 0.0f);
        EXPECT_FLOAT_EQ(reflected.v[c], at_horizon.v[c] * 0.5f);
    }
    qorRay down = ray({{0.0, 0.0, -1.0}});
    const sample nadir = eval(down, 3.0f);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(nadir.v[c], 0.0f);
    EXPECT_EQ(renderer.shade_calls(), 0);  // reflections never ask the host
}

TEST_F(ShaderEval, AlphaOutputFollowsTheWholeRayChain) {
    make({"return_alpha=1"}, {});
    const vec3 d = direction(45.0, 0.0);
    struct chain_case {
        const char* what;
        std::vector<std::pair<int, float>> parents;  // (ray_type, alpha_key), nearest first
        int ray_type;
        bool active;
    };
    const chain_case cases[] = {
        {"camera ray", {}, 1, true},
        {"through a transparent surface", {{1, 0.0f}}, 4, true},
        {"two transparent surfaces, same key", {{4, 2.0f}, {1, 0.0f}}, 4, true},
        {"transparent surface with another key", {{4, 3.0f}, {1, 0.0f}}, 4, false},
        {"a reflection in the chain", {{8, 0.0f}, {1, 0.0f}}, 4, false},
        {"a reflection ray", {{1, 0.0f}}, 8, false},
    };
    for (const chain_case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<qorRay> parents(c.parents.size());
        for (std::size_t i = 0; i < parents.size(); ++i) {
            parents[i].ray_type = c.parents[i].first;
            parents[i].alpha_key = c.parents[i].second;
            if (i + 1 < parents.size()) parents[i].parent = &parents[i + 1];
        }
        qorRay r = ray(d);
        r.ray_type = c.ray_type;
        r.alpha_key = c.ray_type == 4 ? 2.0f : 0.0f;
        if (!parents.empty()) r.parent = &parents[0];
        EXPECT_EQ(alpha_output_active(p(), r), c.active);
        // Active: values 3..5 hold the alpha output; inactive: untouched.
        renderer.shade_succeeds = false;
        const sample s = eval(r, -1.0f);
        EXPECT_EQ(s.v[4] != -1.0f, c.active);
    }
}

TEST_F(ShaderEval, AlphaWithoutHostShadeIsTheTransmittance) {
    make({"return_alpha=1", "fast=1"}, {});
    renderer.shade_succeeds = false;
    const vec3 d = direction(25.0, 200.0);
    qorRay r = ray(d);
    const sample s = eval(r);  // fast mode, camera ray: the table
    float tau[3];
    table_value(d, 1, tau);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(s.v[3 + c], tau[c]);
}

// The Earth is the shader's sphere, not an object of the scene: what the
// host would shade beyond the ground must not show through it.
TEST_F(ShaderEval, NothingShowsThroughTheGround) {
    make({"return_alpha=1", "fast=0"}, {});
    const vec3 down = direction(-5.7, 30.0);  // z about -0.1

    struct ground_case {
        const char* what;
        double origin_height;
        bool hit;
        double distance;
        bool shown;
    };
    const ground_case cases[] = {
        {"object beyond the ground seen from the ground", 0.0, true, 1000.0, false},
        {"nothing hit below the horizon", 0.0, false, 0.0, false},
        {"object in front of the ground seen from 100 m", 100.0, true, 600.0, true},
        {"object behind the ground seen from 100 m", 100.0, true, 5000.0, false},
    };
    for (const ground_case& c : cases) {
        SCOPED_TRACE(c.what);
        renderer.clear();
        qorRay r = ray(down);
        r.origin[2] = c.origin_height;
        if (c.hit) {
            r.hit_object = &object_marker;
            r.distance = c.distance;
        }
        const sample s = eval(r);
        EXPECT_EQ(renderer.shade_calls() > 0, c.shown);
        for (int k = 0; k < 6; ++k) EXPECT_TRUE(std::isfinite(s.v[k]));
        if (!c.shown) {
            for (int k = 3; k < 6; ++k) EXPECT_EQ(s.v[k], 0.0f);  // the ground is opaque
        }
    }
    // Above the horizon the far object is seen through the air.
    renderer.clear();
    qorRay up = ray(direction(5.7, 30.0));
    up.hit_object = &object_marker;
    up.distance = 1e5;
    eval(up);
    EXPECT_EQ(renderer.shade_calls(), 1);
}

// From the ground, a downward view path has no length: the shader's shortcut
// must give what the integrator gives for it.
TEST_F(ShaderEval, LookingIntoTheGroundMatchesTheIntegrator) {
    make({"return_alpha=1", "fast=0", "multi=1"}, {});
    renderer.shade_succeeds = false;
    const vec3 down = direction(-40.0, 10.0);
    qorhost::random_sampler sampler(2);
    qorRay probe = qorhost::make_ray(scene->scene, &sampler);
    const double origin[3]{};
    sky_spectrum L, T;
    sky_radiance(state_of(p())->atmosphere, L, &T, probe, origin, down.v, p().num_scat, 1.0f);
    float rgb[3], tau[3];
    spectrum_to_rgb(L, rgb);
    transmittance_to_rgb(T, tau);
    qorRay r = ray(down);
    const sample s = eval(r);
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(s.v[c], rgb[c] * p().scale);
        EXPECT_EQ(rgb[c], 0.0f);
    }
    // The ground hides what lies behind: the alpha output is 0, not tau.
    for (int c = 0; c < 3; ++c) EXPECT_EQ(s.v[3 + c], 0.0f);
    EXPECT_GT(tau[1], 0.99f);
}

TEST_F(ShaderEval, EveryDirectionGivesAFiniteNonNegativeSky) {
    for (const int fast : {0, 1}) {
        make({"fast=" + std::to_string(fast), "multi=1", "num_scat=2", "return_alpha=1"}, {});
        for (double elevation = -90.0; elevation <= 90.0; elevation += 15.0) {
            for (double azimuth = 0.0; azimuth < 360.0; azimuth += 60.0) {
                qorRay r = ray(direction(elevation, azimuth));
                const sample s = eval(r);
                for (int k = 0; k < 6; ++k) {
                    EXPECT_TRUE(std::isfinite(s.v[k]) && s.v[k] >= 0.0f)
                        << "fast " << fast << " elevation " << elevation << " value " << k;
                }
            }
        }
    }
    // A ray without a direction or without a sampler does not crash.
    qorRay none = ray({{0.0, 0.0, 0.0}});
    EXPECT_EQ(eval(none, 1.0f).v[0], 0.0f);
    qorRay unsampled = ray(direction(30.0, 0.0));
    unsampled.sampler = nullptr;
    EXPECT_TRUE(std::isfinite(eval(unsampled).v[0]));
}

TEST_F(ShaderEval, MoonlessNightIsDarkButNotBlack) {
    make({"add_extra=1", "add_zodiacal=1", "add_moon=0", "fast=0"},
         {"sundir=" + direction_text(-40.0, 0.0)});
    ASSERT_EQ(p()._sky_spectral_data->sun_visible, 0u);
    ASSERT_EQ(p()._sky_spectral_data->moon_visible, 0u);
    renderer.shade_succeeds = false;  // nothing behind the sky
    for (const double elevation : {90.0, 45.0, 10.0}) {
        qorRay r = ray(direction(elevation, 120.0));
        const sample s = eval(r);
        for (int c = 0; c < 3; ++c) {
            // Airglow and zodiacal light: about 1e-6 (a few 1e-4 cd/m^2),
            // against about 1 to 10 for a daytime sky.
            EXPECT_GT(s.v[c], 1e-7f) << elevation;
            EXPECT_LT(s.v[c], 1e-4f) << elevation;
        }
    }
}

}  // namespace
