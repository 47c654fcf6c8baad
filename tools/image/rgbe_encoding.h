// Radiance RGBE pixels and the run-length scanlines real .hdr readers
// expect, independent of the module's own sky map file writer.
//
// A pixel is three 8-bit mantissas sharing one exponent byte: the largest
// component v is written as frexp(v) = m * 2^e, 0.5 <= m < 1, and every
// component c as floor(c * 256 * m / v), the exponent as e + 128. Readers
// decode c = (mantissa [+ 0.5]) * 2^(exponent - 136); a pixel whose largest
// component is below 1e-32 is (0, 0, 0, 0), which decodes to black.
//
// A run-length scanline (widths 8 to 32767) is the four bytes 2, 2, width
// >> 8, width & 255, then each of the four byte planes (all R, then G, B, E)
// as packets: 128 + n followed by one byte repeated n times (n <= 127), or n
// followed by n literal bytes (n <= 128). Other widths are stored flat, four
// bytes per pixel, as every reader expects.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

using rgbe_pixel = std::array<std::uint8_t, 4>;

// Negative and not-a-number components count as 0, components beyond the
// format's largest value (255 * 2^119, infinity too) as that value: the
// format has neither.
rgbe_pixel to_rgbe(float r, float g, float b);

// Whether a scanline of this width is run-length encoded.
constexpr bool rgbe_scanline_is_run_length(int width) { return width >= 8 && width <= 0x7fff; }

// The most bytes one encoded scanline of `width` pixels takes: the header
// and, per plane, the data plus one count byte per 128 (literal packets are
// at most 128 bytes long; a run packet is never longer than its data).
constexpr std::size_t rgbe_scanline_capacity(int width) {
    const std::size_t w = std::size_t(width);
    return rgbe_scanline_is_run_length(width) ? 4 + 4 * (w + (w + 127) / 128) : 4 * w;
}

// Scratch for encoding one scanline: the four byte planes.
struct rgbe_scanline_scratch {
    std::array<std::basic_string<std::uint8_t>, 4> planes;
};

// Encodes one scanline of `width` interleaved RGB floats into `out`, which
// must hold rgbe_scanline_capacity(width) bytes; returns the bytes written.
// `out` may be the scanline's own float storage: every float is read into
// the scratch planes before the first byte is written.
std::size_t encode_rgbe_scanline(const float* rgb, int width, rgbe_scanline_scratch& scratch,
                                 std::uint8_t* out);

// The file header: "#?RADIANCE", a comment line with the description (line
// breaks replaced by spaces), the software, the pixel format, a blank line
// and the resolution "-Y height +X width" (rows from the top, pixels from
// the left).
std::string rgbe_file_header(int width, int height, const std::string& software,
                             const std::string& description);
