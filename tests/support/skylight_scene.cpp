/*
 * Brings up a qorhost scene in which skylight shader instances can be made and inspected.
 * Construction calls qor_initialize, looks up the shader's installer and, if asked, fills and
 * builds a module block; make_shader and init_shader then create instances from the installer kept
 * in shader_installer. A failed lookup or a rejected setting throws std::runtime_error, so a test
 * does not go on with a half-configured scene.
 */
#include "support/skylight_scene.h"

#include <cmath>
#include <cstdio>
#include <numbers>
#include <stdexcept>

#include "shader/skylight_shader.h"

extern "C" int qor_initialize(qorScene* scene);

namespace skytest {

skylight_scene::skylight_scene(const skylight_scene_options& options) : scene(options.scene) {
    qor_initialize(scene);
    shader_installer = scene.shader("skylight");
    if (shader_installer == nullptr) throw std::runtime_error("no skylight shader registered");
    // Shader instances can still be made in such a scene, since shader_installer is already set.
    if (!options.build_module) return;
    const auto modules = scene.modules();
    if (modules.empty()) throw std::runtime_error("no module installer registered");
    const qorInstaller& installer = *modules.front();
    std::vector<unsigned char> block(installer.instance_size());
    // Construct comes before the settings are assigned by name, and build comes last, because it
    // takes the block as the settings left it.
    installer.construct(nullptr, block.data());
    qorhost::parameter_assigner assigner(installer);
    for (const std::string& s : options.module_settings) {
        const std::string error = assigner.assign(block.data(), s);
        if (!error.empty()) throw std::runtime_error(error);
    }
    installer.build(scene, block.data());
}

namespace {

skylight_scene_options options_for(bool build_module, const std::vector<std::string>& settings) {
    skylight_scene_options o;
    o.build_module = build_module;
    o.module_settings = settings;
    return o;
}

}  // namespace

skylight_scene::skylight_scene(bool build_module, const std::vector<std::string>& module_settings)
    : skylight_scene(options_for(build_module, module_settings)) {}

std::unique_ptr<qorhost::shader_instance> skylight_scene::make_shader(
    const std::vector<std::string>& settings) const {
    auto shader = std::make_unique<qorhost::shader_instance>(*shader_installer);
    for (const std::string& s : settings) {
        const std::string error = shader->assign(s);
        if (!error.empty()) throw std::runtime_error(error);
    }
    return shader;
}

std::unique_ptr<qorhost::shader_instance> skylight_scene::init_shader(
    const std::vector<std::string>& settings) const {
    auto shader = make_shader(settings);
    qorhost::random_sampler sampler(12345);
    shader->init(scene, sampler);
    return shader;
}

skylight_params* skylight_scene::block() const {
    return static_cast<skylight_params*>(scene.repository("skylight"));
}

skylight_shader_params& params_of(const qorhost::shader_instance& s) {
    return static_cast<skylight_shader*>(&s.shader())->params;
}

// Elevation 0 and azimuth 90 give x = 1 with y and z about 0, so x points east, y north and z up.
// %.17g carries enough digits for a double to be read back unchanged.
std::string direction_text(double elevation_deg, double azimuth_deg) {
    const double e = elevation_deg * std::numbers::pi / 180.0;
    const double a = azimuth_deg * std::numbers::pi / 180.0;
    char text[128];
    std::snprintf(text, sizeof text, "%.17g,%.17g,%.17g", std::cos(e) * std::sin(a),
                  std::cos(e) * std::cos(a), std::sin(e));
    return text;
}

}  // namespace skytest
