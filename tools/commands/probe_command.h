// `skylight probe`: the daylight figures of a place and time in the units
// of lighting design (W/m2, lux, cd/m2, kelvin), as the `skylight` shader
// computes them from its spectra; with --from/--to/--step, one row of them
// per instant, as CSV or JSON lines.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "tools/options.h"
#include "tools/sequence/sequence_options.h"

struct probe_options {
    plugin_options plugin;
    place_time_options place_time;
    std::string mode;                          // fast | accurate; empty: accurate
    std::vector<std::string> shader_settings;  // --shader name=value
    std::string look;                          // AZ,ALT; empty: none
    int samples = 16;                          // per axis of the hemisphere integral
    bool json = false;
    std::vector<std::string> surfaces;  // --surface AZ,TILT
    double albedo = 0.0;                // --albedo, with surfaces
    const CLI::Option* albedo_option = nullptr;
    sequence_options sequence;  // --from, --to, --step, --shard
    std::string csv;            // --csv FILE
    std::string jsonl;          // --jsonl FILE
    int threads = 0;
    bool force = false;        // more rows than the guard allows
    std::string colour_space;  // --colour-space; empty: the module's default
};

CLI::App* add_probe_command(CLI::App& app, probe_options& options);
int run_probe_command(const probe_options& options);
