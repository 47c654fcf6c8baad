/*
 * Collects the light of the sun and the moon for a renderer's lamps from an initialised shader
 * instance and the block the module published. scene_light_records silences messages and calls
 * scene_light_records_in_capture, which runs the instance through init, the figures request and
 * exit; light_records_of turns parameters and figures into records in between.
 */
#include "tools/commands/light_probe.h"

#include <cmath>
#include <numbers>

#include "tools/tool_error.h"

namespace {

constexpr double rad_to_deg = 180.0 / std::numbers::pi;

// Rejects NaN and infinity along with zero and negative figures, so a body without a usable figure
// counts as dark.
bool gives_light(double figure) { return std::isfinite(figure) && figure > 0.0; }

}  // namespace

light_records light_records_of(const qorhost::block_view& shader,
                               const qorhost::block_view& published,
                               const daylight_figures_record& figures) {
    light_records r;
    using colour = std::array<float, 3>;
    using vector = std::array<double, 3>;
    const double scale = double(shader.get<float>("scale"));
    const colour sun = shader.get<colour>("_sun_irrad_rgb");
    const colour moon = shader.get<colour>("_moon_irrad_rgb");
    const bool sun_lit = gives_light(figures.sun_direct_normal_illuminance_lux);
    const bool moon_lit = gives_light(figures.moon_illuminance_lux);
    for (std::size_t c = 0; c < 3; ++c) {
        r.sun_irradiance_rgb[c] = sun_lit ? double(sun[c]) * scale : 0.0;
        r.moon_irradiance_rgb[c] = moon_lit ? double(moon[c]) * scale : 0.0;
    }
    r.sun_direction_enu = shader.get<vector>("sundir");
    r.moon_direction_enu = shader.get<vector>("moondir");
    // A cap of solid angle w has the half-angle acos(1 - w / 2 pi).
    const double sun_dw = double(published.get<float>("sun_dw"));
    // For example 6.8e-5 steradians give acos(1 - 1.08e-5) = 0.00465 radians, a diameter of about
    // 0.53 degrees.
    r.sun_angular_diameter_deg =
        2.0 * std::acos(1.0 - sun_dw / (2.0 * std::numbers::pi)) * rad_to_deg;
    const double moon_radius = double(published.get<float>("moon_radius"));
    const double moon_dist = double(published.get<float>("moon_dist"));
    // The comparison keeps the quotient below 1, where asin is defined, and avoids dividing by a
    // zero distance.
    r.moon_angular_diameter_deg =
        moon_dist > moon_radius ? 2.0 * std::asin(moon_radius / moon_dist) * rad_to_deg : 0.0;
    return r;
}

light_records scene_light_records(qorhost::scene& scene, const qorhost::block_view& published) {
    qorhost::message_capture quiet;  // the banner and mode lines
    return scene_light_records_in_capture(scene, published);
}

light_records scene_light_records_in_capture(qorhost::scene& scene,
                                             const qorhost::block_view& published) {
    const qorInstaller* installer = scene.shader("skylight");
    if (installer == nullptr) throw tool_failure("the plug-in registers no 'skylight' shader");
    qorhost::shader_instance shader(*installer);
    qorhost::random_sampler setup_sampler(1);
    if (!shader.init(scene.get(), setup_sampler)) {
        // The instance is exited after a failed init too, before the exception leaves.
        shader.exit(scene.get());
        throw tool_failure("the 'skylight' shader could not initialise");
    }
    daylight_figures_record figures{};
    figures.hemisphere_samples_per_axis = 0.0;  // no sky integral
    const bool answered = shader->info(nullptr, daylight_figures_request, &figures);
    // The records are copied out while the instance is still initialised. A refused request is
    // reported after exit, so that the instance is closed first.
    const light_records r =
        light_records_of(qorhost::block_view(*installer, shader.memory()), published, figures);
    shader.exit(scene.get());
    if (!answered) throw tool_failure("the 'skylight' shader does not answer the daylight request");
    return r;
}
