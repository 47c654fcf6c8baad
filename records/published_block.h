// Where the module build leaves its completed block for the rest of the
// module: the scene's repository, under one key.
#pragma once

#include <qor/qor.h>

#include "records/skylight_params.h"

// The repository key of the published module block.
inline constexpr const char* skylight_repository_key = "skylight";

// The block the module build published for the scene, or null when the
// scene is null or has none (the module was never built for it).
skylight_params* published_module_block(const qorScene* scene);
