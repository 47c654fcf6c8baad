// The scene's sky object: refresh of its block from the public fields, the
// sun direction in the host's axes, imposed sun directions, maps; and the
// precompute-only run of the module build in a process of its own.
#include "plugin/sky_object.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "astro/ephemeris.h"
#include "host/host.h"
#include "plugin/block_ephemeris.h"
#include "plugin/sky_map_request_from_block.h"
#include "plugin/sky_model_from_block.h"
#include "precompute/precompute_driver.h"
#include "records/skylight_params.h"
#include "support/tool_runner.h"

namespace {

constexpr double pi = 3.14159265358979323846;

TEST(SkyObject, CreationDefaults) {
    qorSky_core sky;
    EXPECT_EQ(sky.host_enabled, 1);
    EXPECT_FLOAT_EQ(sky.latitude, 32.953f);
    EXPECT_FLOAT_EQ(sky.longitude, -117.255f);
    EXPECT_FLOAT_EQ(sky.host_gamma, 2.0f);
    EXPECT_EQ(sky.timezone, -1);
    EXPECT_EQ(sky.year, 2018);
    EXPECT_EQ(sky.month, 3);
    EXPECT_EQ(sky.day, 14);
    EXPECT_FLOAT_EQ(sky.hour, 15.9f);
    EXPECT_FLOAT_EQ(sky.scale, 0.05f);
    EXPECT_FLOAT_EQ(sky.turbidity, 2.0f);
    EXPECT_FLOAT_EQ(sky.sun_scale, 1.0f);
    EXPECT_EQ(sky.ground_flag, 0);
    EXPECT_FALSE(sky.override_set);
    // The block is what the module installer constructs.
    skylight_params expected;
    std::memset(&expected, 0, sizeof expected);
    skylight_params_defaults(expected);
    EXPECT_EQ(std::memcmp(&sky.block, &expected, sizeof expected), 0);
    EXPECT_EQ(sky.block.save, nullptr);
    EXPECT_EQ(sky.block.skymap, nullptr);
}

TEST(SkyObject, RefreshClampsLatitude) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::pair<float, float> cases[] = {
        {95.0f, 89.999f}, {90.0f, 89.999f}, {-90.0f, -89.999f}, {-120.0f, -89.999f},
        {nan, -89.999f},  {89.9f, 89.9f},   {-89.9f, -89.9f},   {12.5f, 12.5f}};
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(in);
        qorSky_core sky;
        sky.latitude = in;
        double dir[3];
        sky.get_sun_direction(dir);
        EXPECT_EQ(sky.block.latitude, out);
        for (const double c : dir) EXPECT_TRUE(std::isfinite(c));
    }
}

TEST(SkyObject, RefreshCopiesFieldsAndFloorsSunScale) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::pair<float, float> scales[] = {
        {0.1f, 0.2f}, {0.2f, 0.2f}, {-3.0f, 0.2f}, {nan, 0.2f}, {1.5f, 1.5f}};
    for (const auto& [in, out] : scales) {
        SCOPED_TRACE(in);
        qorSky_core sky;
        sky.sun_scale = in;
        sky.longitude = 10.5f;
        sky.timezone = 3;
        sky.year = 2021;
        sky.month = 7;
        sky.day = 2;
        sky.hour = 6.25f;
        sky.scale = 0.25f;
        sky.turbidity = 3.5f;
        sky.ground_colour[0] = 0.1f;
        sky.ground_colour[1] = 0.2f;
        sky.ground_colour[2] = 0.4f;
        sky.ground_flag = 7;
        double dir[3];
        sky.get_sun_direction(dir);
        const skylight_params& b = sky.block;
        EXPECT_EQ(b.sun_scale, out);
        EXPECT_EQ(b.longitude, 10.5f);
        EXPECT_EQ(b.timezone, 3);
        EXPECT_EQ(b.year, 2021);
        EXPECT_EQ(b.month, 7);
        EXPECT_EQ(b.day, 2);
        EXPECT_EQ(b.hour, 6.25f);
        EXPECT_EQ(b.scale, 0.25f);
        EXPECT_EQ(b.turbidity, 3.5f);
        EXPECT_EQ(b.ground_mode, 7);
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(b.ground_rgb[c], sky.ground_colour[c]);
            EXPECT_EQ(b.ground_rgb_scaled[c], sky.ground_colour[c] * (1.0f / 0.25f));
        }
    }
}

