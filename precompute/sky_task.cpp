// Block-refined rendering of one band of sky-map rows.
#include "precompute/sky_task.h"

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "atmosphere/colour_space.h"
#include "atmosphere/precompute_radiance.h"
#include "atmosphere/spectrum.h"
#include "precompute/fast_sin_cos.h"
#include "records/sky_constants.h"

namespace {

using sky_constants::pi;
// Two corner brightnesses differ beyond this share of their sum plus a floor.
constexpr float refine_relative = 0.03f;
// The second refinement's floor as a share of the map's brightest sky.
constexpr float second_floor_share = 0.01f;

inline std::size_t pixel_index(const sky_map_request& request, std::uint32_t x, std::uint32_t y) {
    // The index is formed in std::size_t, so a large map does not overflow 32 bits. With width
    // 1000, pixel (3, 2) is 2003, and its colour starts at float 6009.
    return std::size_t(x) + std::size_t(sky_map_extent(request.width)) * std::size_t(y);
}

inline float brightness(const float* p) { return p[0] + p[1] + p[2]; }

inline bool brightness_differs(float a, float b, float floor) {
    // With a floor of 0.03, 1.0 against 1.1 splits (0.1 > 0.03 * 2.1 + 0.03 = 0.093), while 1.0
    // against 1.08 does not. A not-a-number brightness compares false and so never causes a split.
    return std::fabs(a - b) > refine_relative * (a + b) + floor;
}

// Polar angle of row y: pi (y + 0.5) / height.
inline float row_theta(const sky_map_request& request, std::uint32_t y) {
    // With 180 rows, row 89 lies at 89.5 degrees and row 90 at 90.5, the first one below the
    // horizon.
    return float(pi * double(float(y) + 0.5f) * double(request.inv_height));
}

}  // namespace

float sky_second_refine_floor(float brightest_sky) {
    const float floor = second_floor_share * brightest_sky;
    // A brightest sky of 1 gives 0.01 and a second pass; 5 gives 0.05, above the absolute floor,
    // so 0. A black or not-a-number brightest sky also gives 0.
    return floor < sky_refine_floor && floor > 0.0f ? floor : 0.0f;
}

std::uint32_t sky_block_size(std::uint32_t height) {
    // Powers of two let refine_block halve a full block down to single pixels, and the steps keep
    // maps below 8000 rows at no more than about 250 rows of blocks.
    if (height < 2000) return 8;
    if (height < 4000) return 16;
    if (height < 8000) return 32;
    return 64;
}

bool sky_task::run() {
    const std::size_t w = sky_map_extent(request->width);
    const bool has_rows = row_begin < row_end;
    std::uint8_t* done = state->pixel_done + w * row_begin;
    // The subtraction is unsigned: without has_rows an inverted band would wrap to a huge count,
    // and the memset and the counting loop below would run off the marks.
    const std::size_t band_pixels = has_rows ? w * (row_end - row_begin) : 0;
    // The second stage relies on the marks the first one left. Clearing them in between would make
    // it integrate those pixels again.
    if (clear_done && band_pixels > 0) std::memset(done, 0, band_pixels);
    switch (stage) {
        case sky_task_stage::whole:
            render_rows(*state, *scene, *request, row_begin, row_end, map, to_file);
            break;
        case sky_task_stage::first:
            refine_rows(*state, *request, row_begin, row_end, map, sky_refine_floor);
            brightest_sky = brightest_sky_in_rows(*request, row_begin, row_end, map);
            // Leaves before mirroring and counting: the second stage needs these pixels unscaled,
            // unmirrored and matching their marks.
            return true;
        case sky_task_stage::second:
            if (second_floor > 0.0f)
                refine_rows(*state, *request, row_begin, row_end, map, second_floor);
            finish_rows(*state, *scene, *request, row_begin, row_end, map, to_file);
            break;
    }
    // Mirroring moves colours but not their marks, so it has to follow the last refinement. The
    // count below is unaffected, since pixels stay in their row.
    if (mirror) mirror_rows(map, std::uint32_t(w), row_begin, row_end);
    if (count_exact) {
        exact_pixels = 0;
        // render_pixel writes only 1 into a mark, so over cleared bytes the sum is the number of
        // integrated pixels.
        for (std::size_t i = 0; i < band_pixels; ++i) exact_pixels += done[i];
    }
    return true;
}

