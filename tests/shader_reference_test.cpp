// Independent references for parts of the shader and the moon that a
// single wrong weight or factor could change without any other test
// noticing: each expectation is a closed form or a published table, never a
// value computed with the code under test.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "host/host.h"
#include "moon/minnaert.h"
#include "plugin/installers.h"
#include "shader/daylight_figures.h"
#include "shader/sky_eval.h"
#include "shader/sky_table.h"
#include "shader/skylight_shader.h"
#include "support/skylight_scene.h"
#include "support/test_renderer.h"

namespace {

using qorhost::message_capture;
using skytest::params_of;
using skytest::skylight_scene;
using skytest::test_renderer;

constexpr double pi = std::numbers::pi;

// --- the sun as a disc light ---

// Each of the n x n shadow rays starts in its own cell: the outer index
// stratifies the angle round the disc, the inner one the squared radius
// (so that equal cells are equal areas).
TEST(SunDiscSamples, LieInTheirAngleAndSquaredRadiusStrata) {
    for (const int n : {3, 4}) {
        SCOPED_TRACE("samples per axis " + std::to_string(n));
        message_capture quiet;
        skylight_scene scene(true, {"ray_steps=4", "vis_steps=2", "fast=0", "area_light=1",
                                    "area_samples=" + std::to_string(n * n), "add_moon=0"});
        auto shader = scene.init_shader({"sundir=0.3,0.4,0.8660254037844386"});
        const skylight_shader_params& p = params_of(*shader);
        test_renderer renderer;
        qorhost::random_sampler sampler(11);
        qorRay ray = qorhost::make_ray(scene.scene, &sampler);
        ray.point[2] = 0.25;
        qorRay shadow = qorhost::make_ray(scene.scene, &sampler);
        renderer.attach(shadow);
        float light[3]{};
        shader->shader().eval_light(light, ray, shadow);
        const auto shadows = renderer.shadows();
        ASSERT_EQ(shadows.size(), std::size_t(n * n));
        const double R = double(p.area_radius);
        for (int a = 0; a < n; ++a) {
            for (int b = 0; b < n; ++b) {
                const auto& s = shadows[std::size_t(a * n + b)];
                // The sample's offset from the disc's centre, across the sun.
                double x = 0.0, y = 0.0;
                for (int i = 0; i < 3; ++i) {
                    const double centre = ray.point[i] + p.sun_world[i] * double(p.area_dist);
                    x += (s.origin[i] - centre) * p._vx[i];
                    y += (s.origin[i] - centre) * p._vy[i];
                }
                const double r2 = (x * x + y * y) / (R * R);
                double angle = std::atan2(y, x);
                if (angle < 0.0) angle += 2.0 * pi;
                const double tolerance = 1e-4;
                EXPECT_GE(r2, double(b) / n - tolerance) << "cell " << a << "," << b;
                EXPECT_LE(r2, double(b + 1) / n + tolerance) << "cell " << a << "," << b;
                EXPECT_GE(angle, 2.0 * pi * a / n - tolerance) << "cell " << a << "," << b;
                EXPECT_LE(angle, 2.0 * pi * (a + 1) / n + tolerance) << "cell " << a << "," << b;
            }
        }
        shader->exit(scene.scene);
    }
}

// --- photometry ---

// CIE 1931 2-degree observer y-bar, 380 to 770 nm in 10 nm steps, to six
// decimals (CIE 15:2004, table T.4; the CIE's own 1 nm table sampled).
constexpr double published_y_bar[40] = {
    0.000039, 0.000120, 0.000396, 0.001210, 0.004000, 0.011600, 0.023000, 0.038000,
    0.060000, 0.090980, 0.139020, 0.208020, 0.323000, 0.503000, 0.710000, 0.862000,
    0.954000, 0.994950, 0.995000, 0.952000, 0.870000, 0.757000, 0.631000, 0.503000,
    0.381000, 0.265000, 0.175000, 0.107000, 0.061000, 0.032000, 0.017000, 0.008210,
    0.004102, 0.002091, 0.001047, 0.000520, 0.000249, 0.000120, 0.000060, 0.000030};
constexpr double band_width_m = 10e-9;

TEST(Photometry, PhotopicTotalsAgainstThePublishedObserver) {
    // A flat spectrum: 683 lm/W times the sum of y-bar times 10 nm.
    sky_spectrum flat;
    for (float& v : flat.band) v = 1e9f;
    double sum = 0.0;
    for (const double y : published_y_bar) sum += y;
    const double flat_expected = 683.0 * sum * band_width_m * 1e9;
    EXPECT_NEAR(photopic_total(flat), flat_expected, 3e-4 * flat_expected);
    EXPECT_NEAR(radiometric_total(flat), 40.0 * band_width_m * 1e9, 1e-9);

    // One band at a time: the observer's own curve, which tells y-bar
    // from x-bar and z-bar (whose flat sums are all alike).
    for (const int band : {6, 12, 17, 22, 27}) {
        SCOPED_TRACE("band at " + std::to_string(380 + 10 * band) + " nm");
        sky_spectrum one{};
        one.band[band] = 1e9f;
        const double expected = 683.0 * published_y_bar[band] * band_width_m * 1e9;
        // The module's table carries four decimals.
        EXPECT_NEAR(photopic_total(one), expected, 683.0 * 6e-5 * band_width_m * 1e9);
    }
}

// --- the sky table ---

// A grid of the table's layout filled by value(theta, phi, channel).
template <class F>
std::vector<float> grid_of(const sky_table_shape& s, F value) {
    std::vector<float> g(s.grid_floats() * 2);
    for (int i = 0; i <= s.theta_res; ++i) {
        for (int j = 0; j <= s.phi_res; ++j) {
            for (int k = 0; k < 3; ++k)
                g[std::size_t(3 * (i * (s.phi_res + 1) + j) + k)] = value(i, j, k);
        }
    }
    return g;
}

TEST(SkyTableReference, HemisphereMeanOfAConstantAndOfACosineSky) {
    // The cos(theta) sin(theta)-weighted mean over the hemisphere: a constant
    // stays itself; L = cos(theta) has the mean
    //   int cos^2 sin / int cos sin = (1/3) / (1/2) = 2/3.
    // A sin(theta) weight alone would give pi/4 for the second.
    for (const sky_table_shape shape : {sky_table_shape{16, 16}, sky_table_shape{32, 16}}) {
        SCOPED_TRACE("rows " + std::to_string(shape.theta_res));
        const auto constant = grid_of(shape, [](int, int, int k) { return float(k + 1); });
        float mean[3];
        sky_table_mean_radiance(constant.data(), shape, mean);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(mean[k], float(k + 1), 1e-5f * float(k + 1));

        const int T = shape.theta_res;
        const auto cosine = grid_of(shape, [T](int i, int, int) {
            return float(std::cos(double(i) * (pi / 2.0) / double(T)));
        });
        sky_table_mean_radiance(cosine.data(), shape, mean);
        // The rows are a quadrature of spacing pi / (2 T): a few tenths of a
        // per cent from the integral at 16 rows.
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(mean[k], 2.0 / 3.0, 0.006);
    }
}

TEST(SkyTableReference, LookupInterpolatesAPlaneExactly) {
    // Bilinear interpolation reproduces a function linear in the row and
    // column coordinates: value = row + 10 column + 1000 channel, read at
    // directions between the grid points.
    const sky_table_shape shape{16, 16};
    const auto plane =
        grid_of(shape, [](int i, int j, int k) { return float(i + 10 * j + 1000 * k); });
    const double points[][2] = {{0.3, 0.7}, {1.1, 2.9}, {0.05, 5.5}, {1.4, 4.0}, {0.77, 0.1}};
    for (const auto& [theta, phi] : points) {
        SCOPED_TRACE("theta " + std::to_string(theta) + ", phi " + std::to_string(phi));
        const double d[3] = {std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi),
                             std::cos(theta)};
        float rgb[3];
        sky_table_lookup(plane.data(), shape, d, rgb);
        const double row = theta / (pi / 2.0) * shape.theta_res;
        const double column = phi / (2.0 * pi) * shape.phi_res;
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(rgb[k], row + 10.0 * column + 1000.0 * k, 2e-3) << "channel " << k;
    }
}

