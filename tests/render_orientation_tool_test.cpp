// Where the sun lands in the tool's fisheye and latlong images, against the
// sun's altitude and azimuth that `skylight ephemeris` prints: the brightest
// pixel (the sun's disc and aureole) must lie where the projection puts
// that direction. A mirrored or turned image (east and west swapped, north
// down) puts it elsewhere.
#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <numbers>
#include <string>
#include <vector>

#include "support/tool_run.h"

namespace {

const std::string tool = SKYLIGHT_TOOL_PATH;

struct brightest {
    int x = 0;
    int y = 0;
};

brightest brightest_pixel(const std::string& path) {
    brightest b;
    auto in = OIIO::ImageInput::open(path);
    if (!in) {
        ADD_FAILURE() << "cannot read " << path;
        return b;
    }
    const int w = in->spec().width, h = in->spec().height, n = in->spec().nchannels;
    std::vector<float> pixels(std::size_t(w) * std::size_t(h) * std::size_t(n));
    in->read_image(0, 0, 0, n, OIIO::TypeDesc::FLOAT, pixels.data());
    float best = -1.0f;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float* p =
                pixels.data() + std::size_t(n) * (std::size_t(y) * std::size_t(w) + std::size_t(x));
            const float v = p[0] + p[1] + p[2];
            if (v > best) {
                best = v;
                b = {x, y};
            }
        }
    return b;
}

}  // namespace

TEST(RenderOrientation, TheSunIsWhereTheProjectionPutsItsDirection) {
    constexpr double deg = std::numbers::pi / 180.0;
    constexpr int size = 121;
    // Morning (sun in the east), noon (south), evening (west) at 48 N in June
    // (hours of universal time).
    for (const char* hour : {"6", "11", "16"}) {
        SCOPED_TRACE(hour);
        skytest::tool_folder folder;
        const std::vector<std::string> when = {
            "--lat", "48.1",   "--lon",      "11.6",   "--tz",
            "0",     "--date", "2015-06-21", "--hour", std::string(hour)};
        std::vector<std::string> ephemeris = {"ephemeris", "--json"};
        ephemeris.insert(ephemeris.end(), when.begin(), when.end());
        const skytest::tool_result e = folder.run(tool, ephemeris);
        ASSERT_EQ(e.status, 0) << e.err;
        const auto figures = nlohmann::json::parse(e.out);
        const double altitude = figures["sun_altitude"].get<double>();
        const double azimuth = figures["sun_azimuth"].get<double>();  // from north through east
        ASSERT_GT(altitude, 10.0);

        // Fisheye: zenith at the centre, the zenith angle in proportion to
        // the radius (90 degrees at the rim), north up, east to the left.
        std::vector<std::string> fisheye = {
            "render", "--camera", "fisheye", "--width", std::to_string(size),
            "--spp",  "16",       "-o",      "f.exr"};
        fisheye.insert(fisheye.end(), when.begin(), when.end());
        const skytest::tool_result f = folder.run(tool, fisheye);
        ASSERT_EQ(f.status, 0) << f.err;
        const double radius = (90.0 - altitude) / 90.0 * size / 2.0;
        const double fx = size / 2.0 - radius * std::sin(azimuth * deg);
        const double fy = size / 2.0 - radius * std::cos(azimuth * deg);
        const brightest bf = brightest_pixel((folder.out / "f.exr").string());
        // Within 3 pixels (4.5 degrees): the brightest sample may be the
        // aureole next to the disc; a flipped image is tens of pixels off.
        EXPECT_NEAR(bf.x + 0.5, fx, 3.0);
        EXPECT_NEAR(bf.y + 0.5, fy, 3.0);

        // Latlong: row 0 at the zenith; east, south, west, north from left
        // to right (the azimuth from east towards north falls to the right).
        std::vector<std::string> latlong = {"render", "--camera", "latlong", "--width",
                                            "240",    "--height", "120",     "--spp",
                                            "16",     "-o",       "l.exr"};
        latlong.insert(latlong.end(), when.begin(), when.end());
        const skytest::tool_result l = folder.run(tool, latlong);
        ASSERT_EQ(l.status, 0) << l.err;
        double column = (azimuth - 90.0) / 360.0 * 240.0;  // east at the left edge
        if (column < 0.0) column += 240.0;
        const double row = (90.0 - altitude) / 180.0 * 120.0;
        const brightest bl = brightest_pixel((folder.out / "l.exr").string());
        // Columns narrow towards the zenith: the same angle is more of them.
        EXPECT_NEAR(bl.x + 0.5, column, 3.0 / std::cos(altitude * deg));
        EXPECT_NEAR(bl.y + 0.5, row, 3.0);
    }
}
