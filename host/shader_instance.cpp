// Shader instances held the way a renderer holds them.
#include "host/shader_instance.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

namespace qorhost {

shader_instance::shader_instance(const qorInstaller& installer) : assigner_(installer) {
    const std::size_t bytes = installer.instance_size();
    if (bytes == 0) throw std::runtime_error("the shader installer has no instance size");
    // Aligned for the widest parameter kind (doubles and pointers).
    const std::size_t rounded = (bytes + alignof(std::max_align_t) - 1) /
                                alignof(std::max_align_t) * alignof(std::max_align_t);
    // aligned_alloc wants a size that is a multiple of the alignment: with an alignment of 16, 40
    // bytes become (40 + 15) / 16 * 16 = 48.
    memory_ = std::aligned_alloc(alignof(std::max_align_t), rounded);
    if (memory_ == nullptr) throw std::bad_alloc();
    std::memset(memory_, 0, bytes);
    shader_ = static_cast<shader_base*>(installer.construct(nullptr, memory_));
    if (shader_ == nullptr) {
        // A constructor that throws gets no destructor call, so the block is freed here.
        std::free(memory_);
        throw std::runtime_error("the shader installer constructed nothing");
    }
}

shader_instance::~shader_instance() {
    // The memory came from aligned_alloc, not new, so the destructor is called by hand, and before
    // the memory goes.
    shader_->~shader_base();
    std::free(memory_);
}

std::string shader_instance::assign(std::string_view assignment) {
    return assigner_.assign(memory_, assignment);
}

bool shader_instance::init(qorScene* scene, qorSampler& sampler) {
    // The ray is a local: the shader must not keep its address after init.
    qorRay setup = make_ray(scene, &sampler);
    return shader_->init(nullptr, setup);
}

void shader_instance::exit(qorScene* scene) {
    if (exited_) return;
    // Set before the call, so an exit that throws is not run a second time.
    exited_ = true;
    shader_->exit(scene);
}

qorRay environment_ray(qorScene* scene, qorSampler& sampler, const double origin[3],
                       const double direction[3]) {
    qorRay ray = make_ray(scene, &sampler);
    // The direction is copied as given, not normalised.
    for (int i = 0; i < 3; ++i) {
        ray.origin[i] = origin[i];
        ray.direction[i] = direction[i];
    }
    ray.ray_type = 1;  // a camera ray
    return ray;
}

}  // namespace qorhost
