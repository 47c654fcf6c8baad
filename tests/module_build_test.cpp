// The module build through the stand-in host: what it publishes under
// "skylight", what it derives from the transform, the mode's reflection-map
// and camera handling, and that the host's block is never written.
#include "plugin/module_build.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "astro/ephemeris.h"
#include "astro/transform.h"
#include "host/host.h"
#include "plugin/block_ephemeris.h"
#include "plugin/installers.h"
#include "records/skylight_params.h"

namespace {

skylight_params default_block() {
    skylight_params block;
    skylight_params_defaults(block);
    return block;
}

const skylight_params* published(const qorhost::scene& s) {
    return static_cast<const skylight_params*>(s.repository("skylight"));
}

double norm(const double v[3]) { return std::hypot(v[0], v[1], v[2]); }

// Angle between two directions.
double angle_between(const double a[3], const double b[3]) {
    const double c[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2],
                         a[0] * b[1] - a[1] * b[0]};
    return std::atan2(norm(c), a[0] * b[0] + a[1] * b[1] + a[2] * b[2]);
}

// Runs the build and remembers what it published. The module never frees a
// published block (it lives until the process ends); the fixture, playing
// the end of the process, returns them to the host heap so that the leak
// checker sees only real leaks.
class ModuleBuild : public testing::Test {
protected:
    int build(const qorhost::scene& s, const skylight_params& block) {
        const int status = skylight_module_build(s, block, register_moon_types);
        if (void* p = s.repository("skylight")) blocks_.push_back(p);
        return status;
    }
    void TearDown() override {
        std::sort(blocks_.begin(), blocks_.end());
        blocks_.erase(std::unique(blocks_.begin(), blocks_.end()), blocks_.end());
        for (void* p : blocks_) qor_free(p);
    }

private:
    std::vector<void*> blocks_;
};

std::array<double, 16> identity_matrix() {
    std::array<double, 16> m;
    identity(m.data());
    return m;
}

TEST_F(ModuleBuild, PublishesComputedSunAndMoonOverSceneValues) {
    qorhost::scene s;
    skylight_params block = default_block();
    const double scene_sun[3] = {1.0, 2.0, 3.0};
    std::memcpy(block.sundir, scene_sun, sizeof scene_sun);
    block.moondir[2] = 5.0;
    block.moon_fraction = 0.9f;
    block.moon_dist = 1.0f;

    EXPECT_EQ(build(s, block), 0);
    const skylight_params* pub = published(s);
    ASSERT_NE(pub, nullptr);
    EXPECT_NE(pub, &block);

    // What the ephemeris gives for the block's place and time, made unit.
    skylight_params expected = block;
    compute_sun_moon(expected);
    const double sun_len = norm(expected.sundir), moon_len = norm(expected.moondir);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_NEAR(pub->sundir[i], expected.sundir[i] / sun_len, 1e-15);
        EXPECT_NEAR(pub->moondir[i], expected.moondir[i] / moon_len, 1e-15);
    }
    EXPECT_GT(angle_between(pub->sundir, scene_sun), 0.5);
    EXPECT_NEAR(norm(pub->sundir), 1.0, 1e-15);
    EXPECT_NEAR(norm(pub->moondir), 1.0, 1e-15);
    EXPECT_EQ(pub->moon_fraction, expected.moon_fraction);
    EXPECT_EQ(pub->moon_dist, 3.0e8f);

    // Everything else is the host's block as it came.
    EXPECT_EQ(pub->latitude, block.latitude);
    EXPECT_EQ(pub->hour, block.hour);
    EXPECT_EQ(pub->width, block.width);
    EXPECT_EQ(std::memcmp(pub->transform, block.transform, sizeof block.transform), 0);
}

TEST_F(ModuleBuild, IdentityTransformLeavesDirectionsAlone) {
    qorhost::scene s;
    skylight_params block = default_block();
    build(s, block);
    const skylight_params* pub = published(s);
    ASSERT_NE(pub, nullptr);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(pub->sundir_transformed[i], pub->sundir[i]);
        EXPECT_EQ(pub->moondir_transformed[i], pub->moondir[i]);
    }
    const std::array<double, 16> id = identity_matrix();
    for (std::size_t k = 0; k < 16; ++k) EXPECT_EQ(pub->inverse_transform[k], id[k]) << k;
}

