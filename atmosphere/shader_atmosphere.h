// What the shader side's integrators read: the atmosphere, the light
// directions and the integration settings of one `skylight` instance, in the
// precision the direct integrator works in (double geometry).
//
// The shader fills one of these from its parameter block at initialisation;
// every render thread then reads it. Nothing here is written after that.
#pragma once

#include <cstdint>

#include "atmosphere/atmosphere_description.h"
#include "atmosphere/calibrated_atmosphere.h"
#include "atmosphere/sampler_warnings.h"
#include "atmosphere/sky_spectral_data.h"

struct shader_atmosphere {
    atmosphere_description air;
    double center[3]{0.0, 0.0, -6.3e6};  // centre of the Earth in the sky frame
    double sundir[3]{0.0, 0.0, 1.0};     // unit, sky frame (x east, y north, z up)
    double moondir[3]{0.0, 0.0, 1.0};
    float directionality = 0.85f;  // g of the single aerosol lobe
    std::int32_t multi = 0;        // multiple scattering on
    std::int32_t num_scat = 1;     // depth of the scattering recursion
    std::int32_t ray_steps = 100;  // base step count of view paths
    std::int32_t steps = 20;       // base step count of light paths
    bool add_extra = false;        // night-sky light (airglow, zodiacal light)
    bool add_zodiacal = false;     // the zodiacal part of it
    bool precomputing = false;     // the sky table is being built: no aerial perspective
    double ecliptic_normal[3]{0.0, 0.0, 1.0};  // pole of the ecliptic, sky frame
    const sky_spectral_data* spectral = nullptr;
    // Where the samplers' warnings are gathered (e.g. over a sky table);
    // null: each is reported at once.
    sampler_warning_log* sampler_warnings = nullptr;
    // The calibrated atmosphere's tables when the scene chose it (owned by
    // the instance's state); null: the model's own air.
    const calibrated_sky* calibrated = nullptr;
};

// Radiance and transmittance of the view path from `origin` (sky frame) in
// the unit direction d through the calibrated air, lit by the sun and the
// moon as the spectral data makes them visible. a.calibrated must be set.
void calibrated_view_path(const shader_atmosphere& a, const double origin[3], const double d[3],
                          sky_spectrum& L, sky_spectrum& T);
