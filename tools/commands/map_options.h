// The options of `skylight map`, as the command line sets them.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

#include "tools/options.h"
#include "tools/sequence/sequence_options.h"

struct map_options {
    plugin_options plugin;
    place_time_options place_time;
    std::string output;
    int width = 0;                        // --width, default the module's width
    int height = 0;                       // --height, default the module's height
    int threads = 0;                      // --threads, 0: every core
    std::string format;                   // --format, default from the extension
    std::string exr_compression = "zip";  // --exr-compression
    float exposure = 0.25f;     // --exposure of the PNG preview (daylight sky at scale 1: 1 to 10)
    float sun_scale = 1.0f;     // --sun-scale, default the module's
    std::string ground;         // --ground r,g,b
    bool ground_mode = false;   // --ground-mode
    bool stars = false;         // --stars
    std::string sun;            // --sun x,y,z
    sequence_options sequence;  // --from, --to, --step, --shard, --resume, --index
    std::string colour_space;   // --colour-space; empty: the module's default
    bool no_sun = false;        // --no-sun

    const CLI::Option* width_option = nullptr;
    const CLI::Option* height_option = nullptr;
    const CLI::Option* sun_scale_option = nullptr;
    const CLI::Option* exposure_option = nullptr;  // --exposure given: warned about off png
};