void mirror_rows(float* map, std::uint32_t width, std::uint32_t row_begin, std::uint32_t row_end) {
    // For width 0, width - 1 would wrap around to the largest 32-bit value.
    if (width < 2) return;
    for (std::uint32_t y = row_begin; y < row_end; ++y) {
        float* row = map + 3 * std::size_t(width) * y;
        // The ends move towards each other, and an odd width leaves its middle pixel alone: width
        // 5 swaps 0 with 4 and 1 with 3.
        for (std::uint32_t a = 0, b = width - 1; a < b; ++a, --b) {
            for (std::size_t c = 0; c < 3; ++c) {
                const float t = row[3 * a + c];
                row[3 * a + c] = row[3 * b + c];
                row[3 * b + c] = t;
            }
        }
    }
}

namespace {

// The calibrated sky seen from the viewpoint: the same tables and light
// sources as the shader's (no random numbers are drawn).
int calibrated_map_radiance(const sky_model& model, const float d[3], sky_spectrum& L,
                            sky_spectrum& T) {
    const sky_spectral_data& data = *model._sky_spectral_data;
    const double p[3] = {double(model.viewpoint[0] - model._center[0]),
                         double(model.viewpoint[1] - model._center[1]),
                         double(model.viewpoint[2] - model._center[2])};
    const double dir[3] = {double(d[0]), double(d[1]), double(d[2])};
    const double sun[3] = {double(model.sundir[0]), double(model.sundir[1]),
                           double(model.sundir[2])};
    const double moon[3] = {double(model.moondir[0]), double(model.moondir[1]),
                            double(model.moondir[2])};
    // Below the horizon the map shows the ground's colour: no path to
    // integrate.
    if (calibrated_path_meets_ground(*model.calibrated, p, dir)) return sky_path_ground;
    calibrated_light lights[2];
    // Visible lights are packed from the front, so the moon takes slot 0 when the sun is not
    // visible, and n may stay 0.
    int n = 0;
    if (data.sun_visible) lights[n++] = {sun, data.sun_spectrum.band};
    if (data.moon_visible) lights[n++] = {moon, data.moon_spectrum.band};
    const bool ground = calibrated_radiance(*model.calibrated, p, dir, lights, n, L.band, T.band);
    return ground ? sky_path_ground : sky_path_sky;
}

}  // namespace

void render_pixel(sky_task_state& task, const sky_map_request& request, float* map, std::uint32_t x,
                  std::uint32_t y) {
    const std::size_t i = pixel_index(request, x, y);
    // Besides saving time, this keeps a repeated request from drawing on the task's generator
    // again. In the uncalibrated case the order in which pixels are first requested therefore
    // affects the random numbers each one gets.
    if (task.pixel_done[i] == 1) return;

    const float theta = row_theta(request, y);
    // This is 2 pi (x + 0.5) / width, the azimuth of the pixel's centre: with width 4, column 0
    // lies at pi / 4.
    const float phi = float(pi * double(2 * x + 1) * double(request.inv_width));
    const sin_cos_f t = fast_sin_cos(theta);
    const sin_cos_f p = fast_sin_cos(phi);
    const float d[3] = {t.sin * p.cos, t.sin * p.sin, t.cos};

    const sky_model& model = *task.model;
    sky_spectrum L{};
    sky_spectrum T{};
    const int result = model.calibrated != nullptr
                           ? calibrated_map_radiance(model, d, L, T)
                           : precompute_radiance(model, task.generator, L, &T, model.viewpoint, d,
                                                 model.num_scat, 1.0f);
    float* rgb = map + 3 * i;
    // A ground hit takes the model's ready-made ground colour and ignores L, which
    // calibrated_map_radiance leaves at zero when it returns early.
    if (result == sky_path_ground) {
        rgb[0] = model.ground_rgb_scaled[0];
        rgb[1] = model.ground_rgb_scaled[1];
        rgb[2] = model.ground_rgb_scaled[2];
    } else {
        spectrum_to_rgb_in(L, sky_colour_space_of(model.colour_space), rgb);
    }
    task.pixel_done[i] = 1;
}

