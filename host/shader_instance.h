// A shader instance as a renderer holds one: memory of the installer's
// instance size, constructed by the installer, parameters set by name from
// text through the installer's parameter table, initialised with a set-up
// ray, evaluated, released with exit and destroyed.
#pragma once

#include <qor/qor.h>

#include <memory>
#include <string>
#include <string_view>

#include "host/host.h"

namespace qorhost {

using shader_base = qorShader_class<qorSpectral_sample>;

class shader_instance {
public:
    // Zeroed memory of instance_size() bytes, then construct. Throws
    // std::runtime_error when the installer has no instance size or
    // construct returns null.
    explicit shader_instance(const qorInstaller& installer);
    // Destroys the object (its destructor; exit is the caller's, as with a
    // renderer, which calls exit before it destroys the instance).
    ~shader_instance();
    shader_instance(const shader_instance&) = delete;
    shader_instance& operator=(const shader_instance&) = delete;

    shader_base& shader() const { return *shader_; }
    shader_base* operator->() const { return shader_; }
    void* memory() const { return memory_; }

    // "name=value" through the installer's table; an empty string on
    // success, else the assigner's message (nothing written).
    std::string assign(std::string_view assignment);
    const parameter_assigner& parameters() const { return assigner_; }

    // init with a set-up ray of the scene drawing from `sampler`, as the
    // host does before rendering.
    bool init(qorScene* scene, qorSampler& sampler);
    // exit once; later calls do nothing.
    void exit(qorScene* scene);

private:
    parameter_assigner assigner_;
    void* memory_ = nullptr;
    shader_base* shader_ = nullptr;
    bool exited_ = false;
};

// A ray leaving the scene from origin along direction, for eval.
qorRay environment_ray(qorScene* scene, qorSampler& sampler, const double origin[3],
                       const double direction[3]);

}  // namespace qorhost