// San Diego, 2018-03-14, 15.9 h local solar time: declination about -2.4
// degrees, hour angle 58.5 degrees, so sin(altitude) = sin(lat) sin(dec) +
// cos(lat) cos(dec) cos(H) = 0.415; the equation of time (about -9 minutes)
// and the declination's day-to-day change move it by less than 0.04. The sun
// stands in the south-west: west (x < 0) and south (host z = -north > 0).
TEST(SkyObject, SunDirectionInHostAxes) {
    qorSky_core sky;
    double dir[3];
    sky.get_sun_direction(dir);
    const double len = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
    EXPECT_NEAR(len, 1.0, 1e-6);  // single-precision ephemeris
    EXPECT_NEAR(dir[1], 0.415, 0.04);
    EXPECT_LT(dir[0], 0.0);
    EXPECT_GT(dir[2], 0.0);
    // (x, y, z) of the sky frame -> (x, z, -y).
    EXPECT_EQ(dir[0], sky.block.sundir[0]);
    EXPECT_EQ(dir[1], sky.block.sundir[2]);
    EXPECT_EQ(dir[2], -sky.block.sundir[1]);
}

// Position of the brightest pixel of a caller's (mirrored) map.
std::array<double, 3> brightest_direction(const std::vector<float>& map, int w, int h) {
    std::size_t best = 0;
    for (std::size_t i = 0; i < map.size(); i += 3)
        if (map[i] + map[i + 1] + map[i + 2] > map[best] + map[best + 1] + map[best + 2]) best = i;
    const int x = int(best / 3 % std::size_t(w)), y = int(best / 3 / std::size_t(w));
    const double t = pi * (y + 0.5) / h, p = pi * (2.0 * (w - 1 - x) + 1.0) / w;
    return {std::sin(t) * std::cos(p), std::sin(t) * std::sin(p), std::cos(t)};
}

double angle_between(const std::array<double, 3>& a, const double b[3]) {
    const double nb = std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
    const double dot = (a[0] * b[0] + a[1] * b[1] + a[2] * b[2]) / nb;
    return std::acos(std::clamp(dot, -1.0, 1.0));
}

// set_sun_direction(a, b, c) imposes (a, c, -b) on later maps; the sun
// direction the object reports stays the computed one; clearing restores
// the computed sun in the maps.
TEST(SkyObject, ImposedSunDirection) {
    constexpr int w = 64, h = 32;
    qorhost::scene scene;
    qorSky_core sky;
    double computed[3];
    sky.get_sun_direction(computed);

    // (a, b, c) -> (a, c, -b): a negative b puts the imposed sun above the
    // horizon of the sky frame.
    const double in[3] = {0.6, -0.48, 0.64};
    sky.set_sun_direction(in);
    EXPECT_TRUE(sky.override_set);
    EXPECT_EQ(sky.override_dir[0], 0.6);
    EXPECT_EQ(sky.override_dir[1], 0.64);
    EXPECT_EQ(sky.override_dir[2], 0.48);

    std::vector<float> map(std::size_t(w) * h * 3, 0.0f);
    sky.compute_sky_map(scene, map.data(), w, h);
    const double imposed[3] = {0.6, 0.64, 0.48};
    for (int c = 0; c < 3; ++c) EXPECT_EQ(sky.block.sundir[c], imposed[c]);
    EXPECT_LT(angle_between(brightest_direction(map, w, h), imposed), 1.5 * pi / h);
    EXPECT_NEAR(scene.progress(), 1.0f, 1e-5f);

    double reported[3];
    sky.get_sun_direction(reported);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(reported[c], computed[c]);

    sky.clear_sun_direction();
    EXPECT_FALSE(sky.override_set);
    EXPECT_EQ(sky.override_dir[1], 0.64);  // kept
    std::fill(map.begin(), map.end(), 0.0f);
    sky.compute_sky_map(scene, map.data(), w, h);
    const double sky_frame[3] = {computed[0], -computed[2], computed[1]};
    EXPECT_LT(angle_between(brightest_direction(map, w, h), sky_frame), 1.5 * pi / h);
}

