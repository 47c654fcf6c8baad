// The moon of `skylight render`: a "moongeo" object in the scene, shaded by
// the lunar shader the command line names, with its parameters from text.
#pragma once

#include <host/host.h>
#include <host/objects.h>

#include <CLI/CLI.hpp>
#include <memory>
#include <string>
#include <vector>

struct moon_options {
    std::string shader = "hapke";       // --moon: hapke, minnaert or none
    std::vector<std::string> settings;  // --moon-set name=value, in order
};

// --moon and --moon-set on a command.
void add_moon_options(CLI::App& command, moon_options& options);

// The scene's objects after the module build (which registers the moon
// types): the moon object with its shader constructed and its parameters
// assigned, nothing initialised. No objects for --moon none. Throws
// usage_error, one line naming the shader or parameter, for a setting the
// shader's table refuses (unknown name, wrong type), and tool_failure when
// the plug-in registered no moon types.
std::unique_ptr<qorhost::scene_objects> make_moon_scene(const qorhost::scene& scene,
                                                        const moon_options& options);
