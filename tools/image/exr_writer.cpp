/*
 * Gets the codec table, loading it if need be, and turns a false result into a tool_failure with
 * its reason.
 */
#include "tools/image/exr_writer.h"

#include "tools/image/exr_library.h"
#include "tools/tool_error.h"

void write_exr_image(const std::string& path, const rgb_float_image& image,
                     const image_write_settings& settings) {
    const exr_codec& codec = loaded_exr_codec();
    std::string error;
    if (!codec.write(path.c_str(), image, settings, error)) throw tool_failure(error);
}
