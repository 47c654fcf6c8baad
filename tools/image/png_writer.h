// 8-bit sRGB PNG previews: the tone map runs on the workers, the rows are
// then filtered and compressed in order (one deflate stream) and written in
// large blocks.
#pragma once

#include <cstdint>
#include <string>

#include "tools/image/image.h"

void write_png_image(const std::string& path, const rgb_float_image& image,
                     const image_write_settings& settings);

// The preview's tone map of one linear value: 1 - exp(-exposure * v) (soft
// saturation towards white, linear with slope `exposure` near black), then
// the sRGB transfer curve, quantised to 8 bits with rounding. Negative and
// not-a-number values give 0.
std::uint8_t preview_tone_map(float value, float exposure);
