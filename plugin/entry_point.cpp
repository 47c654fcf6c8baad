// The module's one exported function.
#include <qor/qor.h>

#include "plugin/installers.h"
#include "plugin/sky_object.h"

// Called by the host with the scene it is preparing: creates the two
// installers every scene needs, hands the scene a new sky object and
// registers the "skylight" shader and the module installer. The moon types
// are registered later, by the module build.
extern "C" __attribute__((visibility("default"))) int qor_initialize(qorScene* scene) {
    const skylight_installer& module = the_skylight_installer();
    const skylight_shader_installer& shader = the_skylight_shader_installer();
    // The scene owns the sky from here on; qorSky has no virtual destructor,
    // so the module never deletes it.
    qor_set_sky(*scene, new qorSky_core());
    qor_register_shader(scene, "skylight", &shader);
    return qor_register_dso_installer(scene, &module);
}
