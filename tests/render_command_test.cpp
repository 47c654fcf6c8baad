// `skylight render` as a user runs it, checked against the shader driven
// in-process through the stand-in host with the same rays.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/host.h"
#include "host/shader_instance.h"
#include "support/skylight_scene.h"
#include "support/tool_runner.h"
#include "tools/commands/render_camera.h"

namespace {

namespace fs = std::filesystem;

using skytest::image;
using skytest::read_file;
using skytest::read_image;
using skytest::run_result;

class RenderCommand : public ::testing::Test {
protected:
    run_result run(const std::vector<std::string>& args) const {
        std::vector<std::string> command = {"render"};
        command.insert(command.end(), args.begin(), args.end());
        return skytest::run_tool(command, dir_);
    }
    std::vector<std::string> folder_entries() const { return folder_.entries(); }
    std::string path(const char* name) const { return (dir_ / name).string(); }

    skytest::temporary_folder folder_{"skylight_render_test"};
    fs::path dir_ = folder_.path();
};

// The shader in-process, initialised as the tool initialises it.
struct in_process_shader {
    explicit in_process_shader(const std::vector<std::string>& module_settings, std::uint64_t seed)
        : scene(true, module_settings) {
        instance = scene.make_shader();
        qorhost::random_sampler setup(setup_seed(seed));
        instance->init(scene.scene, setup);
    }
    ~in_process_shader() { instance->exit(scene.scene); }

    void eval(const double d[3], std::uint64_t seed, std::uint64_t pixel, float rgb[3]) const {
        qorhost::random_sampler sampler(sample_seed(seed, pixel, 0));
        const double origin[3]{};
        qorRay ray = qorhost::environment_ray(scene.scene, sampler, origin, d);
        float result[40]{};
        instance->shader().eval(result, ray);
        for (int c = 0; c < 3; ++c) rgb[c] = result[c];
    }

    qorhost::message_capture quiet;
    skytest::skylight_scene scene;
    std::unique_ptr<qorhost::shader_instance> instance;
};

TEST_F(RenderCommand, LatlongPixelsAreTheShadersEvalForTheirDirections) {
    for (const char* mode : {"fast", "accurate"}) {
        SCOPED_TRACE(mode);
        const std::string out = path("sky.exr");
        const run_result r = run({"-o", out, "--width", "48", "--height", "24", "--seed", "7",
                                  "--mode", mode, "--set", "add_extra=1"});
        ASSERT_EQ(r.status, 0) << r.err;
        const image im = read_image(out);
        ASSERT_EQ(im.width, 48);
        ASSERT_EQ(im.height, 24);
        in_process_shader reference(
            {std::string("fast=") + (mode[0] == 'f' ? "1" : "0"), "add_extra=1"}, 7);
        camera_model camera;
        camera.width = 48;
        camera.height = 24;
        for (int y = 0; y < 24; y += 5) {
            for (int x = 0; x < 48; x += 7) {
                double d[3];
                ASSERT_TRUE(camera_direction(camera, x + 0.5, y + 0.5, d));
                float rgb[3];
                reference.eval(d, 7, std::uint64_t(y * 48 + x), rgb);
                for (int c = 0; c < 3; ++c) EXPECT_EQ(im.at(x, y)[c], rgb[c]) << x << "," << y;
            }
        }
    }
}

TEST_F(RenderCommand, ResultsDependOnTheSeedNotOnTheThreads) {
    const std::vector<std::string> common = {"--camera", "perspective", "--look",   "200,10",
                                             "--width",  "40",          "--height", "30",
                                             "--spp",    "3",           "--mode",   "accurate"};
    auto with = [&](std::vector<std::string> extra, const char* name) {
        std::vector<std::string> args = common;
        args.insert(args.end(), {"-o", path(name)});
        args.insert(args.end(), extra.begin(), extra.end());
        const run_result r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        return read_file(path(name));
    };
    const std::string one = with({"--threads", "1", "--seed", "5"}, "one.exr");
    const std::string many = with({"--threads", "6", "--seed", "5"}, "many.exr");
    const std::string other_seed = with({"--threads", "6", "--seed", "6"}, "seed.exr");
    EXPECT_FALSE(one.empty());
    EXPECT_EQ(one, many);
    EXPECT_NE(one, other_seed);
}

TEST_F(RenderCommand, FisheyeShowsTheZenithAtTheCentreAndNothingOutside) {
    const std::string out = path("sky.exr");
    const run_result r = run({"-o", out, "--camera", "fisheye", "--width", "33", "--seed", "3"});
    ASSERT_EQ(r.status, 0) << r.err;
    const image im = read_image(out);
    ASSERT_EQ(im.width, 33);
    ASSERT_EQ(im.height, 33);
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(im.at(0, 0)[c], 0.0f);  // corner: outside the circle
        EXPECT_GT(im.at(16, 16)[c], 0.0f);
    }
    // The centre pixel looks at the zenith.
    in_process_shader reference({}, 3);
    const double zenith[3] = {0.0, 0.0, 1.0};
    float rgb[3];
    reference.eval(zenith, 3, 16 * 33 + 16, rgb);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(im.at(16, 16)[c], rgb[c]);
}

