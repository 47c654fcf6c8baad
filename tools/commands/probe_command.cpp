// `skylight probe`: the module build for the place and time, one `skylight`
// shader instance initialised on it, and the shader's daylight-figures
// request (info 4105) read back through the host interface.
#include "tools/commands/probe_command.h"

#include <host/host.h>
#include <host/shader_instance.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <iostream>
#include <limits>
#include <nlohmann/json.hpp>
#include <numbers>
#include <optional>

#include "tools/commands/ephemeris_command.h"
#include "tools/session/module_block.h"
#include "tools/session/module_session.h"
#include "tools/session/parameter_reach.h"
#include "tools/tool_error.h"

namespace {

// The info request and its record as the shader documents them: thirteen
// doubles, four inputs then nine outputs. The tool keeps its own copy of
// the layout, as a renderer would.
constexpr int daylight_figures_request = 4105;
struct daylight_figures_record {
    double look[3];                      // in: sky-frame direction, zero for none
    double hemisphere_samples_per_axis;  // in
    double sun_direct_normal_irradiance_w_m2;
    double sun_direct_normal_illuminance_lux;
    double moon_illuminance_lux;
    double zenith_luminance_cd_m2;
    double zenith_cct_k;
    double look_luminance_cd_m2;
    double sky_diffuse_horizontal_irradiance_w_m2;
    double sky_diffuse_horizontal_illuminance_lux;
    double sky_diffuse_horizontal_illuminance_error_lux;
};
static_assert(sizeof(daylight_figures_record) == 13 * sizeof(double));
static_assert(offsetof(daylight_figures_record, sun_direct_normal_irradiance_w_m2) == 32);
static_assert(offsetof(daylight_figures_record, sky_diffuse_horizontal_illuminance_error_lux) ==
              96);

constexpr double deg = std::numbers::pi / 180.0;

std::optional<double> parse_number(std::string_view t) {
    double v = 0.0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (t.empty() || ec != std::errc{} || end != t.data() + t.size() || !std::isfinite(v))
        return std::nullopt;
    return v;
}

// "AZ,ALT" in degrees, altitude in [-90, 90].
std::optional<std::array<double, 2>> parse_azimuth_altitude(const std::string& text) {
    const std::size_t comma = text.find(',');
    if (comma == std::string::npos) return std::nullopt;
    const auto az = parse_number(std::string_view(text).substr(0, comma));
    const auto alt = parse_number(std::string_view(text).substr(comma + 1));
    if (!az || !alt || *alt < -90.0 || *alt > 90.0) return std::nullopt;
    return std::array<double, 2>{*az, *alt};
}

// Unit sky-frame vector (x east, y north, z up) of an azimuth from north
// through east and an altitude.
std::array<double, 3> direction_of(double azimuth_deg, double altitude_deg) {
    const double az = azimuth_deg * deg, alt = altitude_deg * deg;
    return {std::cos(alt) * std::sin(az), std::cos(alt) * std::cos(az), std::sin(alt)};
}

// JSON has no NaN: a figure that does not exist is null.
nlohmann::ordered_json number_or_null(double v) {
    return std::isfinite(v) ? nlohmann::ordered_json(v) : nlohmann::ordered_json(nullptr);
}

void print_figure(const char* name, double v, const char* unit) {
    if (std::isfinite(v))
        std::printf("%-36s %14.6g %s\n", name, v, unit);
    else
        std::printf("%-36s %14s %s\n", name, "-", unit);
}

}  // namespace