TEST(SkyObject, MapsLeaveNoAllocationsBehind) {
    qorhost::scene scene;
    qorSky_core sky;
    const std::size_t live = qorhost::live_allocations();
    std::vector<float> map(32 * 16 * 3);
    sky.compute_sky_map(scene, map.data(), 32, 16);
    sky.compute_sky_map(scene, map.data(), 32, 16);
    EXPECT_EQ(qorhost::live_allocations(), live);
    for (const float v : map) ASSERT_TRUE(std::isfinite(v) && v >= 0.0f);
}

TEST(SkyObject, NullMapWritesNothing) {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("sky_object_null_map_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    {
        qorhost::scene scene;
        qorSky_core sky;
        qorhost::message_capture messages;
        sky.compute_sky_map(scene, nullptr, 16, 8);
        EXPECT_EQ(messages.count(qorhost::severity::error), 0u);
        EXPECT_EQ(messages.text(qorhost::severity::note).find("Saving"), std::string::npos);
    }
    std::filesystem::current_path(previous);
    EXPECT_TRUE(std::filesystem::is_empty(dir));
    std::filesystem::remove_all(dir);
}

// --- values a host can set that no sky has ---

// A 32 x 16 map of the sky object with the sun up, a ground colour, and
// the given scale, turbidity and ground colour.
std::vector<float> look_map(float scale, float turbidity, float ground, bool keep_ground,
                            bool multiple_scattering = false) {
    qorhost::scene scene;
    qorSky_core sky;
    sky.block.multi = multiple_scattering ? 1 : 0;
    sky.block.num_scat = 2;
    sky.block.ray_steps = 12;
    sky.hour = 11.0f;
    sky.scale = scale;
    sky.turbidity = turbidity;
    for (float& c : sky.ground_colour) c = ground;
    sky.ground_flag = keep_ground ? 1 : 0;
    std::vector<float> map(32 * 16 * 3, -1.0f);
    sky.compute_sky_map(scene, map.data(), 32, 16);
    return map;
}

bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Scale: zero renders as the precompute side always has, with the model's
// own factor 1, and the ground then holds its colour (it used to be
// divided by zero: not a number on every ground pixel). A negative,
// infinite or not-a-number scale renders no light at all.
TEST(SkyObjectValues, ZeroScaleIsScaleOneAndUnusableScalesGiveNoLight) {
    for (const bool keep_ground : {false, true}) {
        SCOPED_TRACE(keep_ground ? "ground kept" : "ground faded");
        const auto one = look_map(1.0f, 2.0f, 0.25f, keep_ground);
        EXPECT_TRUE(same_bits(look_map(0.0f, 2.0f, 0.25f, keep_ground), one));
        EXPECT_TRUE(same_bits(look_map(-0.0f, 2.0f, 0.25f, keep_ground), one));
        EXPECT_GT(*std::max_element(one.begin(), one.end()), 0.0f);
        // With the ground kept the last row is the ground colour itself.
        if (keep_ground) {
            EXPECT_FLOAT_EQ(one[one.size() - 1], 0.25f);
        }

        const float nan = std::numeric_limits<float>::quiet_NaN();
        const float inf = std::numeric_limits<float>::infinity();
        for (const float scale : {-1.0f, -1e-30f, -inf, inf, nan}) {
            const auto map = look_map(scale, 2.0f, 0.25f, keep_ground);
            for (const float v : map) ASSERT_EQ(v, 0.0f) << "scale " << scale;
        }
        // A scale so small that the ground over it overflows stays finite.
        for (const float v : look_map(1e-40f, 2.0f, 0.25f, keep_ground)) {
            ASSERT_TRUE(std::isfinite(v) && v >= 0.0f);
        }
    }
}

// Turbidity: the precompute law |turbidity - 0.99| is kept for every value
// it can use; not a number counts as the default 2 and magnitudes past 1e6
// as 1e6, so that every value gives a finite sky.
TEST(SkyObjectValues, EveryTurbidityGivesAFiniteSky) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_TRUE(same_bits(look_map(1.0f, nan, 0.1f, false), look_map(1.0f, 2.0f, 0.1f, false)));
    const auto limit = look_map(1.0f, 1e6f, 0.1f, false);
    for (const float t : {inf, 1e30f, std::numeric_limits<float>::max()}) {
        EXPECT_TRUE(same_bits(look_map(1.0f, t, 0.1f, false), limit)) << t;
    }
    for (const float t : {-inf, -5.0f, 0.0f, 0.5f, 20.0f, 1e4f}) {
        for (const float v : look_map(1.0f, t, 0.1f, false)) {
            ASSERT_TRUE(std::isfinite(v) && v >= 0.0f) << "turbidity " << t;
        }
    }
}

