// The moon sphere: placement from the module block, ray intersection, hit
// information and the bounding tests the host's acceleration structures ask.
#include "moon/moongeo.h"

#include <cmath>

#include "moon/published_block.h"

namespace {

// Intersections nearer than this to the ray's origin are the surface the ray
// starts on: 1e-5 in single precision, compared in double.
constexpr double self_hit_epsilon = double(1e-5f);

// Secondary rays of this kind never see the moon.
constexpr std::int32_t ray_type_excluded = 16;

}  // namespace

bool moongeo::init(qorScene& scene) {
    const skylight_params* block = published_module_block(&scene);
    if (block == nullptr) {
        // Only the module build registers moongeo, so a scene without a block
        // means a host that bypassed it: keep an empty sphere no ray can hit.
        qor_error("No global skylight module parameters\n");
        center[0] = center[1] = center[2] = 0.0;
        radius = radius2 = 0.0;
        return false;
    }
    // The horizon frame of the ephemeris, not the transformed direction.
    const double dist = double(block->moon_dist);
    for (int i = 0; i < 3; ++i) center[i] = block->moondir[i] * dist;
    radius = double(block->moon_radius);
    radius2 = radius * radius;
    return true;
}

bool moongeo::intersect_object(qorRay& ray) {
    if (ray.indirect_level > 0 || ray.ray_type == ray_type_excluded) return false;
    // |o + t d - c|^2 = r^2 with L = c - o: t = b -+ sqrt(b^2 + r^2 - |L|^2).
    const double l[3] = {center[0] - ray.origin[0], center[1] - ray.origin[1],
                         center[2] - ray.origin[2]};
    const double b = l[0] * ray.direction[0] + l[1] * ray.direction[1] + l[2] * ray.direction[2];
    const double q = b * b + radius2 - (l[0] * l[0] + l[1] * l[1] + l[2] * l[2]);
    if (!(q > 0.0)) return false;  // a tangent (q = 0) is no hit
    const double s = std::sqrt(q);
    double t = b - s;
    if (t < self_hit_epsilon) {
        t = b + s;  // the origin lies inside the sphere (or the near hit is behind it)
        if (t < self_hit_epsilon) return false;
    }
    if (!(t < ray.distance)) return false;
    ray.distance = t;
    ray.hit_object = this;
    ray.hit_tag = tag;
    return true;
}

void moongeo::compute_hit_info(qorRay& ray) {
    double n[3];
    for (int i = 0; i < 3; ++i) {
        ray.point[i] = ray.origin[i] + ray.distance * ray.direction[i];
        n[i] = ray.point[i] - center[i];
    }
    ray.hit_element = 0;
    const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    for (int i = 0; i < 3; ++i) ray.normal[i] = n[i] / length;
}

void moongeo::get_world_bounding_box(double* min, double* max) {
    for (int i = 0; i < 3; ++i) {
        min[i] = center[i] - radius;
        max[i] = center[i] + radius;
    }
}

bool moongeo::overlaps_box(const double* min, const double* max) {
    // Squared distance from the centre to the nearest point of the box.
    double d2 = 0.0;
    for (int i = 0; i < 3; ++i) {
        if (center[i] < min[i]) {
            const double d = center[i] - min[i];
            d2 += d * d;
        } else if (center[i] > max[i]) {
            const double d = center[i] - max[i];
            d2 += d * d;
        }
    }
    return d2 <= radius2;
}

int moongeo::info_request(void* /*context*/, int request) {
    qor_warning("Unknown info request '%d'\n", request);
    return 0;
}

int moongeo::finish() { return 0; }