TEST(RenderCamera, FisheyeOrientation) {
    camera_model c;
    c.kind = camera_kind::fisheye;
    c.width = c.height = 100;
    double d[3];
    ASSERT_TRUE(camera_direction(c, 50.0, 0.0, d));  // top edge: north on the horizon
    EXPECT_NEAR(d[1], 1.0, 1e-12);
    ASSERT_TRUE(camera_direction(c, 0.0, 50.0, d));  // left edge: east
    EXPECT_NEAR(d[0], 1.0, 1e-12);
    ASSERT_TRUE(camera_direction(c, 75.0, 50.0, d));  // half way out: 45 degrees up, west
    EXPECT_NEAR(d[2], std::cos(M_PI / 4.0), 1e-12);
    EXPECT_LT(d[0], 0.0);
    EXPECT_FALSE(camera_direction(c, 1.0, 1.0, d));

    // Perspective: the image centre looks along the view, the top edge is
    // half the field of view higher.
    const double forward[3] = {0.0, 1.0, 0.0};
    const camera_model p = perspective_camera(160, 90, forward, 60.0);
    ASSERT_TRUE(camera_direction(p, 80.0, 45.0, d));
    EXPECT_NEAR(d[1], 1.0, 1e-12);
    ASSERT_TRUE(camera_direction(p, 80.0, 0.0, d));
    EXPECT_NEAR(std::asin(d[2]), M_PI / 6.0, 1e-12);
    ASSERT_TRUE(camera_direction(p, 160.0, 45.0, d));
    EXPECT_GT(d[0], 0.0);  // looking north, east is to the right
}

// A render of one sample per pixel takes its directions a row at a time,
// with the column's and the row's factors found once: every pixel's
// direction must be camera_direction's at the pixel centre to the last bit
// (the pinned render bytes rest on it), for every camera, odd sizes, views
// straight up and along an axis, narrow and wide fields, and the fisheye's
// pixels outside its circle.
TEST(RenderCamera, RowsOfPixelCentresAreTheCameraDirectionsBitForBit) {
    std::vector<camera_model> cameras;
    for (const auto& [w, h] : {std::pair{48, 24}, std::pair{301, 77}, std::pair{17, 31}}) {
        camera_model latlong;
        latlong.width = w;
        latlong.height = h;
        cameras.push_back(latlong);
        camera_model fisheye = latlong;
        fisheye.kind = camera_kind::fisheye;
        cameras.push_back(fisheye);
    }
    const double views[][3] = {{0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}, {0.6, -0.48, 0.64}};
    for (const auto& forward : views)
        for (const double fov : {1.0, 60.0, 150.0})
            cameras.push_back(perspective_camera(191, 107, forward, fov));
    for (const camera_model& c : cameras) {
        const camera_pixel_centres centres(c);
        std::vector<double> d(3 * std::size_t(c.width), -7.0);
        const auto seen = std::make_unique<bool[]>(std::size_t(c.width));
        int outside = 0;
        for (int y = 0; y < c.height; ++y) {
            centres.row(y, d.data(), seen.get());
            for (int x = 0; x < c.width; ++x) {
                double want[3];
                const bool sees = camera_direction(c, x + 0.5, y + 0.5, want);
                ASSERT_EQ(seen[std::size_t(x)], sees) << int(c.kind) << " at " << x << "," << y;
                if (!sees) {
                    ++outside;
                    continue;
                }
                for (int i = 0; i < 3; ++i)
                    ASSERT_EQ(std::memcmp(&d[3 * std::size_t(x) + std::size_t(i)], &want[i],
                                          sizeof(double)),
                              0)
                        << int(c.kind) << " at " << x << "," << y << " component " << i << ": "
                        << d[3 * std::size_t(x) + std::size_t(i)] << " against " << want[i];
            }
        }
        // Only the fisheye has corners it does not see.
        EXPECT_EQ(outside > 0, c.kind == camera_kind::fisheye);
    }
}

