// Whether an image file on disk is a complete image of the expected size:
// read back whole with the format's own reader, as a user's program will.
// For sequences that resume: a 0-byte, cut or other-sized file is not a
// finished frame.
#pragma once

#include <string>

#include "tools/image/image.h"

// True when the file at path decodes as `format` (hdr, exr or png) to an
// image of exactly width x height pixels, every row of it present. An .exr
// file is read by skylight_exr.so: throws tool_failure when that cannot be
// loaded.
bool image_file_is_complete(const std::string& path, image_format format, int width, int height);
