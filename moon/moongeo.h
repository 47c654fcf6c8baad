// `moongeo`: the moon as a sphere in the scene, placed from the published
// module block at initialisation.
#pragma once

#include <qor/qor.h>

#include <cstddef>

// construct builds the qorObject base only; init sets the sphere.
class moongeo final : public qorObject {
public:
    // Centre = moondir (horizon frame) times moon_dist, radius = moon_radius.
    // Without a module block the sphere is empty (radius 0) and init fails.
    bool init(qorScene& scene) override;
    // Nearest intersection beyond 1e-5 that is closer than the ray's
    // distance. Only camera-side rays see the moon: none with a positive
    // indirect_level, none of ray_type 16.
    bool intersect_object(qorRay& ray) override;
    // point, the outward unit normal and hit_element 0 at the ray's distance.
    void compute_hit_info(qorRay& ray) override;
    void get_world_bounding_box(double* min, double* max) override;
    // True when the sphere reaches into the box (touching counts).
    bool overlaps_box(const double* min, const double* max) override;
    // Knows no requests: warns and answers 0.
    int info_request(void* context, int request) override;
    int finish() override;

    double center[3];  // scene coordinates, metres
    double radius;
    double radius2;  // radius squared
};

static_assert(sizeof(qorObject) == 168);
static_assert(sizeof(moongeo) == 208);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"  // fixed layout shared with the host
static_assert(offsetof(moongeo, center) == 168);
static_assert(offsetof(moongeo, radius) == 192);
static_assert(offsetof(moongeo, radius2) == 200);
#pragma GCC diagnostic pop
