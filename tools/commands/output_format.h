// The format of an output against its file name and the options that only
// one format reads.
#pragma once

#include <string>

#include "tools/image/image.h"

// Throws usage_error naming --format when the output's extension names
// another of the image formats (-o f.png --format exr would write EXR into
// a .png name). An extension of no format, or none, passes.
void check_format_against_output(image_format format, const std::string& output);

// Warns on stderr when --exposure was given for a format it does not touch
// (only the PNG preview is tone mapped).
void warn_about_exposure(image_format format, bool exposure_given);
