/*
 * Rejects an output whose extension contradicts the chosen format by throwing, whereas a pointless
 * --exposure only prints a warning.
 */
#include "tools/commands/output_format.h"

#include <cstdio>
#include <optional>

#include "tools/tool_error.h"

void check_format_against_output(image_format format, const std::string& output) {
    const std::optional<image_format> named = image_format_of_path(output);
    // Tests for no value first, because the comparison and the message dereference it.
    if (!named || *named == format) return;
    throw usage_error(std::string("--format ") + image_format_name(format) + ": '" + output +
                      "' is named as " + image_format_name(*named) +
                      "; give a matching extension or leave --format out");
}

void warn_about_exposure(image_format format, bool exposure_given) {
    // Goes by presence, not value: --exposure 0.25, the default, still warns for exr.
    if (!exposure_given || format == image_format::png) return;
    std::fprintf(stderr, "warning: --exposure has no effect on %s, which keeps the linear values\n",
                 image_format_name(format));
}
