// The `hapke` lunar surface shader: Hapke's photometric function for direct
// sunlight plus earthshine.
#pragma once

#include <qor/qor.h>

#include <cstddef>

// construct writes the virtual-table pointer and the parameter defaults
// only; init fills the rest.
class hapke final : public qorShader_class<qorSpectral_sample> {
public:
    float g;                           // h of the backscatter function
    float f;                           // weight of the (1 - cos g)^2 phase term
    float albedo[3];                   // reflectance per channel
    const float* const* sun_spectrum;  // the module block's sun_spectrum field
    float* earthshine;                 // 40 bands, owned (released in exit)
    double sundir[3];                  // unit, horizon frame
    float scale;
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
