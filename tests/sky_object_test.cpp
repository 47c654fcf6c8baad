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
    // The child re-runs this test from the start: the name must not depend
    // on the process.
    const auto path =
        std::filesystem::temp_directory_path() / "sky_object_test_precompute_only.hdr";
    std::filesystem::remove(path);
    const std::string name = path.string();
    block_.save = name.c_str();
    EXPECT_EXIT(
        {
            qorhost::scene scene;
            sky_model model;
            set_up_sky_model(model, block_);
            std::exit(precompute_only_run(model, *scene.get(), sky_map_request_of(block_)));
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
            set_up_sky_model(model, block_);
            std::exit(precompute_only_run(model, *scene.get(), sky_map_request_of(block_)));
        },
        ::testing::ExitedWithCode(1), "/nonexistent-folder-for-sky-maps/sky.hdr");
}

}  // namespace
