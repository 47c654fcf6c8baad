// `skylight map`: a whole-sky map of the place and time, either the
// module's own file (the precompute-only run of the module build) or an
// image from the scene's sky object written by the tool's own image writers.
#pragma once

#include <host/host.h>
#include <qor/qor.h>

#include <CLI/CLI.hpp>
#include <cstdint>
#include <string>

#include "tools/image_output.h"
#include "tools/options.h"
#include "tools/sequence_options.h"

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
    std::string sun;            // --sun x,y,z
    sequence_options sequence;  // --from, --to, --step, --shard, --resume, --index

    const CLI::Option* width_option = nullptr;
    const CLI::Option* height_option = nullptr;
    const CLI::Option* sun_scale_option = nullptr;
};

// The range of --sun-scale: the sky object draws no disc smaller than 0.2,
// and past 1000 the tangent-plane disc is as good as a hemisphere.
constexpr float min_sun_scale = 0.2f;
constexpr float max_sun_scale = 1000.0f;

// Largest map the tool allocates: width * height * 3 floats.
constexpr std::uint64_t max_map_bytes = std::uint64_t(4) << 30;  // 4 GiB

CLI::App* add_map_command(CLI::App& app, map_options& options);
int run_map_command(const map_options& options);

// Points the scene's sky object at the block's place, time and look, with
// the map options that reach the sky object (--sun-scale, --ground,
// --ground-mode, --sun).
void set_up_sky_object(qorSky& sky, const qorhost::instance_block& block,
                       const map_options& options);

// How a map is written: the options' threads, exposure and compression,
// and the block's description.
image_write_settings map_image_settings(const qorhost::instance_block& block,
                                        const map_options& options);

// The description an image file carries.
std::string map_description(const qorhost::instance_block& block);
