// `skylight probe`: the daylight figures of a place and time in the units
// of lighting design (W/m2, lux, cd/m2, kelvin), as the `skylight` shader
// computes them from its spectra.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "tools/options.h"

struct probe_options {
    plugin_options plugin;
    place_time_options place_time;
    std::string mode;                          // fast | accurate; empty: accurate
    std::vector<std::string> shader_settings;  // --shader name=value
    std::string look;                          // AZ,ALT; empty: none
    int samples = 16;                          // per axis of the hemisphere integral
    bool json = false;
};

CLI::App* add_probe_command(CLI::App& app, probe_options& options);
int run_probe_command(const probe_options& options);
