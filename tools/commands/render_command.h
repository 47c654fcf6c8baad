// `skylight render`: the sky as a renderer's camera sees it, one host ray
// per sample through the `skylight` environment shader's eval.
#pragma once

#include <host/host.h>

#include <CLI/CLI.hpp>

#include "tools/commands/render_options.h"

CLI::App* add_render_command(CLI::App& app, render_options& options);
int run_render_command(const render_options& options);
