// The `skylight` shader instance as the commands that evaluate it set it up
// on a scene the module was entered on, in a renderer's order: the
// instance constructed from the registered installer, the --shader
// settings assigned, (the module build,) the initialisation with a set-up
// sampler.
#pragma once

#include <host/host.h>
#include <host/shader_instance.h>
#include <qor/qor.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The scene's `skylight` installer; tool_failure when the plug-in has none.
const qorInstaller& skylight_shader_installer(const qorhost::scene& scene);

// A new instance with the settings ("name=value") assigned in order;
// usage_error "--shader ..." naming the first one refused.
std::unique_ptr<qorhost::shader_instance> new_skylight_shader(
    const qorhost::scene& scene, const std::vector<std::string>& settings);

// Initialises the instance with a set-up sampler of `seed`; tool_failure
// when it cannot.
void init_skylight_shader(qorhost::shader_instance& shader, const qorhost::scene& scene,
                          std::uint64_t seed);
