// The tool's images: the file formats, the float RGB image the writers take
// and the settings they write it with.
#pragma once

#include <optional>
#include <string>
#include <string_view>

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

enum class exr_compression { none, zip };
// "none", "zip"; nothing for anything else.
std::optional<exr_compression> exr_compression_named(std::string_view name);

struct image_write_settings {
    int threads = 0;         // worker threads for encoding (0: every core)
    float exposure = 0.25f;  // the .png preview's tone map
    exr_compression compression = exr_compression::zip;
    pixel_memory memory = pixel_memory::keep;
    std::string description;  // stored in the file's metadata
};
