// `skylight probe` as a user runs it: its JSON against the shader's own
// figures, the night sky with and without add_extra, and bad input.
#include <gtest/gtest.h>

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

namespace {

namespace fs = std::filesystem;

using skytest::run_result;

run_result probe(const std::vector<std::string>& args) {
    const skytest::temporary_folder capture("skylight_probe_test");
    std::vector<std::string> command = {"probe"};
    command.insert(command.end(), args.begin(), args.end());
    return skytest::run_tool(command, capture.path());
}

nlohmann::json probe_json(const std::vector<std::string>& args) {
    std::vector<std::string> a = args;
    a.push_back("--json");
    const run_result r = probe(a);
    EXPECT_EQ(r.status, 0) << r.err;
    return nlohmann::json::parse(r.out, nullptr, false);
}

const std::vector<std::string> munich_noon = {"--lat",        "48.1",       "--lon",  "11.6",
                                              "--date",       "2015-06-21", "--hour", "13",
                                              "--utc-offset", "+02:00"};

TEST(ProbeTool, DaylightFiguresAsJson) {
    std::vector<std::string> args = munich_noon;
    args.insert(args.end(), {"--look", "0,30", "--samples", "12"});
    const nlohmann::json j = probe_json(args);
    ASSERT_TRUE(j.is_object());
    for (const char* key :
         {"sun_altitude_deg", "sun_azimuth_deg", "moon_altitude_deg", "moon_azimuth_deg",
          "moon_fraction", "sun_direct_normal_irradiance_w_m2", "sun_direct_normal_illuminance_lux",
          "moon_illuminance_lux", "sky_diffuse_horizontal_irradiance_w_m2",
          "sky_diffuse_horizontal_illuminance_lux", "sky_diffuse_horizontal_illuminance_error_lux",
          "global_horizontal_illuminance_lux", "zenith_luminance_cd_m2", "zenith_cct_k",
          "look_luminance_cd_m2"}) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(j.contains(key));
        EXPECT_TRUE(j[key].is_number());
    }
    // The fifteen figures and the six light records.
    for (const char* key :
         {"sun_irradiance_rgb", "moon_irradiance_rgb", "sun_direction_enu", "moon_direction_enu"}) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(j.contains(key));
        EXPECT_EQ(j[key].size(), 3u);
    }
    EXPECT_TRUE(j["sun_angular_diameter_deg"].is_number());
    EXPECT_TRUE(j["moon_angular_diameter_deg"].is_number());
    EXPECT_EQ(j.size(), 21u);
    // Midsummer at 48 degrees north, 13:00 summer time: a quarter of an hour
    // before the sun's transit, 65 degrees up a little east of south.
    EXPECT_NEAR(j["sun_altitude_deg"].get<double>(), 65.3, 0.5);
    EXPECT_NEAR(j["sun_azimuth_deg"].get<double>(), 173.0, 3.0);
    const double direct = j["sun_direct_normal_illuminance_lux"].get<double>();
    const double diffuse = j["sky_diffuse_horizontal_illuminance_lux"].get<double>();
    const double sin_alt = std::sin(j["sun_altitude_deg"].get<double>() * M_PI / 180.0);
    EXPECT_NEAR(j["global_horizontal_illuminance_lux"].get<double>(), direct * sin_alt + diffuse,
                1e-6 * direct);
    EXPECT_GT(direct, 75e3);
    EXPECT_GT(j["sky_diffuse_horizontal_illuminance_error_lux"].get<double>(), 0.0);
    EXPECT_EQ(j["moon_illuminance_lux"].get<double>(), 0.0);  // the sun is up

    // Without --look there is no look key, and without samples no diffuse
    // figure (null, not a made-up number).
    args = munich_noon;
    args.insert(args.end(), {"--samples", "0"});
    const nlohmann::json bare = probe_json(args);
    EXPECT_FALSE(bare.contains("look_luminance_cd_m2"));
    EXPECT_TRUE(bare["sky_diffuse_horizontal_illuminance_lux"].is_null());
    EXPECT_TRUE(bare["global_horizontal_illuminance_lux"].is_null());
}

TEST(ProbeTool, NightSkyLightShowsWithAddExtra) {
    // Two hours after midnight in midwinter: the sun far down; the moon
    // left out, whose scattered light would brighten the sky.
    const std::vector<std::string> night = {"--lat",      "48.1",   "--lon", "11.6",      "--date",
                                            "2015-12-21", "--hour", "2",     "--tz",      "-1",
                                            "--samples",  "0",      "--set", "add_moon=0"};
    std::vector<std::string> plain = night, lit = night;
    plain.insert(plain.end(), {"--set", "add_extra=0"});
    lit.insert(lit.end(), {"--set", "add_extra=1"});
    const nlohmann::json dark = probe_json(plain), glow = probe_json(lit);
    EXPECT_LT(dark["sun_altitude_deg"].get<double>(), -18.0);
    EXPECT_EQ(dark["zenith_luminance_cd_m2"].get<double>(), 0.0);
    EXPECT_GT(glow["zenith_luminance_cd_m2"].get<double>(), 3e-5);
    EXPECT_LT(glow["zenith_luminance_cd_m2"].get<double>(), 1e-3);
}

TEST(ProbeTool, BadInputIsOneLineAndStatusTwo) {
    const std::vector<std::vector<std::string>> cases = {
        {"--look", "0"},      {"--look", "0,91"}, {"--look", "x,10"},         {"--samples", "-1"},
        {"--samples", "999"}, {"--mode", "slow"}, {"--shader", "nonsense=1"}, {"--lat", "120"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c[0] + " " + c[1]);
        const run_result r = probe(c);
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(r.out.empty());
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

}  // namespace
