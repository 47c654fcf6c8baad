/*
 * Measures the daylight figures by running the module build in a scene, initialising one skylight
 * shader on the result and putting info requests to it. The shader answers one request for the sky
 * as a whole and one for each tilted plane, writing into records that the tool owns. measure_probe
 * copies those answers into a probe_figures, derives the global horizontal light from them, and
 * only then lets light_on combine sun, sky and ground for each plane. The JSON and table writers
 * read the finished struct, where a number that is not finite stands for a figure that does not
 * exist.
 */
#include "tools/commands/probe_figures.h"

#include <host/shader_instance.h>

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <limits>
#include <memory>
#include <numbers>

#include "tools/commands/light_probe.h"
#include "tools/commands/render_camera.h"
#include "tools/options.h"
#include "tools/session/skylight_shader_setup.h"
#include "tools/tool_error.h"

namespace {

// The plane request and its record as the shader documents them, all
// doubles (the daylight request is in light_probe.h). The tool keeps its own
// copy of the layouts, as a renderer would.
constexpr int plane_figures_request = 4106;
// The record passes through the shader's info call by address alone, so the order and type of the
// fields are the whole contract. The caller fills the first four doubles and the shader writes its
// answers into the other three.
struct plane_figures_record {
    double normal[3];                    // in: sky-frame normal
    double hemisphere_samples_per_axis;  // in
    double sky_irradiance_w_m2;
    double sky_illuminance_lux;
    double sky_illuminance_error_lux;
};
// Three doubles for the normal, one for the sample count and three results make seven; padding or
// an added field would break the match with the shader.
static_assert(sizeof(plane_figures_record) == 7 * sizeof(double));
// The four input doubles come before the first result: 4 * 8 = 32 bytes.
static_assert(offsetof(plane_figures_record, sky_irradiance_w_m2) == 32);

// Factor from degrees to the radians that std::sin and std::cos take.
constexpr double deg = std::numbers::pi / 180.0;

// Takes the azimuth first, while direction_from_altitude_azimuth takes the altitude first;
// swapping them would still compile, as both are doubles.
std::array<double, 3> direction_of(double azimuth_deg, double altitude_deg) {
    std::array<double, 3> d{};
    direction_from_altitude_azimuth(altitude_deg, azimuth_deg, d.data());
    return d;
}

// JSON has no NaN: a figure that does not exist is null.
nlohmann::ordered_json number_or_null(double v) {
    // Infinities become null too, not only NaN.
    return std::isfinite(v) ? nlohmann::ordered_json(v) : nlohmann::ordered_json(nullptr);
}

// The dash is padded to the same 14 columns as a number, so the units stay aligned when a figure
// is missing.
void print_figure(const char* name, double v, const char* unit) {
    if (std::isfinite(v))
        std::printf("%-36s %14.6g %s\n", name, v, unit);
    else
        std::printf("%-36s %14s %s\n", name, "-", unit);
}

// Adds up direct sun, sky and ground light on one plane. `f` must already hold the sun's angles,
// its direct normal figures and the global horizontal figures, and `sun` must be a unit vector,
// because the dot product below is used as a cosine.
surface_figures light_on(const surface_orientation& s, const probe_figures& f,
                         const plane_figures_record& sky, const std::array<double, 3>& sun,
                         const std::optional<double>& albedo) {
    surface_figures out;
    out.surface = s;
    // The plane's normal: the altitude of a tilted plane's normal is 90 - tilt.
    const std::array<double, 3> n = direction_of(s.azimuth_deg, 90.0 - s.tilt_deg);
    // Both vectors have length 1, so this is the cosine of the angle between the sun and the
    // plane's normal: at 60 degrees it is 0.5 and the plane gets half the direct normal light.
    const double cos_incidence = n[0] * sun[0] + n[1] * sun[1] + n[2] * sun[2];
    // Both tests are needed. A plane tilted beyond 90 degrees can face a sun that is below the
    // horizon, and a risen sun can stand behind the plane, where the negative cosine would
    // subtract light.
    if (f.sun.altitude_deg > 0.0 && cos_incidence > 0.0) {
        out.direct_illuminance_lux = f.sun_direct_normal_illuminance_lux * cos_incidence;
        out.direct_irradiance_w_m2 = f.sun_direct_normal_irradiance_w_m2 * cos_incidence;
    }
    out.sky_illuminance_lux = sky.sky_illuminance_lux;
    out.sky_irradiance_w_m2 = sky.sky_irradiance_w_m2;
    out.sky_illuminance_error_lux = sky.sky_illuminance_error_lux;
    if (albedo) {
        // The share of the plane's view that the ground fills: 0 for tilt 0, 0.5 for a wall, 1 for
        // a plane facing down. With albedo 0.2 and 100,000 lx global horizontal, a wall receives
        // 0.2 * 100,000 * 0.5 = 10,000 lx from the ground.
        const double view_factor = 0.5 * (1.0 - std::cos(s.tilt_deg * deg));
        out.ground_illuminance_lux = *albedo * f.global_horizontal_illuminance_lux * view_factor;
        out.ground_irradiance_w_m2 = *albedo * f.global_horizontal_irradiance_w_m2 * view_factor;
    }
    // A NaN in one term makes the sum NaN, so the total is shown as missing rather than as a
    // partial sum.
    out.global_illuminance_lux =
        out.direct_illuminance_lux + out.sky_illuminance_lux + out.ground_illuminance_lux;
    out.global_irradiance_w_m2 =
        out.direct_irradiance_w_m2 + out.sky_irradiance_w_m2 + out.ground_irradiance_w_m2;
    return out;
}

}  // namespace

