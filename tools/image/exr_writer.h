// OpenEXR files: 32-bit float R, G, B scanlines, the chunks compressed by
// OpenEXR's own thread pool, written in large blocks (by skylight_exr.so,
// loaded on first use; see exr_library.h). Throws tool_failure.
#pragma once

#include <string>

#include "tools/image/image.h"

void write_exr_image(const std::string& path, const rgb_float_image& image,
                     const image_write_settings& settings);
