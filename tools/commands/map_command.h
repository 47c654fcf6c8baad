// `skylight map`: a whole-sky map of the place and time, either the
// module's own file (the precompute-only run of the module build) or an
// image from the scene's sky object written by the tool's own image writers.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>

#include "tools/commands/map_options.h"

// The range of --sun-scale: the sky object draws no disc smaller than 0.2,
// and past 1000 the tangent-plane disc is as good as a hemisphere.
constexpr float min_sun_scale = 0.2f;
constexpr float max_sun_scale = 1000.0f;

// Largest map the tool allocates: width * height * 3 floats.
constexpr std::uint64_t max_map_bytes = std::uint64_t(4) << 30;  // 4 GiB

// The subcommand's name and its line in the tool's help.
inline constexpr const char* map_command_name = "map";
inline constexpr const char* map_command_summary = "Render a whole-sky map into a file";

CLI::App* add_map_command(CLI::App& app, map_options& options);
int run_map_command(const map_options& options);
