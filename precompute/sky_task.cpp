// Block-refined rendering of one band of sky-map rows.
#include "precompute/sky_task.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "atmosphere/colour_space.h"
#include "atmosphere/precompute_radiance.h"
#include "atmosphere/spectrum.h"
#include "precompute/fast_sin_cos.h"

namespace {

constexpr double pi = 3.14159265358979323846;
// Two corner brightnesses differ beyond 3 % of their sum plus this floor
// (radiance units of the map before scaling).
constexpr float refine_relative = 0.03f;
constexpr float refine_floor = 0.03f;

inline std::size_t pixel_index(const sky_map_request& request, std::uint32_t x, std::uint32_t y) {
    return std::size_t(x) + std::size_t(sky_map_extent(request.width)) * std::size_t(y);
}

inline float brightness(const float* p) { return p[0] + p[1] + p[2]; }

inline bool brightness_differs(float a, float b) {
    return std::fabs(a - b) > refine_relative * (a + b) + refine_floor;
}

// Polar angle of row y: pi (y + 0.5) / height.
inline float row_theta(const sky_map_request& request, std::uint32_t y) {
    return float(pi * double(float(y) + 0.5f) * double(request.inv_height));
}

}  // namespace

std::uint32_t sky_block_size(std::uint32_t height) {
    if (height < 2000) return 8;
    if (height < 4000) return 16;
    if (height < 8000) return 32;
    return 64;
}

bool sky_task::run() {
    const std::size_t w = sky_map_extent(request->width);
    const bool has_rows = row_begin < row_end;
    std::uint8_t* done = state->pixel_done + w * row_begin;
    const std::size_t band_pixels = has_rows ? w * (row_end - row_begin) : 0;
    if (clear_done && band_pixels > 0) std::memset(done, 0, band_pixels);
    render_rows(*state, *scene, *request, row_begin, row_end, map, to_file);
    if (mirror) mirror_rows(map, std::uint32_t(w), row_begin, row_end);
    if (count_exact) {
        exact_pixels = 0;
        for (std::size_t i = 0; i < band_pixels; ++i) exact_pixels += done[i];
    }
    return true;
}

void mirror_rows(float* map, std::uint32_t width, std::uint32_t row_begin, std::uint32_t row_end) {
    if (width < 2) return;
    for (std::uint32_t y = row_begin; y < row_end; ++y) {
        float* row = map + 3 * std::size_t(width) * y;
        for (std::uint32_t a = 0, b = width - 1; a < b; ++a, --b) {
            for (std::size_t c = 0; c < 3; ++c) {
                const float t = row[3 * a + c];
                row[3 * a + c] = row[3 * b + c];
                row[3 * b + c] = t;
            }
        }
    }
}

void render_pixel(sky_task_state& task, const sky_map_request& request, float* map, std::uint32_t x,
                  std::uint32_t y) {
    const std::size_t i = pixel_index(request, x, y);
    if (task.pixel_done[i] == 1) return;

    const float theta = row_theta(request, y);
    const float phi = float(pi * double(2 * x + 1) * double(request.inv_width));
    const sin_cos_f t = fast_sin_cos(theta);
    const sin_cos_f p = fast_sin_cos(phi);
    const float d[3] = {t.sin * p.cos, t.sin * p.sin, t.cos};

    const sky_atmosphere& air = *task.atmosphere;
    sky_spectrum L{};
    sky_spectrum T{};
    const int result =
        precompute_radiance(air, task.generator, L, &T, air.viewpoint, d, air.num_scat, 1.0f);
    float* rgb = map + 3 * i;
    if (result == sky_path_ground) {
        rgb[0] = air.ground_rgb_scaled[0];
        rgb[1] = air.ground_rgb_scaled[1];
        rgb[2] = air.ground_rgb_scaled[2];
    } else {
        spectrum_to_rgb_in(L, sky_colour_space_of(air.colour_space), rgb);
    }
    task.pixel_done[i] = 1;
}