// --- the alpha output ---

TEST(AlphaOutput, ActiveOnlyAlongCameraAndSameKeyTransparencyRays) {
    skylight_shader_params p{};
    struct chain_case {
        const char* name;
        std::int32_t return_alpha;
        std::int32_t parent_type;  // 0: no parent
        float parent_key;
        std::int32_t type;
        bool active;
    };
    const chain_case cases[] = {
        {"camera ray", 1, 0, 0.0f, ray_type_camera, true},
        {"camera ray, no alpha output", 0, 0, 0.0f, ray_type_camera, false},
        {"transparency ray below a camera ray", 1, ray_type_camera, 0.25f, ray_type_transparent,
         true},
        {"transparency below one of the same key", 1, ray_type_transparent, 0.5f,
         ray_type_transparent, true},
        {"transparency below one of another key", 1, ray_type_transparent, 0.25f,
         ray_type_transparent, false},
        {"reflection ray", 1, ray_type_camera, 0.5f, 2, false},
        {"camera ray below a reflection", 1, 2, 0.5f, ray_type_camera, false},
    };
    for (const chain_case& c : cases) {
        SCOPED_TRACE(c.name);
        p.return_alpha = c.return_alpha;
        qorRay parent{};
        parent.ray_type = c.parent_type;
        parent.alpha_key = c.parent_key;
        qorRay ray{};
        ray.ray_type = c.type;
        ray.alpha_key = 0.5f;
        ray.parent = c.parent_type != 0 ? &parent : nullptr;
        EXPECT_EQ(alpha_output_active(p, ray), c.active);
    }
}

