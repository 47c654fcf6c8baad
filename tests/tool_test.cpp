// The `skylight` tool as a user runs it: a child process with arguments,
// checked on its exit status, its output and the files it writes, against
// the module driven in-process through the stand-in host.
#include <OpenImageIO/imageio.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <host/host.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "atmosphere/scattering_depth.h"
#include "plugin/installers.h"
#include "records/parameter_tables.h"
#include "records/skylight_params.h"
#include "records/skylight_shader_params.h"
#include "support/tool_runner.h"
#include "tools/session/module_layout.h"

extern "C" int qor_initialize(qorScene* scene);
extern char** environ;

namespace {

namespace fs = std::filesystem;

using skytest::image;
using skytest::read_file;
using skytest::read_image;
using skytest::run_result;

std::size_t line_count(const std::string& text) {
    return std::size_t(std::count(text.begin(), text.end(), '\n'));
}

// A fresh folder per test, removed afterwards.
class ToolTest : public ::testing::Test {
protected:
    // Runs the tool in the test's folder, so that relative output names
    // land there too.
    run_result run(const std::vector<std::string>& args) const {
        skytest::run_options options;
        options.working_directory = dir_;
        return skytest::run_tool(args, dir_, options);
    }

    nlohmann::json run_json(const std::vector<std::string>& args) const {
        const run_result r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        return nlohmann::json::parse(r.out, nullptr, false);
    }

    // Names in the test folder, for checks that nothing was left behind.
    std::vector<std::string> folder_entries() const { return folder_.entries(); }

    skytest::temporary_folder folder_{"skylight_tool_test"};
    fs::path dir_ = folder_.path();
};

// --- in-process references through the stand-in host ---

// Raw value of a scalar, integer or boolean parameter.
double raw_number(const void* block, const qorhost::parameter_layout& p) {
    const auto* at = static_cast<const unsigned char*>(block) + p.offset;
    if (p.type == qor_type_scalar) {
        float v;
        std::memcpy(&v, at, sizeof v);
        return double(v);
    }
    std::int32_t v;
    std::memcpy(&v, at, sizeof v);
    return p.type == qor_type_boolean ? (v != 0 ? 1.0 : 0.0) : double(v);
}

// The tool's listing of one table against the installer's own records and
// an instance constructed in-process into zeroed memory.
// In the "skylight" shader, two internal entries listed last lie elsewhere
// in the instance; the listing gives their real offsets.
void expect_table_matches(const nlohmann::json& listed, const qorInstaller& installer) {
    std::vector<qorhost::parameter_layout> layout = qorhost::layout_of(installer);
    if (&installer == &the_skylight_shader_installer()) {
        for (auto& p : layout) {
            if (p.name == "_precomputing") p.offset = SKYLIGHT_SHADER_OFFSET(_precomputing);
            if (p.name == "_astro") p.offset = SKYLIGHT_SHADER_OFFSET(_astro);
        }
    }
    std::vector<unsigned char> memory(installer.instance_size() + 16, 0);
    void* aligned =
        memory.data() + (16 - reinterpret_cast<std::uintptr_t>(memory.data()) % 16) % 16;
    installer.construct(nullptr, aligned);
    ASSERT_EQ(listed.size(), layout.size());
    for (std::size_t i = 0; i < layout.size(); ++i) {
        const auto& p = layout[i];
        const auto& entry = listed[i];
        SCOPED_TRACE(p.name);
        EXPECT_EQ(entry["name"], p.name);
        EXPECT_EQ(entry["type"], p.type);
        EXPECT_EQ(entry["offset"], p.offset);
        EXPECT_EQ(entry["description"], p.description);
        if (p.type == qor_type_scalar || p.type == qor_type_integer || p.type == qor_type_boolean) {
            ASSERT_TRUE(entry["default"].is_number());
            // Floats go through text and back: equal in single precision.
            EXPECT_EQ(float(entry["default"].get<double>()), float(raw_number(aligned, p)));
        }
    }
}

const nlohmann::json* find_entry(const nlohmann::json& table, const std::string& name) {
    for (const auto& e : table) {
        if (e["name"] == name) return &e;
    }
    return nullptr;
}

// The published block of an in-process module build with the defaults.
skylight_params published_defaults() {
    qorhost::scene scene;
    qor_initialize(scene);
    const qorInstaller* installer = scene.modules().at(0);
    skylight_params block;
    installer->construct(nullptr, &block);
    installer->build(scene, &block);
    return *static_cast<const skylight_params*>(scene.repository("skylight"));
}

// A sky object map rendered in-process as the tool renders it for the module
// defaults (place, time, scale and turbidity of the block, sun scale 1, no
// ground unless `adjust` sets one), on one worker so that both runs
// integrate in the same order.
template <class Adjust>
std::vector<float> reference_sky_map(int width, int height, Adjust adjust) {
    qorhost::set_worker_count(1);
    qorhost::scene scene;
    qor_initialize(scene);
    skylight_params block;
    scene.modules().at(0)->construct(nullptr, &block);
    qorSky* sky = scene.sky();
    sky->latitude = block.latitude;
    sky->longitude = block.longitude;
    sky->timezone = block.timezone;
    sky->year = block.year;
    sky->month = block.month;
    sky->day = block.day;
    sky->hour = block.hour;
    sky->scale = block.scale;
    sky->turbidity = block.turbidity;
    sky->sun_scale = block.sun_scale;
    adjust(*sky);
    std::vector<float> map(std::size_t(width) * std::size_t(height) * 3);
    sky->compute_sky_map(scene, map.data(), width, height);
    qorhost::set_worker_count(0);
    return map;
}

std::vector<float> reference_sky_map(int width, int height) {
    return reference_sky_map(width, height, [](qorSky&) {});
}

// The documented preview tone map, evaluated independently of the tool.
double preview_value(double v, double exposure) {
    if (!(v > 0.0)) return 0.0;
    const double m = 1.0 - std::exp(-exposure * v);
    const double e = m <= 0.0031308 ? 12.92 * m : 1.055 * std::pow(m, 1.0 / 2.4) - 0.055;
    return std::clamp(e, 0.0, 1.0) * 255.0;
}

// Where the caller's map (rows mirrored) shows a sky-frame direction: row
// from the polar angle, column from the azimuth measured east towards north,
// column x holding azimuth 2 pi - pi (2x + 1) / width.
struct pixel_position {
    double column;
    double row;
};
pixel_position caller_map_position(const double d[3], int width, int height) {
    const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    const double theta = std::acos(d[2] / length);
    double phi = std::atan2(d[1], d[0]);
    if (phi < 0.0) phi += 2.0 * std::numbers::pi;
    const double row = theta / std::numbers::pi * height - 0.5;
    double column = (1.0 - phi / (2.0 * std::numbers::pi)) * width - 0.5;
    if (column < 0.0) column += width;
    return {column, row};
}

constexpr int map_width = 32;
constexpr int map_height = 16;

// --- params ---

TEST_F(ToolTest, ParamsJsonListsEveryTableAsTheHostSeesIt) {
    const nlohmann::json j = run_json({"params", "--json"});
    ASSERT_TRUE(j.is_object());
    std::size_t module_rows = 0;
    for (const qor_parameter_record* r = skylight_module_parameter_table(); r->type != qor_type_end;
         ++r)
        ++module_rows;
    ASSERT_GE(module_rows, 44u);
    ASSERT_EQ(j["module"].size(), module_rows);
    // The appended parameters lie where the block keeps them, default 0.
    for (const auto& [name, offset] : {std::pair<const char*, std::size_t>{
                                           "no_sun_disc", offsetof(skylight_params, no_sun_disc)},
                                       {"colour_space", offsetof(skylight_params, colour_space)}}) {
        SCOPED_TRACE(name);
        const auto* e = find_entry(j["module"], name);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ((*e)["offset"], offset);
        EXPECT_EQ((*e)["default"], 0);
    }

    // Pinned layout of the module block and its defaults.
    const auto* latitude = find_entry(j["module"], "latitude");
    ASSERT_NE(latitude, nullptr);
    EXPECT_EQ((*latitude)["offset"], 0);
    EXPECT_EQ((*latitude)["type"], 3);
    EXPECT_EQ((*latitude)["default"], 45.0);
    const auto* transform = find_entry(j["module"], "transform");
    ASSERT_NE(transform, nullptr);
    EXPECT_EQ((*transform)["offset"], 232);
    EXPECT_EQ((*transform)["type"], 9);
    ASSERT_EQ((*transform)["default"].size(), 16u);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ((*transform)["default"][std::size_t(i)], i % 5 == 0 ? 1.0 : 0.0) << i;
    }
    const auto* save = find_entry(j["module"], "save");
    ASSERT_NE(save, nullptr);
    EXPECT_EQ((*save)["offset"], 360);
    EXPECT_EQ((*save)["type"], 10);
    EXPECT_TRUE((*save)["default"].is_null());
    const auto* height = find_entry(j["module"], "height");
    ASSERT_NE(height, nullptr);
    EXPECT_EQ((*height)["offset"], 372);
    EXPECT_EQ((*height)["type"], 6);
    EXPECT_EQ((*height)["default"], 100);
    // The calibrated atmosphere's rows follow the block's internal fields.
    const auto* atmosphere = find_entry(j["module"], "atmosphere");
    ASSERT_NE(atmosphere, nullptr);
    EXPECT_EQ((*atmosphere)["offset"], offsetof(skylight_params, atmosphere));
    EXPECT_EQ((*atmosphere)["default"], 0);
    for (const auto& [name, value] : {std::pair{"aerosol_tau550", 0.1},
                                      {"angstrom_alpha", 1.3},
                                      {"aerosol_scale_height", 1250.0},
                                      {"aerosol_ssa", 0.95},
                                      {"aerosol_g", 0.7},
                                      {"ozone_du", 300.0},
                                      {"molecular_profile", 1.0},
                                      {"ground_albedo", 0.2}}) {
        const auto* e = find_entry(j["module"], name);
        ASSERT_NE(e, nullptr) << name;
        EXPECT_NEAR((*e)["default"].get<double>(), value, 1e-6) << name;
    }
    const auto* fast = find_entry(j["module"], "fast");
    ASSERT_NE(fast, nullptr);
    EXPECT_EQ((*fast)["default"], 1);  // booleans as 0 or 1
    EXPECT_EQ((*fast)["description"], "fast rendering on|off");

