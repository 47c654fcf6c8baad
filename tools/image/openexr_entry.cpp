// The one symbol of skylight_exr.so: the table of its functions. Nothing
// thrown inside crosses into the tool; failures come back as text.
#include <exception>

#include "tools/image/exr_library.h"
#include "tools/image/openexr_files.h"

namespace {

bool write(const char* path, const rgb_float_image& image, const image_write_settings& settings,
           std::string& error) {
    try {
        write_openexr_file(path, image, settings);
        return true;
    } catch (const std::exception& e) {
        error = e.what();
    } catch (...) {
        error = "unknown failure";
    }
    return false;
}

bool is_complete(const char* path, int width, int height) {
    try {
        return openexr_file_is_complete(path, width, height);
    } catch (...) {
        return false;
    }
}

constexpr exr_codec codec{SKYLIGHT_VERSION, sizeof(rgb_float_image), sizeof(image_write_settings),
                          write, is_complete};

}  // namespace

extern "C" __attribute__((visibility("default"))) const exr_codec* skylight_exr_codec() {
    return &codec;
}
