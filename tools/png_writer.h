// 8-bit sRGB PNG previews: the tone map runs on the workers, the rows are
// then filtered and compressed in order (one deflate stream) and written in
// large blocks.
#pragma once

#include <string>

#include "tools/image_output.h"

void write_png_image(const std::string& path, const rgb_float_image& image,
                     const image_write_settings& settings);
