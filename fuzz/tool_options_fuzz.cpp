// Fuzz target: the tool's command line, in-process.
//
// The fuzzer's bytes, cut at zero bytes, are the arguments after the
// program's name. They are parsed by the same option definitions and
// validators as the tool's, and for a command that takes a place and time
// the module block is filled from them as the command would fill it (the
// --set assignments through the host's parser, the range checks, the UTC
// conversion, the warnings). Nothing is rendered and no file is written:
// the module is entered once, linked in, and every input gets a fresh block
// of its installer.
#include <qor/qor.h>

#include <CLI/CLI.hpp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "host/host.h"
#include "tools/commands/ephemeris_command.h"
#include "tools/commands/map_command.h"
#include "tools/commands/params_command.h"
#include "tools/commands/render_command.h"
#include "tools/session/module_block.h"
#include "tools/session/parameter_reach.h"
#include "tools/tool_error.h"

extern "C" int qor_initialize(qorScene* scene);

namespace {

constexpr std::size_t max_arguments = 32;

struct module_host {
    qorhost::scene scene;
    const qorInstaller* installer = nullptr;
    module_host() {
        qor_initialize(scene.get());
        const auto modules = scene.modules();
        if (modules.empty()) {
            std::fputs("tool_options_fuzz: the module registered no installer\n", stderr);
            std::abort();
        }
        installer = modules.front();
    }
};

module_host& host() {
    static module_host* h = new module_host();  // never destroyed
    return *h;
}

std::vector<std::string> arguments_of(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> args = {"skylight"};
    std::string current;
    for (std::size_t i = 0; i < size && args.size() < max_arguments; ++i) {
        if (data[i] == 0) {
            args.push_back(current);
            current.clear();
        } else {
            current.push_back(char(data[i]));
        }
    }
    if (!current.empty() && args.size() < max_arguments) args.push_back(current);
    return args;
}

// The block a command fills, as the command fills it.
void fill_block(const place_time_options& place_time, output_path path) {
    qorhost::instance_block block(*host().installer);
    try {
        fill_module_block(place_time, block);
        warn_about_unused_assignments(place_time.assignments, path, stderr);
    } catch (const usage_error&) {
        // A refusal is the expected answer to most inputs.
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> args = arguments_of(data, size);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());

    CLI::App app("skylight", "skylight");
    app.set_version_flag("--version", "0");
    app.require_subcommand(0, 1);
    params_options params;
    ephemeris_options ephemeris;
    map_options map;
    render_options render;
    add_params_command(app, params);
    CLI::App* ephemeris_command = add_ephemeris_command(app, ephemeris);
    CLI::App* map_command = add_map_command(app, map);
    CLI::App* render_command = add_render_command(app, render);
    try {
        app.parse(int(argv.size()), argv.data());
    } catch (const CLI::ParseError&) {
        return 0;  // a usage error, help or the version: the tool prints and exits
    }
    if (ephemeris_command->parsed()) fill_block(ephemeris.place_time, output_path::sky_object_map);
    if (map_command->parsed()) fill_block(map.place_time, output_path::native_file);
    if (render_command->parsed()) fill_block(render.place_time, output_path::shader);
    return 0;
}