void refine_block(sky_task_state& task, const sky_map_request& request, float* map,
                  std::uint32_t x0, std::uint32_t x1, std::uint32_t y0, std::uint32_t y1,
                  float floor) {
    // Ends the recursion: with both sides at most one pixel long, every pixel of the block is a
    // corner and already evaluated.
    if (x1 - x0 <= 1 && y1 - y0 <= 1) return;  // nothing but the corners

    const float* c00 = map + 3 * pixel_index(request, x0, y0);
    const float* c10 = map + 3 * pixel_index(request, x1, y0);
    const float* c01 = map + 3 * pixel_index(request, x0, y1);
    const float* c11 = map + 3 * pixel_index(request, x1, y1);

    // The two diagonals are compared. A brightness change purely along x or purely along y shows
    // up on both of them.
    if (brightness_differs(brightness(c00), brightness(c11), floor) ||
        brightness_differs(brightness(c01), brightness(c10), floor)) {
        // A side of 8 halves to 4, 2, 1. A side already 1 long gives xm = x0, so some children
        // have zero width; the other side still shrinks, so the recursion ends.
        const std::uint32_t xm = (x0 + x1) / 2;
        const std::uint32_t ym = (y0 + y1) / 2;
        // These five pixels and the four old corners are all the corners of the four children, so
        // each child starts with its corners evaluated, as refine_block requires.
        render_pixel(task, request, map, xm, ym);
        render_pixel(task, request, map, x0, ym);
        render_pixel(task, request, map, x1, ym);
        render_pixel(task, request, map, xm, y0);
        render_pixel(task, request, map, xm, y1);
        refine_block(task, request, map, x0, xm, y0, ym, floor);
        refine_block(task, request, map, x0, xm, ym, y1, floor);
        refine_block(task, request, map, xm, x1, y0, ym, floor);
        refine_block(task, request, map, xm, x1, ym, y1, floor);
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
        // A block can be a single row or column, where the division would be 0 / 0.
        const float t = y1 == y0 ? 0.0f : float(y - y0) / float(y1 - y0);
        const bool edge_row = y == y0 || y == y1;
        for (std::uint32_t x = x0; x <= x1; ++x) {
            const std::size_t i = pixel_index(request, x, y);
            // Integrated pixels are kept. Unmarked ones may hold an earlier interpolation, from a
            // first refinement or from a neighbour sharing this edge, and are overwritten.
            if (task.pixel_done[i] != 0) continue;
            if (edge_row && (x == x0 || x == x1)) continue;
            const float s = x1 == x0 ? 0.0f : float(x - x0) / float(x1 - x0);
            float* out = map + 3 * i;
            for (int c = 0; c < 3; ++c) {
                // Interpolates down both sides, then across: with t = 0.5, a left side of 2 and 4
                // gives 3; if the right gives 5, s = 0.25 yields 3.5.
                const float left = a01[c] * t + a00[c] * (1.0f - t);
                const float right = a11[c] * t + a10[c] * (1.0f - t);
                out[c] = left + (right - left) * s;
            }
        }
    }
}

void render_rows(sky_task_state& task, qorScene& scene, const sky_map_request& request,
                 std::uint32_t row_begin, std::uint32_t row_end, float* map, bool to_file) {
    // Refinement comes first because its floor is in unscaled radiance units, while finish_rows
    // scales the map in place.
    refine_rows(task, request, row_begin, row_end, map, sky_refine_floor);
    finish_rows(task, scene, request, row_begin, row_end, map, to_file);
}

