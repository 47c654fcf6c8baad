// The module build: the host's block made the published module block.
#pragma once

#include <qor/qor.h>

#include "records/skylight_params.h"

// Registers the scene's moon types (the module's "minnaert", "hapke" and
// "moongeo"); the build calls it once the block's copy exists.
using moon_type_registration = void (*)(qorScene* scene);

// The module build on the host's filled block (never written): copies it,
// computes the sun and the moon, derives the orientation fields, then either
// runs the precompute-only path (save set), which ends the process with the
// run's status, or publishes the copy under "skylight" and applies the
// mode's reflection-map and camera handling. Returns 0, or build_failed
// when the copy could not be allocated (reported; nothing published).
constexpr int build_failed = 1;
int skylight_module_build(qorScene* scene, const skylight_params& host_block,
                          moon_type_registration register_moon_types);