// Splits at the first comma and returns nothing when the comma is missing, either part is not a
// number or a value is out of range. The validator and request_of share it, so they agree on what
// is valid.
std::optional<surface_orientation> parse_surface(const std::string& text) {
    const std::size_t comma = text.find(',');
    if (comma == std::string::npos) return std::nullopt;
    const auto az = parse_number(std::string_view(text).substr(0, comma));
    const auto tilt = parse_number(std::string_view(text).substr(comma + 1));
    // The azimuth range is half open, since 360 would repeat 0; a tilt of 180 is allowed and means
    // a plane that faces straight down.
    if (!az || !tilt || *az < 0.0 || *az >= 360.0 || *tilt < 0.0 || *tilt > 180.0)
        return std::nullopt;
    return surface_orientation{*az, *tilt};
}

// CLI11 takes an empty string as acceptance and any other text as the error message. The option's
// text is left unchanged, to be parsed again by request_of.
CLI::Validator surface_validator() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            if (!parse_surface(text))
                return "expects AZ,TILT in degrees with AZ in [0, 360) and TILT in [0, 180], got "
                       "'" +
                       text + "'";
            return {};
        },
        "", "");
}

// Runs one whole cycle: module build, shader initialisation, requests, shader exit, then
// arithmetic on the answers. Throws usage_error when --look names a body without a direction, and
// tool_failure when the build publishes nothing or the shader leaves a request unanswered.
probe_figures measure_probe(qorhost::scene& scene, const qorInstaller& installer,
                            const qorhost::instance_block& block, const probe_request& request) {
    const qorInstaller& shader_installer = skylight_shader_installer(scene);
    const std::unique_ptr<qorhost::shader_instance> instance =
        new_skylight_shader(scene, request.shader_settings);
    qorhost::shader_instance& shader = *instance;
    const qorhost::instance_block copy(block);  // the build may keep pointers into it
    installer.build(scene.get(), copy.data());
    void* published = scene.repository("skylight");
    if (published == nullptr)
        throw tool_failure("the module build published no block under \"skylight\"");

    // Comes after the build and the check of its published block, because the shader is
    // initialised on that block. From here on, a path that leaves the function has to call
    // shader.exit first, as the throw for --look does.
    init_skylight_shader(shader, scene, 1);

    // The directions the shader uses (its own when --shader set one).
    probe_figures f;
    const qorhost::block_view view(shader_installer, shader.memory());
    const auto sundir = view.get<std::array<double, 3>>("sundir");
    const auto moondir = view.get<std::array<double, 3>>("moondir");
    f.sun = to_horizon_angles(sundir.data());
    f.moon = to_horizon_angles(moondir.data());
    // The moon's fraction is read from the block the build published, through the layout of the
    // caller's block; the two directions above come from the shader's own memory.
    f.moon_fraction = double(block.view().over(published).get<float>("moon_fraction"));

    // Starts with all fields at zero, so without --look the look direction sent to the shader is
    // (0, 0, 0); the look luminance is then not copied into the result.
    daylight_figures_record r{};
    if (request.look) {
        const look_target& look = *request.look;
        for (int i = 0; i < 3; ++i) r.look[i] = look.d[i];
        // A direction given in numbers goes to the shader as parsed. For the sun or moon it is
        // replaced by the vector the shader itself uses, which follows a --shader setting of that
        // vector.
        if (look.kind != look_target::direction) {
            const auto& v = look.kind == look_target::sun ? sundir : moondir;
            const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
            // Written as a negation so that a NaN length is refused along with zero; either would
            // spoil the division below. A vector (0, 3, 4) has length 5 and becomes (0, 0.6, 0.8).
            if (!(length > 0.0)) {
                shader.exit(scene.get());
                throw usage_error(std::string("--look: the ") +
                                  (look.kind == look_target::sun ? "sun" : "moon") +
                                  " has no direction to look along");
            }
            for (int i = 0; i < 3; ++i) r.look[i] = v[std::size_t(i)] / length;
        }
    }
    r.hemisphere_samples_per_axis = request.samples;
    bool answered = shader->info(nullptr, daylight_figures_request, &r);
    // The lamps' light records, from what the instance answered.
    if (answered) f.light = light_records_of(view, block.view().over(published), r);
    // Entry i belongs to request.surfaces[i], and the loop that pairs them with light_on at the
    // end depends on that order. The loop here stops at the first request the shader does not
    // answer.
    std::vector<plane_figures_record> planes(request.surfaces.size());
    for (std::size_t i = 0; answered && i < planes.size(); ++i) {
        const surface_orientation& s = request.surfaces[i];
        const auto n = direction_of(s.azimuth_deg, 90.0 - s.tilt_deg);
        for (int k = 0; k < 3; ++k) planes[i].normal[k] = n[std::size_t(k)];
        planes[i].hemisphere_samples_per_axis = request.samples;
        answered = shader->info(nullptr, plane_figures_request, &planes[i]);
    }
    shader.exit(scene.get());
    // One flag covers both kinds of request, so an unanswered plane request ends here as well. The
    // check follows shader.exit so that the instance is closed on failure too.
    if (!answered) throw tool_failure("the 'skylight' shader does not answer the daylight request");

    // From here on only local copies are used, the record `r`, the planes and the angles, so the
    // shader's exit above does not affect them.
    f.sun_direct_normal_irradiance_w_m2 = r.sun_direct_normal_irradiance_w_m2;
    f.sun_direct_normal_illuminance_lux = r.sun_direct_normal_illuminance_lux;
    f.moon_illuminance_lux = r.moon_illuminance_lux;
    f.sky_diffuse_horizontal_irradiance_w_m2 = r.sky_diffuse_horizontal_irradiance_w_m2;
    f.sky_diffuse_horizontal_illuminance_lux = r.sky_diffuse_horizontal_illuminance_lux;
    // One direction has no spread to estimate a standard error from.
    f.sky_diffuse_horizontal_illuminance_error_lux =
        request.samples == 1 ? std::numeric_limits<double>::quiet_NaN()
                             : r.sky_diffuse_horizontal_illuminance_error_lux;
    f.zenith_luminance_cd_m2 = r.zenith_luminance_cd_m2;
    f.zenith_cct_k = r.zenith_cct_k;
    if (request.look) f.look_luminance_cd_m2 = r.look_luminance_cd_m2;

    const double sin_altitude = std::sin(f.sun.altitude_deg * deg);
    // Projects the direct light onto the horizontal: with the sun at 30 degrees, 80,000 lx * 0.5 =
    // 40,000 lx, and 10,000 lx of diffuse light brings the global figure to 50,000 lx. A sun below
    // the horizon adds 0 instead of a negative amount.
    const double direct_horizontal =
        sin_altitude > 0.0 ? r.sun_direct_normal_illuminance_lux * sin_altitude : 0.0;
    f.global_horizontal_illuminance_lux =
        direct_horizontal + r.sky_diffuse_horizontal_illuminance_lux;
    const double direct_horizontal_w =
        sin_altitude > 0.0 ? r.sun_direct_normal_irradiance_w_m2 * sin_altitude : 0.0;
    f.global_horizontal_irradiance_w_m2 =
        direct_horizontal_w + r.sky_diffuse_horizontal_irradiance_w_m2;

    // Rebuilt from the angles to get length 1, as light_on requires; the shader's own vector may
    // have another length.
    const std::array<double, 3> sun_unit = direction_of(f.sun.azimuth_deg, f.sun.altitude_deg);
    // Has to stay last, because light_on reads the global horizontal figures set just above for
    // its ground term.
    for (std::size_t i = 0; i < planes.size(); ++i)
        f.surfaces.push_back(
            light_on(request.surfaces[i], f, planes[i], sun_unit, request.ground_albedo));
    return f;
}

