// Initialisation, release and photon power of the `skylight` shader, driven
// through the stand-in host as a renderer drives it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "atmosphere/sky_model.h"
#include "host/host.h"
#include "shader/photon_power.h"
#include "shader/shader_state.h"
#include "shader/sky_table.h"
#include "shader/sky_table_record.h"
#include "shader/skylight_shader.h"
#include "support/skylight_scene.h"

namespace {

using qorhost::message_capture;
using qorhost::severity;
using skytest::direction_text;
using skytest::params_of;
using skytest::skylight_scene;
using skytest::skylight_scene_options;

// Runs shader instances through init, eval, info and exit, and checks the parameters, messages,
// sky table references and heap count they leave behind. A scene is built first, with or without a
// published module block; init then fills the instance's parameters, which are read through
// params_of, and exit must come while that scene still exists. Instances on one scene meet in the
// module block, which lists the sky tables and points at one instance's solar spectrum, so their
// order of init and exit matters. The power split is also tested without a host, on a bare
// parameter struct: sky_photon_power leaves a ratio in sky_frac, and split_photon_power then
// settles it.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Text ending in a newline gives no empty last entry: for "a\n" start becomes 2, the size, and
    // the loop stops. The exact line counts below rely on this. Empty text gives an empty vector.
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        // On a last line without a newline, end is npos and the count is huge; substr cuts it to
        // what is left of the text.
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

float photon_power(qorhost::shader_instance& s) {
    // A power is never negative, so a request that returned true without writing its answer would
    // fail the range checks.
    float out = -1.0f;
    EXPECT_TRUE(s.shader().info(nullptr, skylight_info_photon_power, &out));
    return out;
}

TEST(ShaderInit, PrintsItsMessagesAndTakesOverTheModuleBlock) {
    skylight_scene scene(true, {"turbidity=3", "fast=0", "multi=1", "num_scat=2", "scale=2"});
    // The capture must exist before init, which prints the banner and the progress lines.
    message_capture messages;
    auto shader = scene.init_shader({"turbidity=7", "fast=1", "ray_steps=3"});
    const skylight_shader_params& p = params_of(*shader);

    const auto notes = lines_of(messages.text(severity::note));
    // One banner and ten progress lines make 11. This has to be an ASSERT, since the lines below
    // index up to notes[10].
    ASSERT_EQ(notes.size(), 11u);
    EXPECT_EQ(notes[0], "Initializing skylight v0.6 (spectral mode - return rgb)");
    const char* expected_progress[] = {" 10.0%", " 20.0%", " 30.0%", " 40.0%", " 50.0%",
                                       " 60.0%", " 70.0%", " 80.0%", " 90.0%", " 100.0%"};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(notes[std::size_t(i) + 1], expected_progress[i]);
    EXPECT_EQ(messages.text(severity::info), "Mode (accurate), multiple scattering\n");
    EXPECT_EQ(messages.count(severity::error), 0u);

    // What the scene set is overwritten from the module block.
    EXPECT_EQ(p.turbidity, 3.0f);
    EXPECT_EQ(p.fast, 0);
    // Neither list gives this value: the shader asked for 3 and the module settings don't name
    // ray_steps, so 100 is what the block holds by itself. A block value wins even where the scene
    // left it alone.
    EXPECT_EQ(p.ray_steps, 100);
    EXPECT_EQ(p.num_scat, 2);
    EXPECT_EQ(p._theta_res, 16);
    EXPECT_EQ(p._phi_res, 16);
    EXPECT_EQ(p._steps, p.vis_steps);
    EXPECT_EQ(p.scale, 2.0f);  // the shader's 0 takes the module's scale
    EXPECT_EQ(p._precomputing, 0);
    // The published block now points at this instance's spectrum and lists
    // its table.
    EXPECT_EQ(scene.block()->sun_spectrum, p._sky_spectral_data->sun_spectrum.band);
    const auto* listed = static_cast<const sky_table_record*>(scene.block()->skymap);
    ASSERT_NE(listed, nullptr);
    EXPECT_EQ(listed->values.data(), p._skymap);
    EXPECT_EQ(listed->next, nullptr);
    shader->exit(scene.scene);
}

// With a module block, a shader scale of 0 means "take the module's", here 2, and 3 is kept as
// set. Without a block the result is 1 whatever the shader asks for, so even scale=3 is dropped.
TEST(ShaderInit, ScaleRules) {
    struct scale_case {
        bool module;
        const char* shader_scale;
        float expected;
    };
    const scale_case cases[] = {{true, "scale=0", 2.0f},
                                {true, "scale=3", 3.0f},
                                {false, "scale=3", 1.0f},
                                {false, "scale=0", 1.0f}};
    for (const scale_case& c : cases) {
        SCOPED_TRACE(std::string(c.module ? "module, " : "no module, ") + c.shader_scale);
        message_capture quiet;
        skylight_scene scene(c.module, {"scale=2"});
        auto shader = scene.init_shader({c.shader_scale});
        EXPECT_EQ(params_of(*shader).scale, c.expected);
        shader->exit(scene.scene);
    }
}

TEST(ShaderInit, SceneSizeSetsTheSunDiscAndTheObserver) {
    skylight_scene_options options;
    options.scene.bounds_min[0] = 8.0;  // box (8, -1, -1) .. (10, 1, 1)
    options.scene.bounds_max[0] = 10.0;
    skylight_scene scene(options);
    message_capture quiet;
    auto centred = scene.init_shader();
    const skylight_shader_params& p = params_of(*centred);
    // The box has half sides of 1, so the radius is half its diagonal, sqrt(1 + 1 + 1), and its
    // centre is (9, 0, 0).
    EXPECT_FLOAT_EQ(p.world_radius, float(std::sqrt(3.0)));
    EXPECT_EQ(p._world_center[0], 9.0);
    EXPECT_EQ(p._world_center[1], 0.0);
    // Disc distance and radius both grow with the scene: about 3.46 and 0.0159 here. Their ratio
    // stays 0.0046, so the sun keeps its apparent size in a scene of any extent.
    EXPECT_FLOAT_EQ(p.area_dist, float(1000.0 * 0.002 * std::sqrt(3.0)));
    EXPECT_FLOAT_EQ(p.area_radius, float(4.6 * 0.002 * std::sqrt(3.0)));
    // By default the scene's place is ignored: the box is centred at x = 9, yet _center stays at x
    // = 0.
    EXPECT_EQ(p._center[0], 0.0);
    EXPECT_EQ(p._center[2], -6.3e6);
    EXPECT_EQ(p.observer_offset[0], 0.0);

    // With offcenter=1, _center and the observer both shift by the scene's 9 in x, while their z
    // values stay as before.
    auto off = scene.init_shader({"offcenter=1"});
    const skylight_shader_params& q = params_of(*off);
    EXPECT_EQ(q._center[0], 9.0);
    EXPECT_EQ(q._center[2], -6.3e6);
    EXPECT_EQ(q.observer_offset[0], 9.0);
    EXPECT_EQ(q.observer_offset[2], 0.0);
    off->exit(scene.scene);
    centred->exit(scene.scene);
}

TEST(ShaderInit, LightDirectionsAndDiscSamples) {
    // A transform that turns the sky a quarter turn about z.
    skylight_scene scene(true, {"transform=0,1,0,0,-1,0,0,0,0,0,1,0,0,0,0,1"});
    message_capture quiet;
    const skylight_params& b = *scene.block();

    // A vector of length 0.001 counts as unset, so the sun comes from the block, while the length
    // of 0.01 used further down counts as set. The values are compared exactly because they are
    // taken over, not computed again.
    auto module_sun = scene.init_shader({"sundir=0,0,0.001"});
    const skylight_shader_params& m = params_of(*module_sun);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(m.sundir[i], b.sundir[i]);
        EXPECT_EQ(m.sun_world[i], b.sundir_transformed[i]);
        EXPECT_EQ(m.moon_world[i], b.moondir_transformed[i]);
    }

