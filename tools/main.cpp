// skylight: loads the skylight plug-in as a renderer would and asks it for
// its parameter tables, the sun and the moon, and whole-sky maps.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>

#include "tools/commands/ephemeris_command.h"
#include "tools/commands/map_command.h"
#include "tools/commands/params_command.h"
#include "tools/commands/probe_command.h"
#include "tools/commands/render_command.h"
#include "tools/tool_error.h"

namespace {

constexpr const char* conventions_footer =
    "Conventions: --lat is north positive and --lon EAST positive, as people write them; the "
    "module itself counts longitude WEST positive (--set longitude=... is that raw value). "
    "--tz is the module's timezone, whole hours WEST of Greenwich; --utc-offset +HH:MM is "
    "east positive and makes the tool convert the local date and hour to universal time. "
    "--set is applied first, the other options after it.\n"
    "Exit status: 0 on success, 2 on a usage error (a one-line message names the option), "
    "1 when the work fails (plug-in not loadable, file not writable).";

void print_error(const std::string& message) {
    std::string line = message;
    std::replace(line.begin(), line.end(), '\n', ' ');
    std::fprintf(stderr, "skylight: error: %s\n", line.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app(
        "skylight " SKYLIGHT_VERSION
        ": drives the skylight plug-in as a renderer would. Without a subcommand it prints "
        "this help.",
        "skylight");
    app.set_version_flag("--version", SKYLIGHT_VERSION);
    app.require_subcommand(0, 1);
    app.footer(conventions_footer);

    params_options params;
    ephemeris_options ephemeris;
    map_options map;
    render_options render;
    probe_options probe;
    CLI::App* params_command = add_params_command(app, params);
    CLI::App* ephemeris_command = add_ephemeris_command(app, ephemeris);
    CLI::App* map_command = add_map_command(app, map);
    CLI::App* render_command = add_render_command(app, render);
    CLI::App* probe_command = add_probe_command(app, probe);
    for (CLI::App* sub :
         {params_command, ephemeris_command, map_command, render_command, probe_command}) {
        sub->footer(sub->get_footer() + "\n\n" + conventions_footer);
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // Help and version requests are "errors" with status 0.
        if (e.get_exit_code() == 0) return app.exit(e);
        print_error(e.what());
        return exit_usage;
    }

    try {
        if (params_command->parsed()) return run_params_command(params);
        if (ephemeris_command->parsed()) return run_ephemeris_command(ephemeris);
        if (map_command->parsed()) return run_map_command(map);
        if (render_command->parsed()) return run_render_command(render);
        if (probe_command->parsed()) return run_probe_command(probe);
        std::fputs(app.help().c_str(), stdout);
        return 0;
    } catch (const usage_error& e) {
        print_error(e.what());
        return exit_usage;
    } catch (const tool_failure& e) {
        print_error(e.what());
        return exit_failure;
    } catch (const std::exception& e) {
        print_error(e.what());
        return exit_failure;
    }
}
