#include "moon/published_block.h"

#include <cstring>

#include "atmosphere/sky_model.h"

namespace {

constexpr const char* repository_key = "skylight";

const sky_spectrum& unattenuated_sun() {
    static const sky_spectrum sun = [] {
        sky_spectrum s;
        solar_spectrum(s);
        return s;
    }();
    return sun;
}

}  // namespace

const float* const no_sun_spectrum = nullptr;

skylight_params* published_module_block(const qorScene* scene) {
    if (scene == nullptr) return nullptr;
    qorRepository* repo = qor_repository_open(scene, repository_key);
    if (repo == nullptr) return nullptr;
    auto* block = static_cast<skylight_params*>(qor_repository_get_pointer(repo));
    qor_repository_close(repo);
    return block;
}

void lunar_sun_spectrum(const float* const* field, sky_spectrum& out) {
    const float* installed = field != nullptr ? *field : nullptr;
    if (installed != nullptr) {
        std::memcpy(out.band, installed, sizeof out.band);
    } else {
        out = unattenuated_sun();
    }
}