    // A set direction stays (made unit) and is carried by the transform.
    auto own_sun = scene.init_shader({"sundir=0,0.01,0"});
    const skylight_shader_params& o = params_of(*own_sun);
    EXPECT_EQ(o.sundir[1], 1.0);
    // The quarter turn carries +y to -x: (0, 0.01, 0) becomes (0, 1, 0) and then (-1, 0, 0). The
    // tolerance leaves room for rounding in the transform.
    EXPECT_NEAR(o.sun_world[0], -1.0, 1e-15);
    EXPECT_NEAR(o.sun_world[1], 0.0, 1e-15);

    // _vx, _vy and sun_world are an orthonormal frame.
    const double* s = o.sun_world;
    const auto dot = [](const double* a, const double* c) {
        return a[0] * c[0] + a[1] * c[1] + a[2] * c[2];
    };
    EXPECT_NEAR(dot(o._vx, o._vx), 1.0, 1e-12);
    EXPECT_NEAR(dot(o._vy, o._vy), 1.0, 1e-12);
    EXPECT_NEAR(dot(o._vx, o._vy), 0.0, 1e-12);
    EXPECT_NEAR(dot(o._vx, s), 0.0, 1e-12);
    EXPECT_NEAR(dot(o._vy, s), 0.0, 1e-12);

