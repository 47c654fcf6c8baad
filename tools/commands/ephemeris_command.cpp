#include "tools/commands/ephemeris_command.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <numbers>
#include <optional>

#include "tools/session/module_block.h"
#include "tools/session/module_session.h"
#include "tools/tool_error.h"

horizon_angles to_horizon_angles(const double d[3]) {
    constexpr double deg_per_rad = 180.0 / std::numbers::pi;
    // Clamped: a unit vector's z may exceed 1 by a rounding step.
    const double altitude = std::asin(std::clamp(d[2], -1.0, 1.0)) * deg_per_rad;
    double azimuth = std::atan2(d[0], d[1]) * deg_per_rad;
    if (azimuth < 0.0) azimuth += 360.0;
    if (azimuth >= 360.0) azimuth -= 360.0;  // -0 and -tiny round to 360
    return {altitude, azimuth};
}

namespace {

nlohmann::ordered_json vector_json(const double v[3]) {
    return nlohmann::ordered_json::array({v[0], v[1], v[2]});
}

void print_vector(const char* name, const double v[3]) {
    std::printf("%-20s %12.6f %12.6f %12.6f\n", name, v[0], v[1], v[2]);
}

}  // namespace

CLI::App* add_ephemeris_command(CLI::App& app, ephemeris_options& options) {
    CLI::App* sub =
        app.add_subcommand("ephemeris", "Print where the module puts the sun and the moon");
    sub->footer(
        "Runs the module build for the place and time and prints what it published: sundir, "
        "moondir (unit vectors in the sky frame: x east, y north, z up), sundir_transformed, "
        "moondir_transformed (carried through the module's transform), moon_fraction, "
        "moon_dist (metres), and sun_altitude, sun_azimuth, moon_altitude, moon_azimuth in "
        "degrees (altitude asin(z); azimuth from north through east, atan2(x, y), in "
        "[0, 360)).");
    add_plugin_option(*sub, options.plugin);
    add_place_time_options(*sub, options.place_time);
    sub->add_flag("--json", options.json, "Print a JSON object with the names above as keys");
    return sub;
}

int run_ephemeris_command(const ephemeris_options& options) {
    module_session session(options.plugin.path);
    qorhost::instance_block block = session.construct_defaults();
    fill_module_block(options.place_time, block);
    session.build(block);
    const std::optional<qorhost::block_view> published = session.published();
    if (!published) {
        throw tool_failure("the module build published no block under \"skylight\"");
    }
    using vector = std::array<double, 3>;
    const vector sundir = published->get<vector>("sundir");
    const vector moondir = published->get<vector>("moondir");
    const vector sundir_transformed = published->get<vector>("sundir_transformed");
    const vector moondir_transformed = published->get<vector>("moondir_transformed");
    const double moon_fraction = double(published->get<float>("moon_fraction"));
    const double moon_dist = double(published->get<float>("moon_dist"));
    const horizon_angles sun = to_horizon_angles(sundir.data());
    const horizon_angles moon = to_horizon_angles(moondir.data());

    if (options.json) {
        nlohmann::ordered_json out;
        out["sundir"] = vector_json(sundir.data());
        out["moondir"] = vector_json(moondir.data());
        out["sundir_transformed"] = vector_json(sundir_transformed.data());
        out["moondir_transformed"] = vector_json(moondir_transformed.data());
        out["moon_fraction"] = moon_fraction;
        out["moon_dist"] = moon_dist;
        out["sun_altitude"] = sun.altitude_deg;
        out["sun_azimuth"] = sun.azimuth_deg;
        out["moon_altitude"] = moon.altitude_deg;
        out["moon_azimuth"] = moon.azimuth_deg;
        std::cout << out.dump(2) << '\n';
        return 0;
    }
    std::printf("place   latitude %g (north positive), longitude %g (module: west positive)\n",
                double(published->get<float>("latitude")),
                double(published->get<float>("longitude")));
    std::printf("time    %04d-%02d-%02d hour %g, timezone %d\n",
                published->get<std::int32_t>("year"), published->get<std::int32_t>("month"),
                published->get<std::int32_t>("day"), double(published->get<float>("hour")),
                published->get<std::int32_t>("timezone"));
    print_vector("sundir", sundir.data());
    print_vector("moondir", moondir.data());
    print_vector("sundir_transformed", sundir_transformed.data());
    print_vector("moondir_transformed", moondir_transformed.data());
    std::printf("%-20s %12.6f\n", "moon_fraction", moon_fraction);
    std::printf("%-20s %12.6g\n", "moon_dist", moon_dist);
    std::printf("%-20s %12.6f\n", "sun_altitude", sun.altitude_deg);
    std::printf("%-20s %12.6f\n", "sun_azimuth", sun.azimuth_deg);
    std::printf("%-20s %12.6f\n", "moon_altitude", moon.altitude_deg);
    std::printf("%-20s %12.6f\n", "moon_azimuth", moon.azimuth_deg);
    return 0;
}
