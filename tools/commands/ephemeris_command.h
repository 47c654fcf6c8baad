// `skylight ephemeris`: where the module build puts the sun and the moon
// for the place and time of the options.
#pragma once

#include <CLI/CLI.hpp>

#include "tools/options.h"

struct ephemeris_options {
    plugin_options plugin;
    place_time_options place_time;
    bool json = false;
    bool refraction = false;     // --refraction: apparent altitudes in what is printed
    bool events = false;         // --events: the local date's rise, set and twilight times
    std::string from, to, step;  // --from/--to/--step: one JSON line per time
    const CLI::Option* from_option = nullptr;
};

// The subcommand's name and its line in the tool's help.
inline constexpr const char* ephemeris_command_name = "ephemeris";
inline constexpr const char* ephemeris_command_summary =
    "Print where the module puts the sun and the moon";

CLI::App* add_ephemeris_command(CLI::App& app, ephemeris_options& options);
int run_ephemeris_command(const ephemeris_options& options);

// Altitude and azimuth, degrees, of a unit direction in the sky frame (x
// east, y north, z up): altitude asin(z), azimuth from north through east,
// atan2(x, y), in [0, 360).
struct horizon_angles {
    double altitude_deg;
    double azimuth_deg;
};
horizon_angles to_horizon_angles(const double direction[3]);

// Standard atmospheric refraction, degrees, to add to a true altitude for
// the apparent one (Saemundsson's formula, 10 degrees Celsius, 1010 hPa;
// 34' on the horizon). Zero below -1 degree, where no body is seen.
double refraction_deg(double true_altitude_deg);