    // The count per axis is the square root of area_samples, kept as a fraction: 9 gives 3 and 10
    // gives about 3.162. A setting of 0 is raised to one sample.
    const std::pair<const char*, float> samples[] = {
        {"area_samples=0", 1.0f}, {"area_samples=9", 3.0f}, {"area_samples=10", std::sqrt(10.0f)}};
    for (const auto& [text, per_axis] : samples) {
        // area_samples is a module setting, so each value needs a scene of its own, and each
        // instance must exit with the scene it was made on.
        skylight_scene s2(true, {text});
        auto shader = s2.init_shader();
        EXPECT_EQ(params_of(*shader).area_samples1d, per_axis) << text;
        shader->exit(s2.scene);
    }
    own_sun->exit(scene.scene);
    module_sun->exit(scene.scene);
}

TEST(ShaderInit, VisibilityFollowsTheLightDirections) {
    skylight_scene scene;
    message_capture quiet;
    struct visibility_case {
        const char* sun;
        const char* moon;
        std::uint32_t sun_visible;
        std::uint32_t moon_visible;
    };
    // The rows sit close to the switching points. A sun with z = -0.5, 30 degrees down, is already
    // off. Rows three and four differ only in the sun's height: at z = 0.01 the moon still counts,
    // at 0.0141 the sun puts it out. In the last row the moon itself is just too low, at z =
    // -0.0100001.
    const visibility_case cases[] = {
        {"sundir=0.8660254037844386,0,-0.5", "moondir=0,0,1", 0, 1},
        {"sundir=0.8,0,-0.6", "moondir=0,0.99995,0.01", 0, 1},
        {"sundir=0.99994999875,0,0.01", "moondir=0,0,1", 1, 1},
        {"sundir=0.9999,0,0.0141", "moondir=0,0,1", 1, 0},
        {"sundir=0,0,-1", "moondir=0.99994999,0,-0.0100001", 0, 0},
    };
    for (const visibility_case& c : cases) {
        SCOPED_TRACE(std::string(c.sun) + " " + c.moon);
        auto shader = scene.init_shader({c.sun, c.moon});
        const sky_spectral_data& d = *params_of(*shader)._sky_spectral_data;
        EXPECT_EQ(d.sun_visible, c.sun_visible);
        EXPECT_EQ(d.moon_visible, c.moon_visible);
        shader->exit(scene.scene);
    }
}

// A secondary ray's sky: the table path.
float table_green(qorhost::shader_instance& s, qorScene* scene) {
    // The fixed seed gives each call the same random numbers, so two results can be compared for
    // exact equality.
    qorhost::random_sampler sampler(3);
    const double origin[3]{};
    const double d[3] = {0.0, 0.6, 0.8};
    qorRay ray = qorhost::environment_ray(scene, sampler, origin, d);
    // Level 1 marks the ray as secondary; at level 0 the eval would not test the table.
    ray.indirect_level = 1;
    float result[40]{};
    s.shader().eval(result, ray);
    return result[1];
}

