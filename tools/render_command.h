// `skylight render`: the sky as a renderer's camera sees it, one host ray
// per sample through the `skylight` environment shader's eval.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/moon_scene.h"
#include "tools/options.h"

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

    const CLI::Option* look_option = nullptr;
    const CLI::Option* fov_option = nullptr;
};

CLI::App* add_render_command(CLI::App& app, render_options& options);
int run_render_command(const render_options& options);