// Ground colours are radiances, at least 0: a negative or not-a-number
// component adds nothing, an infinite one stays finite.
TEST(SkyObjectValues, GroundColoursThatAreNoColours) {
    const auto black = look_map(1.0f, 2.0f, 0.0f, true);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(same_bits(look_map(1.0f, 2.0f, -3.0f, true), black));
    EXPECT_TRUE(same_bits(look_map(1.0f, 2.0f, nan, true), black));
    // Multiple scattering sends the ground's light back into the sky: the
    // largest colours and scales must not overflow there either.
    const float huge = std::numeric_limits<float>::max();
    for (const bool multi : {false, true}) {
        for (const float scale : {0.5f, huge}) {
            for (const float ground : {std::numeric_limits<float>::infinity(), huge}) {
                for (const float v : look_map(scale, 2.0f, ground, true, multi)) {
                    ASSERT_TRUE(std::isfinite(v) && v >= 0.0f)
                        << "scale " << scale << " ground " << ground << " multi " << multi;
                }
            }
        }
    }
}

// An imposed sun of any length: the integrators need a unit direction (a
// longer one gave not-a-number), so one that is not unit is normalised, and
// one that is no direction at all leaves the computed sun.
TEST(SkyObjectValues, ImposedSunsOfAnyLength) {
    const auto map_with = [](const double* imposed) {
        qorhost::scene scene;
        qorSky_core sky;
        if (imposed != nullptr) sky.set_sun_direction(imposed);
        std::vector<float> map(16 * 8 * 3, -1.0f);
        sky.compute_sky_map(scene, map.data(), 16, 8);
        return map;
    };
    const double unit[3] = {-0.6, 0.0, 0.8};  // host axes: (x, z, -y) of the sky frame
    const double longer[3] = {-1.2, 0.0, 1.6};
    EXPECT_TRUE(same_bits(map_with(longer), map_with(unit)));
    const double nan = std::nan("");
    const double none[][3] = {{0.0, 0.0, 0.0}, {nan, 0.0, 1.0}, {1e300, 1e300, 0.0}};
    const auto computed = map_with(nullptr);
    for (const auto& d : none) EXPECT_TRUE(same_bits(map_with(d), computed)) << d[0];
}

// --- the precompute-only run ends the process: run it in a child ---

class PrecomputeOnlyRun : public ::testing::Test {
protected:
    void SetUp() override {
        // Re-run the test binary for the child instead of forking a process
        // whose worker threads would not follow.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        std::memset(&block_, 0, sizeof block_);
        skylight_params_defaults(block_);
        block_.width = 32;
        block_.height = 16;
        compute_sun_moon(block_);
    }
    skylight_params block_;
};

std::vector<std::uint8_t> read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(PrecomputeOnlyRun, WritesTheFileAndExitsWithZero) {
    // The child re-runs this test from the start and finds the same folder.
    const auto path = skytest::death_test_folder() / "sky_object_test_precompute_only.hdr";
    std::filesystem::remove(path);
    const std::string name = path.string();
    block_.save = name.c_str();
    EXPECT_EXIT(
        {
            qorhost::scene scene;
            sky_model model;
            sky_generator random;
            set_up_sky_model(model, random, block_);
            std::exit(precompute_only_run(model, random, *scene.get(), sky_map_request_of(block_)));
        },
        ::testing::ExitedWithCode(0), "Saving");
    const auto file = read_file(path);
    ASSERT_GE(file.size(), 64u + 16u * 4u);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 6), "hdzqor");
    EXPECT_EQ(file[16], 32);
    EXPECT_EQ(file[20], 16);
    EXPECT_EQ(file[64], 2);  // run-length scanlines
    std::filesystem::remove(path);
}

TEST_F(PrecomputeOnlyRun, UnwritableFileExitsWithOne) {
    block_.save = "/nonexistent-folder-for-sky-maps/sky.hdr";
    EXPECT_EXIT(
        {
            qorhost::scene scene;
            sky_model model;
            sky_generator random;
            set_up_sky_model(model, random, block_);
            std::exit(precompute_only_run(model, random, *scene.get(), sky_map_request_of(block_)));
        },
        ::testing::ExitedWithCode(1), "/nonexistent-folder-for-sky-maps/sky.hdr");
}

}  // namespace