TEST(ShaderInit, TwoInstancesShareOneTableAndEachExitReleasesOnlyItsReference) {
    // Two baselines are taken: this one, before the scene publishes its block, shows what outlives
    // the scene, and the one inside shows what the instances themselves add.
    const std::size_t heap_before = qorhost::live_allocations();
    {
        skylight_scene scene;
        const std::size_t heap_with_block = qorhost::live_allocations();
        message_capture messages;
        auto first = scene.init_shader();
        const std::size_t notes_after_first = messages.count(severity::note);
        auto second = scene.init_shader();
        // The second only prints its banner: it builds no table.
        EXPECT_EQ(messages.count(severity::note), notes_after_first + 1);
        const skylight_shader_params& a = params_of(*first);
        const skylight_shader_params& b = params_of(*second);
        // With equal settings the second init finds the first's table and takes a reference to it,
        // while the spectral data stays separate for each instance.
        EXPECT_EQ(a._skymap, b._skymap);
        EXPECT_NE(a._sky_spectral_data, b._sky_spectral_data);
        const auto* table = static_cast<const sky_table_record*>(scene.block()->skymap);
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(table->references, 2);
        // The second instance derives its photon power from the same table.
        EXPECT_EQ(a.sky_frac, b.sky_frac);
        EXPECT_EQ(photon_power(*first), photon_power(*second));
        // Read while both instances hold the table, to be matched exactly once the first has let
        // go.
        const float seen = table_green(*second, scene.scene);
        EXPECT_GT(seen, 0.0f);

        first->exit(scene.scene);
        // The second still holds the table and reads it (under ASan a read
        // of freed memory would stop here).
        EXPECT_EQ(scene.block()->skymap, table);
        EXPECT_EQ(table->references, 1);
        EXPECT_EQ(table_green(*second, scene.scene), seen);
        // The block's solar spectrum is the last initialised instance's; its
        // exit clears the pointer, so that nothing reads freed memory.
        EXPECT_EQ(scene.block()->sun_spectrum, b._sky_spectral_data->sun_spectrum.band);
        second->exit(scene.scene);
        // The last reference is gone and the record is freed with it, so `table` must not be
        // dereferenced from here on.
        EXPECT_EQ(scene.block()->skymap, nullptr);
        EXPECT_EQ(scene.block()->sun_spectrum, nullptr);
        second->exit(scene.scene);  // the host's wrapper ignores a second exit
        // Both instance objects still exist here, so it is exit, not their destructors, that has
        // to give the memory back.
        EXPECT_EQ(qorhost::live_allocations(), heap_with_block);
    }
    // What stays is the published module block, which lives until the
    // process ends, as it must.
    EXPECT_EQ(qorhost::live_allocations(), heap_before + 1);
}

TEST(ShaderInit, WithoutModuleBlockItRendersFromItsOwnParameters) {
    skylight_scene scene(false);
    message_capture messages;
    // Without a block nothing is published, so one baseline is enough and the count must come back
    // to it exactly.
    const std::size_t heap_before = qorhost::live_allocations();
    auto shader =
        scene.init_shader({"sundir=0,0.5,0.8660254037844386", "turbidity=2", "directionality=0.7",
                           "num_scat=1", "ray_steps=50", "vis_steps=10", "fast=1"});
    // The missing block is reported as an error, yet init goes on and the instance can render.
    EXPECT_EQ(messages.text(severity::error), "No global skylight module parameters\n");
    const skylight_shader_params& p = params_of(*shader);
    double identity[16]{};
    // Steps of 5 hit the diagonal of a 4 by 4 matrix: 0, 5, 10 and 15.
    for (int i = 0; i < 4; ++i) identity[5 * i] = 1.0;
    // memcmp compares bytes, so a -0.0 in the matrix would fail even though it equals 0.0.
    EXPECT_EQ(std::memcmp(p.world_to_sky, identity, sizeof identity), 0);
    // Without a transform the world directions must be bit for bit the shader's own, with no
    // rounding from a matrix product.
    EXPECT_EQ(std::memcmp(p.sun_world, p.sundir, sizeof p.sundir), 0);
    EXPECT_EQ(std::memcmp(p.moon_world, p.moondir, sizeof p.moondir), 0);
    EXPECT_EQ(p.scale, 1.0f);
    ASSERT_NE(p._skymap, nullptr);  // its own table
    EXPECT_GT(p._sun_irrad_rgb[1], 0.0f);

    // It renders a blue daytime sky.
    qorhost::random_sampler sampler(7);
    const double origin[3]{};
    const double up[3] = {0.3, 0.0, 1.0};
    qorRay ray = qorhost::environment_ray(scene.scene, sampler, origin, up);
    float result[40]{};
    shader->shader().eval(result, ray);
    EXPECT_GT(result[2], result[0]);
    EXPECT_GT(result[0], 0.0f);

    shader->exit(scene.scene);
    // p lies in the instance, which `shader` still owns after exit, so it can be read here. Exit
    // has to clear the pointer as well as free the table.
    EXPECT_EQ(p._skymap, nullptr);
    EXPECT_EQ(qorhost::live_allocations(), heap_before - 0);
}

