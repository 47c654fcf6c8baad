// The tool's OpenEXR code lives in a shared object of its own,
// skylight_exr.so, next to the tool: OpenEXR's libraries take milliseconds
// to load and bind, and only .exr files need them. The tool loads it the
// first time an .exr file is written or read back.
#pragma once

#include <cstddef>
#include <string>

#include "tools/image/image.h"

// The table the shared object hands the tool. Built with the tool: the
// version and the sizes of the types it takes must be the tool's own.
struct exr_codec {
    const char* version;
    std::size_t image_size;
    std::size_t settings_size;
    // Writes the image into the existing file at `path` (emptied first);
    // false with the reason in `error`. Throws nothing.
    bool (*write)(const char* path, const rgb_float_image& image,
                  const image_write_settings& settings, std::string& error);
    // True when the file decodes as an OpenEXR image of exactly width x
    // height pixels, every row of it present. Throws nothing.
    bool (*is_complete)(const char* path, int width, int height);
};

// The file name of the shared object and the name of its one symbol, a
// function `const exr_codec* skylight_exr_codec()`.
inline constexpr const char* exr_library_file = "skylight_exr.so";
inline constexpr const char* exr_codec_symbol = "skylight_exr_codec";

// The loaded table, loading the shared object first if need be (once in the
// process, from any thread). Throws tool_failure "cannot load the OpenEXR
// writer 'PATH': REASON" when it is missing, cannot be loaded or is of
// another build.
const exr_codec& loaded_exr_codec();

// Starts loading the shared object on a thread of its own, for a run that
// will write an .exr file while it first computes the image; a failure is
// reported by loaded_exr_codec() later. A missing file is reported at once
// (throws as loaded_exr_codec() does).
void start_loading_exr_codec();

// Where the shared object is looked for: next to the running executable
// unless a program that is not the tool (a test, a benchmark) names
// another path before the first use.
void use_exr_library_at(const std::string& path);
std::string exr_library_path();