CLI::App* add_probe_command(CLI::App& app, probe_options& o) {
    CLI::App* sub = app.add_subcommand(
        "probe", "Print the daylight figures of the place and time (W/m2, lux, cd/m2, K)");
    sub->footer(
        "Runs the module build, initialises one 'skylight' shader on it and asks the shader "
        "for its figures, all from the 40-band spectra (380-770 nm) through the CIE photopic "
        "curve at 683 lm/W, never from RGB, and independent of the scene's scale: the sun's "
        "direct normal irradiance and illuminance at the observer, the moon's illuminance on "
        "a surface facing it (while the sun is down), the sky's diffuse horizontal "
        "irradiance and illuminance (the shader integrates the sky over the hemisphere with "
        "--samples^2 cosine-weighted stratified directions and reports one standard error), "
        "global horizontal = direct * sin(sun altitude) + diffuse, the zenith luminance and "
        "the zenith's correlated colour temperature, and with --look the luminance of that "
        "direction. The sky is integrated as in the shader's accurate mode whatever --mode "
        "says; --mode only chooses how the shader is initialised. The night-sky light "
        "(airglow, zodiacal light) counts in the sky figures when --set add_extra=1.");
    add_plugin_option(*sub, o.plugin);
    add_place_time_options(*sub, o.place_time);
    sub->add_option("--mode", o.mode,
                    "fast or accurate initialisation of the shader (default "
                    "accurate: no sky table is built)")
        ->type_name("MODE")
        ->check(one_of_words({"fast", "accurate"}, "fast or accurate"));
    sub->add_option("--shader", o.shader_settings,
                    "A parameter of the shader instance by name (see 'skylight params'), as "
                    "for render; repeatable")
        ->type_name("NAME=VALUE");
    sub->add_option("--look", o.look,
                    "Also the luminance of this direction: AZ,ALT in degrees (azimuth from "
                    "north through east, altitude above the horizon)")
        ->type_name("AZ,ALT")
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                if (!parse_azimuth_altitude(text))
                    return "expects AZ,ALT in degrees with ALT in [-90, 90], got '" + text + "'";
                return {};
            },
            "", ""));
    sub->add_option("--samples", o.samples,
                    "Directions per axis of the hemisphere integral (the integral takes the "
                    "square); 0 skips it")
        ->type_name("N")
        ->capture_default_str()
        ->check(whole_number_in_range(0, 256, "a number of samples per axis"));
    sub->add_flag("--json", o.json,
                  "Print one JSON object; the keys carry their units, a figure that does not "
                  "exist is null");
    return sub;
}

