// The colour spaces a sky image can be asked for (--colour-space): their
// names, the module's `colour_space` value of each, and the chromaticities
// image files record.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

enum class image_colour_space { rec709_e, rec709_d65, acescg, xyz };

// "rec709-e", "rec709-d65", "acescg", "xyz"; nothing for anything else.
std::optional<image_colour_space> image_colour_space_named(std::string_view name);
const char* image_colour_space_name(image_colour_space space);
// The value of the module parameter `colour_space` that gives this space.
std::int32_t module_colour_space_value(image_colour_space space);

// CIE xy of the red, green and blue primaries and of the white point.
struct chromaticities {
    float red[2];
    float green[2];
    float blue[2];
    float white[2];
};
chromaticities chromaticities_of(image_colour_space space);
