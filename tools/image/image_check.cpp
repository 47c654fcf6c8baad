/*
 * Chooses a reader by format and answers whether the whole image can be read at the expected size.
 * PNG and Radiance files are first read into memory; libspng then decodes the PNG in full, while
 * the Radiance scanlines are only walked, counting pixels without storing them. OpenEXR files go
 * to the codec in the shared object.
 */
#include "tools/image/image_check.h"

#include <spng.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "tools/image/exr_library.h"

namespace {

std::vector<std::uint8_t> file_bytes(const std::string& path) {
    // A file that cannot be opened gives an empty vector, which both callers report as incomplete.
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
}

struct png_free {
    void operator()(spng_ctx* context) const { spng_ctx_free(context); }
};

bool png_is_complete(const std::string& path, int width, int height) {
    const std::vector<std::uint8_t> bytes = file_bytes(path);
    if (bytes.empty()) return false;
    // Declared after bytes so that it is destroyed first: the context reads from that buffer.
    std::unique_ptr<spng_ctx, png_free> context(spng_ctx_new(0));
    spng_ctx* png = context.get();
    if (png == nullptr || spng_set_png_buffer(png, bytes.data(), bytes.size()) != 0) return false;
    spng_ihdr header{};
    if (spng_get_ihdr(png, &header) != 0) return false;
    // Compared before the pixel buffer is allocated, so a file of another size costs no decoding.
    if (header.width != std::uint32_t(width) || header.height != std::uint32_t(height))
        return false;
    std::size_t size = 0;
    if (spng_decoded_image_size(png, SPNG_FMT_RGB8, &size) != 0) return false;
    std::vector<std::uint8_t> image(size);
    return spng_decode_image(png, image.data(), size, SPNG_FMT_RGB8, 0) == 0;
}

// Radiance RGBE: the header up to the blank line, the resolution line
// "-Y H +X W", then H scanlines, flat or run-length encoded.
bool hdr_is_complete(const std::string& path, int width, int height) {
    const std::vector<std::uint8_t> bytes = file_bytes(path);
    std::size_t at = 0;
    // Reads up to a newline and steps past it. A last line without one counts as cut off.
    // Afterwards at is never beyond the end, which keeps the later bytes.size() - at from
    // wrapping.
    const auto line = [&](std::string& out) {
        out.clear();
        while (at < bytes.size() && bytes[at] != '\n') out.push_back(char(bytes[at++]));
        if (at >= bytes.size()) return false;
        ++at;
        return true;
    };
    std::string text;
    if (!line(text) || text.rfind("#?", 0) != 0) return false;
    do {
        if (!line(text)) return false;
    } while (!text.empty());
    if (!line(text)) return false;
    int h = 0, w = 0;
    char tail = 0;
    // The extra %c catches trailing text: "-Y 8 +X 16" converts two items, "-Y 8 +X 16x" three.
    if (std::sscanf(text.c_str(), "-Y %d +X %d%c", &h, &w, &tail) != 2 || w != width || h != height)
        return false;
    const std::size_t wide = std::size_t(width);
    for (int y = 0; y < height; ++y) {
        // The run-length form stores the width in 15 bits and starts at 8 pixels; other widths are
        // taken as flat, 4 bytes a pixel.
        const bool run_length = width >= 8 && width <= 0x7fff;
        if (!run_length) {
            if (bytes.size() - at < 4 * wide) return false;
            at += 4 * wide;
            continue;
        }
        // Each scanline starts with 2, 2 and the width, high byte first: 1000 is stored as 3, 232.
        if (bytes.size() - at < 4 || bytes[at] != 2 || bytes[at + 1] != 2 ||
            (std::size_t(bytes[at + 2]) << 8 | bytes[at + 3]) != wide)
            return false;
        at += 4;
        // The four components follow one another, each filling the full width by itself.
        for (int plane = 0; plane < 4; ++plane) {
            for (std::size_t x = 0; x < wide;) {
                if (at >= bytes.size()) return false;
                const std::size_t count = bytes[at++];
                // Above 128 is a run: 130 means the next byte stands for 2 pixels. Up to 128 is a
                // count of literal bytes. Neither may pass the end of the row, and a count of 0 is
                // refused since it would make no progress.
                if (count > 128) {
                    const std::size_t n = count - 128;
                    if (at >= bytes.size() || n > wide - x) return false;
                    at += 1;
                    x += n;
                } else {
                    if (count == 0 || count > wide - x || bytes.size() - at < count) return false;
                    at += count;
                    x += count;
                }
            }
        }
    }
    return true;
}

}  // namespace

bool image_file_is_complete(const std::string& path, image_format format, int width, int height) {
    // Must come before the conversions to unsigned types, where -1 would become a huge size.
    if (width <= 0 || height <= 0) return false;
    switch (format) {
        case image_format::exr:
            return loaded_exr_codec().is_complete(path.c_str(), width, height);
        case image_format::png:
            return png_is_complete(path, width, height);
        case image_format::hdr:
            return hdr_is_complete(path, width, height);
        case image_format::native:
            return false;
    }
    return false;
}
