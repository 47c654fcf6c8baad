// Whole-sky maps on the host's worker threads.
//
// Map layout: width x height RGB floats, row by row. Pixel (x, y) is the
// direction at polar angle pi (y + 0.5) / height from the zenith and azimuth
// pi (2x + 1) / width from east towards north.
#pragma once

#include <qor/qor.h>

#include "atmosphere/sky_model.h"
#include "plugin/skylight_params.h"

// Set-up, light sources, then render_sky_map (map not null) or save_sky_map.
void sky_precompute(sky_model& model, qorScene& scene, skylight_params& params, float* map);
// Renders into the caller's map (rows mirrored left to right at the end).
void render_sky_map(sky_model& model, qorScene& scene, skylight_params& params, float* map);
// Renders into a map of its own and writes it to model.save; nothing when
// save is null. Returns false when the file could not be written completely.
bool save_sky_map(sky_model& model, qorScene& scene, skylight_params& params);
// The module build's run when `save` is set: renders, writes, ends the
// process (status 0, or 1 when the file could not be written).
[[noreturn]] void precompute_only_run(qorScene& scene, skylight_params& params);
