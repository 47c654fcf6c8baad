// The `skylight` environment shader instance: the host's shader base (its
// virtual-table pointer) followed by the shader parameters and state. The
// operations live in their own files (initialisation, sky evaluation, sun
// and moon light); the instance only routes the host's calls to them.
#pragma once

#include <qor/qor.h>

#include <cstddef>

#include "records/skylight_shader_params.h"
#include "shader/shader_info_requests.h"

class skylight_shader final : public qorShader_class<qorSpectral_sample> {
public:
    void eval(float* result, qorRay& ray) override;
    void eval_light(float* result, qorRay& ray, qorRay& shadow) override;
    bool init(void* context, qorRay& ray) override;
    void exit(qorScene* scene) override;
    bool info(void* context, int request, void* out) override;

    skylight_shader_params params;
};

static_assert(sizeof(skylight_shader) == 776);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"  // fixed layout shared with the host
static_assert(offsetof(skylight_shader, params) == 8);
#pragma GCC diagnostic pop
