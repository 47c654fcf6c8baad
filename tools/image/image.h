// The tool's images: the file formats, the float RGB image the writers take
// and the settings they write it with.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/image/colour_space.h"

enum class image_format { native, hdr, exr, png };

// "native", "hdr", "exr", "png"; nothing for anything else.
std::optional<image_format> image_format_named(std::string_view name);
const char* image_format_name(image_format format);
// From the file name's extension, ignoring case: .hdr Radiance, .exr
// OpenEXR, .png preview. Nothing for any other extension (the native file
// has none of its own).
std::optional<image_format> image_format_of_path(const std::string& path);

// A float RGB image: width x height pixels, rows from the top, each pixel
// three interleaved floats R, G, B (linear).
struct rgb_float_image {
    float* pixels = nullptr;
    int width = 0;
    int height = 0;
};

// Whether a writer may use the image's own memory as its scratch space: the
// encoded .hdr scanlines and the 8-bit .png rows then take no memory of
// their own, and the pixel values are unspecified after the write.
enum class pixel_memory { keep, reuse };

// The lossless codecs of .exr files that the tool writes: zip (deflate of
// 16-row chunks), zips (of single rows), piz (wavelet and Huffman), rle
// (run lengths), none.
enum class exr_compression { none, zip, zips, piz, rle };
// "none", "zip", "zips", "piz", "rle"; nothing for anything else.
std::optional<exr_compression> exr_compression_named(std::string_view name);
// The names for messages: "zip, zips, piz, rle or none".
inline constexpr const char* exr_compression_choices = "zip, zips, piz, rle or none";

struct image_write_settings {
    int threads = 0;         // worker threads for encoding (0: every core)
    float exposure = 0.25f;  // the .png preview's tone map
    exr_compression compression = exr_compression::zip;
    pixel_memory memory = pixel_memory::keep;
    std::string description;  // stored in the file's metadata
    // Given --colour-space: the space the pixels are in (.exr chromaticities,
    // .hdr PRIMARIES) and named strings for the .exr header (place, times,
    // the sun's and the moon's direction and irradiance). Unset: the files
    // are written as before, without either.
    std::optional<image_colour_space> colour_space;
    std::vector<std::pair<std::string, std::string>> attributes;
};
