// The `minnaert` lunar surface shader: the Minnaert reflectance law lit by
// the sun's spectrum. No earthshine; every kind of ray gets the same result.
#pragma once

#include <qor/qor.h>

#include <cstddef>

#include "atmosphere/spectrum.h"

// construct writes the virtual-table pointer and the parameter defaults
// only; init fills the rest.
class minnaert final : public qorShader_class<qorSpectral_sample> {
public:
    // RGB into result[0..2]; all 40 values 0 on the side away from the sun.
    void eval(float* result, qorRay& ray) override;
    void eval_light(float* result, qorRay& ray, qorRay& shadow) override;
    // Reads the module block of ray.scene.
    bool init(void* context, qorRay& ray) override;
    void exit(qorScene* scene) override;
    bool info(void* context, int request, void* out) override;

    // --- parameters, in table order ---
    float k;          // Minnaert exponent: 1 is Lambertian, below 1 limb-brightened (0.5)
    float albedo[3];  // reflectance per channel (0.5, 0.5, 0.5)
    // --- set by init ---
    // The sun at the top of the atmosphere, lunar_sun_spectrum (static
    // storage: it outlives every shader instance).
    const sky_spectrum* sun_spectrum;
    double sundir[3];  // unit, horizon frame
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"  // fixed layout shared with the host
static_assert(sizeof(minnaert) == 56);
static_assert(offsetof(minnaert, k) == 8);
static_assert(offsetof(minnaert, albedo) == 12);
static_assert(offsetof(minnaert, sun_spectrum) == 24);
static_assert(offsetof(minnaert, sundir) == 32);
#pragma GCC diagnostic pop
