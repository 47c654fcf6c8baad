// The ranges of the parameter values the tool hands on from --set, --shader
// and --moon-set: values a parameter cannot take (NaN, infinite or negative
// light, a phase function without a peak, no integration steps) are refused
// like a bad option, before anything is rendered.
#pragma once

#include <span>
#include <string>
#include <string_view>

struct parameter_range {
    std::string_view name;
    double low;
    double high;
    bool low_open;          // low itself is outside
    bool high_open;         // high itself is outside
    bool zero_too;          // 0 is accepted besides the range (0: unset, the module's)
    std::string_view what;  // what the value is, for the message
};

// Ranges of the module block (--set), the 'skylight' shader (--shader) and
// the moon shaders (--moon-set, by shader name; empty for others).
std::span<const parameter_range> module_parameter_ranges();
std::span<const parameter_range> shader_parameter_ranges();
std::span<const parameter_range> moon_parameter_ranges(std::string_view shader);

// Checks one NAME=VALUE assignment of `option` against the ranges: every
// component of the value (x,y,z) must lie in its parameter's range. A name
// without a range, or a value that is no number (the assigner reports
// that), passes. Throws usage_error "OPTION NAME=VALUE: expects ..., got V".
void check_parameter_range(std::string_view option, std::string_view assignment,
                           std::span<const parameter_range> ranges);