int run_probe_command(const probe_options& o) {
    std::optional<std::array<double, 2>> look;
    if (!o.look.empty()) look = parse_azimuth_altitude(o.look);

    module_session session(o.plugin.path);
    qorhost::instance_block block = session.construct_defaults();
    fill_module_block(o.place_time, block);
    warn_about_unused_assignments(o.place_time.assignments, output_path::shader, stderr);
    block.set("fast", o.mode == "fast");

    qorhost::scene& scene = session.scene();
    const qorInstaller* installer = scene.shader("skylight");
    if (installer == nullptr) throw tool_failure("the plug-in registers no 'skylight' shader");
    qorhost::shader_instance shader(*installer);
    for (const std::string& setting : o.shader_settings) {
        const std::string error = shader.assign(setting);
        if (!error.empty()) throw usage_error("--shader " + error);
    }
    session.build(block);
    const std::optional<qorhost::block_view> published = session.published();
    if (!published) throw tool_failure("the module build published no block under \"skylight\"");

    // The shader's banner and mode lines are not figures.
    qorhost::message_capture quiet;
    qorhost::random_sampler setup_sampler(1);
    if (!shader.init(scene.get(), setup_sampler))
        throw tool_failure("the 'skylight' shader could not initialise");

    // The directions the shader uses (its own when --shader set one).
    const qorhost::block_view view(*installer, shader.memory());
    const auto sundir = view.get<std::array<double, 3>>("sundir");
    const auto moondir = view.get<std::array<double, 3>>("moondir");
    const horizon_angles sun = to_horizon_angles(sundir.data());
    const horizon_angles moon = to_horizon_angles(moondir.data());
    const double moon_fraction = double(published->get<float>("moon_fraction"));

    daylight_figures_record r{};
    if (look) {
        const auto d = direction_of((*look)[0], (*look)[1]);
        for (int i = 0; i < 3; ++i) r.look[i] = d[std::size_t(i)];
    }
    r.hemisphere_samples_per_axis = o.samples;
    const bool answered = shader->info(nullptr, daylight_figures_request, &r);
    shader.exit(scene.get());
    for (const auto& m : quiet.entries())
        if (m.level == qorhost::severity::warning || m.level == qorhost::severity::error)
            std::fprintf(stderr, "%s: %s", qorhost::severity_name(m.level), m.text.c_str());
    if (!answered) throw tool_failure("the 'skylight' shader does not answer the daylight request");

    const double sin_altitude = std::sin(sun.altitude_deg * deg);
    const double direct_horizontal =
        sin_altitude > 0.0 ? r.sun_direct_normal_illuminance_lux * sin_altitude : 0.0;
    const double global = direct_horizontal + r.sky_diffuse_horizontal_illuminance_lux;

    if (o.json) {
        nlohmann::ordered_json out;
        out["sun_altitude_deg"] = sun.altitude_deg;
        out["sun_azimuth_deg"] = sun.azimuth_deg;
        out["moon_altitude_deg"] = moon.altitude_deg;
        out["moon_azimuth_deg"] = moon.azimuth_deg;
        out["moon_fraction"] = moon_fraction;
        out["sun_direct_normal_irradiance_w_m2"] =
            number_or_null(r.sun_direct_normal_irradiance_w_m2);
        out["sun_direct_normal_illuminance_lux"] =
            number_or_null(r.sun_direct_normal_illuminance_lux);
        out["moon_illuminance_lux"] = number_or_null(r.moon_illuminance_lux);
        out["sky_diffuse_horizontal_irradiance_w_m2"] =
            number_or_null(r.sky_diffuse_horizontal_irradiance_w_m2);
        out["sky_diffuse_horizontal_illuminance_lux"] =
            number_or_null(r.sky_diffuse_horizontal_illuminance_lux);
        out["sky_diffuse_horizontal_illuminance_error_lux"] =
            number_or_null(r.sky_diffuse_horizontal_illuminance_error_lux);
        out["global_horizontal_illuminance_lux"] = number_or_null(global);
        out["zenith_luminance_cd_m2"] = number_or_null(r.zenith_luminance_cd_m2);
        out["zenith_cct_k"] = number_or_null(r.zenith_cct_k);
        if (look) out["look_luminance_cd_m2"] = number_or_null(r.look_luminance_cd_m2);
        std::cout << out.dump(2) << '\n';
        return 0;
    }
    std::printf("%-36s %14.6f deg\n", "sun altitude", sun.altitude_deg);
    std::printf("%-36s %14.6f deg\n", "sun azimuth", sun.azimuth_deg);
    std::printf("%-36s %14.6f deg\n", "moon altitude", moon.altitude_deg);
    std::printf("%-36s %14.6f deg\n", "moon azimuth", moon.azimuth_deg);
    std::printf("%-36s %14.6f\n", "moon fraction", moon_fraction);
    print_figure("sun direct normal irradiance", r.sun_direct_normal_irradiance_w_m2, "W/m2");
    print_figure("sun direct normal illuminance", r.sun_direct_normal_illuminance_lux, "lx");
    print_figure("moon illuminance", r.moon_illuminance_lux, "lx");
    print_figure("sky diffuse horizontal irradiance", r.sky_diffuse_horizontal_irradiance_w_m2,
                 "W/m2");
    print_figure("sky diffuse horizontal illuminance", r.sky_diffuse_horizontal_illuminance_lux,
                 "lx");
    print_figure("  sampling error (one sigma)", r.sky_diffuse_horizontal_illuminance_error_lux,
                 "lx");
    print_figure("global horizontal illuminance", global, "lx");
    print_figure("zenith luminance", r.zenith_luminance_cd_m2, "cd/m2");
    print_figure("zenith correlated colour temperature", r.zenith_cct_k, "K");
    if (look) print_figure("look luminance", r.look_luminance_cd_m2, "cd/m2");
    return 0;
}
