// Writing sky maps and renders as images into an output file.
#pragma once

#include "tools/image/image.h"
#include "tools/image/output_file.h"

// Writes the image into the temporary file of `file` as Radiance RGBE
// (run-length scanlines), OpenEXR (32-bit float R, G, B) or an 8-bit sRGB
// PNG preview with preview_tone_map, and commits it. On failure the
// temporary file is removed and the destination left as it was; throws
// tool_failure "cannot write 'DESTINATION': REASON".
void write_rgb_image(atomic_output_file& file, image_format format, const rgb_float_image& image,
                     const image_write_settings& settings);
