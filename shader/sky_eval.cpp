// Sky evaluation along a ray.
#include "shader/sky_eval.h"

#include <cmath>

#include "astro/transform.h"
#include "atmosphere/colour_space.h"
#include "atmosphere/sky_model.h"
#include "records/sky_constants.h"
#include "shader/earth_geometry.h"
#include "shader/fallback_sampler.h"
#include "shader/sky_table.h"
#include "shader/star_field.h"
#include "shader/view_path.h"

namespace {

constexpr int sample_values = 40;
// An object nearer than this is part of the scene, not of the landscape
// the atmosphere lies over: the host shades it alone.
constexpr double aerial_perspective_min_distance = 500.0;
using sky_constants::inverse_sun_solid_angle;
using sky_constants::sun_disc_cos;
// Camera rays in fast mode take the table above this importance, for
// directions not far below the horizon.
constexpr float table_min_importance = 0.02f;
constexpr double table_min_z = -0.3;
// A view path shorter than this ends in the ground at once: the rounding of
// the sphere test leaves a few micrometres for an observer on the ground,
// and a millimetre of air scatters nothing measurable.
constexpr double no_air_length_m = 1e-3;
// |d|^2 this close to 1 is a unit direction up to rounding.
constexpr double unit_length2_tolerance = 4e-16;

double dot3(const double a[3], const double b[3]) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// Start of the view path in the sky frame: the ray's origin for an
// off-centre scene, else the observer at the sky frame's origin.
void view_origin(const skylight_shader_params& p, const qorRay& ray, double o[3]) {
    for (int i = 0; i < 3; ++i) o[i] = p.offcenter ? ray.origin[i] : 0.0;
}

// The ray's own start in the sky frame, from which its hit distance is
// measured: for the question whether the Earth stands in front of a hit.
void ray_start(const skylight_shader_params& p, const qorRay& ray, double o[3]) {
    if (p.offcenter) {
        for (int i = 0; i < 3; ++i) o[i] = ray.origin[i];
    } else {
        transform_direction(p.world_to_sky, ray.origin, o);
    }
}

// The ray's direction in the sky frame, unit; false when it has none.
bool sky_direction(const skylight_shader_params& p, const qorRay& ray, double d[3]) {
    transform_direction(p.world_to_sky, ray.direction, d);
    const double length2 = dot3(d, d);
    // Renderers hand over unit directions and a rotation keeps them unit:
    // then the square root and the division would change d by an ulp at
    // most, and they are the longest wait of a table lookup.
    if (std::fabs(length2 - 1.0) <= unit_length2_tolerance) return true;
    const double length = std::sqrt(length2);
    if (!(length > 0.0) || !std::isfinite(length)) return false;
    const double inverse = 1.0 / length;
    for (int i = 0; i < 3; ++i) d[i] *= inverse;
    return true;
}

void set3(float* v, float a, float b, float c) {
    v[0] = a;
    v[1] = b;
    v[2] = c;
}

bool has_table(const skylight_shader_params& p) { return p._skymap != nullptr; }

void table_radiance(const skylight_shader_params& p, const double d[3], float rgb[3]) {
    const sky_table_shape shape = sky_table_shape_of(p);
    sky_table_lookup(sky_table_radiance_grid(p._skymap, shape), shape, d, rgb);
}

void table_transmittance(const skylight_shader_params& p, const double d[3], float rgb[3]) {
    const sky_table_shape shape = sky_table_shape_of(p);
    sky_table_lookup(sky_table_transmittance_grid(p._skymap, shape), shape, d, rgb);
}

// Full integration of the view path: radiance colour (negative channels
// clipped one by one) and transmittance colour.
void integrate(const skylight_shader_params& p, qorRay& ray, const double d[3], float rgb[3],
               float tau[3]) {
    double o[3];
    view_origin(p, ray, o);
    sky_spectrum L, Tr;
    if (ground_distance(p, o, d) < no_air_length_m) {
        // Looking into the ground from on it: no air lies between, so no
        // light is scattered and nothing is dimmed (what the integrator
        // returns for a path of length 0, without its 100 empty samples).
        for (int i = 0; i < sky_bands; ++i) {
            L.band[i] = 0.0f;
            Tr.band[i] = 1.0f;
        }
    } else {
        integrate_view_path(*state_of(p), ray, o, d, ray.importance, L, Tr);
    }
    spectrum_to_signed_rgb_in(L, sky_colour_space_of(state_of(p)->colour_space), rgb);
    for (int c = 0; c < 3; ++c)
        if (rgb[c] < 0.0f) rgb[c] = 0.0f;
    transmittance_to_rgb(Tr, tau);
}

void reflection_map_eval(const skylight_shader_params& p, float* result, qorRay& ray,
                         const double d[3]) {
    if (d[2] < 0.0) {
        set3(result, 0.0f, 0.0f, 0.0f);
        return;
    }
    const bool alpha = alpha_output_active(p, ray);
    const bool integrate_here =
        !p.fast && ray.indirect_level == 0 && ray.importance > table_min_importance;
    // Without a table every direction is integrated.
    if (integrate_here || !has_table(p)) {
        float tau[3];
        integrate(p, ray, d, result, tau);
        if (alpha) set3(result + 3, tau[0], tau[1], tau[2]);
    } else {
        table_radiance(p, d, result);
        if (alpha) table_transmittance(p, d, result + 3);
    }
    for (int c = 0; c < 3; ++c) result[c] *= p.scale;
}

// Reflection-map mode: below the horizon the sky of the same azimuth at the
// horizon, fading out towards the nadir.
void reflection_map_mode(const skylight_shader_params& p, float* result, qorRay& ray, double d[3]) {
    float w = 1.0f;
    if (d[2] < 0.0) {
        w = float(d[2] + 1.0);
        const double horizontal = std::sqrt(d[0] * d[0] + d[1] * d[1]);
        if (!(horizontal > 0.0)) {
            set3(result, 0.0f, 0.0f, 0.0f);
            return;
        }
        d[0] /= horizontal;
        d[1] /= horizontal;
        d[2] = 0.0;
    }
    reflection_map_eval(p, result, ray, d);
    for (int c = 0; c < 3; ++c) result[c] *= w;
}

// Whether the Earth stands between the ray's start and what the host would
// shade behind the sky: the Earth is the shader's own sphere, not an object
// of the scene, so the host cannot know that it hides a hit beyond it.
bool ground_hides_behind(const skylight_shader_params& p, const qorRay& ray, const double d[3]) {
    double o[3];
    ray_start(p, ray, o);
    const double ground = ground_distance(p, o, d);
    if (std::isinf(ground)) return false;
    return ray.hit_object == nullptr || !(ray.distance < ground);
}

// Whether the table holds the air in front of the ray's hit: the hit lies
// beyond every point of the atmosphere's sphere (the Moon, say), so the view
// path is that of the open sky. Not with the night-sky terms, which the
// table has and a path towards an object leaves out.
bool table_sees_air_in_front(const skylight_shader_params& p, const qorRay& ray) {
    if (p.add_extra) return false;
    double o[3];
    view_origin(p, ray, o);
    const double to_centre[3] = {p._center[0] - o[0], p._center[1] - o[1], p._center[2] - o[2]};
    const double farthest = std::sqrt(dot3(to_centre, to_centre)) + double(p._atm_radius);
    return ray.distance > farthest;
}

// What lies behind the sky, seen through the view path's transmittance.
void add_behind(const skylight_shader_params& p, float* result, qorRay& ray, const double d[3],
                const float tau[3], bool alpha) {
    // Nothing shows through a transmittance of 0 (the sun's disc, the table
    // without the alpha output): the host is not asked to shade, which
    // saves its work and keeps an infinite colour of its from becoming a
    // not-a-number here.
    if (!alpha && tau[0] == 0.0f && tau[1] == 0.0f && tau[2] == 0.0f) return;
    if (ground_hides_behind(p, ray, d)) {
        // The ground is opaque: nothing of the background shows through it.
        if (alpha) set3(result + 3, 0.0f, 0.0f, 0.0f);
        return;
    }
    float behind[sample_values]{};
    if (ray.shade(behind)) {
        for (int c = 0; c < 3; ++c) result[c] += behind[c] * tau[c];
        if (alpha)
            for (int c = 0; c < 3; ++c) result[3 + c] = behind[3 + c] * tau[c];
    } else if (alpha) {
        set3(result + 3, tau[0], tau[1], tau[2]);
    }
}

// The night sky of a camera ray into the open sky, through the view path's
// transmittance (from the table when the path was not integrated).
void add_stars(const skylight_shader_params& p, const qorRay& ray, const double d[3],
               const star_field& stars, bool tau_known, const float tau[3], float* result) {
    double light[3];
    if (!night_sky_light(stars, d, light) || ground_hides_behind(p, ray, d)) return;
    float path[3] = {tau[0], tau[1], tau[2]};
    if (!tau_known) table_transmittance(p, d, path);
    add_seen_light(light, path, p.scale, result);
}

void eval_with_sampler(const skylight_shader_params& p, float* result, qorRay& ray) {
    double d[3];
    if (!sky_direction(p, ray, d)) {
        set3(result, 0.0f, 0.0f, 0.0f);
        return;
    }
    if (p.reflection_map) {
        reflection_map_mode(p, result, ray, d);
        return;
    }
    if (ray.ray_type == ray_type_ignored) return;

    const bool alpha = alpha_output_active(p, ray);
    if (alpha) set3(result + 3, 0.0f, 0.0f, 0.0f);

    if (ray.hit_object != nullptr && ray.distance < aerial_perspective_min_distance) {
        if (!ray.shade(result))
            for (int i = 0; i < sample_values; ++i) result[i] = 0.0f;
        return;
    }

    float tau[3] = {0.0f, 0.0f, 0.0f};
    bool tau_known = alpha;
    const bool camera_level = ray.indirect_level <= 0;
    const bool open_sky = ray.hit_object == nullptr;
    const skylight_shader_state* state = state_of(p);
    const bool disc_drawn = state == nullptr || state->no_sun_disc == 0;
    const star_field* stars = state != nullptr ? state->stars.get() : nullptr;
    if (open_sky && camera_level && disc_drawn && dot3(p.sundir, d) > sun_disc_cos) {
        stars = nullptr;
        for (int c = 0; c < 3; ++c) result[c] = p._sun_irrad_rgb[c] * inverse_sun_solid_angle;
    } else if (const bool sky_ahead = open_sky || table_sees_air_in_front(p, ray);
               has_table(p) && (!camera_level || (sky_ahead && d[2] >= table_min_z && p.fast &&
                                                  ray.importance > table_min_importance))) {
        table_radiance(p, d, result);
        if (alpha) {
            table_transmittance(p, d, result + 3);
            for (int c = 0; c < 3; ++c) tau[c] = result[3 + c];
        } else if (camera_level && !open_sky) {
            // The object beyond the air shows through the table's
            // transmittance, as it does through an integrated one.
            table_transmittance(p, d, tau);
        }
    } else {
        integrate(p, ray, d, result, tau);
        tau_known = true;
        if (alpha) set3(result + 3, tau[0], tau[1], tau[2]);
    }
    for (int c = 0; c < 3; ++c) result[c] *= p.scale;
    if (stars != nullptr && camera_level && open_sky)
        add_stars(p, ray, d, *stars, tau_known, tau, result);
    add_behind(p, result, ray, d, tau, alpha);
}

}  // namespace

bool alpha_output_active(const skylight_shader_params& p, const qorRay& ray) {
    if (!p.return_alpha) return false;
    for (const qorRay* r = &ray; r != nullptr; r = r->parent) {
        const bool camera = r->ray_type == ray_type_camera;
        const bool same_transparency =
            r->ray_type == ray_type_transparent && r->alpha_key == ray.alpha_key;
        if (!camera && !same_transparency) return false;
    }
    return true;
}

void skylight_eval(const skylight_shader_params& p, float* result, qorRay& ray) {
    if (p._sky_spectral_data == nullptr) {
        // An instance that could not initialise shows nothing.
        set3(result, 0.0f, 0.0f, 0.0f);
        return;
    }
    if (ray.sampler != nullptr) {
        eval_with_sampler(p, result, ray);
        return;
    }
    fallback_sampler spare;
    qorRay sampled = ray;
    sampled.sampler = &spare;
    eval_with_sampler(p, result, sampled);
}
