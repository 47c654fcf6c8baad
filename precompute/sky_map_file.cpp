// Writing a sky map as an RGBE picture with our own 64-byte header.
#include "precompute/sky_map_file.h"

#include <qor/qor.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::size_t rgbe_pixel_bytes = 4;
constexpr int rle_min_run = 4;    // runs shorter than this go out as literals
constexpr int rle_max_run = 127;  // longest run one count byte can announce
constexpr int rle_max_literal = 128;
constexpr double rgbe_black_below = 1e-32;  // largest components below this encode as black

void put_u32_le(std::uint8_t* out, std::uint32_t v) {
    out[0] = static_cast<std::uint8_t>(v & 0xFFu);
    out[1] = static_cast<std::uint8_t>((v >> 8) & 0xFFu);
    out[2] = static_cast<std::uint8_t>((v >> 16) & 0xFFu);
    out[3] = static_cast<std::uint8_t>((v >> 24) & 0xFFu);
}

// r * f truncated to a mantissa byte. Negative and not-a-number products
// give 0 (a float-to-integer conversion of those is undefined); a product
// that rounds up to 256 for the largest component stays at 255.
std::uint8_t rgbe_mantissa(float c, float f) {
    const float p = c * f;
    if (!(p > 0.0f)) return 0;
    if (!(p < 255.0f)) return 255;
    return static_cast<std::uint8_t>(p);
}

bool put_byte(std::FILE* file, int byte) { return std::fputc(byte, file) != EOF; }

// Reports a failed write of the pixel data the way the writer always has
// (perror), plus a message through the host that names the file.
void report_write_error(const char* path) {
    const int err = errno;
    std::perror("RGBE write error");
    qor_error("Cannot write sky map file \"%s\": %s\n", path, std::strerror(err));
}

}  // namespace

std::array<std::uint8_t, sky_map_header_bytes> sky_map_header(std::uint32_t width,
                                                              std::uint32_t height) {
    std::array<std::uint8_t, sky_map_header_bytes> h{};
    std::memcpy(h.data(), "hdzqor", 6);
    h[6] = 0;
    h[7] = 2;
    put_u32_le(&h[8], 1u);
    constexpr float one = 1.0f;
    std::uint32_t one_bits = 0;
    static_assert(sizeof one_bits == sizeof one);
    std::memcpy(&one_bits, &one, sizeof one);  // 0x3F800000: bytes 00 00 80 3F
    put_u32_le(&h[12], one_bits);
    put_u32_le(&h[16], width);
    put_u32_le(&h[20], height);
    h[24] = 1;
    h[25] = 0;
    return h;  // bytes 26..63 stay zero
}

std::array<std::uint8_t, 4> float_to_rgbe(float r, float g, float b) {
    // Largest component; a component that is not a number is passed over
    // unless all three are.
    float v = std::nanf("");
    for (const float c : {r, g, b}) {
        if (!std::isnan(c) && (std::isnan(v) || c > v)) v = c;
    }
    if (std::isnan(v) || double(v) < rgbe_black_below) return {0, 0, 0, 0};

    int e = 0;
    const float m = std::frexp(v, &e);  // v = m 2^e, m in [0.5, 1)
    const float f = float(double(m) * 256.0 / double(v));
    return {rgbe_mantissa(r, f), rgbe_mantissa(g, f), rgbe_mantissa(b, f),
            static_cast<std::uint8_t>(e + 128)};
}

