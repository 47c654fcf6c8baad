// The `skylight` environment shader instance: the host's shader base (its
// virtual-table pointer) followed by the shader parameters and state.
#pragma once

#include <qor/qor.h>

#include <cstddef>

#include "records/skylight_shader_params.h"

class skylight_shader final : public qorShader_class<qorSpectral_sample> {
public:
    skylight_shader_params params;
};

static_assert(sizeof(skylight_shader) == 776);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"  // fixed layout shared with the host
static_assert(offsetof(skylight_shader, params) == 8);
#pragma GCC diagnostic pop