void refine_block(sky_task_state& task, const sky_map_request& request, float* map,
                  std::uint32_t x0, std::uint32_t x1, std::uint32_t y0, std::uint32_t y1) {
    if (x1 - x0 <= 1 && y1 - y0 <= 1) return;  // nothing but the corners

    const float* c00 = map + 3 * pixel_index(request, x0, y0);
    const float* c10 = map + 3 * pixel_index(request, x1, y0);
    const float* c01 = map + 3 * pixel_index(request, x0, y1);
    const float* c11 = map + 3 * pixel_index(request, x1, y1);

    if (brightness_differs(brightness(c00), brightness(c11)) ||
        brightness_differs(brightness(c01), brightness(c10))) {
        const std::uint32_t xm = (x0 + x1) / 2;
        const std::uint32_t ym = (y0 + y1) / 2;
        render_pixel(task, request, map, xm, ym);
        render_pixel(task, request, map, x0, ym);
        render_pixel(task, request, map, x1, ym);
        render_pixel(task, request, map, xm, y0);
        render_pixel(task, request, map, xm, y1);
        refine_block(task, request, map, x0, xm, y0, ym);
        refine_block(task, request, map, x0, xm, ym, y1);
        refine_block(task, request, map, xm, x1, y0, ym);
        refine_block(task, request, map, xm, x1, ym, y1);
        return;
    }

    // Bilinear fill. Copy the corners first: the loop writes the map.
    float a00[3], a10[3], a01[3], a11[3];
    for (int c = 0; c < 3; ++c) {
        a00[c] = c00[c];
        a10[c] = c10[c];
        a01[c] = c01[c];
        a11[c] = c11[c];
    }
    for (std::uint32_t y = y0; y <= y1; ++y) {
        const float t = y1 == y0 ? 0.0f : float(y - y0) / float(y1 - y0);
        const bool edge_row = y == y0 || y == y1;
        for (std::uint32_t x = x0; x <= x1; ++x) {
            const std::size_t i = pixel_index(request, x, y);
            if (task.pixel_done[i] != 0) continue;
            if (edge_row && (x == x0 || x == x1)) continue;
            const float s = x1 == x0 ? 0.0f : float(x - x0) / float(x1 - x0);
            float* out = map + 3 * i;
            for (int c = 0; c < 3; ++c) {
                const float left = a01[c] * t + a00[c] * (1.0f - t);
                const float right = a11[c] * t + a10[c] * (1.0f - t);
                out[c] = left + (right - left) * s;
            }
        }
    }
}

void render_rows(sky_task_state& task, qorScene& scene, const sky_map_request& request,
                 std::uint32_t row_begin, std::uint32_t row_end, float* map, bool to_file) {
    const std::uint32_t w = sky_map_extent(request.width);
    const std::uint32_t h = sky_map_extent(request.height);
    const std::uint32_t B = sky_block_size(h);

    if (static_cast<std::int32_t>(row_begin) < static_cast<std::int32_t>(row_end) && w > 0) {
        for (std::uint32_t y = row_begin; y < row_end; y += B) {
            const std::uint32_t y1 = y + B < row_end ? y + B : row_end - 1;
            for (std::uint32_t x = 0; x < w; x += B) {
                const std::uint32_t x1 = x + B < w ? x + B : w - 1;
                // Neighbouring blocks share their edge column and row: each
                // corner is evaluated once, by the first block that has it.
                if (x == 0) {
                    render_pixel(task, request, map, 0, y);
                    render_pixel(task, request, map, 0, y1);
                }
                if (y == row_begin) render_pixel(task, request, map, x1, y);
                render_pixel(task, request, map, x1, y1);
                refine_block(task, request, map, x, x1, y, y1);
            }
        }
    }

    // An empty map (height 0) has no share to add.
    const float rows = float(static_cast<std::int32_t>(row_end - row_begin));
    qor_progress_add(&scene, h > 0 ? rows / float(h) : 0.0f);

    // Scale, and fade the ground: f = 1 - 2 sqrt|mu| below the horizon, so
    // rows more than about 14.5 degrees down (mu <= -0.25) go black. A
    // caller's map with ground_mode keeps its ground; the file always fades.
    const bool may_fade = to_file || task.atmosphere->ground_mode == 0;
    for (std::uint32_t y = row_begin; y < row_end; ++y) {
        const float mu = std::cos(row_theta(request, y));
        float f = 1.0f;
        if (mu < 0.0f && may_fade) {
            f = 1.0f - 2.0f * std::sqrt(std::fabs(mu));
            if (f < 0.0f) f = 0.0f;
        }
        const float k = task.atmosphere->scale * f;
        float* row = map + 3 * std::size_t(w) * y;
        for (std::size_t i = 0; i < 3 * std::size_t(w); ++i) row[i] *= k;
    }
}
