// The daylight figures of one place and time, measured as `skylight probe`
// measures them: the module build on a scene, one `skylight` shader instance
// initialised on it, and the shader's daylight request (info 4105) and, per
// surface, its plane request (4106) read back through the host interface.
// Shared by the single probe and probe sequences, so that a row of a
// sequence holds exactly what a single probe at that instant prints.
#pragma once

#include <host/host.h>

#include <CLI/CLI.hpp>
#include <array>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tools/commands/ephemeris_command.h"
#include "tools/commands/render_frame.h"
#include "tools/sequence/light_records.h"

// A plane: the azimuth its normal faces (degrees from north through east,
// [0, 360)) and its tilt from the horizontal (degrees, 0 faces the zenith,
// 90 is a wall, 180 faces the ground).
struct surface_orientation {
    double azimuth_deg = 0.0;
    double tilt_deg = 0.0;
};

// "AZ,TILT" with the azimuth in [0, 360) and the tilt in [0, 180].
std::optional<surface_orientation> parse_surface(const std::string& text);

// The check of a --surface option: parse_surface's rule, with a message
// that says what it expects.
CLI::Validator surface_validator();

// What one probe measures besides the place and time.
struct probe_request {
    std::string mode;                          // fast | accurate; empty: accurate
    std::vector<std::string> shader_settings;  // --shader name=value
    std::optional<look_target> look;           // --look: a direction, the sun or the moon
    int samples = 16;                          // per axis of the hemisphere integrals
    std::vector<surface_orientation> surfaces;
    std::optional<double> ground_albedo;  // the ground's reflection on tilted planes
};

// The light on one plane: the direct sun (its direct normal light times the
// cosine of incidence, nothing when the sun is below the horizon or behind
// the plane), the sky over the plane's hemisphere (above the horizon), and,
// with an albedo, the ground's reflection seen by the plane (a Lambertian
// ground lit by the global horizontal light, view factor (1 - cos tilt) / 2).
struct surface_figures {
    surface_orientation surface;
    double direct_illuminance_lux = 0.0;
    double direct_irradiance_w_m2 = 0.0;
    double sky_illuminance_lux = 0.0;
    double sky_irradiance_w_m2 = 0.0;
    double sky_illuminance_error_lux = 0.0;
    double ground_illuminance_lux = 0.0;
    double ground_irradiance_w_m2 = 0.0;
    double global_illuminance_lux = 0.0;
    double global_irradiance_w_m2 = 0.0;
};

struct probe_figures {
    horizon_angles sun{};
    horizon_angles moon{};
    double moon_fraction = 0.0;
    double sun_direct_normal_irradiance_w_m2 = 0.0;
    double sun_direct_normal_illuminance_lux = 0.0;
    double moon_illuminance_lux = 0.0;
    double sky_diffuse_horizontal_irradiance_w_m2 = 0.0;
    double sky_diffuse_horizontal_illuminance_lux = 0.0;
    double sky_diffuse_horizontal_illuminance_error_lux = 0.0;
    double global_horizontal_illuminance_lux = 0.0;
    double global_horizontal_irradiance_w_m2 = 0.0;  // for the ground's reflection only
    double zenith_luminance_cd_m2 = 0.0;
    double zenith_cct_k = 0.0;
    std::optional<double> look_luminance_cd_m2;  // with a look direction
    std::vector<surface_figures> surfaces;
    light_records light;  // the lamps' light, as --json gives it
};

// Builds `block` on `scene` (whose module installer is `installer`), runs one
// shader instance on it and reads the figures. Throws usage_error for a bad
// --shader setting, tool_failure when the module or the shader fails. Messages
// go to whatever sink is current; the caller captures them.
probe_figures measure_probe(qorhost::scene& scene, const qorInstaller& installer,
                            const qorhost::instance_block& block, const probe_request& request);

// The warnings and errors among captured messages, one line each, as
// "warning: TEXT".
void print_warnings(const qorhost::message_capture& messages, std::FILE* to);

// The figures as the JSON object `skylight probe --json` prints (a figure
// that does not exist is null).
nlohmann::ordered_json probe_figures_json(const probe_figures& f);
// The figures as the text `skylight probe` prints.
void print_probe_figures(const probe_figures& f);
