// `skylight probe`: the daylight figures of a place and time in the units
// of lighting design (W/m2, lux, cd/m2, kelvin), as the `skylight` shader
// computes them from its spectra; with --from/--to/--step, one row of them
// per instant, as CSV or JSON lines.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "tools/commands/probe_options.h"

// The subcommand's name and its line in the tool's help.
inline constexpr const char* probe_command_name = "probe";
inline constexpr const char* probe_command_summary =
    "Print the daylight figures of the place and time (W/m2, lux, cd/m2, K)";

CLI::App* add_probe_command(CLI::App& app, probe_options& options);
int run_probe_command(const probe_options& options);
