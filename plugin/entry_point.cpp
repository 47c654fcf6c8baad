// The module's one exported function.
#include <qor/qor.h>

#include <new>

#include "plugin/entry_guard.h"
#include "plugin/installers.h"
#include "plugin/sky_object.h"

// Called by the host with the scene it is preparing: creates the two
// installers every scene needs, hands the scene a new sky object and
// registers the "skylight" shader and the module installer. The moon types
// are registered later, by the module build.
extern "C" __attribute__((visibility("default"))) int qor_initialize(qorScene* scene) {
    constexpr int not_initialised = 0;
    return guarded_entry("module initialisation", not_initialised, [&] {
        const skylight_installer& module = the_skylight_installer();
        const skylight_shader_installer& shader = the_skylight_shader_installer();
        // The scene owns the sky from here on; qorSky has no virtual
        // destructor, so the module never deletes it. Without memory for it
        // the scene simply has no sky object.
        auto* sky = new (std::nothrow) qorSky_core();
        if (sky != nullptr) {
            qor_set_sky(*scene, sky);
        } else {
            qor_error("Out of memory!\n");
        }
        qor_register_shader(scene, "skylight", &shader);
        return qor_register_dso_installer(scene, &module);
    });
}