// Messages of other levels are dropped. No line break is added, so each text is printed exactly as
// it was captured.
void print_warnings(const qorhost::message_capture& messages, std::FILE* to) {
    for (const auto& m : messages.entries())
        if (m.level == qorhost::severity::warning || m.level == qorhost::severity::error)
            std::fprintf(to, "%s: %s", qorhost::severity_name(m.level), m.text.c_str());
}

// ordered_json keeps the keys in the order they are added here. A figure that was asked for but
// does not exist is null, while the look and surface keys are left out altogether when nobody
// asked for them.
nlohmann::ordered_json probe_figures_json(const probe_figures& f) {
    nlohmann::ordered_json out;
    out["sun_altitude_deg"] = f.sun.altitude_deg;
    out["sun_azimuth_deg"] = f.sun.azimuth_deg;
    out["moon_altitude_deg"] = f.moon.altitude_deg;
    out["moon_azimuth_deg"] = f.moon.azimuth_deg;
    out["moon_fraction"] = f.moon_fraction;
    out["sun_direct_normal_irradiance_w_m2"] = number_or_null(f.sun_direct_normal_irradiance_w_m2);
    out["sun_direct_normal_illuminance_lux"] = number_or_null(f.sun_direct_normal_illuminance_lux);
    out["moon_illuminance_lux"] = number_or_null(f.moon_illuminance_lux);
    out["sky_diffuse_horizontal_irradiance_w_m2"] =
        number_or_null(f.sky_diffuse_horizontal_irradiance_w_m2);
    out["sky_diffuse_horizontal_illuminance_lux"] =
        number_or_null(f.sky_diffuse_horizontal_illuminance_lux);
    out["sky_diffuse_horizontal_illuminance_error_lux"] =
        number_or_null(f.sky_diffuse_horizontal_illuminance_error_lux);
    out["global_horizontal_illuminance_lux"] = number_or_null(f.global_horizontal_illuminance_lux);
    out["zenith_luminance_cd_m2"] = number_or_null(f.zenith_luminance_cd_m2);
    out["zenith_cct_k"] = number_or_null(f.zenith_cct_k);
    if (f.look_luminance_cd_m2)
        out["look_luminance_cd_m2"] = number_or_null(*f.look_luminance_cd_m2);
    add_light_records(out, f.light);
    if (!f.surfaces.empty()) {
        nlohmann::ordered_json surfaces = nlohmann::ordered_json::array();
        for (const surface_figures& s : f.surfaces) {
            nlohmann::ordered_json o;
            o["azimuth_deg"] = s.surface.azimuth_deg;
            o["tilt_deg"] = s.surface.tilt_deg;
            o["global_illuminance_lux"] = number_or_null(s.global_illuminance_lux);
            o["global_irradiance_w_m2"] = number_or_null(s.global_irradiance_w_m2);
            o["direct_illuminance_lux"] = number_or_null(s.direct_illuminance_lux);
            o["sky_illuminance_lux"] = number_or_null(s.sky_illuminance_lux);
            o["sky_illuminance_error_lux"] = number_or_null(s.sky_illuminance_error_lux);
            o["ground_illuminance_lux"] = number_or_null(s.ground_illuminance_lux);
            surfaces.push_back(std::move(o));
        }
        out["surfaces"] = std::move(surfaces);
    }
    return out;
}

