// Whole-sky maps on the host's worker threads.
//
// Map layout: width x height RGB floats, row by row. Pixel (x, y) is the
// direction at polar angle pi (y + 0.5) / height from the zenith and azimuth
// pi (2x + 1) / width from east towards north.
#pragma once

#include <qor/qor.h>

#include <cstdint>

#include "atmosphere/sky_model.h"
#include "precompute/sky_map_request.h"

// Renders into the caller's map (rows mirrored left to right at the end).
// False, with "Out of memory!" reported and the map not rendered, when the
// host heap cannot hold the driver's working blocks. The atmosphere is only
// read; every task starts from the generator's state, and the sun's disc
// then advances the generator itself.
bool render_sky_map(const sky_model& model, sky_generator& random, qorScene& scene,
                    const sky_map_request& request, float* map);
// Renders into a map of its own and writes it to request.file; nothing when
// the file is null. Returns false when the map could not be rendered or the
// file not written completely (both reported).
bool save_sky_map(const sky_model& model, sky_generator& random, qorScene& scene,
                  const sky_map_request& request);
// The precompute-only run on a set-up model: renders, writes the file,
// returns the process status the run ends with: EXIT_SUCCESS, or
// EXIT_FAILURE when the file was not written (the file is the run's only
// result).
int precompute_only_run(const sky_model& model, sky_generator& random, qorScene& scene,
                        const sky_map_request& request);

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
bool render_sky_map(const sky_model& model, sky_generator& random, qorScene& scene,
                    const sky_map_request& request, float* map, sky_map_stats* stats);
bool save_sky_map(const sky_model& model, sky_generator& random, qorScene& scene,
                  const sky_map_request& request, sky_map_stats* stats);