bool write_rle_plane(std::FILE* file, const std::uint8_t* plane, int n) {
    int cur = 0;
    while (cur < n) {
        // Find the next run of at least rle_min_run equal bytes.
        int beg = cur;
        int run = 0;
        int prev = 0;
        while (run < rle_min_run && beg < n) {
            beg += run;
            prev = run;
            run = 1;
            while (beg + run < n && run < rle_max_run && plane[beg + run] == plane[beg]) ++run;
        }
        // The bytes before it are one short run of 2 or 3: write it as a run.
        if (prev > 1 && prev == beg - cur) {
            if (!put_byte(file, 128 + prev) || !put_byte(file, plane[cur])) return false;
            cur = beg;
        }
        // Literal stretches up to the long run.
        while (cur < beg) {
            const int k = beg - cur < rle_max_literal ? beg - cur : rle_max_literal;
            if (!put_byte(file, k)) return false;
            const auto count = static_cast<std::size_t>(k);
            if (std::fwrite(plane + cur, 1, count, file) != count) return false;
            cur += k;
        }
        if (run >= rle_min_run) {
            if (!put_byte(file, 128 + run) || !put_byte(file, plane[beg])) return false;
            cur += run;
        }
    }
    return true;
}

bool write_rgbe_flat(std::FILE* file, const float* map, std::size_t pixels) {
    for (std::size_t i = 0; i < pixels; ++i) {
        const float* p = map + 3 * i;
        const auto rgbe = float_to_rgbe(p[0], p[1], p[2]);
        if (std::fwrite(rgbe.data(), 1, rgbe_pixel_bytes, file) != rgbe_pixel_bytes) {
            const int err = errno;
            std::perror("RGBE write error");
            errno = err;  // the caller may name the reason too
            return false;
        }
    }
    return true;
}

bool write_sky_map_file(const char* path, std::uint32_t width, std::uint32_t height,
                        const float* map) {
    if (path == nullptr) {
        qor_error("Cannot write sky map file: no file name\n");
        return false;
    }
    qor_note("Saving \"%s\"\n", path);
    std::FILE* file = std::fopen(path, "wb");
    if (file == nullptr) {
        qor_error("Cannot open sky map file \"%s\": %s\n", path, std::strerror(errno));
        return false;
    }

    bool ok = true;
    const auto header = sky_map_header(width, height);
    if (std::fwrite(header.data(), 1, header.size(), file) != header.size()) {
        qor_error("Cannot write sky map file \"%s\": %s\n", path, std::strerror(errno));
        std::fclose(file);
        return false;
    }

    const std::size_t pixels = std::size_t(width) * std::size_t(height);
    std::uint8_t* line = nullptr;
    if (width >= sky_map_rle_min_width && width <= sky_map_rle_max_width) {
        line = static_cast<std::uint8_t*>(std::malloc(rgbe_pixel_bytes * width));
    }
    if (line == nullptr) {
        // Widths outside the run-length range (or no scanline buffer): flat.
        ok = write_rgbe_flat(file, map, pixels);
        if (!ok) qor_error("Cannot write sky map file \"%s\": %s\n", path, std::strerror(errno));
    } else {
        const int n = static_cast<int>(width);
        std::uint8_t* const planes[4] = {line, line + width, line + 2 * std::size_t(width),
                                         line + 3 * std::size_t(width)};
        const std::uint8_t scanline_header[4] = {2, 2, static_cast<std::uint8_t>(width >> 8),
                                                 static_cast<std::uint8_t>(width & 0xFFu)};
        for (std::uint32_t y = 0; y < height && ok; ++y) {
            if (std::fwrite(scanline_header, 1, 4, file) != 4) {
                ok = false;
                break;
            }
            const float* row = map + std::size_t(y) * width * 3;
            for (std::uint32_t x = 0; x < width; ++x) {
                const auto rgbe = float_to_rgbe(row[3 * x], row[3 * x + 1], row[3 * x + 2]);
                for (std::size_t c = 0; c < 4; ++c) planes[c][x] = rgbe[c];
            }
            for (std::size_t c = 0; c < 4 && ok; ++c) ok = write_rle_plane(file, planes[c], n);
        }
        if (!ok) report_write_error(path);
        std::free(line);
    }

    // Buffered bytes reach the file only here; a full disc shows up now.
    if (std::fclose(file) != 0 && ok) {
        qor_error("Cannot write sky map file \"%s\": %s\n", path, std::strerror(errno));
        ok = false;
    }
    return ok;
}
