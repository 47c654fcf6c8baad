// Sun and moon light at a shading point.
#include "shader/sun_moon_light.h"

#include <cmath>
#include <numbers>

#include "atmosphere/sky_model.h"
#include "shader/earth_geometry.h"
#include "shader/fallback_sampler.h"

namespace {

// More shadow rays than this per axis would only come from a host's absurd
// sample factor.
constexpr int max_disc_samples_per_axis = 256;

// Shadow ray that starts outside the scene (twice its radius away) on the
// side of the unit direction s and runs back to p.
void shadow_towards(const skylight_shader_params& p, qorRay& shadow, const double point[3],
                    const double s[3]) {
    const double D = 2.0 * double(p.world_radius);
    for (int i = 0; i < 3; ++i) {
        shadow.direction[i] = -s[i];
        shadow.origin[i] = point[i] + s[i] * D;
    }
    shadow.distance = D;
}

// The Earth hides the light when the shadow ray leaves the Earth sphere
// only short of the point, or runs into it without leaving (no exit: not a
// number).
bool earth_blocks(const skylight_shader_params& p, const qorRay& shadow) {
    if (!p.earth_shadow) return false;
    const double t = earth_exit_distance(p, shadow.origin, shadow.direction);
    return !(t >= shadow.distance);
}

void add_if_lit(float* result, qorRay& shadow, const qorRay& ray, float colour[3]) {
    if (shadow.trace_shadow(colour, ray))
        for (int c = 0; c < 3; ++c) result[c] += colour[c];
}

void point_light(const skylight_shader_params& p, float* result, qorRay& ray, qorRay& shadow,
                 const double direction[3], const float irradiance[3], bool earth_test) {
    shadow_towards(p, shadow, ray.point, direction);
    if (earth_test && earth_blocks(p, shadow)) return;
    float colour[3];
    for (int c = 0; c < 3; ++c) colour[c] = irradiance[c] * p.scale;
    add_if_lit(result, shadow, ray, colour);
}

void eval_light_with_sampler(const skylight_shader_params& p, float* result, qorRay& ray,
                             qorRay& shadow) {
    const sky_spectral_data& data = *p._sky_spectral_data;
    // Without the Earth's shadow a sun below the horizon would shine
    // through the ground.
    const bool sun_up_or_tested = p.earth_shadow || p.sundir[2] > 0.0;
    if (data.sun_visible && sun_up_or_tested) {
        if (p.area_light)
            sun_area_light(p, result, ray, shadow);
        else
            point_light(p, result, ray, shadow, p.sun_world, p._sun_irrad_rgb, true);
    }
    if (data.moon_visible)
        point_light(p, result, ray, shadow, p.moon_world, p._moon_irrad_rgb, false);
}

}  // namespace

int sun_disc_samples_per_axis(const skylight_shader_params& p, const qorRay& ray) {
    if (ray.indirect_level > 0) return 1;
    const float n = std::sqrt(ray.sample_factor) * p.area_samples1d + 0.5f;
    if (!(n >= 1.0f)) return 1;  // also a factor that is negative or not a number
    if (!(n < float(max_disc_samples_per_axis))) return max_disc_samples_per_axis;
    return static_cast<int>(n);
}

void sun_area_light(const skylight_shader_params& p, float* result, qorRay& ray, qorRay& shadow) {
    const int n = sun_disc_samples_per_axis(p, ray);
    const float g = 1.0f / float(n);
    if (!(p.scale > 0.0f)) return;

    const double* point = ray.point;
    double centre[3];
    for (int i = 0; i < 3; ++i) centre[i] = point[i] + p.sun_world[i] * double(p.area_dist);
    float sample_colour[3];
    for (int c = 0; c < 3; ++c) sample_colour[c] = p._sun_irrad_rgb[c] * (g * g * p.scale);

    // The outer index stratifies the angle, the inner one the squared
    // radius: uniform over the disc's area.
    for (int a = 0; a < n; ++a) {
        for (int b = 0; b < n; ++b) {
            const float u = (ray.sampler->uniform() + float(a)) * g;
            const float w = (ray.sampler->uniform() + float(b)) * g;
            const float angle = float(2.0 * std::numbers::pi * double(u));
            const float rho = std::sqrt(w) * p.area_radius;
            const float along_x = rho * std::cos(angle);
            const float along_y = rho * std::sin(angle);
            double q[3], to_point[3];
            for (int i = 0; i < 3; ++i) {
                q[i] = centre[i] + p._vx[i] * double(along_x) + p._vy[i] * double(along_y);
                to_point[i] = point[i] - q[i];
            }
            const double length = std::sqrt(to_point[0] * to_point[0] + to_point[1] * to_point[1] +
                                            to_point[2] * to_point[2]);
            for (int i = 0; i < 3; ++i) {
                shadow.origin[i] = q[i];
                shadow.direction[i] = to_point[i] / length;
            }
            shadow.distance = length;
            if (earth_blocks(p, shadow)) continue;
            float colour[3] = {sample_colour[0], sample_colour[1], sample_colour[2]};
            add_if_lit(result, shadow, ray, colour);
        }
    }
}

void skylight_eval_light(const skylight_shader_params& p, float* result, qorRay& ray,
                         qorRay& shadow) {
    if (p._sky_spectral_data == nullptr) return;
    if (ray.sampler != nullptr) {
        eval_light_with_sampler(p, result, ray, shadow);
        return;
    }
    fallback_sampler spare;
    qorRay sampled = ray;
    sampled.sampler = &spare;
    eval_light_with_sampler(p, result, sampled, shadow);
}
