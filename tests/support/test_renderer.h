// The renderer's side of a ray for shader tests: a shade callback that
// paints what lies behind a ray with a fixed colour (or reports that there
// is nothing), and a shadow-ray callback that records every shadow ray and
// answers lit or blocked, as a test chooses.
#pragma once

#include <qor/qor.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace skytest {

class test_renderer {
public:
    test_renderer();

    // shade: writes colour (values 0..2) and alpha (3..5) and returns true,
    // or returns false when shade_succeeds is false.
    bool shade_succeeds = true;
    float colour[3] = {1.0f, 2.0f, 3.0f};
    float alpha[3] = {0.5f, 0.5f, 0.5f};
    // trace_shadow: lit unless blocked; a lit ray's colour is multiplied by
    // shadow_filter, as a coloured transparent occluder would.
    bool shadows_lit = true;
    float shadow_filter = 1.0f;

    // Installs the callbacks on a ray.
    void attach(qorRay& ray) const { ray.hooks = &hooks_; }

    int shade_calls() const { return shade_calls_.load(); }
    struct shadow_record {
        double origin[3];
        double direction[3];
        double distance;
        float colour[3];  // as the shader handed it over
    };
    std::vector<shadow_record> shadows() const;
    void clear();

private:
    static bool shade(void* context, const qorRay& ray, float* result);
    static bool trace(void* context, const qorRay& shadow, float* colour, const qorRay& parent);

    qorRayHooks hooks_;
    std::atomic<int> shade_calls_{0};
    mutable std::mutex mutex_;
    std::vector<shadow_record> shadows_;
};

}  // namespace skytest