void refine_rows(sky_task_state& task, const sky_map_request& request, std::uint32_t row_begin,
                 std::uint32_t row_end, float* map, float floor) {
    const std::uint32_t w = sky_map_extent(request.width);
    const std::uint32_t h = sky_map_extent(request.height);
    // The block size comes from the whole map's height, not the band's, so bands of any height
    // refine equally finely.
    const std::uint32_t B = sky_block_size(h);

    if (static_cast<std::int32_t>(row_begin) < static_cast<std::int32_t>(row_end) && w > 0) {
        for (std::uint32_t y = row_begin; y < row_end; y += B) {
            // The block grid starts at row_begin and stops at row_end - 1, so a band never touches
            // another's rows. For rows 0 to 8 with B = 8, the blocks span 0..8 and then the single
            // row 8..8.
            const std::uint32_t y1 = y + B < row_end ? y + B : row_end - 1;
            for (std::uint32_t x = 0; x < w; x += B) {
                const std::uint32_t x1 = x + B < w ? x + B : w - 1;
                // Neighbouring blocks share their edge column and row: each
                // corner is evaluated once, by the first block that has it.
                if (x == 0) {
                    render_pixel(task, request, map, 0, y);
                    render_pixel(task, request, map, 0, y1);
                }
                // Later columns get their left corners from the block before, and later block rows
                // their upper corners from the row above, so all four are evaluated when
                // refine_block is called.
                if (y == row_begin) render_pixel(task, request, map, x1, y);
                render_pixel(task, request, map, x1, y1);
                refine_block(task, request, map, x, x1, y, y1, floor);
            }
        }
    }
}

float brightest_sky_in_rows(const sky_map_request& request, std::uint32_t row_begin,
                            std::uint32_t row_end, const float* map) {
    const std::size_t w = sky_map_extent(request.width);
    float brightest = 0.0f;
    for (std::uint32_t y = row_begin; y < row_end; ++y) {
        // The polar angle grows with y, so the first row at or below the horizon ends the search.
        // A band wholly below it returns 0.
        if (std::cos(row_theta(request, y)) <= 0.0f) break;  // the rows below are lower still
        const float* row = map + 3 * w * y;
        for (std::size_t x = 0; x < w; ++x) {
            const float b = brightness(row + 3 * x);
            if (b > brightest) brightest = b;
        }
    }
    return brightest;
}

void finish_rows(const sky_task_state& task, qorScene& scene, const sky_map_request& request,
                 std::uint32_t row_begin, std::uint32_t row_end, float* map, bool to_file) {
    const std::uint32_t w = sky_map_extent(request.width);
    const std::uint32_t h = sky_map_extent(request.height);

    // An empty map (height 0) has no share to add.
    const float rows = float(static_cast<std::int32_t>(row_end - row_begin));
    // Bands that together cover the map add up to 1: rows 100 to 199 of 1000 contribute 0.1.
    qor_progress_add(&scene, h > 0 ? rows / float(h) : 0.0f);

    // Scale, and fade the ground: f = 1 - 2 sqrt|mu| below the horizon, so
    // rows more than about 14.5 degrees down (mu <= -0.25) go black. A
    // caller's map with ground_mode keeps its ground; the file always fades.
    const bool may_fade = to_file || task.model->ground_mode == 0;
    for (std::uint32_t y = row_begin; y < row_end; ++y) {
        const float mu = std::cos(row_theta(request, y));
        float f = 1.0f;
        if (mu < 0.0f && may_fade) {
            // At mu = -0.01 the factor is 0.8; at -0.25 it reaches 0, and the clamp below stops it
            // from turning colours negative further down.
            f = 1.0f - 2.0f * std::sqrt(std::fabs(mu));
            if (f < 0.0f) f = 0.0f;
        }
        const float k = task.model->scale * f;
        float* row = map + 3 * std::size_t(w) * y;
        // Multiplies integrated and interpolated pixels alike, in place, so a band must be
        // finished exactly once.
        for (std::size_t i = 0; i < 3 * std::size_t(w); ++i) row[i] *= k;
    }
}