// Writes the table for people to read: name, value and unit in fixed columns. The angles and the
// moon's fraction skip the check for missing values that print_figure makes.
void print_probe_figures(const probe_figures& f) {
    std::printf("%-36s %14.6f deg\n", "sun altitude", f.sun.altitude_deg);
    std::printf("%-36s %14.6f deg\n", "sun azimuth", f.sun.azimuth_deg);
    std::printf("%-36s %14.6f deg\n", "moon altitude", f.moon.altitude_deg);
    std::printf("%-36s %14.6f deg\n", "moon azimuth", f.moon.azimuth_deg);
    std::printf("%-36s %14.6f\n", "moon fraction", f.moon_fraction);
    print_figure("sun direct normal irradiance", f.sun_direct_normal_irradiance_w_m2, "W/m2");
    print_figure("sun direct normal illuminance", f.sun_direct_normal_illuminance_lux, "lx");
    print_figure("moon illuminance", f.moon_illuminance_lux, "lx");
    print_figure("sky diffuse horizontal irradiance", f.sky_diffuse_horizontal_irradiance_w_m2,
                 "W/m2");
    print_figure("sky diffuse horizontal illuminance", f.sky_diffuse_horizontal_illuminance_lux,
                 "lx");
    print_figure("  sampling error (one sigma)", f.sky_diffuse_horizontal_illuminance_error_lux,
                 "lx");
    print_figure("global horizontal illuminance", f.global_horizontal_illuminance_lux, "lx");
    print_figure("zenith luminance", f.zenith_luminance_cd_m2, "cd/m2");
    print_figure("zenith correlated colour temperature", f.zenith_cct_k, "K");
    if (f.look_luminance_cd_m2) print_figure("look luminance", *f.look_luminance_cd_m2, "cd/m2");
    for (const surface_figures& s : f.surfaces) {
        // %g prints at most six significant digits, so the longest name fits in the buffer.
        // "surface 180,90 global illuminance" takes 33 characters and stays within the 36 of the
        // name column; a longer one pushes its number to the right.
        char name[64];
        std::snprintf(name, sizeof name, "surface %g,%g global illuminance", s.surface.azimuth_deg,
                      s.surface.tilt_deg);
        print_figure(name, s.global_illuminance_lux, "lx");
        std::snprintf(name, sizeof name, "surface %g,%g global irradiance", s.surface.azimuth_deg,
                      s.surface.tilt_deg);
        print_figure(name, s.global_irradiance_w_m2, "W/m2");
    }
}
