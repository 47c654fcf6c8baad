/*
 * Answers a shader's two callbacks from the fields a test sets, and logs the calls. The hooks
 * carry `this` as their context, so the object must outlive the use of the rays it is attached to.
 * A mutex guards the shadow records and the call counter is atomic, so callbacks may come from
 * several threads.
 */
#include "support/test_renderer.h"

#include <cstring>

namespace skytest {

test_renderer::test_renderer() : hooks_{&test_renderer::shade, &test_renderer::trace, this} {}

bool test_renderer::shade(void* context, const qorRay& /*ray*/, float* result) {
    auto& self = *static_cast<test_renderer*>(context);
    self.shade_calls_.fetch_add(1);
    if (!self.shade_succeeds) return false;
    for (int c = 0; c < 3; ++c) {
        result[c] = self.colour[c];
        result[3 + c] = self.alpha[c];
    }
    return true;
}

bool test_renderer::trace(void* context, const qorRay& shadow, float* colour,
                          const qorRay& /*parent*/) {
    auto& self = *static_cast<test_renderer*>(context);
    shadow_record r{};
    std::memcpy(r.origin, shadow.origin, sizeof r.origin);
    std::memcpy(r.direction, shadow.direction, sizeof r.direction);
    r.distance = shadow.distance;
    // Copied before the filter below scales the colour in place; blocked rays are recorded too.
    std::memcpy(r.colour, colour, sizeof r.colour);
    {
        std::lock_guard<std::mutex> lock(self.mutex_);
        self.shadows_.push_back(r);
    }
    if (!self.shadows_lit) return false;
    for (int c = 0; c < 3; ++c) colour[c] *= self.shadow_filter;
    return true;
}

std::vector<test_renderer::shadow_record> test_renderer::shadows() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return shadows_;
}

void test_renderer::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    shadows_.clear();
    shade_calls_.store(0);
}

}  // namespace skytest
