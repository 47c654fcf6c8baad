// Radiance .hdr files: run-length RGBE scanlines encoded on the workers,
// written with one gathering write.
#pragma once

#include <string>

#include "tools/image/image.h"

void write_hdr_image(const std::string& path, const rgb_float_image& image,
                     const image_write_settings& settings);
