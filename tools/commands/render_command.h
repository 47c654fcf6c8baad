// `skylight render`: the sky as a renderer's camera sees it, one host ray
// per sample through the `skylight` environment shader's eval.
#pragma once

#include <host/host.h>

#include <CLI/CLI.hpp>

#include "tools/commands/render_options.h"

// The subcommand's name and its line in the tool's help.
inline constexpr const char* render_command_name = "render";
inline constexpr const char* render_command_summary =
    "Render the sky as a camera sees it, through the shader";

CLI::App* add_render_command(CLI::App& app, render_options& options);
int run_render_command(const render_options& options);
