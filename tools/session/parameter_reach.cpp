#include "tools/session/parameter_reach.h"

#include <algorithm>
#include <array>

namespace {

struct replaced {
    std::string_view name;
    const char* by;
};
constexpr std::array<replaced, 4> build_outputs = {{
    {"sundir", "the sun direction computed from the place and time"},
    {"moondir", "the moon direction computed from the place and time"},
    {"moon_dist", "3e8 m (the true distance with ephemeris=1)"},
    {"moon_fraction", "the illuminated fraction computed from the date"},
}};

// The place and time, and the choice of ephemeris, reach every path through
// the ephemeris.
constexpr std::array<std::string_view, 8> place_and_time = {
    "latitude", "longitude", "timezone", "year", "month", "day", "hour", "ephemeris"};

// The precompute side: atmosphere, depth and steps of its integrator, the
// moon, the map size.
constexpr std::array<std::string_view, 18> native_reads = {"scale",
                                                           "turbidity",
                                                           "multi",
                                                           "num_scat",
                                                           "add_moon",
                                                           "ray_steps",
                                                           "vis_steps",
                                                           "width",
                                                           "height",
                                                           "atmosphere",
                                                           "aerosol_tau550",
                                                           "angstrom_alpha",
                                                           "aerosol_scale_height",
                                                           "aerosol_ssa",
                                                           "aerosol_g",
                                                           "ozone_du",
                                                           "molecular_profile",
                                                           "ground_albedo"};

// The sky object's public fields and the map size; the calibrated
// atmosphere and the night sky, which the sky object takes from the scene's
// module block.
constexpr std::array<std::string_view, 15> sky_object_reads = {
    "scale",         "turbidity",      "width",          "height",
    "atmosphere",    "aerosol_tau550", "angstrom_alpha", "aerosol_scale_height",
    "aerosol_ssa",   "aerosol_g",      "ozone_du",       "molecular_profile",
    "ground_albedo", "star_map",       "star_psf_arcmin"};

// What a render does not show: parameters nothing reads (kept in the block
// for hosts), those only the module build or a precomputed map uses, and
// those of the shader's other outputs, since a render writes the RGB of
// camera rays: the light at shading points (area_light, area_samples,
// earth_shadow), photon emission (sky_photons, photons), the alpha output.
constexpr std::array<std::string_view, 14> shader_ignores = {
    "sun_dw",       "star_frames",  "photons",     "exposure_time", "fisheye",
    "offcenter",    "save",         "width",       "height",        "area_light",
    "area_samples", "earth_shadow", "sky_photons", "return_alpha"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

const char* output_path_name(output_path path) {
    switch (path) {
        case output_path::native_file:
            return "native map";
        case output_path::sky_object_map:
            return "sky-object map";
        case output_path::shader:
            return "render";
    }
    return "output";
}

bool overwritten_by_build(std::string_view parameter) {
    return std::any_of(build_outputs.begin(), build_outputs.end(),
                       [&](const replaced& r) { return r.name == parameter; });
}

const char* build_replacement(std::string_view parameter) {
    for (const replaced& r : build_outputs) {
        if (r.name == parameter) return r.by;
    }
    return "";
}

bool reaches(output_path path, std::string_view parameter) {
    if (overwritten_by_build(parameter)) return false;
    if (listed(place_and_time, parameter)) return true;
    switch (path) {
        case output_path::native_file:
            return listed(native_reads, parameter);
        case output_path::sky_object_map:
            return listed(sky_object_reads, parameter);
        case output_path::shader:
            return !listed(shader_ignores, parameter);
    }
    return false;
}

std::string assignment_name(std::string_view assignment) {
    std::string_view name = assignment.substr(0, assignment.find('='));
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
    return std::string(name);
}

void warn_about_unused_assignments(const std::vector<std::string>& assignments, output_path path,
                                   std::FILE* out) {
    for (const std::string& assignment : assignments) {
        const std::string name = assignment_name(assignment);
        if (!overwritten_by_build(name) && !reaches(path, name)) {
            std::fprintf(out, "warning: --set %s has no effect on a %s, which does not read it\n",
                         name.c_str(), output_path_name(path));
        }
    }
}
