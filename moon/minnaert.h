// The `minnaert` lunar surface shader: the Minnaert reflectance law lit by
// the sun's spectrum.
#pragma once

#include <qor/qor.h>

#include <cstddef>

// construct writes the virtual-table pointer and the parameter defaults
// only; init fills the rest.
class minnaert final : public qorShader_class<qorSpectral_sample> {
public:
    float k;                           // Minnaert exponent
    float albedo[3];                   // reflectance per channel
    const float* const* sun_spectrum;  // the module block's sun_spectrum field
    double sundir[3];                  // unit, horizon frame
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"  // fixed layout shared with the host
static_assert(sizeof(minnaert) == 56);
static_assert(offsetof(minnaert, k) == 8);
static_assert(offsetof(minnaert, albedo) == 12);
static_assert(offsetof(minnaert, sun_spectrum) == 24);
static_assert(offsetof(minnaert, sundir) == 32);
#pragma GCC diagnostic pop