// An unset sun direction without a module block points at the zenith.
TEST(ShaderInit, WithoutModuleBlockAnUnsetSunStandsAtTheZenith) {
    skylight_scene scene(false);
    message_capture quiet;
    auto shader = scene.init_shader();
    const skylight_shader_params& p = params_of(*shader);
    EXPECT_EQ(p.sundir[2], 1.0);
    EXPECT_EQ(p.sun_world[2], 1.0);
    shader->exit(scene.scene);
}

TEST(ShaderInit, TableAllocationFailureIntegratesInstead) {
    skylight_scene scene(true, {"fast=1"});
    message_capture messages;
    // Declared outside the block below so that the instance outlives the forced failure.
    std::unique_ptr<qorhost::shader_instance> shader;
    {
        // Only requests of exactly this size fail, and only until the brace closes. The shape has
        // to be the one init picks with fast=1; with another, the table would be built and the
        // test would check nothing.
        const auto no_table = qorhost::heap_failure::of_size(sky_table_shape{32, 16}.table_bytes());
        shader = scene.init_shader();
    }
    EXPECT_EQ(messages.text(severity::error), "Out of memory!\n");
    const skylight_shader_params& p = params_of(*shader);
    EXPECT_EQ(p._skymap, nullptr);
    EXPECT_EQ(scene.block()->skymap, nullptr);
    // The sky's power is derived from the table, so without one the sky gets no photons.
    EXPECT_EQ(p.sky_frac, 0.0f);
    EXPECT_GT(photon_power(*shader), 0.0f);  // the sun's alone

    // A secondary ray, which would read the table, gets the integrated sky.
    auto reference = scene.init_shader();  // builds a table: no failure now
    // Two samplers with the same seed let both evals draw the same numbers, leaving table against
    // integration as the difference.
    qorhost::random_sampler s1(3), s2(3);
    const double origin[3]{};
    const double d[3] = {0.0, 0.6, 0.8};
    qorRay secondary = qorhost::environment_ray(scene.scene, s1, origin, d);
    secondary.indirect_level = 1;
    float without_table[40]{}, with_table[40]{};
    shader->shader().eval(without_table, secondary);
    qorRay secondary2 = qorhost::environment_ray(scene.scene, s2, origin, d);
    secondary2.indirect_level = 1;
    reference->shader().eval(with_table, secondary2);
    for (int c = 0; c < 3; ++c) {
        EXPECT_GT(without_table[c], 0.0f);
        // The table holds a limited number of directions, so it only approximates the integral; a
        // tenth of the table's value is allowed.
        EXPECT_NEAR(without_table[c], with_table[c], 0.1f * with_table[c]);
    }
    reference->exit(scene.scene);
    shader->exit(scene.scene);
}