    const struct {
        const char* name;
        int offset;
    } shader_fields[] = {{"sundir", 80},
                         {"transform", 416},
                         {"_precomputing", int(module_layout::shader_precomputing_offset)},
                         {"_astro", int(module_layout::shader_astro_offset)},
                         {"latitude", 8}};
    for (const auto& f : shader_fields) {
        SCOPED_TRACE(f.name);
        const auto* e = find_entry(j["skylight"], f.name);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ((*e)["offset"], f.offset);
    }
    EXPECT_TRUE(find_entry(j["skylight"], "_astro")->at("default").is_null());

    // Every table against the installers' records and in-process instances.
    {
        SCOPED_TRACE("module");
        expect_table_matches(j["module"], the_skylight_installer());
    }
    {
        SCOPED_TRACE("skylight");
        expect_table_matches(j["skylight"], the_skylight_shader_installer());
    }
    {
        SCOPED_TRACE("hapke");
        expect_table_matches(j["hapke"], the_hapke_installer());
    }
    {
        SCOPED_TRACE("minnaert");
        expect_table_matches(j["minnaert"], the_minnaert_installer());
    }
}

// --- ephemeris ---

std::vector<double> vec(const nlohmann::json& j) { return j.get<std::vector<double>>(); }

TEST_F(ToolTest, EphemerisOfDefaultsIsThePublishedBlock) {
    const nlohmann::json j = run_json({"ephemeris", "--json"});
    ASSERT_TRUE(j.is_object());
    const std::vector<double> sun = vec(j["sundir"]);
    ASSERT_EQ(sun.size(), 3u);
    // Published values for 45 N, 15 W, 2015-03-14 15.9 h, no time zone (to
    // the three decimals quoted).
    EXPECT_NEAR(sun[0], -0.852, 1e-3);
    EXPECT_NEAR(sun[1], -0.400, 1e-3);
    EXPECT_NEAR(sun[2], 0.339, 1e-3);
    EXPECT_NEAR(j["moon_fraction"].get<double>(), 0.393, 1e-3);
    EXPECT_EQ(j["moon_dist"].get<double>(), 3e8);

    // Exactly what an in-process build publishes (JSON doubles round-trip).
    const skylight_params block = published_defaults();
    for (std::size_t c = 0; c < 3; ++c) {
        EXPECT_EQ(sun[c], block.sundir[c]);
        EXPECT_EQ(vec(j["moondir"])[c], block.moondir[c]);
        EXPECT_EQ(vec(j["sundir_transformed"])[c], block.sundir_transformed[c]);
        EXPECT_EQ(vec(j["moondir_transformed"])[c], block.moondir_transformed[c]);
    }
    EXPECT_EQ(float(j["moon_fraction"].get<double>()), block.moon_fraction);

    // Derived angles: altitude asin(z), azimuth atan2(x, y) from north
    // through east; the sun is south-west of the observer in the afternoon.
    constexpr double deg = 180.0 / std::numbers::pi;
    EXPECT_NEAR(j["sun_altitude"].get<double>(), std::asin(sun[2]) * deg, 1e-9);
    EXPECT_NEAR(j["sun_azimuth"].get<double>(), std::atan2(sun[0], sun[1]) * deg + 360.0, 1e-9);
    EXPECT_GT(j["sun_azimuth"].get<double>(), 180.0);
    EXPECT_LT(j["sun_azimuth"].get<double>(), 270.0);
    const std::vector<double> moon = vec(j["moondir"]);
    double moon_azimuth = std::atan2(moon[0], moon[1]) * deg;
    if (moon_azimuth < 0.0) moon_azimuth += 360.0;
    EXPECT_NEAR(j["moon_azimuth"].get<double>(), moon_azimuth, 1e-9);
    EXPECT_NEAR(j["moon_altitude"].get<double>(), std::asin(moon[2]) * deg, 1e-9);
}

