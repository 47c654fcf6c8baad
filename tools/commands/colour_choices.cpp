/*
 * Turns two command-line choices, the colour space and the missing sun disc, into settings of the
 * module block. The text is checked while the options are parsed, chosen_colour_space makes it a
 * value or nothing, and apply_colour_choices writes what was given and leaves the rest of the
 * block alone.
 */
#include "tools/commands/colour_choices.h"

#include <cstdint>

#include "tools/options.h"

void add_colour_space_option(CLI::App& app, std::string& name) {
    app.add_option("--colour-space", name,
                   "The RGB of the pixels and light records, each converted once from the "
                   "spectrum's CIE XYZ: rec709-e (Rec.709 primaries, equal-energy white; the "
                   "default, as before), rec709-d65 (linear sRGB, D65 white: what most "
                   "renderers take RGB to be), acescg (ACES AP1) or xyz. Given, .exr files "
                   "carry its chromaticities and the place, times and light as string "
                   "attributes, .hdr files its PRIMARIES line, and a .png preview is encoded "
                   "from rec709-d65 whatever the space")
        ->type_name("SPACE")
        ->check(one_of_words({"rec709-e", "rec709-d65", "acescg", "xyz"},
                             "rec709-e, rec709-d65, acescg or xyz"));
}

void add_no_sun_flag(CLI::App& app, bool& no_sun, const std::string& help) {
    app.add_flag("--no-sun", no_sun, help);
}

std::optional<image_colour_space> chosen_colour_space(const std::string& name) {
    // An empty name stands for an option not given and must not reach the lookup by name.
    if (name.empty()) return std::nullopt;
    return image_colour_space_named(name);
}

void apply_colour_choices(qorhost::instance_block& block, std::optional<image_colour_space> space,
                          bool no_sun) {
    if (space) block.set("colour_space", module_colour_space_value(*space));
    // A false flag writes nothing, so a no_sun_disc already in the block stays.
    if (no_sun) block.set("no_sun_disc", true);
}
