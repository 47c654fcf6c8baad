// One band of rows of a sky map, rendered on a host worker thread.
//
// The sky is integrated exactly only at the corners of square blocks; a
// block whose corner colours disagree is split at its midpoint, the rest is
// filled by bilinear interpolation. Then the band is multiplied by the
// model's scale and the ground below the horizon is faded.
//
// Two corner brightnesses disagree when they differ by more than 3 % of
// their sum plus a floor. The floor is absolute (sky_refine_floor) unless the
// map's brightest sky is so dim that this floor would leave its blocks
// unrefined (twilight, night): such a map is refined a second time with a
// floor of 1 % of its brightest sky (sky_second_refine_floor).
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
    const sky_model* model = nullptr;
    sky_generator generator;
    std::uint8_t* pixel_done = nullptr;
};
static_assert(sizeof(sky_task_state) == 2 * sizeof(void*) + sizeof(sky_generator));

// The absolute refinement floor, in radiance units of the map before
// scaling.
constexpr float sky_refine_floor = 0.03f;

// The floor of a map's second refinement, from the brightest sky pixel of
// its first (rows above the horizon, before scaling): 1 % of it where that is
// below the absolute floor, else 0, meaning no second refinement (daytime
// maps keep exactly what the absolute floor gives them).
float sky_second_refine_floor(float brightest_sky);

// What a band task does: its whole band at once (refinement, then scale
// and fade), or the first or the second stage of a map refined in two.
enum class sky_task_stage : std::uint8_t {
    whole,
    first,   // refinement with the absolute floor; leaves brightest_sky
    second,  // refinement with second_floor (none when 0), then scale and fade
};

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
    sky_task_stage stage = sky_task_stage::whole;
    float brightest_sky = 0.0f;  // first stage: the band's brightest pixel above the horizon
    float second_floor = 0.0f;   // second stage: the floor to refine with again; 0 none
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
// height to the scene's progress, then scales and fades the band: refine_rows
// with the absolute floor, then finish_rows.
void render_rows(sky_task_state& task, qorScene& scene, const sky_map_request& request,
                 std::uint32_t row_begin, std::uint32_t row_end, float* map, bool to_file);

// Refines the blocks of rows [row_begin, row_end) with the given floor:
// their corners are integrated (unless marked), then each block is split or
// interpolated. Run again with a lower floor, it integrates only what the
// lower floor adds and re-interpolates the rest from the same corners.
void refine_rows(sky_task_state& task, const sky_map_request& request, std::uint32_t row_begin,
                 std::uint32_t row_end, float* map, float floor);

// The brightest pixel (r + g + b) of rows [row_begin, row_end) above the
// horizon, before scaling.
float brightest_sky_in_rows(const sky_map_request& request, std::uint32_t row_begin,
                            std::uint32_t row_end, const float* map);

// Adds the band's share of the height to the scene's progress, then scales
// and fades rows [row_begin, row_end).
void finish_rows(const sky_task_state& task, qorScene& scene, const sky_map_request& request,
                 std::uint32_t row_begin, std::uint32_t row_end, float* map, bool to_file);

// Integrates pixel (x, y) exactly unless task.pixel_done marks it already.
void render_pixel(sky_task_state& task, const sky_map_request& request, float* map, std::uint32_t x,
                  std::uint32_t y);

// Fills the block with corners (x0, y0), (x1, y1), whose four corner pixels
// are evaluated: split where corner brightnesses differ (beyond 3 % of their
// sum plus the floor), else interpolate.
void refine_block(sky_task_state& task, const sky_map_request& request, float* map,
                  std::uint32_t x0, std::uint32_t x1, std::uint32_t y0, std::uint32_t y1,
                  float floor = sky_refine_floor);