TEST(AlphaOutput, CarriesTheTransmittanceTimesWhatLiesBehind) {
    message_capture quiet;
    skylight_scene scene(true, {"ray_steps=8", "vis_steps=4", "return_alpha=1"});
    for (const std::int32_t fast : {0, 1}) {
        SCOPED_TRACE(fast ? "table" : "integrated");
        auto shader = scene.init_shader({"sundir=0.5,0.5,0.7071067811865476"});
        params_of(*shader).fast = fast;
        const auto eval = [&](bool behind, float* out) {
            test_renderer renderer;
            renderer.shade_succeeds = behind;
            qorhost::random_sampler sampler(2);
            const double origin[3]{};
            const double d[3] = {0.0, 0.8, 0.6};
            qorRay ray = qorhost::environment_ray(scene.scene, sampler, origin, d);
            renderer.attach(ray);
            for (int i = 0; i < 40; ++i) out[i] = -7.0f;
            shader->shader().eval(out, ray);
        };
        float alone[40], behind[40];
        eval(false, alone);
        eval(true, behind);
        for (int c = 0; c < 3; ++c) {
            // Nothing behind: the view path's own transmittance, in (0, 1).
            EXPECT_GT(alone[3 + c], 0.0f);
            EXPECT_LT(alone[3 + c], 1.0f);
            // The renderer's alpha 0.5 behind, seen through it.
            EXPECT_FLOAT_EQ(behind[3 + c], 0.5f * alone[3 + c]);
            // Its colour (1, 2, 3) through the same transmittance.
            EXPECT_NEAR(behind[c], alone[c] + float(c + 1) * alone[3 + c], 1e-5f * behind[c]);
        }
        EXPECT_EQ(alone[6], -7.0f);
        shader->exit(scene.scene);
    }
}

// --- reflection-map mode ---

TEST(ReflectionMap, ScalesWithTheInstanceScale) {
    message_capture quiet;
    skylight_scene scene(true, {"ray_steps=8", "vis_steps=4", "reflection_map=1"});
    const double directions[][3] = {{0.0, 0.6, 0.8}, {0.8, 0.0, -0.6}};
    for (const std::int32_t fast : {0, 1}) {
        auto one = scene.init_shader({"scale=1"});
        auto two = scene.init_shader({"scale=2"});
        params_of(*one).fast = params_of(*two).fast = fast;
        for (const auto& d : directions) {
            SCOPED_TRACE(std::string(fast ? "table, " : "integrated, ") + "z " +
                         std::to_string(d[2]));
            float r1[40]{}, r2[40]{};
            for (auto [s, out] : {std::pair{one.get(), r1}, std::pair{two.get(), r2}}) {
                qorhost::random_sampler sampler(6);
                const double origin[3]{};
                qorRay ray = qorhost::environment_ray(scene.scene, sampler, origin, d);
                s->shader().eval(out, ray);
            }
            for (int c = 0; c < 3; ++c) {
                EXPECT_GT(r1[c], 0.0f);
                EXPECT_EQ(r2[c], 2.0f * r1[c]) << "channel " << c;
            }
        }
        two->exit(scene.scene);
        one->exit(scene.scene);
    }
}

