// One band of rows of a sky map, rendered on a host worker thread.
//
// The sky is integrated exactly only at the corners of square blocks; a
// block whose corner colours disagree is split at its midpoint, the rest is
// filled by bilinear interpolation. Then the band is multiplied by the
// model's scale and the ground below the horizon is faded.
#pragma once

#include <qor/qor.h>

#include <cstdint>

#include "atmosphere/sky_model.h"
#include "precompute/sky_map_request.h"

// What one band task of a map works with: the atmosphere all tasks share
// and only read, a generator of its own (the integrations advance it), and
// the map's marks of exactly integrated pixels, one byte per pixel, of
// which a task reads and writes only its own rows'. The driver copies one per
// task from the map's start; the copy carries no spectral data.
struct sky_task_state {
    const sky_atmosphere* atmosphere = nullptr;
    sky_generator generator;
    std::uint8_t* pixel_done = nullptr;
};
static_assert(sizeof(sky_task_state) == 2 * sizeof(void*) + sizeof(sky_generator));

class sky_task final : public qorTask {
public:
    ~sky_task() override = default;
    bool run() override;  // render_rows with the fields below; always true

    sky_task_state* state = nullptr;           // the task's own; its generator advances
    qorScene* scene = nullptr;                 // progress reports
    const sky_map_request* request = nullptr;  // size and reciprocals; read only
    std::uint32_t row_begin = 0;               // first row of the band
    std::uint32_t row_end = 0;                 // one past the last row
    float* map = nullptr;                      // width * height RGB floats, shared by all tasks
    bool to_file = false;                      // file path: always fade below the horizon
    // Caller's map: mirror the finished rows left to right here, on the
    // worker, rather than in one pass over the whole map afterwards.
    bool mirror = false;
    // The band's bytes of state->pixel_done are cleared here first, on the
    // worker that uses them, rather than all of them by the driver: a band
    // reads and writes only its own rows' bytes.
    bool clear_done = false;
    // With count_exact, run leaves here how many of the band's pixels were
    // integrated exactly.
    bool count_exact = false;
    std::uint64_t exact_pixels = 0;
};

// Mirrors rows [row_begin, row_end) of a width-wide map left to right.
void mirror_rows(float* map, std::uint32_t width, std::uint32_t row_begin, std::uint32_t row_end);

// A map dimension as requested; a negative size from the host is an empty
// map rather than four billion pixels.
inline std::uint32_t sky_map_extent(std::int32_t n) {
    return n > 0 ? static_cast<std::uint32_t>(n) : 0u;
}

// Block side in pixels, from the map height: 8 below 2000 rows, 16 below
// 4000, 32 below 8000, else 64.
std::uint32_t sky_block_size(std::uint32_t height);

// Renders rows [row_begin, row_end) of the map, adds the band's share of the
// height to the scene's progress, then scales and fades the band.
void render_rows(sky_task_state& task, qorScene& scene, const sky_map_request& request,
                 std::uint32_t row_begin, std::uint32_t row_end, float* map, bool to_file);

// Integrates pixel (x, y) exactly unless task.pixel_done marks it already.
void render_pixel(sky_task_state& task, const sky_map_request& request, float* map, std::uint32_t x,
                  std::uint32_t y);

// Fills the block with corners (x0, y0), (x1, y1), whose four corner pixels
// are evaluated: split where corner brightnesses differ, else interpolate.
void refine_block(sky_task_state& task, const sky_map_request& request, float* map,
                  std::uint32_t x0, std::uint32_t x1, std::uint32_t y0, std::uint32_t y1);
