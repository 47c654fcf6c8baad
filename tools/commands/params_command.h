// `skylight params`: the parameter tables of the module and of its shaders
// as the renderer sees them through parameter_info, with each parameter's
// offset and default.
#pragma once

#include <CLI/CLI.hpp>

#include "tools/options.h"

struct params_options {
    plugin_options plugin;
    bool json = false;
};

// The subcommand's name and its line in the tool's help.
inline constexpr const char* params_command_name = "params";
inline constexpr const char* params_command_summary =
    "List the parameter tables of the module and its shaders";

CLI::App* add_params_command(CLI::App& app, params_options& options);
int run_params_command(const params_options& options);
