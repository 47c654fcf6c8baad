// The precompute driver: 64 row bands on the host's worker threads, then the
// sun's disc, then the caller's mirrored map or the sky map file.
#include "precompute/precompute_driver.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "precompute/sky_map_file.h"
#include "precompute/sky_task.h"
#include "precompute/sun_disc.h"
#include "records/host_heap.h"

namespace {

// Bands of sample rows of the caller's sun disc, run as tasks next to the
// sky bands (they need nothing of the sky).
constexpr std::size_t sun_task_count = 48;

// Renders the map's rows with the 64 tasks, in two stages, and waits for them. Each task
// gets its own copy of the generator as the map starts (the integrations
// advance it); all share pixel_done and the read-only atmosphere. With a sun
// plan (caller's map) the disc's cells are found by further tasks meanwhile,
// and the rows are mirrored by the tasks that rendered them.
// False, with nothing rendered, when the heap cannot hold the working
// blocks (reported).
bool render_bands(const sky_model& model, sky_generator& random, qorScene& scene,
                  const sky_map_request& request, float* map, bool to_file,
                  const sun_caller_plan* sun, std::vector<sun_cells_task>& sun_tasks,
                  sky_map_stats* stats) {
    const std::uint32_t w = sky_map_extent(request.width);
    const std::uint32_t h = sky_map_extent(request.height);
    const std::size_t pixels = std::size_t(w) * h;

    // Cleared band by band by the tasks (each touches only its own rows).
    host_array<std::uint8_t> done = host_array<std::uint8_t>::uninitialised(pixels);
    if (!done) {
        qor_error("Out of memory!\n");
        return false;
    }
    const sky_task_state start{&model, random, done.data()};
    host_array<sky_task_state> states = host_array<sky_task_state>::copies(sky_task_count, start);
    if (!states) {
        qor_error("Out of memory!\n");
        return false;
    }

    std::array<sky_task, sky_task_count> tasks;
    for (int i = 0; i < sky_task_count; ++i) {
        sky_task& t = tasks[std::size_t(i)];
        const sky_row_band band = sky_task_band(i, h);
        t.state = &states[std::size_t(i)];
        t.scene = &scene;
        t.request = &request;
        t.row_begin = band.begin;
        t.row_end = band.end;
        t.map = map;
        t.to_file = to_file;
        t.mirror = !to_file;
        t.clear_done = true;
        t.stage = sky_task_stage::first;
    }
    // Every task has its own generator, so the order in which they run
    // changes nothing in the map; it only decides how long the longest one
    // waits. Rows just above the horizon cost most (long, fast-changing view
    // paths, refined down to single pixels) and the ground below costs
    // almost nothing: queue the sky from the horizon upwards, then the disc's
    // cells, then the ground.
    constexpr int upper_bands = sky_task_count / 2;
    for (int i = upper_bands - 1; i >= 0; --i)
        qor_add_thread_task(&scene, &tasks[std::size_t(i)], true);
    if (sun != nullptr) {
        // The disc draws from the map's generator after the copies were
        // made, exactly as a pass after the barrier would. A disc too wide
        // to sample is walked after the barrier instead (no tasks).
        split_sun_caller_map(random, *sun, sun_task_count, sun_tasks);
        for (sun_cells_task& t : sun_tasks) qor_add_thread_task(&scene, &t, true);
    }
    for (int i = upper_bands; i < sky_task_count; ++i)
        qor_add_thread_task(&scene, &tasks[std::size_t(i)], true);
    qor_thread_barrier(&scene);

    // The second stage refines again where the map's sky is too dim for the
    // absolute floor, then scales, fades and mirrors. Each band goes on with
    // its own generator, so the map still does not depend on the order.
    float brightest_sky = 0.0f;
    for (const sky_task& t : tasks) brightest_sky = std::max(brightest_sky, t.brightest_sky);
    const float second_floor = sky_second_refine_floor(brightest_sky);
    for (sky_task& t : tasks) {
        t.stage = sky_task_stage::second;
        t.second_floor = second_floor;
        t.clear_done = false;
        t.count_exact = stats != nullptr;
    }
    for (int i = upper_bands - 1; i >= 0; --i)
        qor_add_thread_task(&scene, &tasks[std::size_t(i)], true);
    for (int i = upper_bands; i < sky_task_count; ++i)
        qor_add_thread_task(&scene, &tasks[std::size_t(i)], true);
    qor_thread_barrier(&scene);

    if (stats != nullptr) {
        stats->pixels = pixels;
        stats->exact_pixels = 0;
        for (const sky_task& t : tasks) stats->exact_pixels += t.exact_pixels;
    }
    return true;
}

}  // namespace

static_assert(std::is_trivially_copyable_v<sky_task_state>);
static_assert(std::is_trivially_destructible_v<sky_task_state>);

sky_row_band sky_task_band(int i, std::uint32_t height) {
    // i as a float times h / 64, in double, truncated.
    const double rows_per_task = double(height) * 0.015625;
    return {static_cast<std::uint32_t>(double(float(i)) * rows_per_task),
            static_cast<std::uint32_t>(double(float(i + 1)) * rows_per_task)};
}

bool render_sky_map(const sky_model& model, sky_generator& random, qorScene& scene,
                    const sky_map_request& request, float* map) {
    return render_sky_map(model, random, scene, request, map, nullptr);
}

bool render_sky_map(const sky_model& model, sky_generator& random, qorScene& scene,
                    const sky_map_request& request, float* map, sky_map_stats* stats) {
    qor_progress_set(&scene, 0.0f);
    const std::uint32_t w = sky_map_extent(request.width);
    const std::uint32_t h = sky_map_extent(request.height);
    std::vector<sun_cells_task> sun_tasks;
    if (w > 0 && h > 0 && request.draw_sun) {
        const sun_caller_plan sun = plan_sun_caller_map(model, w, h);
        if (!render_bands(model, random, scene, request, map, false, &sun, sun_tasks, stats))
            return false;
        finish_sun_caller_map(sun, sun_tasks, map, true);  // rows are mirrored already
        return true;
    }
    return render_bands(model, random, scene, request, map, false, nullptr, sun_tasks, stats);
}

bool save_sky_map(const sky_model& model, sky_generator& random, qorScene& scene,
                  const sky_map_request& request) {
    return save_sky_map(model, random, scene, request, nullptr);
}

bool save_sky_map(const sky_model& model, sky_generator& random, qorScene& scene,
                  const sky_map_request& request, sky_map_stats* stats) {
    qor_progress_set(&scene, 0.0f);
    if (request.file == nullptr) return true;
    const std::uint32_t w = sky_map_extent(request.width);
    const std::uint32_t h = sky_map_extent(request.height);
    host_array<float> map = host_array<float>::uninitialised(std::size_t(w) * h * 3);
    if (!map) {
        qor_error("Out of memory!\n");
        return false;
    }
    std::vector<sun_cells_task> no_sun_tasks;
    if (!render_bands(model, random, scene, request, map.data(), true, nullptr, no_sun_tasks,
                      stats)) {
        return false;
    }
    if (w > 0 && h > 0 && request.draw_sun) draw_sun_file_map(model, random, w, h, map.data());
    return write_sky_map_file(request.file, w, h, map.data());
}

int precompute_only_run(const sky_model& model, sky_generator& random, qorScene& scene,
                        const sky_map_request& request) {
    return save_sky_map(model, random, scene, request) ? EXIT_SUCCESS : EXIT_FAILURE;
}
