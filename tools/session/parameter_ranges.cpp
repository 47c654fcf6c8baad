/*
 * Refuses out-of-range option values by table lookup. The tables go out as spans and come back to
 * check_parameter_range together with the raw assignment text; it finds the parameter's row, tests
 * each comma-separated component with inside and lets range_text word the refusal. It filters
 * ahead of the assigner and is no parser itself: names without a row and components that are not
 * numbers pass.
 */
#include "tools/session/parameter_ranges.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "tools/options.h"
#include "tools/tool_error.h"

namespace {

// As a row's high limit this means that range_text names no upper limit.
constexpr double unbounded = 1e300;

// --set: the module block.
constexpr std::array module_ranges = {
    parameter_range{"directionality", -1.0, 1.0, true, true, false,
                    "a Henyey-Greenstein asymmetry g"},
    parameter_range{"ray_steps", 1.0, 100000.0, false, false, false, "integration steps"},
    parameter_range{"vis_steps", 1.0, 100000.0, false, false, false, "integration steps"},
    parameter_range{"num_scat", 1.0, 300.0, false, false, false, "scattering events"},
    parameter_range{"colour_space", 0.0, 3.0, false, false, false,
                    "a colour space (0 rec709-e, 1 rec709-d65, 2 acescg, 3 xyz)"},
};

// --shader: the shader instance; 0 leaves a value to the module.
constexpr std::array shader_ranges = {
    parameter_range{"scale", 0.0, 1e20, true, false, true, "an intensity factor"},
    parameter_range{"directionality", -1.0, 1.0, true, true, false,
                    "a Henyey-Greenstein asymmetry g"},
    parameter_range{"num_scat", 1.0, 300.0, false, false, true, "scattering events"},
    parameter_range{"ray_steps", 1.0, 100000.0, false, false, true, "integration steps"},
    parameter_range{"vis_steps", 1.0, 100000.0, false, false, true, "integration steps"},
    parameter_range{"area_dist", 0.0, unbounded, true, false, false, "a distance"},
    parameter_range{"area_radius", 0.0, unbounded, true, false, false, "a radius"},
    parameter_range{"_earth_radius", 1e3, 1e9, false, false, false, "a planet radius in metres"},
    parameter_range{"_atm_height", 1.0, 1e8, false, false, false, "an atmosphere height in metres"},
    parameter_range{"_atm_radius", 1e3, 1e9, false, false, false, "an atmosphere radius in metres"},
    parameter_range{"_molecular_scale_height", 1.0, 1e7, false, false, false,
                    "a scale height in metres"},
    parameter_range{"_aerosol_scale_height", 1.0, 1e7, false, false, false,
                    "a scale height in metres"},
    parameter_range{"_M", 1e20, 1e30, false, false, false,
                    "a molecular number density per cubic metre"},
    parameter_range{"_ior_air", 1.0, 2.0, false, true, false, "a refractive index"},
};

// A row holds one range for all components, so albedo=1,1,2 is refused for its third number alone.
constexpr std::array hapke_ranges = {
    parameter_range{"g", 0.0, 2.0, true, false, false, "a backscatter compaction"},
    parameter_range{"f", 0.0, 1.0, false, false, false, "a forward-scattering weight"},
    parameter_range{"albedo", 0.0, 1.0, false, false, false, "an albedo per channel"},
};

constexpr std::array minnaert_ranges = {
    parameter_range{"k", 0.0, 2.0, false, false, false, "a Minnaert exponent"},
    parameter_range{"albedo", 0.0, 1.0, false, false, false, "an albedo per channel"},
};

// Builds the phrase from the row's flags, so message and test cannot disagree on an open end: for
// hapke's g it reads "a backscatter compaction greater than 0 and at most 2".
std::string range_text(const parameter_range& r) {
    std::string text(r.what);
    text += r.low_open ? " greater than " : " from ";
    text += number_text(r.low);
    if (r.high < unbounded) {
        text += r.high_open ? " and less than " : (r.low_open ? " and at most " : " to ");
        text += number_text(r.high);
    }
    if (r.zero_too) text += " (or 0 for the module's)";
    return text;
}

bool inside(const parameter_range& r, double v) {
    // Comes before the limits because 0 lies outside some of these ranges, such as 1 to 300 for
    // the shader's num_scat.
    if (r.zero_too && v == 0.0) return true;
    if (!std::isfinite(v)) return false;
    // An open end refuses the limit itself: g=0 fails for hapke, while f=0 passes.
    if (r.low_open ? !(v > r.low) : !(v >= r.low)) return false;
    if (r.high_open ? !(v < r.high) : !(v <= r.high)) return false;
    return true;
}

}  // namespace

std::span<const parameter_range> module_parameter_ranges() { return module_ranges; }
std::span<const parameter_range> shader_parameter_ranges() { return shader_ranges; }
std::span<const parameter_range> moon_parameter_ranges(std::string_view shader) {
    if (shader == "hapke") return hapke_ranges;
    if (shader == "minnaert") return minnaert_ranges;
    // An empty span has no row to match, so every setting of another shader name passes the check.
    return {};
}

void check_parameter_range(std::string_view option, std::string_view assignment,
                           std::span<const parameter_range> ranges) {
    const std::size_t equals = assignment.find('=');
    if (equals == std::string_view::npos) return;
    std::string_view name = assignment.substr(0, equals);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    // Names are unique within each table, so at most one row matches; the comparison is exact once
    // the blanks around the name are trimmed.
    const parameter_range* range = nullptr;
    for (const parameter_range& r : ranges) {
        if (r.name == name) range = &r;
    }
    if (range == nullptr) return;
    const std::string value(assignment.substr(equals + 1));
    std::size_t at = 0;
    // For "0.5,0.6" the parts start at 0 and 4, and the last step sets at to 8, past the size of
    // 7. An empty value still makes one pass, with an empty part that is no number.
    while (at <= value.size()) {
        const std::size_t comma = std::min(value.find(',', at), value.size());
        const std::string part = value.substr(at, comma - at);
        char* end = nullptr;
        // strtod sets errno only on a range error and never clears it, so an older ERANGE would
        // otherwise refuse a good value.
        errno = 0;
        const double v = std::strtod(part.c_str(), &end);
        // The whole part must be a number, trailing blanks aside: "1.0 " counts, "1.0x" does not.
        // strtod also reads "nan" and "inf" as numbers, so these reach inside and are refused
        // there.
        const bool number = end != part.c_str() && std::string_view(end).find_first_not_of(" \t") ==
                                                       std::string_view::npos;
        // ERANGE matters for underflow: 1e-400 comes back as 0 or a tiny value, which inside could
        // accept.
        if (number && (!inside(*range, v) || errno == ERANGE)) {
            throw usage_error(std::string(option) + " " + std::string(assignment) + ": expects " +
                              range_text(*range) + ", got " + part);
        }
        at = comma + 1;
    }
}
