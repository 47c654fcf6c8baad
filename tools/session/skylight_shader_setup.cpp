/*
 * Finds, constructs and initialises the skylight shader instance, turning each step's failure into
 * the tool's own error types.
 */
#include "tools/session/skylight_shader_setup.h"

#include "tools/tool_error.h"

const qorInstaller& skylight_shader_installer(const qorhost::scene& scene) {
    const qorInstaller* installer = scene.shader("skylight");
    if (installer == nullptr) throw tool_failure("the plug-in registers no 'skylight' shader");
    return *installer;
}

std::unique_ptr<qorhost::shader_instance> new_skylight_shader(
    const qorhost::scene& scene, const std::vector<std::string>& settings) {
    auto shader = std::make_unique<qorhost::shader_instance>(skylight_shader_installer(scene));
    for (const std::string& setting : settings) {
        // assign reports a refusal as text, and an empty string means success; the first refusal
        // ends the loop and the instance is discarded.
        const std::string error = shader->assign(setting);
        if (!error.empty()) throw usage_error("--shader " + error);
    }
    return shader;
}

void init_skylight_shader(qorhost::shader_instance& shader, const qorhost::scene& scene,
                          std::uint64_t seed) {
    // The sampler lives only for this call, so the instance must not use it afterwards.
    qorhost::random_sampler setup_sampler(seed);
    if (!shader.init(scene.get(), setup_sampler))
        throw tool_failure("the 'skylight' shader could not initialise");
}
