// The module build: completes a copy of the host's block and publishes it
// under the repository key "skylight" as the state every other part reads.
#include "plugin/module_build.h"

#include <qor/qor.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <utility>

#include "astro/transform.h"
#include "plugin/block_ephemeris.h"
#include "plugin/module_parameter_ranges.h"
#include "plugin/sky_map_request_from_block.h"
#include "plugin/sky_model_from_block.h"
#include "precompute/precompute_driver.h"
#include "records/host_heap.h"
#include "records/published_block.h"
#include "records/skylight_params.h"

namespace {

constexpr const char* environment_entry = "skylight";
constexpr int lookup_kind_shader = 0;

// Bit values of `mode`.
constexpr std::int32_t mode_reflection_map = 2;     // the sky acts as the camera's reflection map
constexpr std::int32_t mode_no_reflection_map = 4;  // the sky never acts as one

static_assert(std::is_trivially_copyable_v<skylight_params>);

// v <- v / |v|, as a multiplication by the reciprocal length.
void normalise(double v[3]) {
    const double inv_length = 1.0 / std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    for (int i = 0; i < 3; ++i) v[i] *= inv_length;
}

// The handle of the scene's shader entry "skylight", or null.
void* find_environment_handle(qorScene& scene) {
    qorRender* render = qor_get_scene_render(scene);
    if (render == nullptr) return nullptr;
    qorLookup* lookup = render->lookup();
    if (lookup == nullptr) return nullptr;
    lookup->find(lookup_kind_shader, environment_entry);
    void* handle = lookup->handle();
    lookup->release();
    return handle;
}

// The precompute-only run on the completed block; the process status it
// ends with.
int precompute_into_file(qorScene& scene, skylight_params& block) {
    sky_model model;
    sky_generator random;
    if (!set_up_sky_model(model, random, block)) return EXIT_FAILURE;  // reported
    const sky_model_release_guard release(model, block);
    sampler_warning_log warnings;  // the map's sampler warnings, reported once
    model.sampler_warnings = &warnings;
    const int status = precompute_only_run(model, random, scene, sky_map_request_of(block));
    warnings.report_and_clear();
    return status;
}

}  // namespace

int skylight_module_build(qorScene* scene, const skylight_params& host_block,
                          moon_type_registration register_moon_types) {
    // The host's block stays as the host filled it; everything below works on
    // a copy on the host heap that lives until the process ends.
    host_unique<skylight_params> owned = host_unique<skylight_params>::make(host_block);
    if (!owned) {
        qor_error("Out of memory!\n");
        return build_failed;
    }
    skylight_params* copy = owned.get();
    // The module's own pointers: whatever the host's block held there points
    // at nothing of this module.
    copy->sun_spectrum = nullptr;
    copy->skymap = nullptr;

    register_moon_types(scene);

    // Sun and moon directions, moon phase and distance replace whatever the
    // scene set.
    keep_place_and_time_in_range(*copy);
    compute_sun_moon(*copy);
    keep_light_directions_finite(*copy);

    // A singular transform is left as it is: the "inverse" is then the
    // transform itself.
    std::memcpy(copy->inverse_transform, copy->transform, sizeof copy->transform);
    static_cast<void>(invert(copy->inverse_transform));

    // Carried through the transform as computed, then everything made unit.
    transform_direction(copy->transform, copy->sundir, copy->sundir_transformed);
    transform_direction(copy->transform, copy->moondir, copy->moondir_transformed);
    normalise(copy->sundir);
    normalise(copy->moondir);
    normalise(copy->sundir_transformed);
    normalise(copy->moondir_transformed);

    // Renders the map into the file and ends the process with the run's
    // status: the file is the run's only result.
    if (copy->save != nullptr) {
        std::fflush(nullptr);
        std::exit(precompute_into_file(*scene, *copy));
    }

    // An older block under the key stays allocated: readers may hold it.
    // Its sky tables move to the new block, where the shader instances that
    // hold them give them back (each table knows what it was built from);
    // its solar spectrum pointer is cleared, so that it never outlives the
    // instance it points into (a moon shader then computes the same sun).
    if (skylight_params* older = published_module_block(scene)) {
        copy->skymap = std::exchange(older->skymap, nullptr);
        older->sun_spectrum = nullptr;
    }
    qorRepository* repo = qor_repository_open(scene, skylight_repository_key);
    qor_repository_set_pointer(repo, owned.release());
    qor_repository_close(repo);

    if (copy->mode == 0) return 0;

    void* environment = find_environment_handle(*scene);
    qorCamera* camera = qor_camera_get(*scene);

    switch (copy->mode & (mode_reflection_map | mode_no_reflection_map)) {
        case mode_no_reflection_map:
            if (copy->reflection_map != 0) copy->reflection_map = 0;
            break;
        case mode_reflection_map:
            if (copy->reflection_map == 0) copy->reflection_map = 1;
            if (camera != nullptr) camera->environment = environment;
            break;
        default:  // neither bit or both: the lookup has no effect
            break;
    }
    return 0;
}