TEST(ShaderInit, SpectralDataAllocationFailureLeavesADarkInstance) {
    skylight_scene scene;
    message_capture messages;
    std::unique_ptr<qorhost::shader_instance> shader;
    {
        // This fails the instance's own state rather than the table. Unlike a missing table, that
        // makes init return false.
        const auto no_data = qorhost::heap_failure::of_size(sizeof(skylight_shader_state));
        // make_shader and init are called separately so that the result of init can be checked.
        shader = scene.make_shader();
        qorhost::random_sampler sampler(1);
        EXPECT_FALSE(shader->init(scene.scene, sampler));
    }
    EXPECT_EQ(messages.text(severity::error), "Out of memory!\n");
    qorhost::random_sampler sampler(1);
    const double origin[3]{};
    const double up[3] = {0.0, 0.0, 1.0};
    qorRay ray = qorhost::environment_ray(scene.scene, sampler, origin, up);
    // The 9s show that eval really writes black and does not merely leave the buffer alone.
    float result[40] = {9.0f, 9.0f, 9.0f};
    shader->shader().eval(result, ray);
    EXPECT_EQ(result[0], 0.0f);
    float light[3]{};
    qorRay shadow = qorhost::make_ray(scene.scene, &sampler);
    shader->shader().eval_light(light, ray, shadow);
    EXPECT_EQ(light[0], 0.0f);
    // The helper also expects info to return true, so a dark instance still answers the request,
    // with zero.
    EXPECT_EQ(photon_power(*shader), 0.0f);
    // Exit must also cope with an instance whose init failed.
    shader->exit(scene.scene);
}

// Photon power for suns from high to far below the horizon, with and
// without sky photons, for the instance that builds the table and one that
// reuses it.
TEST(ShaderPhotonPower, FiniteSharesForEverySun) {
    // The last sun is more than 30 degrees down, where it no longer counts as visible, so the
    // sunlight can vanish altogether.
    const double elevations[] = {30.0, 1.0, -5.0, -40.0};
    for (const double elevation : elevations) {
        for (const int sky_photons : {0, 1}) {
            SCOPED_TRACE("sun " + std::to_string(elevation) + ", sky_photons " +
                         std::to_string(sky_photons));
            message_capture quiet;
            // A new scene for each pass starts with no table, so `first` always builds and
            // `second` always reuses.
            skylight_scene scene(true, {"sky_photons=" + std::to_string(sky_photons)});
            const std::string sun = "sundir=" + direction_text(elevation, 180.0);
            auto first = scene.init_shader({sun});
            auto second = scene.init_shader({sun});
            for (auto* s : {first.get(), second.get()}) {
                const skylight_shader_params& p = params_of(*s);
                EXPECT_GE(p.sky_frac, 0.0f);
                EXPECT_LE(p.sky_frac, 1.0f);
                for (int c = 0; c < 3; ++c) {
                    EXPECT_TRUE(std::isfinite(p._sun_photon[c]) && p._sun_photon[c] >= 0.0f);
                    EXPECT_TRUE(std::isfinite(p.sky_power[c]) && p.sky_power[c] >= 0.0f);
                }
                const float power = photon_power(*s);
                EXPECT_TRUE(std::isfinite(power) && power >= 0.0f);
                if (!sky_photons) {
                    EXPECT_EQ(p.sky_frac, 0.0f);
                }
                // The emitted power is the sun's plus (with sky photons) the sky's.
                float mean[3];
                // The mean is worked out again from the table, so the reported power is checked
                // against the stored radiance and not against sky_power.
                sky_table_mean_radiance(p._skymap, sky_table_shape_of(p), mean);
                const double R = double(p.world_radius);
                // The sun's flux is already a power. The sky adds 2 pi^2 R^2 times its mean
                // radiance, about 19.7 for R = 1 and a mean of 1. The three channels are summed
                // here and averaged in the check below.
                double expected = 0.0;
                for (int c = 0; c < 3; ++c) {
                    expected += double(p._sun_flux_rgb[c]);
                    if (sky_photons)
                        expected +=
                            2.0 * std::numbers::pi * std::numbers::pi * R * R * double(mean[c]);
                }
                // The small constant keeps the tolerance above zero when there is neither sun nor
                // sky power.
                EXPECT_NEAR(double(power), expected / 3.0, 1e-4 * expected + 1e-30);
            }
            EXPECT_EQ(params_of(*first).sky_frac, params_of(*second).sky_frac);
            second->exit(scene.scene);
            first->exit(scene.scene);
        }
    }
}

