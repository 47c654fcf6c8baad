/*
 * Fetches the module block stored in a scene's repository, giving null when the scene or the
 * repository is absent.
 */
#include "records/published_block.h"

skylight_params* published_module_block(const qorScene* scene) {
    if (scene == nullptr) return nullptr;
    qorRepository* repo = qor_repository_open(scene, skylight_repository_key);
    if (repo == nullptr) return nullptr;
    // The cast is unchecked, so only a skylight_params may be stored under this key.
    auto* block = static_cast<skylight_params*>(qor_repository_get_pointer(repo));
    qor_repository_close(repo);
    return block;
}
