/*
 * Encodes the rows in parallel, recording where each scanline lies and how long it is, then builds
 * the header and passes everything to a file_sink in one call. The sink, which empties the file,
 * is opened only after encoding.
 */
#include "tools/image/hdr_writer.h"

#include <sys/uio.h>

#include <cstdint>
#include <memory>
#include <sstream>
#include <vector>

#include "tools/image/file_sink.h"
#include "tools/image/parallel_rows.h"
#include "tools/image/rgbe_encoding.h"

void write_hdr_image(const std::string& path, const rgb_float_image& image,
                     const image_write_settings& settings) {
    const int width = image.width;
    const std::size_t row_floats = 3 * std::size_t(width);
    const std::size_t capacity = rgbe_scanline_capacity(width);
    // Each scanline is encoded where it can stay until the write: over its
    // own floats (a scanline takes at most 4 bytes and a little per pixel,
    // the floats 12), or in a buffer of its own when the pixels are kept.
    std::unique_ptr<std::uint8_t[]> own;
    if (settings.memory == pixel_memory::keep) {
        // Plain new leaves the bytes uninitialised, which spares clearing a large buffer that is
        // about to be overwritten.
        own.reset(new std::uint8_t[capacity * std::size_t(image.height)]);
    }
    const auto scanline_at = [&](int y) -> std::uint8_t* {
        if (own) return own.get() + capacity * std::size_t(y);
        return reinterpret_cast<std::uint8_t*>(image.pixels + row_floats * std::size_t(y));
    };
    std::vector<iovec> pieces(std::size_t(image.height) + 1);
    for_each_row_range(image.height, image.width, settings.threads, [&](int begin, int end) {
        rgbe_scanline_scratch scratch;
        for (int y = begin; y < end; ++y) {
            // With reused memory this is the address of the very floats being encoded, so row y
            // must not be read again afterwards.
            std::uint8_t* out = scanline_at(y);
            const std::size_t bytes = encode_rgbe_scanline(
                image.pixels + row_floats * std::size_t(y), width, scratch, out);
            // Slot 0 is kept for the header, so row 0 goes to slot 1. Each row has its own slot
            // and the vector does not grow, so the workers need no lock.
            pieces[std::size_t(y) + 1] = iovec{out, bytes};
        }
    });
    std::string primaries;
    if (settings.colour_space) {
        const chromaticities c = chromaticities_of(*settings.colour_space);
        std::ostringstream line;
        // Red, green, blue, white, x before y, at the stream's default six digits: 1/3 becomes
        // 0.333333.
        line << c.red[0] << ' ' << c.red[1] << ' ' << c.green[0] << ' ' << c.green[1] << ' '
             << c.blue[0] << ' ' << c.blue[1] << ' ' << c.white[0] << ' ' << c.white[1];
        primaries = line.str();
    }
    const std::string header = rgbe_file_header(width, image.height, "skylight " SKYLIGHT_VERSION,
                                                settings.description, primaries);
    // The piece only points into header, which must therefore outlive the write.
    pieces[0] = iovec{const_cast<char*>(header.data()), header.size()};
    file_sink sink(path);
    sink.write_pieces(pieces);
    // Called explicitly because the destructor would drop an error.
    sink.close();
}