// Where the sky-to-sun ratio lies in [0, 1) it is the share; where it does
// not (the sky outshining a low sun, no sunlight) the share is the sky's
// part of the summed power.
TEST(ShaderPhotonPower, ShareRule) {
    // Everything not set here is zero, and these few fields are enough for both functions; no host
    // or scene is needed.
    skylight_shader_params p{};
    p.world_radius = 1.0f;
    p.scale = 1.0f;
    p.sky_photons = 1;
    // Sun and sky keep the proportions 1 : 2 : 4, so each channel gives the same sky-to-sun ratio
    // and the expected share doesn't depend on how channels are combined.
    const float sun[3] = {1.0f, 2.0f, 4.0f};
    std::memcpy(p._sun_irrad_rgb, sun, sizeof sun);

    const float low_sky[3] = {0.01f, 0.02f, 0.04f};
    sky_photon_power(p, low_sky);
    const float ratio = p.sky_frac;
    // Sky 2 pi^2 R^2 m over sun pi R^2 E leaves 2 pi m / E, which is 2 pi * 0.01 / 1, about 0.063.
    EXPECT_NEAR(ratio, 2.0 * std::numbers::pi * 0.01, 1e-6);
    split_photon_power(p);
    EXPECT_EQ(p.sky_frac, ratio);

    const float bright_sky[3] = {1.0f, 2.0f, 4.0f};  // ratio 2 pi
    // The split may overwrite sky_frac, so the ratio has to be computed afresh before each split.
    sky_photon_power(p, bright_sky);
    EXPECT_GT(p.sky_frac, 1.0f);
    split_photon_power(p);
    // sky 2 pi^2 R^2 m against sun pi R^2 E: share 2 pi / (2 pi + 1).
    EXPECT_NEAR(p.sky_frac, 2.0 * std::numbers::pi / (2.0 * std::numbers::pi + 1.0), 1e-6);

    // Dividing by no sunlight gives an infinite ratio. The summed rule turns it into sky / (sky +
    // 0), so every photon goes to the sky.
    const float no_sun[3] = {0.0f, 0.0f, 0.0f};
    std::memcpy(p._sun_irrad_rgb, no_sun, sizeof no_sun);
    sky_photon_power(p, low_sky);
    EXPECT_FALSE(std::isfinite(p.sky_frac));
    split_photon_power(p);
    EXPECT_EQ(p.sky_frac, 1.0f);
    EXPECT_EQ(p._sun_photon[0], 0.0f);

    // The ratio is NaN and the summed power is zero too, so the split has to give a plain 0
    // instead of passing the NaN on.
    sky_photon_power(p, no_sun);  // 0 / 0: no light at all
    split_photon_power(p);
    EXPECT_EQ(p.sky_frac, 0.0f);
    EXPECT_EQ(photon_power_per_channel(p), 0.0f);
}

TEST(ShaderInfo, AnswersOnlyItsOwnRequests) {
    skylight_scene scene(true, {"sky_photons=0"});
    message_capture quiet;
    auto shader = scene.init_shader();
    const skylight_shader_params& p = params_of(*shader);
    // Without sky photons the power is the sun's average over the channels. The comparison is
    // exact, so the sum order and the factor 0.33333334f must match the shader's own; dividing by
    // 3 could differ in the last bit.
    EXPECT_EQ(photon_power(*shader),
              (p._sun_photon[0] + p._sun_photon[1] + p._sun_photon[2]) * 0.33333334f);
    // 4105 is the daylight figures' record, 4106 the light on a plane; the
    // next code is no request.
    float untouched = 42.0f;
    EXPECT_FALSE(shader->shader().info(nullptr, 4107, &untouched));
    EXPECT_EQ(untouched, 42.0f);
    // A known code with no place for the answer must be refused, not written through the null
    // pointer.
    EXPECT_FALSE(shader->shader().info(nullptr, skylight_info_daylight_figures, nullptr));
    shader->exit(scene.scene);
}

}  // namespace