// A scaled, sheared, rotated and translated transform: the transformed
// directions are the unit vectors along transform_direction of the sun and
// the moon, and the inverse undoes the transform.
TEST_F(ModuleBuild, GeneralTransformGivesUnitTransformedDirectionsAndInverse) {
    qorhost::scene s;
    skylight_params block = default_block();
    std::array<double, 16> t = {2.0, 0.0,  0.0,  0.0,  //
                                0.4, 1.0,  0.0,  0.0,  //
                                0.0, 0.0,  0.5,  0.0,  //
                                3.0, -7.0, 11.0, 1.0};
    rotate_xyz(t.data(), 0.3, -1.1, 2.0);
    std::memcpy(block.transform, t.data(), sizeof block.transform);
    build(s, block);
    const skylight_params* pub = published(s);
    ASSERT_NE(pub, nullptr);

    double sun[3], moon[3];
    transform_direction(t.data(), pub->sundir, sun);
    transform_direction(t.data(), pub->moondir, moon);
    EXPECT_LT(angle_between(pub->sundir_transformed, sun), 1e-14);
    EXPECT_LT(angle_between(pub->moondir_transformed, moon), 1e-14);
    EXPECT_NEAR(norm(pub->sundir_transformed), 1.0, 1e-15);
    EXPECT_NEAR(norm(pub->moondir_transformed), 1.0, 1e-15);

    std::array<double, 16> round_trip;
    multiply(t.data(), pub->inverse_transform, round_trip.data());
    const std::array<double, 16> id = identity_matrix();
    for (std::size_t k = 0; k < 16; ++k) EXPECT_NEAR(round_trip[k], id[k], 1e-13) << k;
}

// A singular transform cannot be inverted: the inverse field keeps the
// transform itself.
TEST_F(ModuleBuild, SingularTransformIsItsOwnInverse) {
    qorhost::scene s;
    skylight_params block = default_block();
    std::array<double, 16> flat = identity_matrix();
    flat[5] = 0.0;  // drops north: the default sun is far from the north-south line
    std::memcpy(block.transform, flat.data(), sizeof block.transform);
    build(s, block);
    const skylight_params* pub = published(s);
    ASSERT_NE(pub, nullptr);
    EXPECT_EQ(std::memcmp(pub->inverse_transform, pub->transform, sizeof pub->transform), 0);
    EXPECT_EQ(std::memcmp(pub->transform, flat.data(), sizeof pub->transform), 0);
    EXPECT_NEAR(norm(pub->sundir_transformed), 1.0, 1e-15);
    EXPECT_EQ(pub->sundir_transformed[1], 0.0);
}

TEST_F(ModuleBuild, ModeSetsReflectionMapAndCameraEnvironment) {
    struct mode_case {
        int mode;
        int reflection_map_in;
        bool has_camera;
        int reflection_map_out;
        bool environment_set;
        int lookups;
    };
    const mode_case cases[] = {
        {0, 0, true, 0, false, 0},   // nothing at all, not even the lookup
        {0, 1, true, 1, false, 0},   // nothing at all
        {2, 0, true, 1, true, 1},    // act as the reflection map
        {2, 5, true, 5, true, 1},    // already on: kept as it is
        {2, 0, false, 1, false, 1},  // no camera: only the flag
        {3, 0, true, 1, true, 1},    // only bits 2 and 4 count
        {4, 1, true, 0, false, 1},   // never a reflection map
        {4, 0, true, 0, false, 1},   // already off
        {1, 0, true, 0, false, 1},   // lookup without effect
        {6, 1, true, 1, false, 1},   // both bits: no effect
        {8, 0, true, 0, false, 1},   // neither bit: no effect
    };
    int sentinel_entry = 0, decoy_kind = 0, decoy_name = 0;
    for (const mode_case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "mode " << c.mode << ", reflection_map " << c.reflection_map_in
                     << (c.has_camera ? "" : ", no camera"));
        qorhost::scene_options options;
        options.has_camera = c.has_camera;
        qorhost::scene s(options);
        s.add_lookup_entry(1, "skylight", &decoy_kind);
        s.add_lookup_entry(0, "sky", &decoy_name);
        s.add_lookup_entry(0, "skylight", &sentinel_entry);

        skylight_params block = default_block();
        block.mode = c.mode;
        block.reflection_map = c.reflection_map_in;
        EXPECT_EQ(build(s, block), 0);

        const skylight_params* pub = published(s);
        ASSERT_NE(pub, nullptr);
        EXPECT_EQ(pub->reflection_map, c.reflection_map_out);
        EXPECT_EQ(pub->mode, c.mode);
        EXPECT_EQ(s.lookup_count(), c.lookups);
        if (c.has_camera) {
            ASSERT_NE(s.camera(), nullptr);
            EXPECT_EQ(s.camera()->environment, c.environment_set ? &sentinel_entry : nullptr);
        } else {
            EXPECT_EQ(s.camera(), nullptr);
        }
    }
}