TEST_F(ToolTest, UtcOffsetHandsTheModuleUniversalTime) {
    // Each local time at an east-positive offset must give exactly what the
    // module computes for the universal date and hour with timezone 0.
    const struct {
        std::vector<std::string> local;
        std::vector<std::string> universal;
    } cases[] = {
        // Back over the end of February.
        {{"--date", "2015-03-01", "--hour", "0.5", "--utc-offset", "+01:00"},
         {"--date", "2015-02-28", "--hour", "23.5", "--tz", "0"}},
        // Forward over New Year from a zone west of Greenwich.
        {{"--date", "2015-12-31", "--hour", "20", "--utc-offset=-08:00"},
         {"--date", "2016-01-01", "--hour", "4", "--tz", "0"}},
        // A half-hour zone on the day itself.
        {{"--date", "2015-06-21", "--hour", "12.25", "--utc-offset", "+05:30"},
         {"--date", "2015-06-21", "--hour", "6.75", "--set", "timezone=0"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> a = {"ephemeris", "--json"};
        std::vector<std::string> b = a;
        a.insert(a.end(), c.local.begin(), c.local.end());
        b.insert(b.end(), c.universal.begin(), c.universal.end());
        SCOPED_TRACE(c.local[1] + " " + c.local[3]);
        const nlohmann::json ja = run_json(a);
        const nlohmann::json jb = run_json(b);
        EXPECT_EQ(ja["sundir"], jb["sundir"]);
        EXPECT_EQ(ja["moondir"], jb["moondir"]);
        EXPECT_EQ(ja["moon_fraction"], jb["moon_fraction"]);
    }
}

TEST_F(ToolTest, ModuleTimezoneIsTheSameInstantAsTheUtcOffset) {
    // --tz hands the module its own timezone, --utc-offset the universal date
    // and hour: the same sky to rounding (hour angles a turn apart). The moon
    // of Honolulu once differed by 4.3 degrees, its series run on the local
    // clock.
    const std::vector<std::string> place = {"--lat",  "21.3",       "--lon",  "-157.86",
                                            "--date", "2024-02-10", "--hour", "6.5"};
    std::vector<std::string> a = {"ephemeris", "--json", "--tz", "10"};
    std::vector<std::string> b = {"ephemeris", "--json", "--utc-offset=-10:00"};
    a.insert(a.end(), place.begin(), place.end());
    b.insert(b.end(), place.begin(), place.end());
    const nlohmann::json ja = run_json(a);
    const nlohmann::json jb = run_json(b);
    for (const char* key : {"sun_altitude", "sun_azimuth", "moon_altitude", "moon_azimuth"}) {
        SCOPED_TRACE(key);
        EXPECT_NEAR(ja[key].get<double>(), jb[key].get<double>(), 1e-3);
    }
    EXPECT_NEAR(ja["moon_altitude"].get<double>(), -18.71, 0.01);
    EXPECT_NEAR(ja["moon_fraction"].get<double>(), jb["moon_fraction"].get<double>(), 1e-6);
}

TEST_F(ToolTest, NamedZoneFollowsDaylightSaving) {
    // Each local time in Europe/Berlin is the fixed offset in force then;
    // a repeated hour takes the offset before or after the change as asked.
    const struct {
        std::vector<std::string> zone;
        std::vector<std::string> fixed;
    } cases[] = {
        {{"--date", "2026-01-15", "--hour", "9"},
         {"--date", "2026-01-15", "--hour", "9", "--utc-offset", "+01:00"}},
        {{"--date", "2026-07-01", "--hour", "21.5"},
         {"--date", "2026-07-01", "--hour", "21.5", "--utc-offset", "+02:00"}},
        {{"--date", "2026-10-25", "--hour", "2.5", "--zone-fold", "earlier"},
         {"--date", "2026-10-25", "--hour", "2.5", "--utc-offset", "+02:00"}},
        {{"--date", "2026-10-25", "--hour", "2.5", "--zone-fold", "later"},
         {"--date", "2026-10-25", "--hour", "2.5", "--utc-offset", "+01:00"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> a = {"ephemeris", "--json", "--zone", "Europe/Berlin"};
        std::vector<std::string> b = {"ephemeris", "--json"};
        a.insert(a.end(), c.zone.begin(), c.zone.end());
        b.insert(b.end(), c.fixed.begin(), c.fixed.end());
        SCOPED_TRACE(c.fixed.back() + " " + c.zone[1] + " " + c.zone[3]);
        const nlohmann::json ja = run_json(a);
        const nlohmann::json jb = run_json(b);
        EXPECT_EQ(ja["sundir"], jb["sundir"]);
        EXPECT_EQ(ja["moondir"], jb["moondir"]);
    }
}

TEST_F(ToolTest, EphemerisOptionSelectsTheModulesEphemeris) {
    const nlohmann::json compact = run_json({"ephemeris", "--json"});
    const nlohmann::json precise = run_json({"ephemeris", "--json", "--ephemeris", "precise"});
    const nlohmann::json raw = run_json({"ephemeris", "--json", "--set", "ephemeris=1"});
    EXPECT_EQ(compact, run_json({"ephemeris", "--json", "--ephemeris", "compact"}));
    EXPECT_EQ(compact["moon_dist"].get<double>(), 3.0e8);
    EXPECT_EQ(precise, raw);
    EXPECT_GT(precise["moon_dist"].get<double>(), 3.5e8);
    EXPECT_LT(precise["moon_dist"].get<double>(), 4.1e8);
    // Refraction lifts only the printed altitudes, never the directions.
    const nlohmann::json lifted =
        run_json({"ephemeris", "--json", "--ephemeris", "precise", "--refraction"});
    EXPECT_EQ(lifted["sundir"], precise["sundir"]);
    EXPECT_GT(lifted["sun_altitude"].get<double>(), precise["sun_altitude"].get<double>());
}

// The day's events as JSON: every key, local times with the zone's offset,
// null where an event does not happen; the precise sunset of Munich on
// 2026-12-27 within a minute of PyEphem's 16:26:00 (tests/reference/
// pyephem_events.py).
TEST_F(ToolTest, EventsJsonHasEveryKey) {
    const nlohmann::json munich =
        run_json({"ephemeris", "--events", "--json", "--date", "2026-12-27", "--lat", "48.14",
                  "--lon", "11.58", "--zone", "Europe/Berlin", "--ephemeris", "precise"});
    const std::vector<std::string> keys = {"sunrise",
                                           "sunset",
                                           "solar_noon",
                                           "civil_dawn",
                                           "civil_dusk",
                                           "nautical_dawn",
                                           "nautical_dusk",
                                           "astronomical_dawn",
                                           "astronomical_dusk",
                                           "golden_hour_morning",
                                           "golden_hour_evening",
                                           "blue_hour_morning",
                                           "blue_hour_evening",
                                           "moonrise",
                                           "moonset",
                                           "moon_fraction_midnight"};
    std::vector<std::string> got;
    for (const auto& [key, value] : munich.items()) got.push_back(key);
    std::sort(got.begin(), got.end());
    std::vector<std::string> want = keys;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
    const std::string sunset = munich["sunset"].get<std::string>();
    ASSERT_EQ(sunset.size(), 25u) << sunset;
    EXPECT_EQ(sunset.substr(0, 11), "2026-12-27T");
    EXPECT_EQ(sunset.substr(19), "+01:00");
    const double minutes = std::stod(sunset.substr(11, 2)) * 60 + std::stod(sunset.substr(14, 2)) +
                           std::stod(sunset.substr(17, 2)) / 60;
    EXPECT_NEAR(minutes, 16.4333 * 60, 1.0);
    ASSERT_TRUE(munich["golden_hour_evening"].is_array());
    EXPECT_EQ(munich["golden_hour_evening"][1], munich["blue_hour_evening"][0]);

    // Polar night at Tromso: no sunrise or sunset, the twilights still come.
    const nlohmann::json tromso =
        run_json({"ephemeris", "--events", "--json", "--date", "2030-12-21", "--lat", "69.65",
                  "--lon", "18.96", "--utc-offset", "+01:00", "--ephemeris", "precise"});
    EXPECT_TRUE(tromso["sunrise"].is_null());
    EXPECT_TRUE(tromso["sunset"].is_null());
    EXPECT_TRUE(tromso["civil_dawn"].is_string());
    EXPECT_TRUE(tromso["golden_hour_morning"][1].is_null());
}

TEST_F(ToolTest, EphemerisTableIsOneJsonLinePerTime) {
    const run_result r = run({"ephemeris", "--from", "2026-10-25T01:00", "--to", "2026-10-25T04:00",
                              "--step", "1h", "--zone", "Europe/Berlin", "--zone-fold", "later"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.out);
    std::string line;
    std::vector<std::string> times;
    while (std::getline(lines, line)) {
        const nlohmann::json j = nlohmann::json::parse(line);
        times.push_back(j["local_time"].get<std::string>());
        EXPECT_TRUE(j.contains("sun_altitude") && j.contains("moon_fraction"));
    }
    EXPECT_EQ(times, (std::vector<std::string>{"2026-10-25T01:00:00", "2026-10-25T02:00:00",
                                               "2026-10-25T03:00:00", "2026-10-25T04:00:00"}));
}

TEST_F(ToolTest, LongitudeOptionIsEastPositive) {
    // --lon takes east-positive degrees; the module's own longitude (and
    // --set) is west positive. The default place is 15 degrees WEST. The
    // module uses the longitude only with a time zone given (timezone >= 0).
    const nlohmann::json defaults = run_json({"ephemeris", "--json", "--tz", "0"});
    const nlohmann::json west = run_json({"ephemeris", "--json", "--tz", "0", "--lon", "-15"});
    const nlohmann::json east = run_json({"ephemeris", "--json", "--tz", "0", "--lon", "15"});
    const nlohmann::json raw_east =
        run_json({"ephemeris", "--json", "--tz", "0", "--set", "longitude=-15"});
    EXPECT_EQ(west["sundir"], defaults["sundir"]);
    EXPECT_EQ(west["moondir"], defaults["moondir"]);
    EXPECT_EQ(east["sundir"], raw_east["sundir"]);
    EXPECT_EQ(east["moondir"], raw_east["moondir"]);
    EXPECT_NE(east["sundir"], defaults["sundir"]);
    // At one universal time, 30 degrees further east is two hours later in
    // the sun's day: the afternoon sun stands further west and lower.
    EXPECT_GT(east["sun_azimuth"].get<double>(), west["sun_azimuth"].get<double>());
    EXPECT_LT(east["sun_altitude"].get<double>(), west["sun_altitude"].get<double>());
}

// --- bad input ---

TEST_F(ToolTest, BadInputIsAUsageErrorNamingTheOption) {
    // Plain pointers: a table this long of std::string costs seconds of
    // compile time in every build.
    const struct {
        std::vector<const char*> args;
        const char* names;  // text the one-line message must contain
    } cases[] = {
        {{"ephemeris", "--date", "2015-02-30"}, "--date"},
        {{"ephemeris", "--date", "2015-13-01"}, "--date"},
        {{"ephemeris", "--date", "14/03/2015"}, "--date"},
        {{"ephemeris", "--hour", "24"}, "--hour"},
        {{"ephemeris", "--hour=-1"}, "--hour"},
        {{"ephemeris", "--hour", "noon"}, "--hour"},
        {{"ephemeris", "--lat", "91"}, "--lat"},
        {{"ephemeris", "--lat=-90.5"}, "--lat"},
        {{"ephemeris", "--lat", "north"}, "--lat"},
        {{"ephemeris", "--lon", "361"}, "--lon"},
        {{"ephemeris", "--lon", "nan"}, "--lon"},
        {{"ephemeris", "--tz", "1", "--utc-offset", "+01:00"}, "--utc-offset"},
        {{"ephemeris", "--utc-offset", "01:00"}, "--utc-offset"},
        {{"ephemeris", "--set", "no_such_parameter=1"}, "no_such_parameter"},
        {{"ephemeris", "--set", "latitude=abc"}, "latitude"},
        {{"ephemeris", "--set", "month=13"}, "--set"},
        {{"ephemeris", "--set", "month=4", "--set", "day=31"}, "--set"},
        {{"ephemeris", "--set", "latitude=100"}, "--set latitude"},
        {{"ephemeris", "--set", "hour=24"}, "--set hour"},
        {{"ephemeris", "--set", "save=x.sky"}, "save"},
        {{"ephemeris", "--no-such-option"}, "--no-such-option"},
        {{"map", "-o", "x.hdr", "--width=-5"}, "--width"},
        {{"map", "-o", "x.sky", "--format", "native", "--stars"}, "--stars"},
        {{"map", "-o", "x.sky", "--format", "native", "--set", "star_map=1"}, "--set star_map"},
        {{"map", "-o", "s%04d.hdr", "--stars", "--from", "2026-03-14T20:00", "--to",
          "2026-03-14T21:00", "--step", "30m"},
         "--stars"},
        {{"map", "-o", "x.hdr", "--stars", "--set", "star_psf_arcmin=0"}, "--set star_psf_arcmin"},
        {{"map", "-o", "x.hdr", "--set", "star_psf_arcmin=-2"}, "--set star_psf_arcmin"},
        {{"render", "-o", "x.hdr", "--set", "star_map=1", "--set", "star_psf_arcmin=1e6"},
         "--set star_psf_arcmin"},
        {{"map", "-o", "x.hdr", "--height", "tall"}, "--height"},
        {{"map", "-o", "x.hdr", "--width", "100000", "--height", "100000"}, "GiB"},
        {{"map", "-o", "x.hdr", "--format", "tiff"}, "--format"},
        {{"map", "-o", "x.tif"}, "--format"},
        {{"map", "-o", "x.hdr", "--width", "0"}, "--width"},
        {{"map", "-o", "x.hdr", "--set", "scale=0"}, "scale"},
        // --set gets the ranges of --date and --tz, and the look's values a
        // range the module can use.
        {{"ephemeris", "--set", "timezone=2147483647"}, "--set timezone"},
        {{"ephemeris", "--set", "timezone=-5"}, "--set timezone"},
        {{"ephemeris", "--set", "timezone=24"}, "--set timezone"},
        {{"ephemeris", "--set", "year=2147483647"}, "--set year"},
        {{"ephemeris", "--set", "year=-2147483648"}, "--set year"},
        {{"ephemeris", "--set", "year=10000"}, "--set year"},
        {{"map", "-o", "x.hdr", "--set", "scale=-1"}, "--set scale"},
        {{"map", "-o", "x.sky", "--format", "native", "--set", "scale=-1"}, "--set scale"},
        {{"map", "-o", "x.hdr", "--set", "scale=1e30"}, "--set scale"},
        {{"map", "-o", "x.hdr", "--set", "turbidity=-5"}, "--set turbidity"},
        {{"map", "-o", "x.hdr", "--set", "turbidity=0"}, "--set turbidity"},
        {{"map", "-o", "x.sky", "--format", "native", "--set", "turbidity=1e30"},
         "--set turbidity"},
        {{"map", "-o", "x.hdr", "--sun-scale", "10000"}, "--sun-scale"},
        {{"map", "-o", "x.hdr", "--sun-scale", "0.1"}, "--sun-scale"},
        {{"map", "-o", "x.hdr", "--set", "width=-3"}, "width"},
        {{"map", "-o", "x.hdr", "--ground", "1,2"}, "--ground"},
        {{"map", "-o", "x.hdr", "--sun", "0,0,0"}, "--sun"},
        {{"map", "-o", "x.png", "--exposure", "0"}, "--exposure"},
        {{"map"}, "--output"},
        // Named zones, folds, the ephemeris, and universal dates outside the
        // years 0 to 9999 once the zone has moved them.
        {{"ephemeris", "--zone", "Europe/Nowhere"}, "--zone"},
        {{"ephemeris", "--zone", "../../etc/passwd"}, "--zone"},
        {{"ephemeris", "--zone", "Europe/Berlin", "--tz", "1"}, "--zone"},
        {{"ephemeris", "--zone", "Europe/Berlin", "--utc-offset", "+01:00"}, "--zone"},
        {{"ephemeris", "--zone", "Europe/Berlin", "--date", "2026-03-29", "--hour", "2.5"},
         "2026-03-29T02:30:00"},
        {{"ephemeris", "--zone", "Europe/Berlin", "--date", "2026-10-25", "--hour", "2.5"},
         "2026-10-25T02:30:00"},
        {{"ephemeris", "--zone-fold", "earlier"}, "--zone"},
        {{"ephemeris", "--zone", "Europe/Berlin", "--zone-fold", "first"}, "--zone-fold"},
        {{"ephemeris", "--ephemeris", "exact"}, "--ephemeris"},
        {{"ephemeris", "--set", "_sun_scale=2"}, "--set _sun_scale"},
        {{"ephemeris", "--date", "0000-01-01", "--hour", "1", "--utc-offset", "+05:00"}, "year -1"},
        {{"ephemeris", "--date", "9999-12-31", "--hour", "23", "--utc-offset", "-05:00"},
         "year 10000"},
        {{"map", "-o", "y%04d.hdr", "--from", "9999-12-31T23:00", "--to", "9999-12-31T23:00",
          "--step", "1h", "--utc-offset", "-05:00"},
         "year 10000"},
        {{"ephemeris", "--events", "--from", "2026-12-27T18:00", "--to", "2026-12-28T06:00",
          "--step", "1h"},
         "--from"},
        {{"ephemeris", "--from", "2026-12-27T18:00", "--to", "2026-12-28T06:00", "--step", "1h",
          "--hour", "3"},
         "--from"},
        {{"ephemeris", "--from", "2026-12-27T18:00", "--to", "2026-12-27T06:00", "--step", "1h"},
         "--to"},
        // The calibrated atmosphere's choice and constants: only sound values.
        {{"map", "-o", "x.hdr", "--atmosphere", "foggy"}, "--atmosphere"},
        {{"render", "-o", "x.hdr", "--set", "atmosphere=2"}, "--set atmosphere"},
        {{"probe", "--set", "aerosol_tau550=-0.5"}, "--set aerosol_tau550"},
        {{"probe", "--set", "ozone_du=-1"}, "--set ozone_du"},
        {{"probe", "--set", "ground_albedo=-0.1"}, "--set ground_albedo"},
        {{"probe", "--set", "ground_albedo=1.5"}, "--set ground_albedo"},
        {{"probe", "--set", "aerosol_g=1"}, "--set aerosol_g"},
        {{"probe", "--set", "aerosol_g=-1"}, "--set aerosol_g"},
        {{"probe", "--set", "aerosol_ssa=1.1"}, "--set aerosol_ssa"},
        {{"probe", "--set", "aerosol_ssa=-0.1"}, "--set aerosol_ssa"},
        {{"probe", "--set", "aerosol_scale_height=0"}, "--set aerosol_scale_height"},
        {{"map", "-o", "x.hdr", "--set", "aerosol_scale_height=-10"}, "--set aerosol_scale_height"},
        {{"map", "-o", "x.hdr", "--set", "molecular_profile=3"}, "--set molecular_profile"},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (const char* a : c.args) joined += std::string(a) + " ";
        SCOPED_TRACE(joined);
        const run_result r = run({c.args.begin(), c.args.end()});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(line_count(r.err), 1u) << r.err;
        EXPECT_NE(r.err.find(c.names), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
    // Nothing was written for the refused maps.
    EXPECT_TRUE(folder_entries().empty());
}

// --atmosphere: legacy is the default, byte for byte; calibrated reaches
// the sky object's maps (taken from the scene's module block) and the
// shader's figures, and the probe says the calibrated sky's light.
TEST_F(ToolTest, AtmosphereChoosesTheCalibratedAirOnEveryPath) {
    const std::vector<std::string> where = {"--hour", "10",    "--date", "2015-06-21",   "--lat",
                                            "45",     "--lon", "15",     "--utc-offset", "+01:00"};
    auto with = [&](std::vector<std::string> args) {
        args.insert(args.end(), where.begin(), where.end());
        return args;
    };
    const run_result plain =
        run(with({"map", "-o", (dir_ / "plain.hdr").string(), "--width", "32", "--height", "16"}));
    const run_result legacy = run(with({"map", "-o", (dir_ / "legacy.hdr").string(), "--width",
                                        "32", "--height", "16", "--atmosphere", "legacy"}));
    const run_result calibrated =
        run(with({"map", "-o", (dir_ / "calibrated.hdr").string(), "--width", "32", "--height",
                  "16", "--atmosphere", "calibrated"}));
    ASSERT_EQ(plain.status, 0) << plain.err;
    ASSERT_EQ(legacy.status, 0) << legacy.err;
    ASSERT_EQ(calibrated.status, 0) << calibrated.err;
    EXPECT_EQ(read_file(dir_ / "plain.hdr"), read_file(dir_ / "legacy.hdr"));
    EXPECT_NE(read_file(dir_ / "plain.hdr"), read_file(dir_ / "calibrated.hdr"));
    // No warning that the choice does not reach the map.
    EXPECT_EQ(calibrated.err.find("warning"), std::string::npos) << calibrated.err;

    // The probe at 45 N 15 E, 21 June 2015, 10:00 (+01:00): the sun about 57
    // degrees high; the calibrated air's direct normal light lies in the
    // clear-sky range 75-110 klx (IES 1984), the model's own above it.
    const nlohmann::json own = run_json(with({"probe", "--json"}));
    const nlohmann::json cal = run_json(with({"probe", "--json", "--atmosphere", "calibrated"}));
    const double own_direct = own["sun_direct_normal_illuminance_lux"].get<double>();
    const double cal_direct = cal["sun_direct_normal_illuminance_lux"].get<double>();
    EXPECT_GT(own_direct, 110e3);
    EXPECT_GT(cal_direct, 75e3);
    EXPECT_LT(cal_direct, 110e3);
    // Another place: 34 S 18.5 E, 21 December 2015 at 13:00 (+02:00), sun high.
    const nlohmann::json south =
        run_json({"probe", "--json", "--atmosphere", "calibrated", "--lat", "-34", "--lon", "18.5",
                  "--date", "2015-12-21", "--hour", "13", "--utc-offset", "+02:00"});
    const double south_direct = south["sun_direct_normal_illuminance_lux"].get<double>();
    EXPECT_GT(south_direct, 75e3);
    EXPECT_LT(south_direct, 115e3);
}

// The module bounds its scattering recursion; the tool refuses a deeper
// request instead of letting it be shortened without a word.
TEST_F(ToolTest, ScatteringDepthBeyondTheModulesBoundIsRefused) {
    const std::string bound = std::to_string(max_scattering_depth);
    const std::string beyond = std::to_string(max_scattering_depth + 1);
    for (const char* command : {"ephemeris", "map"}) {
        SCOPED_TRACE(command);
        std::vector<std::string> args{command, "--set", "num_scat=" + beyond};
        if (std::string(command) == "map") {
            for (const char* a : {"-o", "deep.skymap", "--format", "native"}) args.emplace_back(a);
        }
        const run_result r = run(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(line_count(r.err), 1u) << r.err;
        EXPECT_NE(r.err.find("num_scat"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(bound), std::string::npos) << r.err;
    }
    EXPECT_TRUE(folder_entries().empty());
    // The bound itself is accepted.
    const run_result at_bound = run({"map", "-o", "deep.skymap", "--format", "native", "--width",
                                     "8", "--height", "4", "--set", "num_scat=" + bound});
    EXPECT_EQ(at_bound.status, 0) << at_bound.err;
}

TEST_F(ToolTest, PoleLatitudeIsAcceptedWithAWarning) {
    for (const char* lat : {"90", "-90"}) {
        SCOPED_TRACE(lat);
        const run_result r = run({"ephemeris", "--json", "--lat", lat});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("warning"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("moon"), std::string::npos) << r.err;
        const nlohmann::json j = nlohmann::json::parse(r.out, nullptr, false);
        ASSERT_TRUE(j.is_object());
    }
    const run_result quiet = run({"ephemeris", "--json", "--lat", "89.5"});
    EXPECT_EQ(quiet.err.find("warning"), std::string::npos) << quiet.err;
}

TEST_F(ToolTest, HelpIsTruthfulAtEveryLevel) {
    const run_result top = run({"--help"});
    EXPECT_EQ(top.status, 0);
    EXPECT_NE(top.out.find("EAST"), std::string::npos);
    EXPECT_NE(top.out.find("WEST"), std::string::npos);
    for (const char* sub : {"params", "ephemeris", "map"}) {
        EXPECT_NE(top.out.find(sub), std::string::npos) << sub;
    }
    const run_result none = run({});
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.out, top.out);
    const run_result map = run({"map", "--help"});
    EXPECT_EQ(map.status, 0);
    for (const char* option : {"--utc-offset", "--lon", "--exposure", "--format", "--threads",
                               "--sun-scale", "--ground", "--sun", "1 - exp(-exposure * v)"}) {
        EXPECT_NE(map.out.find(option), std::string::npos) << option;
    }
    EXPECT_EQ(run({"ephemeris", "--help"}).status, 0);
    EXPECT_EQ(run({"params", "--help"}).status, 0);
}

// --- maps ---

// map --stars puts each star whole into the pixel it falls in: the light the
// stars and the Milky Way add to a map, times each pixel's solid angle, is
// the same at two map sizes, and it adds only above the horizon.
// Each subcommand's options are built only when the command line asks for
// that subcommand: its help is the same however it is asked for, the top
// help lists every subcommand, and a second subcommand is a usage error.
TEST_F(ToolTest, EverySubcommandsHelpIsWholeHoweverItIsAskedFor) {
    const run_result top = run({"-h"});
    EXPECT_EQ(top.status, 0);
    EXPECT_EQ(run({"--help"}).out, top.out);
    for (const char* sub : {"params", "ephemeris", "map", "render", "probe", "report"}) {
        SCOPED_TRACE(sub);
        EXPECT_NE(top.out.find(std::string("\n  ") + sub + " "), std::string::npos) << top.out;
        const run_result after = run({sub, "--help"});
        EXPECT_EQ(after.status, 0);
        EXPECT_NE(after.out.find(std::string("Usage: skylight ") + sub + " [OPTIONS]"),
                  std::string::npos)
            << after.out;
        EXPECT_NE(after.out.find("--plugin"), std::string::npos) << after.out;
        EXPECT_NE(after.out.find("EAST positive"), std::string::npos) << after.out;
        for (const char* help : {"--help", "-h"}) {
            const run_result before = run({help, sub});
            EXPECT_EQ(before.status, 0);
            EXPECT_EQ(before.out, after.out) << help;
        }
        const char* second = std::string_view(sub) == "params" ? "map" : "params";
        const run_result two = run({sub, second});
        EXPECT_EQ(two.status, 2);
        EXPECT_EQ(line_count(two.err), 1u) << two.err;
    }
}

TEST_F(ToolTest, StarMapsHoldTheStarsFluxAtEverySize) {
    const std::vector<std::string> night = {"--lat",        "48.1",       "--lon",     "11.6",
                                            "--date",       "2026-03-19", "--hour",    "23",
                                            "--utc-offset", "+01:00",     "--threads", "1"};
    double added[2][3] = {};
    const int widths[2] = {180, 720};
    for (int k = 0; k < 2; ++k) {
        const int w = widths[k], h = w / 2;
        std::vector<image> images;
        for (const bool stars : {false, true}) {
            const fs::path path =
                dir_ / (std::string(stars ? "s" : "n") + std::to_string(w) + ".exr");
            std::vector<std::string> args = {"map",
                                             "-o",
                                             path.string(),
                                             "--width",
                                             std::to_string(w),
                                             "--height",
                                             std::to_string(h)};
            args.insert(args.end(), night.begin(), night.end());
            if (stars) args.push_back("--stars");
            const run_result r = run(args);
            ASSERT_EQ(r.status, 0) << r.err;
            images.push_back(read_image(path));
        }
        for (int y = 0; y < h; ++y) {
            const double theta = std::numbers::pi * (y + 0.5) / h;
            const double sr =
                (2.0 * std::numbers::pi / w) * (std::numbers::pi / h) * std::sin(theta);
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c) {
                    const std::size_t i =
                        3 * (std::size_t(y) * std::size_t(w) + std::size_t(x)) + std::size_t(c);
                    const double extra = double(images[1].pixels[i]) - double(images[0].pixels[i]);
                    if (theta > std::numbers::pi / 2) {
                        EXPECT_EQ(extra, 0.0) << x << "," << y;
                    }
                    added[k][c] += extra * sr;
                }
        }
    }
    for (int c = 0; c < 3; ++c) {
        EXPECT_GT(added[0][c], 0.0);
        EXPECT_NEAR(added[1][c], added[0][c], 0.03 * added[0][c]) << c;
    }
}

TEST_F(ToolTest, HdrAndExrMapsHoldTheSkyObjectsMap) {
    const std::vector<float> reference = reference_sky_map(map_width, map_height);
    const nlohmann::json ephemeris = run_json({"ephemeris", "--json"});
    const std::vector<double> sun = vec(ephemeris["sundir"]);

    for (const char* name : {"sky.hdr", "sky.exr"}) {
        SCOPED_TRACE(name);
        const fs::path path = dir_ / name;
        const run_result r = run({"map", "-o", path.string(), "--width", std::to_string(map_width),
                                  "--height", std::to_string(map_height), "--threads", "1"});
        ASSERT_EQ(r.status, 0) << r.err;
        // One summary line; no progress bar when stderr is not a terminal.
        EXPECT_EQ(line_count(r.out), 1u) << r.out;
        EXPECT_NE(r.out.find("32x16"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("peak radiance"), std::string::npos) << r.out;
        EXPECT_EQ(r.err.find('\r'), std::string::npos);

        const image im = read_image(path);
        ASSERT_EQ(im.width, map_width);
        ASSERT_EQ(im.height, map_height);
        ASSERT_EQ(im.channels, 3);
        const bool rgbe = std::string(name).ends_with(".hdr");
        std::size_t brightest = 0;
        for (std::size_t i = 0; i < im.pixels.size(); ++i) {
            ASSERT_TRUE(std::isfinite(im.pixels[i])) << i;
            ASSERT_GE(im.pixels[i], 0.0f) << i;
            if (im.pixels[i] > im.pixels[brightest]) brightest = i;
        }
        // Each pixel against the in-process map: 32-bit float EXR exactly;
        // RGBE shares one exponent per pixel with 8-bit mantissas, so each
        // component is within 1/128 of the pixel's largest component.
        for (std::size_t p = 0; p < im.pixels.size() / 3; ++p) {
            const float largest =
                std::max({reference[3 * p], reference[3 * p + 1], reference[3 * p + 2]});
            for (std::size_t c = 0; c < 3; ++c) {
                const float expected = reference[3 * p + c];
                const float got = im.pixels[3 * p + c];
                if (rgbe) {
                    ASSERT_NEAR(got, expected, largest / 128.0f + 1e-30f) << p << " " << c;
                } else {
                    ASSERT_EQ(got, expected) << p << " " << c;
                }
            }
        }
        // The sun is the brightest spot, where the ephemeris puts it.
        const pixel_position at = caller_map_position(sun.data(), map_width, map_height);
        const double column = double((brightest / 3) % map_width);
        const double row = double((brightest / 3) / map_width);
        double dc = std::fabs(column - at.column);
        dc = std::min(dc, map_width - dc);
        EXPECT_LE(dc, 1.0) << column << " vs " << at.column;
        EXPECT_LE(std::fabs(row - at.row), 1.0) << row << " vs " << at.row;
    }
    std::vector<std::string> expected = {"sky.exr", "sky.hdr"};
    EXPECT_EQ(folder_entries(), expected);  // no temporary files left
}

TEST_F(ToolTest, PngPreviewIsTheDocumentedToneMap) {
    const std::vector<float> reference = reference_sky_map(map_width, map_height);
    const fs::path path = dir_ / "sky.png";
    constexpr double exposure = 0.05;
    const run_result r =
        run({"map", "-o", path.string(), "--width", std::to_string(map_width), "--height",
             std::to_string(map_height), "--threads", "1", "--exposure", "0.05"});
    ASSERT_EQ(r.status, 0) << r.err;
    const image im = read_image(path, true);
    ASSERT_EQ(im.width, map_width);
    ASSERT_EQ(im.height, map_height);
    ASSERT_EQ(im.channels, 3);
    std::size_t lit = 0;
    for (std::size_t i = 0; i < im.pixels.size(); ++i) {
        // Single-precision evaluation in the tool against double here: one
        // count of rounding either way.
        ASSERT_NEAR(im.pixels[i], preview_value(double(reference[i]), exposure), 0.51 + 0.5) << i;
        if (im.pixels[i] > 0.0f) ++lit;
    }
    EXPECT_GT(lit, im.pixels.size() / 4);  // a visible picture, not black
}

// Every band keeps its own random stream and the writers encode rows
// independently, so the number of workers changes no byte of any file. A
// map tall enough for every band to be non-empty and for the encoders to
// split it among workers.
TEST_F(ToolTest, MapFilesAreTheSameOnOneWorkerAndOnAll) {
    for (const char* extension : {"hdr", "exr", "png"}) {
        SCOPED_TRACE(extension);
        std::string files[2];
        for (int i = 0; i < 2; ++i) {
            const fs::path path = dir_ / (std::string("sky") + std::to_string(i) + "." + extension);
            const run_result r = run({"map", "-o", path.string(), "--width", "96", "--height",
                                      "128", "--threads", i == 0 ? "1" : "0"});
            ASSERT_EQ(r.status, 0) << r.err;
            files[i] = read_file(path);
        }
        EXPECT_FALSE(files[0].empty());
        EXPECT_TRUE(files[0] == files[1]) << "the files differ";
    }
}

TEST_F(ToolTest, UnwritableOutputFailsAndLeavesNoFile) {
    // A path below a plain file cannot be created, even by root.
    const fs::path blocker = dir_ / "plain_file";
    std::FILE* f = std::fopen(blocker.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("x", f);
    std::fclose(f);
    for (const char* format : {"hdr", "native"}) {
        SCOPED_TRACE(format);
        const fs::path path = blocker / "sky.out";
        const run_result r =
            run({"map", "-o", path.string(), "--format", format, "--width", "8", "--height", "4"});
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.status, -1);
        EXPECT_EQ(line_count(r.err), 1u) << r.err;
        EXPECT_NE(r.err.find(path.string()), std::string::npos) << r.err;
    }
    // A folder or a device as the destination: the rename would replace it.
    for (const std::string& destination : {dir_.string(), std::string("/dev/null")}) {
        SCOPED_TRACE(destination);
        const run_result r =
            run({"map", "-o", destination, "--format", "hdr", "--width", "8", "--height", "4"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(line_count(r.err), 1u) << r.err;
    }
    struct stat device {};
    ASSERT_EQ(::stat("/dev/null", &device), 0);
    EXPECT_TRUE(S_ISCHR(device.st_mode));
    EXPECT_EQ(folder_entries(), std::vector<std::string>{"plain_file"});
}

TEST_F(ToolTest, OutputThroughASymbolicLinkKeepsTheLink) {
    fs::create_symlink("target.hdr", dir_ / "link.hdr");
    const run_result r =
        run({"map", "-o", (dir_ / "link.hdr").string(), "--width", "8", "--height", "4"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(dir_ / "link.hdr"));
    EXPECT_EQ(read_image(dir_ / "target.hdr").width, 8);
    EXPECT_EQ(folder_entries(), (std::vector<std::string>{"link.hdr", "target.hdr"}));
}

TEST_F(ToolTest, NativeFormatIsTheModulesOwnFile) {
    // Below and above the size worth a pool (the module's run is a child
    // process, forked while no pool runs in the tool).
    const std::pair<const char*, const char*> sizes[] = {{"16", "8"}, {"96", "48"}};
    for (const auto& [width, height] : sizes) {
        SCOPED_TRACE(width);
        const fs::path path = dir_ / "sky.map";
        const run_result r = run({"map", "-o", path.string(), "--format", "native", "--width",
                                  width, "--height", height, "--threads", "2"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;  // the module ends the run
        // The module's messages name the destination, not a temporary file.
        EXPECT_EQ(r.err.find(".sky.map."), std::string::npos) << r.err;
        const std::string bytes = read_file(path);
        ASSERT_GT(bytes.size(), 64u);
        EXPECT_EQ(bytes.substr(0, 6), "hdzqor");
        EXPECT_EQ(folder_entries(), std::vector<std::string>{"sky.map"});
        fs::remove(path);
    }

    // A map without rows is the header alone, as the module writes it.
    const fs::path empty = dir_ / "empty.map";
    const run_result e = run({"map", "-o", empty.string(), "--format", "native", "--height", "0"});
    ASSERT_EQ(e.status, 0) << e.err;
    const std::string header = read_file(empty);
    EXPECT_EQ(header.size(), 64u);
    EXPECT_EQ(header.substr(0, 6), "hdzqor");
}

TEST_F(ToolTest, SkyObjectOptionsReachTheSkyObject) {
    // --sun takes the sky frame (x east, y north, z up); the sky object's
    // set_sun_direction takes the host's axes and stores (in0, in2, -in1), so
    // the tool must hand it (x, -z, y).
    const double sun[3] = {0.6, -0.7, 0.39};  // south-east, 23 degrees up
    const double length = std::sqrt(sun[0] * sun[0] + sun[1] * sun[1] + sun[2] * sun[2]);
    const std::vector<float> reference = reference_sky_map(map_width, map_height, [&](qorSky& sky) {
        const double host_axes[3] = {sun[0] / length, -sun[2] / length, sun[1] / length};
        sky.set_sun_direction(host_axes);
        sky.ground_colour[0] = 0.5f;
        sky.ground_colour[1] = 0.25f;
        sky.ground_colour[2] = 0.125f;
        sky.ground_flag = 1;
        sky.sun_scale = 2.0f;
    });
    const fs::path path = dir_ / "sun.exr";
    const run_result r =
        run({"map", "-o", path.string(), "--width", std::to_string(map_width), "--height",
             std::to_string(map_height), "--threads", "1", "--sun", "0.6,-0.7,0.39", "--ground",
             "0.5,0.25,0.125", "--ground-mode", "--sun-scale", "2"});
    ASSERT_EQ(r.status, 0) << r.err;
    const image im = read_image(path);
    ASSERT_EQ(im.width, map_width);
    ASSERT_EQ(im.height, map_height);
    ASSERT_EQ(im.pixels.size(), reference.size());
    for (std::size_t i = 0; i < reference.size(); ++i) ASSERT_EQ(im.pixels[i], reference[i]) << i;

    // The brightest pixel is where the imposed sun stands.
    const auto brightest = std::max_element(im.pixels.begin(), im.pixels.end());
    const std::size_t pixel = std::size_t(brightest - im.pixels.begin()) / 3;
    const pixel_position at = caller_map_position(sun, map_width, map_height);
    double dc = std::fabs(double(pixel % map_width) - at.column);
    dc = std::min(dc, map_width - dc);
    EXPECT_LE(dc, 1.0);
    EXPECT_LE(std::fabs(double(pixel / map_width) - at.row), 1.0);
}

// --- parameters that reach nothing, and what a run leaves behind ---

// The module build replaces sundir, moondir, moon_dist and moon_fraction
// whatever is set: `params` marks them (the descriptions stay the tables'),
// and every command warns when --set gives one. Each output names the --set
// parameters it does not read; ordinary ones pass without a word.
TEST_F(ToolTest, SetsThatReachNothingAreNamed) {
    const nlohmann::json j = run_json({"params", "--json"});
    std::vector<std::string> marked;
    for (const auto& e : j["module"]) {
        if (e.value("overwritten_by_build", false)) marked.push_back(e["name"]);
    }
    EXPECT_EQ(marked,
              (std::vector<std::string>{"sundir", "moondir", "moon_dist", "moon_fraction"}));
    const auto* sundir = find_entry(j["module"], "sundir");
    ASSERT_NE(sundir, nullptr);
    EXPECT_EQ((*sundir)["description"], "sun direction (overrides computed direction)");
    const run_result text = run({"params"});
    for (const char* name : {"sundir", "moondir", "moon_dist", "moon_fraction"}) {
        const std::size_t at = text.out.find(std::string(" ") + name + " ");
        ASSERT_NE(at, std::string::npos) << name;
        const std::string line = text.out.substr(at, text.out.find('\n', at) - at);
        EXPECT_NE(line.find("overwritten by every module build"), std::string::npos) << line;
    }

    const struct {
        std::vector<std::string> args;
        std::vector<std::string> named;  // parameters the warnings must name
    } cases[] = {
        {{"ephemeris", "--set", "sundir=0,0,1", "--set", "moon_fraction=1"},
         {"sundir", "moon_fraction"}},
        {{"map", "-o", "n.sky", "--format", "native", "--width", "8", "--height", "4", "--set",
          "directionality=0.5", "--set", "add_extra=1", "--set", "add_zodiacal=1"},
         {"directionality", "add_extra", "add_zodiacal"}},
        {{"map", "-o", "m.hdr", "--width", "8", "--height", "4", "--set", "multi=1", "--set",
          "sundir=1,0,0"},
         {"multi", "sundir"}},
        {{"render", "-o", "r.png", "--width", "16", "--set", "area_light=1", "--set",
          "return_alpha=1"},
         {"area_light", "return_alpha"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        const run_result r = run(c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        for (const std::string& name : c.named) {
            EXPECT_NE(r.err.find("warning: --set " + name + " has no effect"), std::string::npos)
                << name << ": " << r.err;
        }
    }
    const run_result quiet = run({"map", "-o", "q.sky", "--format", "native", "--width", "8",
                                  "--height", "4", "--set", "multi=1", "--set", "turbidity=3"});
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.err.find("warning"), std::string::npos) << quiet.err;
    const run_result quiet_render = run({"render", "-o", "q.png", "--width", "16", "--set",
                                         "add_extra=1", "--set", "directionality=0.7"});
    EXPECT_EQ(quiet_render.status, 0) << quiet_render.err;
    EXPECT_EQ(quiet_render.err.find("warning"), std::string::npos) << quiet_render.err;
}

// A run killed outright cannot remove its temporary file; the name says
// whose it is (host and process), so the next run into the same folder
// removes it once that process is gone, whatever output it was for (a
// killed run's temporary of another output otherwise stays until that
// output is written again, which may be never), and leaves the temporaries
// of running processes and of other hosts alone.
TEST_F(ToolTest, LeftoversOfKilledRunsAreRemovedByTheNext) {
    char host_name[256]{};
    ASSERT_EQ(::gethostname(host_name, sizeof host_name - 1), 0);
    std::string host(host_name);
    for (char& c : host) {
        if (c == '/' || c == '-') c = '_';
    }
    // A process id that has just ended.
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const auto leftover = [&](const std::string& file, const std::string& on, long pid) {
        const std::string name =
            "." + file + ".skylight-" + on + "-" + std::to_string(pid) + "-AbC123";
        std::FILE* f = std::fopen((dir_ / name).c_str(), "wb");
        EXPECT_NE(f, nullptr);
        if (f != nullptr) std::fclose(f);
        return name;
    };
    const std::string dead = leftover("sky.hdr", host, long(child));
    const std::string running = leftover("sky.hdr", host, long(::getpid()));
    const std::string elsewhere = leftover("sky.hdr", "some_other_host", long(child));
    const std::string other_output = leftover("other.hdr", host, long(child));

    const run_result r =
        run({"map", "-o", (dir_ / "sky.hdr").string(), "--width", "8", "--height", "4"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> left = folder_entries();
    const auto has = [&](const std::string& name) {
        return std::find(left.begin(), left.end(), name) != left.end();
    };
    EXPECT_FALSE(has(dead));
    EXPECT_TRUE(has(running));
    EXPECT_TRUE(has(elsewhere));
    EXPECT_FALSE(has(other_output));
    EXPECT_TRUE(has("sky.hdr"));
}

// The process ids of a process's children, whichever of its threads
// started them.
std::vector<pid_t> children_of(pid_t pid) {
    std::vector<pid_t> children;
    std::error_code ec;
    const fs::path tasks = fs::path("/proc") / std::to_string(pid) / "task";
    for (const auto& task : fs::directory_iterator(tasks, ec)) {
        std::ifstream in(task.path() / "children");
        for (long child = 0; in >> child;) children.push_back(pid_t(child));
    }
    return children;
}

// Starts the tool in the background with stderr to /dev/null, in a process
// group of its own when asked (the job a kill of the group ends); 0 when it
// cannot start.
pid_t spawn_tool(std::vector<std::string> args, bool own_group) {
    args.insert(args.begin(), SKYLIGHT_TOOL_PATH);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (own_group) {
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    pid_t pid = 0;
    if (::posix_spawn(&pid, SKYLIGHT_TOOL_PATH, &actions, &attributes, argv.data(), environ) != 0)
        pid = 0;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return pid;
}

// The native file is written by the module's own run, a child process of
// the tool. A job killed outright (the tool and that run together, as a
// terminal or a batch system ends a job) leaves a temporary under its own
// name, never a part of a map under the destination's name, and the next
// run removes it.
//
// The tool is stopped once it has started the module's run, so that the
// kill, which comes as soon as the module has begun to write, lands before
// the tool could rename anything: during the write, or at worst after it.
// The map is a cheap one (single scattering, one worker), so that the wait
// for the write is short, but large enough (megabytes) that the write takes
// far longer than the wait between two looks at the folder.
TEST_F(ToolTest, KilledNativeRunLeavesOnlyARecognisableTemporary) {
    const fs::path out = dir_ / "big.sky";
    const pid_t pid = spawn_tool({"map", "-o", out.string(), "--format", "native", "--width",
                                  "4096", "--height", "2048", "--set", "multi=0", "--threads", "1"},
                                 true);
    ASSERT_GT(pid, 0);
    // Ends the whole job, should an assertion below leave early.
    struct job_killer {
        pid_t group;
        bool armed = true;
        ~job_killer() {
            if (armed) ::kill(-group, SIGKILL);
        }
    } killer{pid};

    bool module_run_started = false;
    for (int i = 0; i < 60000 && !module_run_started; ++i) {
        module_run_started = !children_of(pid).empty();
        if (!module_run_started) ::usleep(2000);
    }
    ::kill(pid, SIGSTOP);
    // The temporary the module writes (or, were it handed the destination,
    // the destination itself) grows once the map is computed.
    std::string temporary;
    bool writing = false;
    for (int i = 0; i < 120000 && module_run_started && !writing; ++i) {
        for (const std::string& name : folder_entries()) {
            if (name.rfind(".big.sky.skylight-", 0) == 0) temporary = name;
        }
        std::error_code ec;
        writing = (!temporary.empty() && fs::file_size(dir_ / temporary, ec) > 0 && !ec) ||
                  fs::exists(out);
        if (!writing) ::usleep(1000);
    }
    ::kill(-pid, SIGKILL);
    killer.armed = false;
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    ASSERT_TRUE(module_run_started) << "the tool started no module run";
    ASSERT_TRUE(writing) << "the module never wrote";
    EXPECT_FALSE(fs::exists(out));
    ASSERT_FALSE(temporary.empty()) << "no temporary file appeared";
    EXPECT_NE(temporary.find("-" + std::to_string(pid) + "-"), std::string::npos) << temporary;

    const run_result again =
        run({"map", "-o", out.string(), "--format", "native", "--width", "8", "--height", "4"});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(folder_entries(), std::vector<std::string>{"big.sky"});
}

// A tool killed on its own (its process, not its job) takes the module's
// run with it: that run must not go on computing as an orphan, and then
// write a temporary after the next run had swept the leftovers.
TEST_F(ToolTest, KilledToolTakesTheModuleRunWithIt) {
    const fs::path out = dir_ / "big.sky";
    const pid_t pid =
        spawn_tool({"map", "-o", out.string(), "--format", "native", "--width", "4096", "--height",
                    "2048", "--set", "multi=1", "--set", "num_scat=4", "--threads", "1"},
                   false);
    ASSERT_GT(pid, 0);
    std::vector<pid_t> runs;
    for (int i = 0; i < 60000 && runs.empty(); ++i) {
        runs = children_of(pid);
        if (runs.empty()) ::usleep(2000);
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_EQ(runs.size(), 1u) << "the tool started no module run";
    // Gone once the kernel has delivered the parent's death (a process that
    // has ended but is not yet reaped counts as gone).
    const auto alive = [](pid_t p) {
        std::ifstream stat_file("/proc/" + std::to_string(p) + "/stat");
        std::string text;
        std::getline(stat_file, text);
        const std::size_t close = text.rfind(')');
        return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
    };
    bool gone = false;
    for (int i = 0; i < 5000 && !gone; ++i) {
        gone = !alive(runs.front());
        if (!gone) ::usleep(2000);
    }
    if (!gone) ::kill(runs.front(), SIGKILL);
    EXPECT_TRUE(gone) << "the module's run went on after the tool was killed";
}

// Replacing an existing output keeps its permission bits (a private file
// stays private); a new output gets the umask's.
TEST_F(ToolTest, ReplacedOutputKeepsItsPermissions) {
    for (const mode_t mode : {mode_t(0600), mode_t(0640), mode_t(0664)}) {
        for (const char* name : {"p.hdr", "p.sky"}) {
            SCOPED_TRACE(std::string(name) + " " + std::to_string(mode));
            const fs::path out = dir_ / name;
            std::FILE* f = std::fopen(out.c_str(), "wb");
            ASSERT_NE(f, nullptr);
            std::fclose(f);
            ASSERT_EQ(::chmod(out.c_str(), mode), 0);
            std::vector<std::string> args = {"map", "-o",       out.string(), "--width",
                                             "8",   "--height", "4"};
            if (std::string(name) == "p.sky") {
                args.push_back("--format");
                args.push_back("native");
            }
            const run_result r = run(args);
            ASSERT_EQ(r.status, 0) << r.err;
            struct stat st {};
            ASSERT_EQ(::stat(out.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, mode);
            EXPECT_GT(st.st_size, 0);
        }
    }
}

}  // namespace

// --- colour spaces, the sun's disc, light records, output folders ---

namespace {

// The luminance row (XYZ's Y) of each space's RGB: published with the
// spaces (sRGB: IEC 61966-2-1; AP1: the ACES documents), XYZ's own Y.
struct luminance_case {
    const char* space;
    double y[3];
};
constexpr luminance_case luminance_rows[] = {
    {"rec709-d65", {0.2126390059, 0.7151686788, 0.0721923153}},
    {"acescg", {0.2722287168, 0.6740817658, 0.0536895174}},
    {"xyz", {0.0, 1.0, 0.0}},
};

double luminance(const luminance_case& c, const nlohmann::json& rgb) {
    return c.y[0] * rgb[0].get<double>() + c.y[1] * rgb[1].get<double>() +
           c.y[2] * rgb[2].get<double>();
}

}  // namespace

TEST_F(ToolTest, ColourAndSunChoicesRefuseBadInputWithOneLineAndWriteNothing) {
    const std::string in_the_way = (dir_ / "plain_file").string();
    { std::ofstream(in_the_way) << "x"; }
    const std::string out = (dir_ / "sky.exr").string();
    const struct {
        std::vector<std::string> args;
        const char* names;  // what the one line must name
    } cases[] = {
        {{"map", "-o", out, "--colour-space", "srgb"}, "--colour-space"},
        {{"render", "-o", out, "--width", "8", "--colour-space", "D65"}, "--colour-space"},
        {{"probe", "--colour-space", ""}, "--colour-space"},
        {{"map", "-o", (dir_ / "sky.bin").string(), "--format", "native", "--no-sun"}, "--no-sun"},
        {{"map", "-o", in_the_way + "/sky.exr", "--width", "8", "--height", "4"}, "in the way"},
        {{"render", "-o", in_the_way + "/deeper/sky.exr", "--width", "8"}, "in the way"},
        {{"map", "-o", out, "--set", "_sun_scale=5"}, "internal field"},
        {{"probe", "--set", "_inverse_transform=1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1"},
         "internal field"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        const run_result r = run(c.args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(line_count(r.err), 1u) << r.err;
        EXPECT_NE(r.err.find(c.names), std::string::npos) << r.err;
        EXPECT_EQ(folder_entries(), std::vector<std::string>{"plain_file"});
    }
}

// A map or a render the system has no memory for ends with status 1 and
// one error line naming the image, and writes nothing: the tool runs with
// its address space held to 1 GB, and a 16000x8000 image of floats needs
// 1.5 GB.
TEST_F(ToolTest, AnImageTheSystemHasNoMemoryForFailsWithOneLineAndWritesNothing) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers reserve more address space than the limit";
#endif
    for (const char* command : {"map", "render"}) {
        SCOPED_TRACE(command);
        skytest::run_options options;
        options.working_directory = dir_;
        const run_result r = skytest::run_program(
            "/bin/sh",
            {"-c", "ulimit -v 1000000 && exec \"$0\" \"$@\"", skytest::tool_path(), command,
             "--width", "16000", "--height", "8000", "-o", "big.hdr"},
            dir_, options);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(std::string("skylight: error: out of memory for a 16000x8000 ") +
                             command + "\n"),
                  std::string::npos)
            << r.err;
        EXPECT_TRUE(folder_entries().empty());
    }
}

TEST_F(ToolTest, OutputFoldersAreMadeBelowAnExistingOne) {
    const fs::path deep = dir_ / "a" / "b" / "c" / "sky.exr";
    const run_result r = run({"map", "-o", deep.string(), "--width", "8", "--height", "4"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_regular_file(deep));
    // A sequence's pattern and its index make theirs too.
    const run_result s = run({"map", "-o", (dir_ / "frames" / "day" / "sky_%02d.hdr").string(),
                              "--width", "8", "--height", "4", "--from", "2015-03-14T10:00", "--to",
                              "2015-03-14T11:00", "--step", "1h"});
    ASSERT_EQ(s.status, 0) << s.err;
    EXPECT_TRUE(fs::is_regular_file(dir_ / "frames" / "day" / "sky_01.hdr"));
    EXPECT_TRUE(fs::is_regular_file(dir_ / "frames" / "day" / "sky_index.json"));
}

TEST_F(ToolTest, NoSunMapsLoseTheDiscsPixelsOnly) {
    // The map and the shader's latlong render, each with and without the
    // disc: every pixel that differs lies next to the drawn sun.
    for (const char* command : {"map", "render"}) {
        SCOPED_TRACE(command);
        const fs::path drawn = dir_ / (std::string(command) + "_sun.exr");
        const fs::path bare = dir_ / (std::string(command) + "_bare.exr");
        const std::vector<std::string> common = {
            command, "--width", "256", "--height", "128", "--hour", "11.5", "--threads", "2"};
        std::vector<std::string> a = common, b = common;
        a.insert(a.end(), {"-o", drawn.string()});
        b.insert(b.end(), {"-o", bare.string(), "--no-sun"});
        if (std::string(command) == "render") {
            a.insert(a.end(), {"--camera", "latlong"});
            b.insert(b.end(), {"--camera", "latlong"});
        }
        ASSERT_EQ(run(a).status, 0);
        ASSERT_EQ(run(b).status, 0);
        const image with = read_image(drawn);
        const image without = read_image(bare);
        ASSERT_EQ(with.pixels.size(), without.pixels.size());
        std::size_t sun = 0;
        for (std::size_t p = 0; p < with.pixels.size() / 3; ++p)
            if (with.pixels[3 * p + 1] > with.pixels[3 * sun + 1]) sun = p;
        int changed = 0;
        for (std::size_t p = 0; p < with.pixels.size() / 3; ++p) {
            if (std::memcmp(&with.pixels[3 * p], &without.pixels[3 * p], 3 * sizeof(float)) == 0)
                continue;
            ++changed;
            EXPECT_LE(std::abs(int(p % 256) - int(sun % 256)), 2) << p;
            EXPECT_LE(std::abs(int(p / 256) - int(sun / 256)), 2) << p;
            EXPECT_LT(without.pixels[3 * p + 1], with.pixels[3 * p + 1]) << p;
        }
        // The map's disc covers a few pixels; a camera ray meets it only
        // when a sample falls inside, which 1 spp at this size may miss.
        if (std::string(command) == "map") {
            EXPECT_GE(changed, 1);
        }
    }
}

TEST_F(ToolTest, LightRecordsAreTheDaylightFiguresInTheChosenSpace) {
    // Day (the sun) and a night with the full moon up (the moon): the
    // luminance of each record's RGB, by the space's published Y row, times
    // 683 lm/W is the probe's own illuminance of that body, in every space.
    const nlohmann::json day_sun = run_json({"ephemeris", "--json", "--hour", "11"});
    for (const luminance_case& c : luminance_rows) {
        SCOPED_TRACE(c.space);
        const nlohmann::json day = run_json(
            {"probe", "--json", "--samples", "0", "--hour", "11", "--colour-space", c.space});
        EXPECT_NEAR(683.0 * luminance(c, day["sun_irradiance_rgb"]),
                    day["sun_direct_normal_illuminance_lux"].get<double>(),
                    1e-3 * day["sun_direct_normal_illuminance_lux"].get<double>());
        for (std::size_t k = 0; k < 3; ++k)
            EXPECT_EQ(day["sun_direction_enu"][k].get<double>(),
                      day_sun["sundir"][k].get<double>());
        EXPECT_NEAR(day["sun_angular_diameter_deg"].get<double>(), 0.533, 0.005);
        for (std::size_t k = 0; k < 3; ++k)
            EXPECT_EQ(day["moon_irradiance_rgb"][k].get<double>(), 0.0);

        const nlohmann::json night =
            run_json({"probe", "--json", "--samples", "0", "--date", "2015-03-05", "--hour", "23",
                      "--colour-space", c.space});
        const double moon_lux = night["moon_illuminance_lux"].get<double>();
        ASSERT_GT(moon_lux, 0.01);
        EXPECT_NEAR(683.0 * luminance(c, night["moon_irradiance_rgb"]), moon_lux, 1e-3 * moon_lux);
        EXPECT_GT(night["moon_direction_enu"][2].get<double>(), 0.0);
    }
}

TEST_F(ToolTest, SequenceIndexCarriesEachFramesLightRecords) {
    const run_result r = run({"map", "-o", (dir_ / "f_%d.exr").string(), "--width", "8", "--height",
                              "4", "--colour-space", "rec709-d65", "--from", "2015-03-14T09:00",
                              "--to", "2015-03-14T15:00", "--step", "6h"});
    ASSERT_EQ(r.status, 0) << r.err;
    const nlohmann::json index = nlohmann::json::parse(read_file(dir_ / "f_index.json"));
    ASSERT_EQ(index["frames"].size(), 2u);
    for (const auto& [n, hour] : {std::pair<int, const char*>{0, "9"}, {1, "15"}}) {
        SCOPED_TRACE(n);
        const nlohmann::json& f = index["frames"][std::size_t(n)];
        const nlohmann::json probe = run_json(
            {"probe", "--json", "--samples", "0", "--hour", hour, "--colour-space", "rec709-d65"});
        for (const char* key :
             {"sun_irradiance_rgb", "moon_irradiance_rgb", "sun_angular_diameter_deg",
              "moon_angular_diameter_deg", "sun_direction_enu", "moon_direction_enu"})
            EXPECT_EQ(f[key], probe[key]) << key;
    }
}

TEST_F(ToolTest, ColourSpaceFilesCarryTheirChromaticitiesAndLight) {
    const std::vector<std::string> place = {"--width", "16",           "--height",
                                            "8",       "--utc-offset", "+01:00"};
    const auto write = [&](const fs::path& p, bool with_space) {
        std::vector<std::string> a = {"map", "-o", p.string()};
        a.insert(a.end(), place.begin(), place.end());
        if (with_space) a.insert(a.end(), {"--colour-space", "rec709-d65"});
        const run_result r = run(a);
        ASSERT_EQ(r.status, 0) << r.err;
    };
    write(dir_ / "d65.exr", true);
    write(dir_ / "d65.hdr", true);
    write(dir_ / "plain.exr", false);
    write(dir_ / "plain.hdr", false);

    // Rec.709 primaries and D65, as OpenEXR's chromaticities attribute.
    const float expected[8] = {0.64f, 0.33f, 0.30f, 0.60f, 0.15f, 0.06f, 0.3127f, 0.3290f};
    {
        auto in = OIIO::ImageInput::open((dir_ / "d65.exr").string());
        ASSERT_TRUE(in);
        const OIIO::ImageSpec& spec = in->spec();
        const OIIO::ParamValue* chroma = spec.find_attribute("chromaticities");
        ASSERT_NE(chroma, nullptr);
        ASSERT_EQ(chroma->type(), OIIO::TypeDesc(OIIO::TypeDesc::FLOAT, 8));
        const float* xy = static_cast<const float*>(chroma->data());
        for (std::size_t k = 0; k < 8; ++k) EXPECT_EQ(xy[k], expected[k]) << k;
        EXPECT_EQ(spec.get_string_attribute("skylight_colour_space"), "rec709-d65");
        EXPECT_NE(spec.get_string_attribute("skylight_place").find("latitude 45"),
                  std::string::npos);
        EXPECT_EQ(spec.get_string_attribute("skylight_local_time"), "2015-03-14T15:54:00");
        EXPECT_EQ(spec.get_string_attribute("skylight_universal_time"), "2015-03-14T14:54:00Z");
        const nlohmann::json probe = run_json({"probe", "--json", "--samples", "0", "--utc-offset",
                                               "+01:00", "--colour-space", "rec709-d65"});
        std::istringstream sun(spec.get_string_attribute("skylight_sun_direction_enu"));
        for (std::size_t k = 0; k < 3; ++k) {
            double v = 0.0;
            sun >> v;
            EXPECT_NEAR(v, probe["sun_direction_enu"][k].get<double>(), 1e-8) << k;
        }
        EXPECT_FALSE(spec.get_string_attribute("skylight_moon_irradiance_rgb").empty());
    }
    {
        auto in = OIIO::ImageInput::open((dir_ / "plain.exr").string());
        ASSERT_TRUE(in);
        EXPECT_EQ(in->spec().find_attribute("chromaticities"), nullptr);
        EXPECT_TRUE(in->spec().get_string_attribute("skylight_place").empty());
    }
    const std::string hdr = read_file(dir_ / "d65.hdr");
    EXPECT_NE(hdr.find("\nPRIMARIES= 0.64 0.33 0.3 0.6 0.15 0.06 0.3127 0.329\n"),
              std::string::npos);
    EXPECT_EQ(read_file(dir_ / "plain.hdr").find("PRIMARIES"), std::string::npos);
}

// The tool's OpenEXR code is a shared object next to the tool, loaded only
// for .exr files: a copy of the tool and the module without it still writes
// .hdr and .png, and refuses .exr with one line naming the missing file,
// writing nothing; a damaged one is refused the same way, and a copy with it
// writes .exr (found next to that copy, not in the build).
TEST_F(ToolTest, OpenExrWriterIsFoundNextToTheToolAndItsAbsenceIsOneLine) {
    const fs::path bare = dir_ / "bare";
    fs::create_directory(bare);
    const fs::path build = fs::path(skytest::tool_path()).parent_path();
    for (const char* file : {"skylight", "skylight.so"}) fs::copy_file(build / file, bare / file);
    const std::string tool = (bare / "skylight").string();
    const std::string writer = (bare / "skylight_exr.so").string();
    const auto run_copy = [&](const std::vector<std::string>& args) {
        skytest::run_options options;
        options.working_directory = dir_;
        return skytest::run_program(tool, args, dir_, options);
    };
    const auto outputs = [&] {
        std::vector<std::string> names;
        for (const std::string& name : folder_entries())
            if (name != "bare") names.push_back(name);
        return names;
    };

    struct image_case {
        const char* command;
        const char* output;
    };
    const image_case without_exr[] = {
        {"map", "sky.hdr"}, {"map", "sky.png"}, {"render", "view.hdr"}};
    for (const image_case& c : without_exr) {
        SCOPED_TRACE(c.output);
        const run_result r =
            run_copy({c.command, "-o", c.output, "--width", "16", "--height", "8"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(fs::exists(dir_ / c.output));
        fs::remove(dir_ / c.output);
    }

    // In its place: nothing, an empty file, its first 8 KiB (a copy cut
    // short, whose segments lie beyond its end).
    struct refusal_case {
        const char* what;
        long bytes;  // of the real one; -1: no file
        const char* reason;
    };
    const std::string real = read_file(build / "skylight_exr.so");
    ASSERT_GT(real.size(), 8192u);
    const refusal_case refusals[] = {{"missing", -1, "No such file or directory"},
                                     {"empty", 0, "file too short"},
                                     {"cut short", 8192, "its loadable segments need"}};
    for (const refusal_case& c : refusals) {
        SCOPED_TRACE(c.what);
        if (c.bytes >= 0) std::ofstream(writer, std::ios::binary).write(real.data(), c.bytes);
        for (const char* command : {"map", "render"}) {
            SCOPED_TRACE(command);
            const run_result r =
                run_copy({command, "-o", "sky.exr", "--width", "16", "--height", "8"});
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_EQ(line_count(r.err), 1u) << r.err;
            // At once, or (found only by loading it) when the image is written.
            EXPECT_EQ(r.err.rfind("skylight: error: ", 0), 0u) << r.err;
            EXPECT_NE(r.err.find("cannot load the OpenEXR writer '" + writer + "': "),
                      std::string::npos)
                << r.err;
            EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
            EXPECT_TRUE(outputs().empty());
        }
        fs::remove(writer);
    }

    fs::copy_file(build / "skylight_exr.so", writer);
    const run_result copy = run_copy({"map", "-o", "copy.exr", "--width", "16", "--height", "8"});
    EXPECT_EQ(copy.status, 0) << copy.err;
    const run_result built = run({"map", "-o", "build.exr", "--width", "16", "--height", "8"});
    EXPECT_EQ(built.status, 0) << built.err;
    EXPECT_EQ(read_file(dir_ / "copy.exr"), read_file(dir_ / "build.exr"));
}