// --- the moon ---

// Minnaert's law against its closed form: under an overhead sun (mu0 = 1)
// the reflected value goes as mu^(k - 1) with the viewing cosine mu, so
// two views differ by (mu_a / mu_b)^(k - 1) whatever the constant factor.
TEST(MinnaertReference, TheExponentSetsTheLimbDarkening) {
    message_capture quiet;
    skylight_scene scene(true);
    scene.block()->sundir[0] = scene.block()->sundir[1] = 0.0;
    scene.block()->sundir[2] = 1.0;
    const double mu_a = 0.9, mu_b = 0.3;
    for (const float k : {0.3f, 1.0f, 1.7f}) {
        SCOPED_TRACE("k " + std::to_string(k));
        const qorInstaller& installer = the_minnaert_installer();
        std::unique_ptr<unsigned char[]> memory(new unsigned char[installer.instance_size()]());
        auto* m = static_cast<minnaert*>(installer.construct(nullptr, memory.get()));
        m->k = k;
        qorRay setup = qorhost::make_ray(scene.scene, nullptr);
        ASSERT_TRUE(m->init(nullptr, setup));
        const auto seen = [&](double mu) {
            qorRay ray = qorhost::make_ray(scene.scene, nullptr);
            ray.normal[2] = 1.0;
            ray.direction[0] = std::sqrt(1.0 - mu * mu);
            ray.direction[2] = -mu;
            float result[40]{};
            m->eval(result, ray);
            return double(result[1]);
        };
        const double a = seen(mu_a), b = seen(mu_b);
        ASSERT_GT(b, 0.0);
        EXPECT_NEAR(a / b, std::pow(mu_a / mu_b, double(k) - 1.0), 1e-5);
        m->exit(scene.scene);
        m->~minnaert();
    }
}

// --- the diffuse horizontal figure ---

// The figure's cosine-weighted samples against a plain quadrature of the
// same sky: E_v = int L_v cos(theta) d omega by the midpoint rule in theta
// and phi, with the luminance of each camera ray's RGB (683 times the
// module's luminance weights). A sampler that drew uniformly in solid
// angle, or in cos(theta), would miss it by far more than the tolerance
// for a sky brighter towards the horizon and the sun.
TEST(DaylightReference, DiffuseHorizontalIlluminanceMatchesAQuadrature) {
    message_capture quiet;
    skylight_scene scene(true, {"fast=0", "ray_steps=30", "vis_steps=10", "add_moon=0"});
    auto shader = scene.init_shader({"sundir=0,-0.8660254037844386,0.5"});
    skylight_daylight_figures f{};
    f.hemisphere_samples_per_axis = 32;
    ASSERT_TRUE(shader->shader().info(nullptr, skylight_info_daylight_figures, &f));

    const skylight_shader_params& p = params_of(*shader);
    const int rows = 24, columns = 48;
    double sum = 0.0;
    for (int i = 0; i < rows; ++i) {
        const double theta = (i + 0.5) * (pi / 2.0) / rows;
        for (int j = 0; j < columns; ++j) {
            const double phi = (j + 0.5) * (2.0 * pi) / columns;
            const double d[3] = {std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi),
                                 std::cos(theta)};
            qorhost::random_sampler sampler(std::uint64_t(i * columns + j + 1));
            const double origin[3]{};
            qorRay ray = qorhost::environment_ray(scene.scene, sampler, origin, d);
            float rgb[40]{};
            shader->shader().eval(rgb, ray);
            const double luminance =
                683.0 *
                (0.2562 * double(rgb[0]) + 0.6783 * double(rgb[1]) + 0.0655 * double(rgb[2])) /
                double(p.scale);
            sum += luminance * std::cos(theta) * std::sin(theta);
        }
    }
    const double quadrature = sum * (pi / 2.0) / rows * (2.0 * pi) / columns;
    EXPECT_NEAR(f.sky_diffuse_horizontal_illuminance_lux, quadrature,
                0.05 * quadrature + 3.0 * f.sky_diffuse_horizontal_illuminance_error_lux);
    shader->exit(scene.scene);
}

}  // namespace
