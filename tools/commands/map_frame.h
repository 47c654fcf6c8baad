// One `skylight map` image from the scene's sky object: the sky object set
// up from the block and the options, and how the map is written. Used by the
// single map and by each frame of a sequence.
#pragma once

#include <host/host.h>
#include <qor/qor.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "tools/commands/map_options.h"
#include "tools/image/image.h"

// "a,b,c" as three finite numbers (--ground, --sun).
std::optional<std::array<double, 3>> parse_triple(std::string_view text);

// Points the scene's sky object at the block's place, time and look, with
// the map options that reach the sky object (--sun-scale, --ground,
// --ground-mode, --sun).
void set_up_sky_object(qorSky& sky, const qorhost::instance_block& block,
                       const map_options& options);

// How a map is written: the options' threads, exposure and compression,
// and the block's description.
image_write_settings map_image_settings(const qorhost::instance_block& block,
                                        const map_options& options);

// The description an image file carries.
std::string map_description(const qorhost::instance_block& block);
