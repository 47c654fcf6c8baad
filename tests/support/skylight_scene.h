// A scene as a renderer sets it up for the `skylight` shader: the module
// entered on it, the module block constructed, filled by name and built,
// and shader instances created through the registered "skylight" installer.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/shader_instance.h"
#include "records/skylight_params.h"
#include "records/skylight_shader_params.h"

namespace skytest {

struct skylight_scene_options {
    bool build_module = true;                  // false: no module block is published
    std::vector<std::string> module_settings;  // "name=value" for the module block
    qorhost::scene_options scene;
};

class skylight_scene {
public:
    explicit skylight_scene(const skylight_scene_options& options = {});
    // A default scene, with or without a module block built from the settings.
    explicit skylight_scene(bool build_module,
                            const std::vector<std::string>& module_settings = {});

    // A constructed instance with the settings applied (not initialised).
    std::unique_ptr<qorhost::shader_instance> make_shader(
        const std::vector<std::string>& settings = {}) const;
    // A constructed and initialised instance; the set-up ray draws from a
    // sampler with a fixed seed.
    std::unique_ptr<qorhost::shader_instance> init_shader(
        const std::vector<std::string>& settings = {}) const;

    skylight_params* block() const;  // the published module block, or null

    qorhost::scene scene;
    const qorInstaller* shader_installer = nullptr;
};

// The instance's parameters (tests look at what init computed).
skylight_shader_params& params_of(const qorhost::shader_instance& s);

// "x,y,z" of a unit direction from elevation and azimuth (north towards
// east), degrees.
std::string direction_text(double elevation_deg, double azimuth_deg);

}  // namespace skytest
