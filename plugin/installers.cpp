// The installer objects and what they construct.
//
// Each installer is a function-local static: created on first use (C++
// guarantees that concurrent first calls wait for one complete
// construction), destroyed when the module is unloaded, in reverse order of
// creation.
#include "plugin/installers.h"

#include <new>

#include "moon/hapke.h"
#include "moon/minnaert.h"
#include "moon/moongeo.h"
#include "plugin/entry_guard.h"
#include "plugin/module_build.h"
#include "shader/skylight_shader.h"

// --- skylight_installer: the module and its parameter block ---

std::size_t skylight_installer::instance_size() const { return sizeof(skylight_params); }

void* skylight_installer::construct(void* /*context*/, void* memory) const {
    skylight_params_defaults(*static_cast<skylight_params*>(memory));
    return memory;
}

int skylight_installer::build(qorScene* scene, void* params) const {
    return guarded_entry("module build", build_failed, [&] {
        return skylight_module_build(scene, *static_cast<const skylight_params*>(params),
                                     register_moon_types);
    });
}

const qor_parameter_record* skylight_installer::parameter_info() const {
    return skylight_module_parameter_table();
}

// The module block has no virtual-table pointer: its parameters start at 0.
std::size_t skylight_installer::parameter_offset() const { return 0; }

// --- the "skylight" shader ---

std::size_t skylight_shader_installer::instance_size() const { return sizeof(skylight_shader); }

void* skylight_shader_installer::construct(void* /*context*/, void* memory) const {
    // Default-initialisation installs the virtual-table pointer and leaves
    // the parameter fields as the host's memory had them; construct then
    // writes only the defaults the shader names.
    auto* shader = new (memory) skylight_shader;
    skylight_shader_params_construct(shader->params);
    return shader;
}

const qor_parameter_record* skylight_shader_installer::parameter_info() const {
    return skylight_shader_parameter_table();
}

// --- the moon shaders and geometry ---

std::size_t qor_minnaert_installer::instance_size() const { return sizeof(minnaert); }

void* qor_minnaert_installer::construct(void* /*context*/, void* memory) const {
    auto* shader = new (memory) minnaert;
    shader->k = 0.5f;
    shader->albedo[0] = shader->albedo[1] = shader->albedo[2] = 0.5f;
    return shader;
}

const qor_parameter_record* qor_minnaert_installer::parameter_info() const {
    return minnaert_parameter_table();
}

std::size_t qor_hapke_installer::instance_size() const { return sizeof(hapke); }

void* qor_hapke_installer::construct(void* /*context*/, void* memory) const {
    auto* shader = new (memory) hapke;
    shader->g = 0.6f;
    shader->f = 0.1f;
    shader->albedo[0] = shader->albedo[1] = shader->albedo[2] = 1.0f;
    return shader;
}

const qor_parameter_record* qor_hapke_installer::parameter_info() const {
    return hapke_parameter_table();
}

std::size_t moongeo_installer::instance_size() const { return sizeof(moongeo); }

void* moongeo_installer::construct(void* /*context*/, void* memory) const {
    return new (memory) moongeo;
}

// --- the process-wide instances ---

const skylight_installer& the_skylight_installer() {
    static const skylight_installer installer;
    return installer;
}

const skylight_shader_installer& the_skylight_shader_installer() {
    static const skylight_shader_installer installer;
    return installer;
}

const qor_minnaert_installer& the_minnaert_installer() {
    static const qor_minnaert_installer installer;
    return installer;
}

const qor_hapke_installer& the_hapke_installer() {
    static const qor_hapke_installer installer;
    return installer;
}

moongeo_installer& the_moongeo_installer() {
    static moongeo_installer installer;
    return installer;
}

void register_moon_types(qorScene* scene) {
    qor_register_shader(scene, "minnaert", &the_minnaert_installer());
    qor_register_shader(scene, "hapke", &the_hapke_installer());
    qor_register_geometry(scene, "moongeo", &the_moongeo_installer());
}
