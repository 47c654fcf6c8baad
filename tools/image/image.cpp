/*
 * Translates between the enums and their text: names are compared exactly, file extensions after
 * lowering their case. Unknown text gives an empty optional, which leaves the response to the
 * caller.
 */
#include "tools/image/image.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>

std::optional<image_format> image_format_named(std::string_view name) {
    if (name == "native") return image_format::native;
    if (name == "hdr") return image_format::hdr;
    if (name == "exr") return image_format::exr;
    if (name == "png") return image_format::png;
    return std::nullopt;
}

const char* image_format_name(image_format format) {
    switch (format) {
        case image_format::native:
            return "native";
        case image_format::hdr:
            return "hdr";
        case image_format::exr:
            return "exr";
        case image_format::png:
            return "png";
    }
    // Reached only by a value that is no enumerator.
    return "?";
}

std::optional<image_format> image_format_of_path(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    // The unsigned char matters: tolower is undefined for a negative char. "SKY.HDR" gives ".hdr",
    // while a file called just ".hdr" has no extension for std::filesystem and gives nothing.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (ext == ".hdr") return image_format::hdr;
    if (ext == ".exr") return image_format::exr;
    if (ext == ".png") return image_format::png;
    return std::nullopt;
}

std::optional<exr_compression> exr_compression_named(std::string_view name) {
    if (name == "none") return exr_compression::none;
    if (name == "zip") return exr_compression::zip;
    return std::nullopt;
}
