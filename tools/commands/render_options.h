// The options of `skylight render`, as the command line sets them.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/options.h"
#include "tools/sequence/sequence_options.h"
#include "tools/session/moon_scene.h"

struct render_options {
    plugin_options plugin;
    place_time_options place_time;
    std::string output;
    std::string camera = "latlong";  // latlong, fisheye, perspective
    std::string look = "180,20";     // AZ,ALT | X,Y,Z | sun | moon (perspective)
    double fov = 60.0;               // vertical, degrees (perspective)
    int width = 0;                   // 0: the camera's default
    int height = 0;
    int spp = 1;
    std::uint64_t seed = 1;
    std::string mode;                          // fast | accurate; empty: the module's
    std::vector<std::string> shader_settings;  // --shader name=value
    moon_options moon;                         // --moon, --moon-set
    int threads = 0;
    std::string format;
    std::string exr_compression = "zip";
    float exposure = 0.25f;
    bool verbose = false;
    sequence_options sequence;  // --from, --to, --step, --shard, --resume, --index

    const CLI::Option* look_option = nullptr;
    const CLI::Option* fov_option = nullptr;
};
