#include "tools/image/rgbe_encoding.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace {

// The largest RGBE value: mantissa 255 at the largest exponent byte, 255 =
// 2^127 times 255/256. Anything larger would need an exponent byte of 256.
constexpr float largest_rgbe = 0x1.fep126f;

float representable(float c) {
    if (!(c > 0.0f)) return 0.0f;  // negative and not a number
    return std::min(c, largest_rgbe);
}

// Shortest run worth a run packet: a run of 2 or 3 costs as much as
// literals when it sits among literals.
constexpr std::size_t min_run = 4;
constexpr std::size_t max_run = 127;
constexpr std::size_t max_literals = 128;

// How many of the first `limit` bytes at p equal `value`. Sky maps are
// smooth, most of a plane is long runs: compared eight bytes at a time.
std::size_t equal_bytes(const std::uint8_t* p, std::size_t limit, std::uint8_t value) {
    const std::uint64_t pattern = 0x0101010101010101ull * value;
    std::size_t count = 0;
    while (count + 8 <= limit) {
        std::uint64_t word;
        std::memcpy(&word, p + count, sizeof word);
        const std::uint64_t differ = word ^ pattern;
        if (differ != 0) {
            // The lowest differing byte is the first in memory on a
            // little-endian machine; byte by byte elsewhere.
            if constexpr (std::endian::native == std::endian::little) {
                return count + std::size_t(std::countr_zero(differ) / 8);
            }
            break;
        }
        count += 8;
    }
    while (count < limit && p[count] == value) ++count;
    return count;
}

// Packets of one byte plane.
std::uint8_t* encode_plane(const std::uint8_t* data, std::size_t n, std::uint8_t* out) {
    std::size_t at = 0;
    while (at < n) {
        // Find the next run of at least min_run equal bytes from `at`.
        std::size_t run_start = at;
        std::size_t run_length = 0;
        while (run_start < n) {
            run_length = 1 + equal_bytes(data + run_start + 1,
                                         std::min(n - run_start - 1, max_run - 1), data[run_start]);
            if (run_length >= min_run) break;
            run_start += run_length;
            run_length = 0;
        }
        // Literals up to it, in packets of at most max_literals.
        while (at < run_start) {
            const std::size_t count = std::min(run_start - at, max_literals);
            *out++ = static_cast<std::uint8_t>(count);
            std::memcpy(out, data + at, count);
            out += count;
            at += count;
        }
        if (run_length >= min_run) {
            *out++ = static_cast<std::uint8_t>(128 + run_length);
            *out++ = data[run_start];
            at += run_length;
        }
    }
    return out;
}

inline rgbe_pixel pixel_of(float r, float g, float b) {
    r = representable(r);
    g = representable(g);
    b = representable(b);
    const float v = std::max(std::max(r, g), b);
    if (v < 1e-32f) return {0, 0, 0, 0};
    // v = m * 2^e with 0.5 <= m < 1 (frexp), read off the bits of the
    // normal float v: e = biased exponent - 126. Every component is scaled
    // by 256 m / v = 2^(8 - e), exactly, so the largest mantissa is 128 to
    // 255; the exponent byte is e + 128.
    const int biased = int(std::bit_cast<std::uint32_t>(v) >> 23);
    const float scale = std::bit_cast<float>(std::uint32_t(134 - biased + 127) << 23);
    return {static_cast<std::uint8_t>(r * scale), static_cast<std::uint8_t>(g * scale),
            static_cast<std::uint8_t>(b * scale), static_cast<std::uint8_t>(biased + 2)};
}

}  // namespace

rgbe_pixel to_rgbe(float r, float g, float b) { return pixel_of(r, g, b); }

std::size_t encode_rgbe_scanline(const float* rgb, int width, rgbe_scanline_scratch& scratch,
                                 std::uint8_t* out) {
    const std::size_t w = std::size_t(width);
    for (auto& plane : scratch.planes) plane.resize(w);
    std::uint8_t* const planes[4] = {scratch.planes[0].data(), scratch.planes[1].data(),
                                     scratch.planes[2].data(), scratch.planes[3].data()};
    for (std::size_t x = 0; x < w; ++x) {
        const rgbe_pixel p = pixel_of(rgb[3 * x], rgb[3 * x + 1], rgb[3 * x + 2]);
        planes[0][x] = p[0];
        planes[1][x] = p[1];
        planes[2][x] = p[2];
        planes[3][x] = p[3];
    }
    if (!rgbe_scanline_is_run_length(width)) {
        for (std::size_t x = 0; x < w; ++x) {
            for (std::size_t c = 0; c < 4; ++c) out[4 * x + c] = scratch.planes[c][x];
        }
        return 4 * w;
    }
    std::uint8_t* at = out;
    *at++ = 2;
    *at++ = 2;
    *at++ = static_cast<std::uint8_t>(w >> 8);
    *at++ = static_cast<std::uint8_t>(w & 0xff);
    for (const auto& plane : scratch.planes) at = encode_plane(plane.data(), w, at);
    return std::size_t(at - out);
}

std::string rgbe_file_header(int width, int height, const std::string& software,
                             const std::string& description) {
    const auto one_line = [](std::string text) {
        std::replace(text.begin(), text.end(), '\n', ' ');
        std::replace(text.begin(), text.end(), '\r', ' ');
        return text;
    };
    std::string header = "#?RADIANCE\n";
    if (!description.empty()) header += "# " + one_line(description) + "\n";
    if (!software.empty()) header += "SOFTWARE=" + one_line(software) + "\n";
    header += "FORMAT=32-bit_rle_rgbe\n\n";
    header += "-Y " + std::to_string(height) + " +X " + std::to_string(width) + "\n";
    return header;
}
