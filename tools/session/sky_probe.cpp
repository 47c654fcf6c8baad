/*
 * Runs one module build per probe on a private scene, copies the sun and moon values out of the
 * published block, then empties the repository slot and frees the block.
 */
#include "tools/session/sky_probe.h"

#include "tools/tool_error.h"

// Keeps a reference to the session's installer, so the session must outlive the probe.
sky_probe::sky_probe(const module_session& session)
    : scene_(session.enter_new_scene()), installer_(session.module_installer()) {}

probed_sky sky_probe::probe(const qorhost::instance_block& block) {
    const qorhost::instance_block copy(block);  // the build may keep pointers into it
    installer_.build(scene_->get(), copy.data());
    void* published = scene_->repository("skylight");
    if (published == nullptr) {
        throw tool_failure("the module build published no block under \"skylight\"");
    }
    // Lays the input block's parameter table over the published memory, to read it by name.
    const qorhost::block_view view = block.view().over(published);
    using vector = std::array<double, 3>;
    const probed_sky sky{view.get<vector>("sundir"), view.get<vector>("moondir"),
                         double(view.get<float>("moon_fraction")),
                         double(view.get<float>("moon_dist")),
                         double(view.get<float>("moon_radius"))};
    // No dangling pointer under the key: the next build finds the slot empty.
    qorRepository* slot = qor_repository_open(scene_->get(), "skylight");
    qor_repository_set_pointer(slot, nullptr);
    qor_repository_close(slot);
    // Freed last: the view reads this memory, while sky holds its own copies.
    qor_free(published);
    return sky;
}
