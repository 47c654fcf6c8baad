// The `hapke` lunar surface shader: Hapke's 1963 photometric function for
// direct sunlight (backscatter, phase function, Lommel-Seeliger law) plus
// earthshine, the sunlight the Earth reflects onto the moon.
#pragma once

#include <qor/qor.h>

#include <cstddef>

#include "atmosphere/spectrum.h"

// construct writes the virtual-table pointer and the parameter defaults
// only; init fills the rest.
class hapke final : public qorShader_class<qorSpectral_sample> {
public:
    // RGB of the lit surface towards the viewer into result[0..2]. Rays with
    // a positive indirect_level get black (all 40 values); only camera rays
    // (indirect_level 0) get earthshine.
    void eval(float* result, qorRay& ray) override;
    void eval_light(float* result, qorRay& ray, qorRay& shadow) override;
    // Reads the module block of ray.scene; computes the earthshine spectrum
    // and reports the Earth's illuminance at the moon.
    bool init(void* context, qorRay& ray) override;
    void exit(qorScene* scene) override;  // releases the earthshine spectrum
    bool info(void* context, int request, void* out) override;

    // --- parameters, in table order ---
    float g;          // h of the backscatter function, the surface's compaction (0.6)
    float f;          // weight of the (1 - cos g)^2 forward-scattering term (0.1)
    float albedo[3];  // reflectance per channel (1, 1, 1)
    // --- set by init ---
    // The sun at the top of the atmosphere, lunar_sun_spectrum (static
    // storage: it outlives every shader instance).
    const sky_spectrum* sun_spectrum;
    sky_spectrum* earthshine;  // host heap, made by init, freed by exit
    double sundir[3];          // unit, horizon frame
    float scale;               // the module's intensity factor
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"  // fixed layout shared with the host
static_assert(sizeof(hapke) == 80);
static_assert(offsetof(hapke, g) == 8);
static_assert(offsetof(hapke, f) == 12);
static_assert(offsetof(hapke, albedo) == 16);
static_assert(offsetof(hapke, sun_spectrum) == 32);
static_assert(offsetof(hapke, earthshine) == 40);
static_assert(offsetof(hapke, sundir) == 48);
static_assert(offsetof(hapke, scale) == 72);
#pragma GCC diagnostic pop
