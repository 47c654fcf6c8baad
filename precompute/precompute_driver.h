// Whole-sky maps on the host's worker threads.
//
// Map layout: width x height RGB floats, row by row. Pixel (x, y) is the
// direction at polar angle pi (y + 0.5) / height from the zenith and azimuth
// pi (2x + 1) / width from east towards north.
#pragma once

#include <qor/qor.h>

#include <cstdint>

#include "atmosphere/sky_model.h"
#include "records/skylight_params.h"

// Renders into the caller's map (rows mirrored left to right at the end).
void render_sky_map(sky_model& model, qorScene& scene, skylight_params& params, float* map);
// Renders into a map of its own and writes it to model.save; nothing when
// save is null. Returns false when the file could not be written completely.
bool save_sky_map(sky_model& model, qorScene& scene, skylight_params& params);
// The module build's run when `save` is set: renders the set-up model,
// writes, ends the process (status 0, or 1 when the file could not be
// written).
[[noreturn]] void precompute_only_run(sky_model& model, qorScene& scene, skylight_params& params);

// What one map rendering did, for benchmarks and tests: the pixels of the
// map and how many of them were integrated exactly (the rest interpolated).
struct sky_map_stats {
    std::uint64_t pixels = 0;
    std::uint64_t exact_pixels = 0;
};

// Row band [begin, end) of task i of the 64 that render a map of the given
// height: floor(i h / 64) to floor((i + 1) h / 64).
constexpr int sky_task_count = 64;
struct sky_row_band {
    std::uint32_t begin;
    std::uint32_t end;
};
sky_row_band sky_task_band(int i, std::uint32_t height);

// As above, also filling stats when it is not null.
void render_sky_map(sky_model& model, qorScene& scene, skylight_params& params, float* map,
                    sky_map_stats* stats);
bool save_sky_map(sky_model& model, qorScene& scene, skylight_params& params, sky_map_stats* stats);
