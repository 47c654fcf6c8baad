// Spectral blocks of a `skylight` shader instance on the host heap, for the
// tests and the benchmarks.
#include "support/shader_spectral_block.h"

#include <new>

#include "atmosphere/sky_model.h"

sky_spectral_data* shader_spectral_allocate() {
    void* memory = qor_malloc(sizeof(sky_spectral_data));
    if (memory == nullptr) {
        qor_error("Out of memory!\n");
        return nullptr;
    }
    sky_spectral_data* data = new (memory) sky_spectral_data{};
    solar_spectrum(data->sun_spectrum);
    return data;
}

sky_spectral_data* shader_spectral_setup(const shader_atmosphere& atmosphere, qorRay& ray,
                                         const shader_light_settings& settings,
                                         shader_light_irradiance& irradiance) {
    sky_spectral_data* data = shader_spectral_allocate();
    if (data != nullptr) irradiance = shader_spectral_fill(*data, atmosphere, ray, settings);
    return data;
}