// The samples of a pixel cover it with exactly spp cells of equal area:
// a grid of ceil(sqrt spp) columns left cells empty for spp that is not a
// square (3 samples in 4 cells, 7 in 9), biasing the pixel towards its top
// left. Each sample's cell is found from the extremes of its jitter; the
// cells must not overlap, must each be 1/spp, and must fill the pixel.
TEST(RenderCamera, StrataAreExactlySppCellsOfEqualArea) {
    for (const int spp : {2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 15, 17, 24, 1000}) {
        SCOPED_TRACE(spp);
        struct cell {
            double x0, y0, x1, y1;
        };
        std::vector<cell> cells;
        const float top = std::nextafter(1.0f, 0.0f);
        for (int k = 0; k < spp; ++k) {
            cell c{};
            stratified_offset(k, spp, 0.0f, 0.0f, c.x0, c.y0);
            stratified_offset(k, spp, top, top, c.x1, c.y1);
            ASSERT_GE(c.x0, 0.0);
            ASSERT_GE(c.y0, 0.0);
            ASSERT_LE(c.x1, 1.0);
            ASSERT_LE(c.y1, 1.0);
            EXPECT_NEAR((c.x1 - c.x0) * (c.y1 - c.y0), 1.0 / spp, 1e-6 / spp) << k;
            cells.push_back(c);
        }
        double area = 0.0;
        for (std::size_t a = 0; a < cells.size(); ++a) {
            area += (cells[a].x1 - cells[a].x0) * (cells[a].y1 - cells[a].y0);
            for (std::size_t b = a + 1; b < cells.size() && spp <= 24; ++b) {
                const double w =
                    std::min(cells[a].x1, cells[b].x1) - std::max(cells[a].x0, cells[b].x0);
                const double h =
                    std::min(cells[a].y1, cells[b].y1) - std::max(cells[a].y0, cells[b].y0);
                EXPECT_FALSE(w > 1e-6 && h > 1e-6) << "cells " << a << " and " << b << " overlap";
            }
        }
        EXPECT_NEAR(area, 1.0, 1e-5);
        // The mean of the cell centres is the pixel's centre.
        double mx = 0.0, my = 0.0;
        for (int k = 0; k < spp; ++k) {
            double x = 0.0, y = 0.0;
            stratified_offset(k, spp, 0.5f, 0.5f, x, y);
            mx += x / spp;
            my += y / spp;
        }
        EXPECT_NEAR(mx, 0.5, 1e-9);
        EXPECT_NEAR(my, 0.5, 1e-9);
    }
}

TEST_F(RenderCommand, MoonlessNightIsDarkButNotBlack) {
    const std::string out = path("night.exr");
    // 2015-03-20 near the new moon, 23:00 local at 45 N 15 E.
    const run_result r =
        run({"-o", out, "--width", "32", "--height", "16", "--date", "2015-03-20", "--hour", "23",
             "--set", "add_extra=1", "--set", "add_zodiacal=1", "--mode", "accurate"});
    ASSERT_EQ(r.status, 0) << r.err;
    const image im = read_image(out);
    for (int y = 0; y < 7; ++y) {  // above the horizon
        for (int x = 0; x < 32; ++x) {
            for (int c = 0; c < 3; ++c) {
                const float v = im.at(x, y)[c];
                EXPECT_TRUE(std::isfinite(v));
                EXPECT_GT(v, 1e-8f);
                EXPECT_LT(v, 1e-3f);
            }
        }
    }
}

TEST_F(RenderCommand, BadInputIsRefusedAndNothingWritten) {
    struct bad_case {
        std::vector<std::string> args;
        const char* names;  // what the one line must mention
    };
    const bad_case cases[] = {
        {{"--shader", "no_such=1"}, "no_such"},
        {{"--shader", "turbidity=thick"}, "turbidity"},
        {{"--camera", "perspective", "--fov", "0"}, "--fov"},
        {{"--camera", "perspective", "--fov", "180"}, "--fov"},
        {{"--camera", "perspective", "--fov", "nan"}, "--fov"},
        {{"--camera", "perspective", "--look", "0,0,0"}, "--look"},
        {{"--camera", "perspective", "--look", "10,inf"}, "--look"},
        {{"--camera", "perspective", "--look", "10,95"}, "--look"},
        {{"--spp", "0"}, "--spp"},
        {{"--spp", "-2"}, "--spp"},
        {{"--width", "0"}, "--width"},
        {{"--height", "-1"}, "--height"},
        {{"--camera", "orthographic"}, "--camera"},
        {{"--mode", "quick"}, "--mode"},
        {{"--format", "native"}, "--format"},
    };
    for (const bad_case& c : cases) {
        std::vector<std::string> args = {"-o", path("bad.exr")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const run_result r = run(args);
        SCOPED_TRACE(c.args.front() + " " + c.args.back());
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find(c.names), std::string::npos) << r.err;
        EXPECT_TRUE(folder_entries().empty());
    }
}

TEST_F(RenderCommand, MoonBelowTheHorizonWarnsAndStillRenders) {
    // The default place and time has the moon 44 degrees below the horizon.
    const std::string out = path("moon.png");
    const run_result r = run({"-o", out, "--camera", "perspective", "--look", "moon", "--width",
                              "16", "--height", "16"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("warning: --look moon"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::exists(out));
}

TEST_F(RenderCommand, AWriteFailureLeavesNoFile) {
    // A folder that exists but takes no files (a missing one is made).
    const std::string out = "/proc/self/sky.hdr";
    const run_result r = run({"-o", out, "--width", "8", "--height", "4"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(folder_entries().empty());
    // Every format writes a file other readers take.
    for (const char* name : {"sky.hdr", "sky.png", "sky.exr"}) {
        const run_result ok = run({"-o", path(name), "--width", "8", "--height", "4"});
        EXPECT_EQ(ok.status, 0) << ok.err;
        const image im = read_image(path(name));
        EXPECT_EQ(im.width, 8) << name;
    }
}

}  // namespace
