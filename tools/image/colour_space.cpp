/*
 * Keeps one table with a row per colour space and answers every query from it. A name is searched
 * for to give its enumerator; an enumerator goes through entry() to give the name, the module
 * value or the chromaticities.
 */
#include "tools/image/colour_space.h"

namespace {

struct space_entry {
    image_colour_space space;
    const char* name;
    std::int32_t module_value;
    chromaticities xy;
};

// Rec.709 primaries with the equal-energy white E (1/3, 1/3) or D65; ACES
// AP1 with the ACES white; XYZ as the identity primaries with white E.
constexpr space_entry spaces[] = {
    {image_colour_space::rec709_e,
     "rec709-e",
     0,
     {{0.64f, 0.33f}, {0.30f, 0.60f}, {0.15f, 0.06f}, {1.0f / 3.0f, 1.0f / 3.0f}}},
    {image_colour_space::rec709_d65,
     "rec709-d65",
     1,
     {{0.64f, 0.33f}, {0.30f, 0.60f}, {0.15f, 0.06f}, {0.3127f, 0.3290f}}},
    {image_colour_space::acescg,
     "acescg",
     2,
     {{0.713f, 0.293f}, {0.165f, 0.830f}, {0.128f, 0.044f}, {0.32168f, 0.33767f}}},
    {image_colour_space::xyz,
     "xyz",
     3,
     {{1.0f, 0.0f}, {0.0f, 1.0f}, {0.0f, 0.0f}, {1.0f / 3.0f, 1.0f / 3.0f}}},
};

// Matches on the space field, not on the row's position, so the order of the rows matters only for
// the fallback: a value that is no enumerator gets the first row, rec709-e.
const space_entry& entry(image_colour_space space) {
    for (const space_entry& e : spaces)
        if (e.space == space) return e;
    return spaces[0];
}

}  // namespace

std::optional<image_colour_space> image_colour_space_named(std::string_view name) {
    // The whole name must match, case included: "rec709" finds nothing.
    for (const space_entry& e : spaces)
        if (name == e.name) return e.space;
    return std::nullopt;
}

const char* image_colour_space_name(image_colour_space space) { return entry(space).name; }

std::int32_t module_colour_space_value(image_colour_space space) {
    return entry(space).module_value;
}

chromaticities chromaticities_of(image_colour_space space) { return entry(space).xy; }
