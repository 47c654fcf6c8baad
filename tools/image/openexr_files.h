// Inside skylight_exr.so: OpenEXR files written and read back through the
// library. The tool reaches them through the table of exr_library.h.
#pragma once

#include <string>

#include "tools/image/image.h"

// OpenEXR files: 32-bit float R, G, B scanlines, the chunks compressed by
// OpenEXR's own thread pool, written in large blocks. Throws tool_failure
// with the reason.
void write_openexr_file(const std::string& path, const rgb_float_image& image,
                        const image_write_settings& settings);

// True when the file decodes to an image of exactly width x height pixels,
// every row of it present.
bool openexr_file_is_complete(const std::string& path, int width, int height);
