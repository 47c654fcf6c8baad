// The moon in `skylight render` as a user runs it: the lit phase read from
// the image against the sun-moon geometry of the ephemeris, earthshine on
// the dark part, the atmosphere's dimming and reddening near the horizon, a
// moon below the horizon hidden by the Earth, and the refusal of bad moon
// options.
#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/tool_runner.h"
#include "tools/commands/render_camera.h"

namespace {

namespace fs = std::filesystem;

constexpr double pi = 3.14159265358979323846;

struct vec3 {
    double v[3];
    double operator[](int i) const { return v[i]; }
};
double dot(const vec3& a, const vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double dot(const double* a, const vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

using skytest::image;
using skytest::run_result;

// The tool's renders are RGB.
image read_image(const fs::path& path) {
    image im = skytest::read_image(path);
    EXPECT_EQ(im.channels, 3) << path;
    return im;
}

class MoonRender : public testing::Test {
protected:
    void SetUp() override {
        // Decode images on this thread: OpenEXR's own thread pool lives in an
        // uninstrumented library whose hand-over ThreadSanitizer cannot see.
        OIIO::attribute("exr_threads", -1);
    }

    run_result run(const std::vector<std::string>& args) const {
        return skytest::run_tool(args, dir_);
    }

    // The published sun and moon of a place and time.
    struct sky_geometry {
        vec3 sun, moon;
        double moon_altitude_deg;
    };
    sky_geometry ephemeris(const std::vector<std::string>& when) const {
        std::vector<std::string> args = {"ephemeris", "--json"};
        args.insert(args.end(), when.begin(), when.end());
        const run_result r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        const auto j = nlohmann::json::parse(r.out);
        sky_geometry g;
        for (int i = 0; i < 3; ++i) {
            g.sun.v[i] = j["sundir"][std::size_t(i)].get<double>();
            g.moon.v[i] = j["moondir"][std::size_t(i)].get<double>();
        }
        g.moon_altitude_deg = j["moon_altitude"].get<double>();
        return g;
    }

    // A square perspective render aimed at the moon. Accurate mode: every
    // camera ray integrates the sky in front, with or without the moon
    // behind it, so that the two renders differ by the moon's light alone.
    image render_moon(const std::vector<std::string>& when, const std::string& moon, int size,
                      double fov_deg, const std::vector<std::string>& extra = {}) const {
        const fs::path file = dir_ / ("moon_" + moon + ".exr");
        // clang-format off
        std::vector<std::string> args = {
            "render", "-o", file.string(), "--camera", "perspective", "--look", "moon",
            "--fov", std::to_string(fov_deg),
            "--width", std::to_string(size), "--height", std::to_string(size),
            "--moon", moon, "--mode", "accurate"};
        // clang-format on
        args.insert(args.end(), when.begin(), when.end());
        args.insert(args.end(), extra.begin(), extra.end());
        const run_result r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        image im = read_image(file);
        fs::remove(file);
        return im;
    }

    std::vector<std::string> folder() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
        return names;
    }

    skytest::temporary_folder folder_{"skylight_moon_test"};
    fs::path dir_ = folder_.path();
};

// Angular radius of the moon's disc: radius 1734 km at 3e8 m.
const double disc_radius_rad = std::asin(1734000.0 / 3.0e8);
const double disc_fov_deg = 3.0 * disc_radius_rad * 180.0 / pi;  // the disc fills 2/3 of the view

// Pixels of the disc in a square render of that view: pi (tan r / tan(fov /
// 2))^2 / 4 of the image.
double disc_pixels(int size) {
    const double tan_half = std::tan(disc_fov_deg * pi / 360.0);
    return pi * std::pow(std::tan(disc_radius_rad) / tan_half, 2) / 4.0 * size * size;
}

// The moon's own light in each pixel: the render with the moon less the
// render without it (the sky in front is the same in both).
struct phase_reading {
    int disc = 0, lit = 0, dark_with_light = 0;
    double lit_x = 0, lit_y = 0;  // sums of the lit pixels' image-plane coordinates
    double brightest_g = 0, brightest_r_over_b = 0;
    double median_dark_g = 0, median_lit_g = 0;
};

phase_reading read_phase(const image& with_moon, const image& without) {
    phase_reading p;
    double max_g = 0;
    for (std::size_t i = 1; i < with_moon.pixels.size(); i += 3)
        max_g = std::max(max_g, double(with_moon.pixels[i] - without.pixels[i]));
    std::vector<double> dark, lit;
    for (int y = 0; y < with_moon.height; ++y) {
        for (int x = 0; x < with_moon.width; ++x) {
            const float* a = with_moon.at(x, y);
            const float* b = without.at(x, y);
            const double g = double(a[1] - b[1]);
            if (!(a[0] != b[0] || a[1] != b[1] || a[2] != b[2])) continue;
            ++p.disc;
            // Sunlit radiance runs to zero at the terminator; earthshine
            // is some 1e-4 of the sunlit peak.
            if (g > 1e-3 * max_g) {
                ++p.lit;
                lit.push_back(g);
                p.lit_x += (2.0 * (x + 0.5) / with_moon.width - 1.0);
                p.lit_y += (1.0 - 2.0 * (y + 0.5) / with_moon.height);
                if (g >= p.brightest_g) {
                    p.brightest_g = g;
                    p.brightest_r_over_b = double(a[0] - b[0]) / double(a[2] - b[2]);
                }
            } else {
                dark.push_back(g);
                if (g > 0) ++p.dark_with_light;
            }
        }
    }
    auto median = [](std::vector<double>& v) {
        if (v.empty()) return 0.0;
        std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    p.median_dark_g = median(dark);
    p.median_lit_g = median(lit);
    return p;
}

TEST_F(MoonRender, LitPhaseFacesTheSunAndMatchesTheGeometry) {
    struct when_case {
        const char* name;
        std::vector<std::string> when;
    };
    // 45 N 15 E: a waxing crescent high in the south-west, then a half moon.
    const when_case cases[] = {
        {"2015-03-26 21h", {"--date", "2015-03-26", "--hour", "21"}},
        {"2015-03-28 23h", {"--date", "2015-03-28", "--hour", "23"}},
    };
    for (const when_case& c : cases) {
        SCOPED_TRACE(c.name);
        const sky_geometry g = ephemeris(c.when);
        ASSERT_GT(g.moon_altitude_deg, 20.0);
        constexpr int size = 96;
        const image moon = render_moon(c.when, "hapke", size, disc_fov_deg);
        const image sky = render_moon(c.when, "none", size, disc_fov_deg);
        const phase_reading p = read_phase(moon, sky);

        EXPECT_NEAR(p.disc, disc_pixels(size), 0.02 * disc_pixels(size));

        // Lit fraction (1 + cos i) / 2 of a sphere at phase angle i, with
        // cos i = -sun . moon for a sun at infinity.
        const double expected = (1.0 - dot(g.sun, g.moon)) / 2.0;
        EXPECT_NEAR(double(p.lit) / p.disc, expected, 0.03) << p.lit << " of " << p.disc;

        // The lit side towards the sun's direction projected into the image.
        const camera_model cam = perspective_camera(size, size, g.moon.v, disc_fov_deg);
        const double sx = dot(cam.right, g.sun), sy = dot(cam.up, g.sun);
        const double cos_angle =
            (p.lit_x * sx + p.lit_y * sy) / std::hypot(p.lit_x, p.lit_y) / std::hypot(sx, sy);
        EXPECT_GT(cos_angle, std::cos(3.0 * pi / 180.0));

        // Earthshine: the dark part is lit, faintly.
        EXPECT_GT(p.dark_with_light, (p.disc - p.lit) * 9 / 10);
        EXPECT_GT(p.median_dark_g, 1e-6 * p.median_lit_g);
        EXPECT_LT(p.median_dark_g, 1e-2 * p.median_lit_g);
    }
}

TEST_F(MoonRender, MinnaertMoonHasNoEarthshine) {
    const std::vector<std::string> when = {"--date", "2015-03-26", "--hour", "21"};
    const sky_geometry g = ephemeris(when);
    const image moon = render_moon(when, "minnaert", 96, disc_fov_deg,
                                   {"--moon-set", "k=0.8", "--moon-set", "albedo=0.3,0.3,0.3"});
    const image sky = render_moon(when, "none", 96, disc_fov_deg);
    const phase_reading p = read_phase(moon, sky);
    // Only the sunlit part differs from the sky: the night side shows the
    // sky alone (a handful of pixels at the terminator are lit below the
    // reading's threshold).
    EXPECT_NEAR(double(p.disc) / disc_pixels(96), (1.0 - dot(g.sun, g.moon)) / 2.0, 0.03);
    EXPECT_LE(p.dark_with_light, 96 / 4);
}

TEST_F(MoonRender, NearTheHorizonTheMoonIsDimmedAndReddened) {
    const std::vector<std::string> low = {"--date", "2015-03-24", "--hour", "23"};
    const std::vector<std::string> high = {"--date", "2015-03-26", "--hour", "21"};
    const sky_geometry gl = ephemeris(low), gh = ephemeris(high);
    ASSERT_LT(gl.moon_altitude_deg, 6.0);
    ASSERT_GT(gl.moon_altitude_deg, 1.0);
    ASSERT_GT(gh.moon_altitude_deg, 30.0);
    const phase_reading pl = read_phase(render_moon(low, "hapke", 64, disc_fov_deg),
                                        render_moon(low, "none", 64, disc_fov_deg));
    const phase_reading ph = read_phase(render_moon(high, "hapke", 64, disc_fov_deg),
                                        render_moon(high, "none", 64, disc_fov_deg));
    EXPECT_LT(pl.brightest_g, 0.5 * ph.brightest_g);
    EXPECT_GT(pl.brightest_r_over_b, 1.3 * ph.brightest_r_over_b);
}

TEST_F(MoonRender, AMoonBelowTheHorizonStaysHidden) {
    // The defaults (2015-03-14 15.9 h): the moon 44 degrees below the horizon.
    const std::vector<std::string> when = {};
    const sky_geometry g = ephemeris(when);
    ASSERT_LT(g.moon_altitude_deg, -10.0);
    const image moon = render_moon(when, "hapke", 64, disc_fov_deg);
    const image ground = render_moon(when, "none", 64, disc_fov_deg);
    EXPECT_EQ(moon.pixels, ground.pixels);
}

TEST_F(MoonRender, BadMoonOptionsAreRefusedAndNothingIsWritten) {
    struct bad_case {
        std::vector<std::string> args;
        const char* names;  // what the message must name
    };
    const bad_case cases[] = {
        {{"--moon", "lambert"}, "--moon"},
        {{"--moon-set", "h=0.4"}, "\"h\""},
        {{"--moon-set", "g=dark"}, "\"g\""},
        {{"--moon-set", "albedo=1,2"}, "\"albedo\""},
        {{"--moon-set", "g"}, "name=value"},
        {{"--moon", "minnaert", "--moon-set", "g=0.5"}, "\"g\""},
        {{"--moon", "none", "--moon-set", "k=1"}, "--moon"},
    };
    for (const bad_case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        std::vector<std::string> args = {"render", "-o", (dir_ / "bad.exr").string(), "--width",
                                         "8"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const run_result r = run(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find(c.names), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
        EXPECT_TRUE(folder().empty()) << testing::PrintToString(folder());
    }
}

}  // namespace
