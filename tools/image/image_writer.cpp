/*
 * Picks the encoder for the requested format, has it fill the temporary file by path, and renames
 * that file to the destination only once the encoder has returned. A std::exception on the way
 * removes the temporary file and becomes one tool_failure.
 */
#include "tools/image/image_writer.h"

#include <exception>

#include "tools/image/exr_writer.h"
#include "tools/image/hdr_writer.h"
#include "tools/image/png_writer.h"
#include "tools/tool_error.h"

void write_rgb_image(atomic_output_file& file, image_format format, const rgb_float_image& image,
                     const image_write_settings& settings) {
    try {
        switch (format) {
            case image_format::hdr:
                write_hdr_image(file.temporary_path(), image, settings);
                break;
            case image_format::exr:
                write_exr_image(file.temporary_path(), image, settings);
                break;
            case image_format::png:
                write_png_image(file.temporary_path(), image, settings);
                break;
            case image_format::native:
                throw tool_failure("the native sky map file is written by the module itself");
        }
    } catch (const std::exception& e) {
        file.discard();
        throw tool_failure("cannot write '" + file.destination() + "': " + e.what());
    }
    // Outside the try: when the rename fails, commit() itself removes the temporary file and names
    // the destination.
    file.commit();
}
