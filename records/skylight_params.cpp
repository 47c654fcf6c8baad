// Defaults of the module parameter block.
#include "records/skylight_params.h"

#include <cstring>

namespace {
constexpr double identity16[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
}

void skylight_params_defaults(skylight_params& b) {
    // Bytes 28 onwards are cleared: every field not named below is zero or
    // null. The first seven fields all receive defaults anyway.
    auto* bytes = reinterpret_cast<unsigned char*>(&b);
    std::memset(bytes + offsetof(skylight_params, mode), 0,
                sizeof(skylight_params) - offsetof(skylight_params, mode));

    b.latitude = 45.0f;
    b.longitude = 15.0f;
    b.timezone = -1;
    b.year = 2015;
    b.month = 3;
    b.day = 14;
    b.hour = 15.9f;
    b.scale = 1.0f;
    b.turbidity = 2.0f;
    b.directionality = 0.85f;
    b.fast = 1;
    b.area_samples = 9;
    b.num_scat = 1;
    b.sun_dw = 6.763529e-05f;
    b.moon_radius = 1734000.0f;
    b.star_frames = 1;
    b.sky_photons = 1;
    b.photons = -1;
    b.exposure_time = 0.5f;
    b.add_moon = 1;
    b.vis_steps = 20;
    b.ray_steps = 100;
    std::memcpy(b.transform, identity16, sizeof identity16);
    b.width = 200;
    b.height = 100;
    b.sun_scale = 1.0f;
    // Calibrated atmosphere: off; its constants at their defaults.
    b.atmosphere = 0;
    b.aerosol_tau550 = 0.1f;
    b.angstrom_alpha = 1.3f;
    b.aerosol_scale_height = 1250.0f;
    b.aerosol_ssa = 0.95f;
    b.aerosol_g = 0.7f;
    b.ozone_du = 300.0f;
    b.molecular_profile = 1;
    b.ground_albedo = 0.2f;
    b.star_psf_arcmin = 4.0f;
}
