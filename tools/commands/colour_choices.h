// --colour-space (map, render, probe) and --no-sun (map, render): how they
// are offered and what they set in the module block.
#pragma once

#include <host/host.h>

#include <CLI/CLI.hpp>
#include <optional>
#include <string>

#include "tools/image/colour_space.h"

void add_colour_space_option(CLI::App& app, std::string& name);
void add_no_sun_flag(CLI::App& app, bool& no_sun, const std::string& help);

// The space --colour-space names; nothing when it was not given.
std::optional<image_colour_space> chosen_colour_space(const std::string& name);

// The module block's colour_space and no_sun_disc. Without --colour-space
// and --no-sun the block keeps its defaults (today's maps, bit for bit).
void apply_colour_choices(qorhost::instance_block& block, std::optional<image_colour_space> space,
                          bool no_sun);
