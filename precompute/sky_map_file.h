// The sky map file: a 64-byte header of our own followed by the pixels in
// the shared-exponent RGBE encoding, normally run-length encoded per
// scanline and component plane.
//
// Header (little-endian): "hdzqor", 0, 2, u32 1, f32 1.0, u32 width,
// u32 height, u16 1, 38 zero bytes. Pixels follow row 0 first, column 0
// first, exactly as the map lies in memory (no mirror).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>

constexpr std::size_t sky_map_header_bytes = 64;
// Widths that use the per-scanline run-length layout; others are flat.
constexpr std::uint32_t sky_map_rle_min_width = 8;
constexpr std::uint32_t sky_map_rle_max_width = 32767;

// The 64 header bytes of a width x height map.
std::array<std::uint8_t, sky_map_header_bytes> sky_map_header(std::uint32_t width,
                                                              std::uint32_t height);

// Shared-exponent encoding of one colour: R, G, B mantissas and the
// exponent byte (e + 128). Black, all components not a number, or a largest
// component below 1e-32 give 0, 0, 0, 0. Negative and not-a-number
// components encode as mantissa 0; mantissas never exceed 255.
std::array<std::uint8_t, 4> float_to_rgbe(float r, float g, float b);

// Run-length encodes one component plane of n bytes into file: a count byte
// above 128 repeats the next byte (count - 128) times, a count of at most
// 128 announces that many literal bytes. False when a write fails.
bool write_rle_plane(std::FILE* file, const std::uint8_t* plane, int n);

// Writes pixels RGB triples as four-byte RGBE pixels, without scanline
// headers. Reports a failed write with perror("RGBE write error") and
// returns false.
bool write_rgbe_flat(std::FILE* file, const float* map, std::size_t pixels);

// Writes the whole file (map: width*height*3 floats). Announces the path
// with qor_note. Returns true when every byte reached the file; a file that
// cannot be opened, written or closed is reported with qor_error naming the
// path and the system's reason, and false is returned.
bool write_sky_map_file(const char* path, std::uint32_t width, std::uint32_t height,
                        const float* map);
