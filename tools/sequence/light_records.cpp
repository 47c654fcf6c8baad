/*
 * Copies the light values into a JSON object that keeps insertion order, so reordering these
 * assignments reorders the keys in the output.
 */
#include "tools/sequence/light_records.h"

void add_light_records(nlohmann::ordered_json& out, const light_records& r) {
    out["sun_irradiance_rgb"] = r.sun_irradiance_rgb;
    out["moon_irradiance_rgb"] = r.moon_irradiance_rgb;
    out["sun_angular_diameter_deg"] = r.sun_angular_diameter_deg;
    out["moon_angular_diameter_deg"] = r.moon_angular_diameter_deg;
    out["sun_direction_enu"] = r.sun_direction_enu;
    out["moon_direction_enu"] = r.moon_direction_enu;
}
