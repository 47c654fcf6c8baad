// Random sources of rays (a seeded generator and a replayed list) and the
// ray record that the stand-in host hands to shaders.
#include <utility>

#include "host/host.h"

namespace qorhost {

random_sampler::random_sampler(std::uint64_t seed) : state_(seed) {}

// splitmix64 (Steele, Lea and Flood 2014): passes BigCrush, any seed works.
// The top 24 bits make a float in [0, 1) exactly: k / 2^24 with k < 2^24.
float random_sampler::uniform() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    constexpr float inv_2_24 = 1.0f / 16777216.0f;
    return float(static_cast<std::uint32_t>(z >> 40)) * inv_2_24;
}

sequence_sampler::sequence_sampler(std::vector<float> values) : values_(std::move(values)) {}

// Cycles through the list; an empty list gives 0.
float sequence_sampler::uniform() {
    ++draws_;
    if (values_.empty()) return 0.0f;
    const float v = values_[next_];
    next_ = (next_ + 1) % values_.size();
    return v;
}

qorRay make_ray(qorScene* s, qorSampler* sampler) {
    qorRay ray;
    ray.scene = s;
    ray.sampler = sampler;
    return ray;
}

}  // namespace qorhost
