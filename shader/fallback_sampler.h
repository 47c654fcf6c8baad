// A random source for the rare ray a host hands over without one, so that
// the integrators, which draw from every ray, never follow a null pointer.
#pragma once

#include <qor/qor.h>

#include <cstdint>

// xorshift32 with a fixed seed: deterministic, cheap, good enough for the
// jitter of a ray the host did not care to sample.
class fallback_sampler final : public qorSampler {
public:
    float uniform() override {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return float(state_ >> 8) * (1.0f / 16777216.0f);
    }

private:
    std::uint32_t state_ = 2463534242u;
};
