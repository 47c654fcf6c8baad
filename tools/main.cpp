// skylight: loads the skylight plug-in as a renderer would and asks it for
// its parameter tables, the sun and the moon, and whole-sky maps.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <exception>
#include <iterator>
#include <string>
#include <string_view>

#include "tools/commands/ephemeris_command.h"
#include "tools/commands/map_command.h"
#include "tools/commands/params_command.h"
#include "tools/commands/probe_command.h"
#include "tools/commands/render_command.h"
#include "tools/commands/report_command.h"
#include "tools/tool_error.h"

namespace {

// Shown under the main help and again under each subcommand's help. The statuses it promises have
// to stay in step with what main returns through exit_usage and exit_failure.
constexpr const char* conventions_footer =
    "Conventions: --lat is north positive and --lon EAST positive, as people write them; the "
    "module itself counts longitude WEST positive (--set longitude=... is that raw value). "
    "--tz is the module's timezone, whole hours WEST of Greenwich; --utc-offset +HH:MM is "
    "east positive and makes the tool convert the local date and hour to universal time. "
    "--set is applied first, the other options after it.\n"
    "Exit status: 0 on success, 2 on a usage error (a one-line message names the option), "
    "1 when the work fails (plug-in not loadable, file not writable).";

// Compared with the first argument to decide which subcommand gets its options. A subcommand left
// out of this list would still parse when named first, but then all of them would be built in
// full.
constexpr const char* command_names[] = {params_command_name, ephemeris_command_name,
                                         map_command_name,    render_command_name,
                                         probe_command_name,  report_command_name};

// Messages from the parser or an exception may span several lines; line breaks become spaces so
// that each error stays one line on stderr.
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
    // Zero is allowed so that a bare `skylight` parses and reaches the help text at the end of
    // main.
    app.require_subcommand(0, 1);
    app.footer(conventions_footer);

    // Parsing writes the option values into these structs and the run functions read them
    // afterwards, so they have to outlive both steps.
    params_options params;
    ephemeris_options ephemeris;
    map_options map;
    render_options render;
    probe_options probe;
    report_options report;
    // Building a subcommand's options costs more than the rest of a short
    // run: only the subcommand the command line starts with gets them (none
    // for `skylight --help` alone; all when it starts with anything else).
    // The others are there by name and summary, as the tool's help lists
    // them and as a command line that names a second one finds them.
    const std::string_view first = argc > 1 ? argv[1] : "";
    // Exactly one argument: `skylight --help map` does not count and builds every subcommand in
    // full.
    const bool help_alone = argc == 2 && (first == "--help" || first == "-h");
    const bool starts_with_one = std::any_of(std::begin(command_names), std::end(command_names),
                                             [&](const char* name) { return first == name; });
    // For `skylight map --width 512`, map gets its options and the other five only a name and
    // summary. With no argument, `first` is empty and matches no name, so all six are built in
    // full.
    const auto add = [&](const char* name, const char* summary, const auto& add_options) {
        const bool full = !help_alone && (!starts_with_one || first == name);
        return full ? add_options() : app.add_subcommand(name, summary);
    };
    CLI::App* params_command = add(params_command_name, params_command_summary,
                                   [&] { return add_params_command(app, params); });
    CLI::App* ephemeris_command = add(ephemeris_command_name, ephemeris_command_summary,
                                      [&] { return add_ephemeris_command(app, ephemeris); });
    CLI::App* map_command =
        add(map_command_name, map_command_summary, [&] { return add_map_command(app, map); });
    CLI::App* render_command = add(render_command_name, render_command_summary,
                                   [&] { return add_render_command(app, render); });
    CLI::App* probe_command = add(probe_command_name, probe_command_summary,
                                  [&] { return add_probe_command(app, probe); });
    CLI::App* report_command = add(report_command_name, report_command_summary,
                                   [&] { return add_report_command(app, report); });
    // footer() replaces the old text, so the current footer is read first and kept ahead of the
    // conventions.
    for (CLI::App* sub : {params_command, ephemeris_command, map_command, render_command,
                          probe_command, report_command}) {
        sub->footer(sub->get_footer() + "\n\n" + conventions_footer);
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // Help and version requests are "errors" with status 0.
        if (e.get_exit_code() == 0) return app.exit(e);
        // Any other parse error bypasses app.exit(), which would print the library's own text and
        // return its own code instead of exit_usage.
        print_error(e.what());
        return exit_usage;
    }

    try {
        if (params_command->parsed()) return run_params_command(params);
        if (ephemeris_command->parsed()) return run_ephemeris_command(ephemeris);
        if (map_command->parsed()) return run_map_command(map);
        if (render_command->parsed()) return run_render_command(render);
        if (probe_command->parsed()) return run_probe_command(probe);
        if (report_command->parsed()) return run_report_command(report);
        // Reached only when no subcommand was parsed.
        std::fputs(app.help().c_str(), stdout);
        return 0;
    } catch (const usage_error& e) {
        // Some option values are checked only once the command runs, such as `--format native` for
        // a map sequence; they end with the same status as a parse error. Handlers are tried in
        // order, so the specific types stand before std::exception.
        print_error(e.what());
        return exit_usage;
    } catch (const tool_failure& e) {
        print_error(e.what());
        return exit_failure;
    } catch (const std::exception& e) {
        // Catches what the tool does not throw itself, such as std::bad_alloc, which would
        // otherwise terminate the process without an exit status of its own.
        print_error(e.what());
        return exit_failure;
    }
}
