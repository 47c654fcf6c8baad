#include "tools/rgbe_encoding.h"

#include <algorithm>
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

// Packets of one byte plane.
std::uint8_t* encode_plane(const std::uint8_t* data, std::size_t n, std::uint8_t* out) {
    std::size_t at = 0;
    while (at < n) {
        // Find the next run of at least min_run equal bytes from `at`.
        std::size_t run_start = at;
        std::size_t run_length = 0;
        while (run_start < n) {
            run_length = 1;
            while (run_start + run_length < n && run_length < max_run &&
                   data[run_start + run_length] == data[run_start]) {
                ++run_length;
            }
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

}  // namespace

rgbe_pixel to_rgbe(float r, float g, float b) {
    r = representable(r);
    g = representable(g);
    b = representable(b);
    const float v = std::max({r, g, b});
    if (v < 1e-32f) return {0, 0, 0, 0};
    int exponent = 0;
    // m * 2^e = v with 0.5 <= m < 1; every component is scaled by 256 m / v
    // = 2^(8 - e), so the largest mantissa is 128 to 255.
    const float scale = std::frexp(v, &exponent) * 256.0f / v;
    return {static_cast<std::uint8_t>(r * scale), static_cast<std::uint8_t>(g * scale),
            static_cast<std::uint8_t>(b * scale), static_cast<std::uint8_t>(exponent + 128)};
}

std::size_t encode_rgbe_scanline(const float* rgb, int width, rgbe_scanline_scratch& scratch,
                                 std::uint8_t* out) {
    const std::size_t w = std::size_t(width);
    for (auto& plane : scratch.planes) plane.resize(w);
    for (std::size_t x = 0; x < w; ++x) {
        const rgbe_pixel p = to_rgbe(rgb[3 * x], rgb[3 * x + 1], rgb[3 * x + 2]);
        for (std::size_t c = 0; c < 4; ++c) scratch.planes[c][x] = p[c];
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