TEST_F(ModuleBuild, HostBlockIsNeverWritten) {
    qorhost::scene s;
    s.add_lookup_entry(0, "skylight", &s);
    skylight_params block = default_block();
    block.mode = 2;
    block.sundir[0] = 1.0;
    block.moon_fraction = 0.5f;
    block.transform[5] = 0.0;  // singular
    unsigned char before[sizeof(skylight_params)];
    std::memcpy(before, &block, sizeof block);

    build(s, block);
    EXPECT_EQ(std::memcmp(before, &block, sizeof block), 0);
    ASSERT_NE(published(s), nullptr);
    EXPECT_NE(published(s), &block);
    EXPECT_EQ(published(s)->reflection_map, 1);
}

TEST_F(ModuleBuild, RegistersMoonTypes) {
    qorhost::scene s;
    ASSERT_EQ(s.shader("minnaert"), nullptr);
    build(s, default_block());
    EXPECT_NE(s.shader("minnaert"), nullptr);
    EXPECT_NE(s.shader("hapke"), nullptr);
    EXPECT_NE(s.geometry("moongeo"), nullptr);
    EXPECT_EQ(s.shader_registrations("minnaert"), 1);
    EXPECT_EQ(s.shader_registrations("hapke"), 1);
    EXPECT_EQ(s.geometry_registrations("moongeo"), 1);
}

// Readers may hold the pointer of an earlier build: a new build publishes a
// new block and leaves the old one allocated and intact.
TEST_F(ModuleBuild, RebuildReplacesPublishedBlockWithoutFreeingIt) {
    qorhost::scene s;
    skylight_params block = default_block();
    const std::size_t live_before = qorhost::live_allocations();
    build(s, block);
    const skylight_params* first = published(s);
    ASSERT_NE(first, nullptr);
    const double first_sun_x = first->sundir[0];

    block.hour = 9.0f;
    build(s, block);
    const skylight_params* second = published(s);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(second->hour, 9.0f);
    EXPECT_EQ(first->hour, 15.9f);
    EXPECT_EQ(first->sundir[0], first_sun_x);
    EXPECT_EQ(qorhost::live_allocations(), live_before + 2);
}

// With `save` set the build renders the map into the file and ends the
// process with status 0.
TEST(ModuleBuildDeathTest, SaveWritesMapAndEndsProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The threadsafe style runs the statement in a fresh run of this binary,
    // so the name must not depend on the process.
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / "skylight_module_build_test_map.hdr";
    std::filesystem::remove(file);
    const std::string name = file.string();

    skylight_params block = default_block();
    block.save = name.c_str();
    block.width = 8;
    block.height = 4;
    EXPECT_EXIT(
        {
            qorhost::scene s;
            skylight_module_build(s, block, register_moon_types);
            std::fputs("build returned\n", stderr);
            std::_Exit(3);
        },
        testing::ExitedWithCode(0), "");
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_GT(std::filesystem::file_size(file), 64u);  // header and pixels
    std::filesystem::remove(file);
}

}  // namespace
