#include "shader/shader_parameter_ranges.h"

#include <cstdint>
#include <limits>

#include "records/parameter_ranges.h"

namespace {

// Henyey-Greenstein g must lie inside (-1, 1): at 1 the lobe is all in the
// sun's direction and the sky around it is black.
constexpr float_range directionality{"directionality", -0.999f, 0.999f, 0.85f};
// The Earth and its air. Far outside these bounds the optical depths
// overflow or the shell vanishes (a density of 0 divides by zero).
constexpr float_range earth_radius{"_earth_radius", 1e4f, 1e9f, 6.3e6f};
constexpr float_range atm_height{"_atm_height", 1.0f, 1e7f, 1e5f};
constexpr float_range molecular_scale_height{"_molecular_scale_height", 1.0f, 1e7f, 8400.0f};
constexpr float_range aerosol_scale_height{"_aerosol_scale_height", 1.0f, 1e7f, 1250.0f};
constexpr float_range molecules_per_m3{"_M", 1e20f, 1e30f, 2.688e25f};
constexpr float_range ior_air{"_ior_air", 1.0f, 1.01f, 1.0002919f};
// The sun disc light, before it is scaled to the scene: a disc at least
// twice as far as it is wide, so that no sample lies at the shading point.
constexpr float_range area_dist{"area_dist", 200.0f, 1e6f, 1000.0f};
constexpr float_range area_radius{"area_radius", 0.0f, 100.0f, 4.6f};
// Steps along each view and light path. Fewer than 2 count as 2 where the
// paths are planned; past this bound a table would take hours.
constexpr integer_range ray_steps{"ray_steps", std::numeric_limits<std::int32_t>::min(), 10000};
constexpr integer_range vis_steps{"vis_steps", std::numeric_limits<std::int32_t>::min(), 10000};
// The top of the atmosphere, relative to the ground's radius.
constexpr float min_atm_radius_factor = 1.000001f;
constexpr float max_atm_radius_factor = 4.0f;

}  // namespace

void keep_shader_parameters_in_range(skylight_shader_params& p) {
    range_report report;
    report.keep_intensity_scale(p.scale);  // as the module's maps keep it
    report.keep(p.directionality, directionality);
    report.keep(p._earth_radius, earth_radius);
    report.keep(p._atm_height, atm_height);
    const float ground = p._earth_radius;
    report.keep(p._atm_radius, {"_atm_radius", ground * min_atm_radius_factor,
                                ground * max_atm_radius_factor, ground + p._atm_height});
    report.keep(p._molecular_scale_height, molecular_scale_height);
    report.keep(p._aerosol_scale_height, aerosol_scale_height);
    report.keep(p._M, molecules_per_m3);
    report.keep(p._ior_air, ior_air);
    report.keep(p.area_dist, area_dist);
    report.keep(p.area_radius, area_radius);
    report.keep(p.ray_steps, ray_steps);
    report.keep(p.vis_steps, vis_steps);
    report.issue("skylight");
}
