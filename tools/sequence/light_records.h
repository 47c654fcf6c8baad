// The light of the sun and the moon as a host's lamps need it: RGB
// irradiance at the observer on a surface facing each body, in the units
// and colour space of the map's pixels (a lamp's strength with no
// conversion), angular diameters, and unit directions in the map's frame
// (x east, y north, z up). A body that gives no light has irradiance 0.
#pragma once

#include <array>
#include <nlohmann/json.hpp>

struct light_records {
    std::array<double, 3> sun_irradiance_rgb{};
    std::array<double, 3> moon_irradiance_rgb{};
    double sun_angular_diameter_deg = 0.0;
    double moon_angular_diameter_deg = 0.0;
    std::array<double, 3> sun_direction_enu{};
    std::array<double, 3> moon_direction_enu{};
};

// Adds the six keys sun_irradiance_rgb, moon_irradiance_rgb,
// sun_angular_diameter_deg, moon_angular_diameter_deg, sun_direction_enu,
// moon_direction_enu.
void add_light_records(nlohmann::ordered_json& out, const light_records& r);
