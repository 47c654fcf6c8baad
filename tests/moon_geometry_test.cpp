// The moon sphere: where init puts it, what rays see of it, and the
// bounding tests.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "host/host.h"
#include "moon/moongeo.h"
#include "plugin/installers.h"
#include "plugin/module_build.h"
#include "records/skylight_params.h"

namespace {

// Stores the address of the block under the name "skylight", the entry that moongeo's init depends
// on. The block has to be filled in and published before init is called.
void publish(qorhost::scene& s, skylight_params* block) {
    qorRepository* repo = qor_repository_open(s, "skylight");
    qor_repository_set_pointer(repo, block);
    qor_repository_close(repo);
}

// A moongeo built as the host builds objects: memory of instance_size from
// the registered installer, construct, then init on the scene.
struct moon_object {
    // The members are initialised in declaration order, so the buffer exists before construct
    // places the moongeo in it. Swapping memory and object below would hand construct a pointer
    // that is not yet set.
    explicit moon_object(qorInstaller& installer)
        : memory(new unsigned char[installer.instance_size()]),
          object(static_cast<moongeo*>(installer.construct(nullptr, memory.get()))) {}
    // The buffer is a plain byte array, and freeing it runs no moongeo destructor, so that call is
    // made by hand. This body finishes before memory is released.
    ~moon_object() { object->~moongeo(); }
    // object points into memory, so a second holder would destroy the same moongeo twice. Deleting
    // the copies leaves no implicit moves either.
    moon_object(const moon_object&) = delete;
    moon_object& operator=(const moon_object&) = delete;

    std::unique_ptr<unsigned char[]> memory;
    moongeo* object;
};

// A scene whose published block puts the moon at (0, 0, dist) with the given
// radius: small whole numbers, so that every intersection is exact.
class MoonGeometry : public testing::Test {
protected:
    // The order matters: defaults first, then the overrides, then publishing, and init last
    // because it takes the sphere from the published block. With dist 10 and radius 2 the sphere
    // runs from z = 8 to z = 12 on the axis.
    void place(double dist, float radius) {
        skylight_params_defaults(block_);
        block_.moondir[0] = block_.moondir[1] = 0.0;
        block_.moondir[2] = 1.0;
        block_.moon_dist = float(dist);
        block_.moon_radius = radius;
        publish(scene_, &block_);
        moon_ = std::make_unique<moon_object>(the_moongeo_installer());
        // An arbitrary mark, which IntersectionCases expects to find in hit_tag after a hit.
        moon_->object->tag = 77;
        ASSERT_TRUE(moon_->object->init(*scene_.get()));
    }
    moongeo& moon() { return *moon_->object; }

    // Normalises the direction, so that r.distance is a length in scene units and can be compared
    // with the expected numbers. The direction must not be zero, since it is divided by its own
    // length. The distance starts at the largest double because a hit counts only when it is
    // nearer than the distance already in the ray.
    qorRay ray(double ox, double oy, double oz, double dx, double dy, double dz) {
        qorRay r = qorhost::make_ray(scene_, nullptr);
        r.origin[0] = ox, r.origin[1] = oy, r.origin[2] = oz;
        const double n = std::sqrt(dx * dx + dy * dy + dz * dz);
        r.direction[0] = dx / n, r.direction[1] = dy / n, r.direction[2] = dz / n;
        r.distance = std::numeric_limits<double>::max();
        return r;
    }

    // Members are destroyed in reverse order, so the moon goes first, while the block and the
    // scene it was initialised from still exist.
    qorhost::scene scene_;
    skylight_params block_{};
    std::unique_ptr<moon_object> moon_;
};

TEST_F(MoonGeometry, InitPlacesTheSphereFromTheHorizonFrameMoon) {
    skylight_params_defaults(block_);
    block_.moondir[0] = 0.6, block_.moondir[1] = 0.0, block_.moondir[2] = 0.8;
    // The transformed direction is for the sky; the geometry ignores it.
    block_.moondir_transformed[0] = 1.0;
    // 3.0e8 has an exact float value, so the centre can be checked against products in double: 0.6
    // * 3.0e8 = 1.8e8 and 0.8 * 3.0e8 = 2.4e8. The radius is not set here and comes from the
    // defaults.
    block_.moon_dist = 3.0e8f;
    publish(scene_, &block_);
    moon_object m(the_moongeo_installer());
    ASSERT_TRUE(m.object->init(*scene_.get()));
    EXPECT_DOUBLE_EQ(m.object->center[0], 0.6 * 3.0e8);
    EXPECT_DOUBLE_EQ(m.object->center[1], 0.0);
    EXPECT_DOUBLE_EQ(m.object->center[2], 0.8 * 3.0e8);
    EXPECT_EQ(m.object->radius, 1734000.0);
    EXPECT_EQ(m.object->radius2, 1734000.0 * 1734000.0);

    double lo[3], hi[3];
    m.object->get_world_bounding_box(lo, hi);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(lo[i], m.object->center[i] - 1734000.0);
        EXPECT_EQ(hi[i], m.object->center[i] + 1734000.0);
    }
}

// Takes the path through the module build instead of the fixture's own block: the build publishes
// a block and registers "moongeo", and the object is then made from the installer found by that
// name.
TEST_F(MoonGeometry, ModuleBuildRegistersTheTypeAndPlacesTheMoon) {
    skylight_params host_block;
    skylight_params_defaults(host_block);
    ASSERT_EQ(skylight_module_build(scene_, host_block, register_moon_types), 0);
    auto* pub = static_cast<skylight_params*>(scene_.repository("skylight"));
    ASSERT_NE(pub, nullptr);
    qorInstaller* installer = scene_.geometry("moongeo");
    ASSERT_NE(installer, nullptr);
    EXPECT_EQ(installer->instance_size(), sizeof(moongeo));
    {
        moon_object m(*installer);
        ASSERT_TRUE(m.object->init(*scene_.get()));
        // A ray from the observer at the moon's centre meets the near side.
        qorRay r = ray(0, 0, 0, pub->moondir[0], pub->moondir[1], pub->moondir[2]);
        ASSERT_TRUE(m.object->intersect_object(r));
        // The near side lies one radius before the centre, at 298266000 m; the tolerance is 300 m.
        EXPECT_NEAR(r.distance, 3.0e8 - 1734000.0, 1e-6 * 3.0e8);
    }
    // The test frees the published block itself. The inner scope has already ended the moon
    // object, so it does not outlive the block it was initialised from.
    qor_free(pub);
}

// With the precise ephemeris the sphere lies at the moon's true distance
// from the observer, so its disc has its true size: PyEphem's topocentric
// distances (tests/reference/pyephem_positions.py) near perigee and apogee,
// 0.559 and 0.505 degrees across where the fixed 3e8 m gave 0.662.
TEST_F(MoonGeometry, PreciseEphemerisPlacesTheMoonAtItsTrueDistance) {
    // Longitude counts positive to the west, hence the negative value for Munich. The hours are
    // universal time, which is why the time zone is set to 0 below.
    const struct {
        const char* name;
        float latitude, west_longitude;
        int year, month, day;
        float hour_ut;
        double distance_km;  // PyEphem, from the observer
    } cases[] = {
        {"Faroes 2015-03-20", 62.0f, 6.77f, 2015, 3, 20, 9.683333f, 355707.5},
        {"Munich 2026-12-05", 48.14f, -11.58f, 2026, 12, 5, 6.0f, 393183.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh scene for each case keeps the block and the registered type of one case out of
        // the next. The fixture's ray() is tied to scene_, so the ray is set up by hand here.
        qorhost::scene scene;
        skylight_params host_block;
        skylight_params_defaults(host_block);
        host_block.latitude = c.latitude;
        host_block.longitude = c.west_longitude;
        host_block.year = c.year;
        host_block.month = c.month;
        host_block.day = c.day;
        host_block.hour = c.hour_ut;
        host_block.timezone = 0;
        host_block.ephemeris = 1;
        ASSERT_EQ(skylight_module_build(scene, host_block, register_moon_types), 0);
        auto* pub = static_cast<skylight_params*>(scene.repository("skylight"));
        ASSERT_NE(pub, nullptr);
        {
            moon_object m(*scene.geometry("moongeo"));
            ASSERT_TRUE(m.object->init(*scene.get()));
            qorRay r = qorhost::make_ray(scene, nullptr);
            r.origin[0] = r.origin[1] = r.origin[2] = 0.0;
            for (int i = 0; i < 3; ++i) r.direction[i] = pub->moondir[i];
            r.distance = std::numeric_limits<double>::max();
            ASSERT_TRUE(m.object->intersect_object(r));
            // The direction is moondir as published, without normalising, so reading the distance
            // as metres relies on its unit length. For the Faroes the near side is expected at
            // 355707.5 - 1734 = 353973.5 km. The fixed distance of 300000 km would miss by over
            // 55000 km, far outside the 30 km allowed.
            EXPECT_NEAR(r.distance / 1000.0, c.distance_km - 1734.0, 30.0);
        }
        qor_free(pub);
    }
}

// The fixture is new for each test, so nothing has been published in scene_. After the failed init
// the object must still answer a ray, and answer it with a miss.
TEST_F(MoonGeometry, InitWithoutModuleBlockFailsAndNothingHits) {
    qorhost::message_capture messages;
    moon_object m(the_moongeo_installer());
    EXPECT_FALSE(m.object->init(*scene_.get()));
    EXPECT_EQ(messages.text(qorhost::severity::error), "No global skylight module parameters\n");
    qorRay r = ray(0, 0, 0, 0, 0, 1);
    EXPECT_FALSE(m.object->intersect_object(r));
}

struct hit_case {
    const char* name;
    double origin[3];
    double direction[3];
    bool hit;
    double distance;  // expected t when hit
};

// The ray meets the sphere at two distances, and the smallest one greater than zero counts. From
// the origin these are 8 and 12, giving 8; from the centre -2 and 2, giving 2. On the near surface
// going in they are 0 and 4, and the start itself does not count, giving 4. On the far surface
// going out they are -4 and 0, a miss.
TEST_F(MoonGeometry, IntersectionCases) {
    place(10.0, 2.0f);  // sphere |p - (0, 0, 10)| = 2
    const hit_case cases[] = {
        {"towards the centre: near side", {0, 0, 0}, {0, 0, 1}, true, 8.0},
        {"from the centre: far side (inside start)", {0, 0, 10}, {0, 0, 1}, true, 2.0},
        {"from inside, sideways", {0, 0, 10}, {1, 0, 0}, true, 2.0},
        {"starting on the near surface going in", {0, 0, 8}, {0, 0, 1}, true, 4.0},
        {"starting on the far surface going out", {0, 0, 12}, {0, 0, 1}, false, 0},
        {"grazing: tangent line (q = 0)", {2, 0, 0}, {0, 0, 1}, false, 0},
        {"just inside the tangent",
         {1.999, 0, 0},
         {0, 0, 1},
         true,
         10.0 - std::sqrt(4.0 - 1.999 * 1.999)},
        {"sphere behind the ray", {0, 0, 20}, {0, 0, 1}, false, 0},
        {"pointing away", {0, 0, 0}, {0, 0, -1}, false, 0},
    };
    for (const hit_case& c : cases) {
        SCOPED_TRACE(c.name);
        qorRay r = ray(c.origin[0], c.origin[1], c.origin[2], c.direction[0], c.direction[1],
                       c.direction[2]);
        // A miss must leave the ray as it was, with the starting distance and no hit object.
        const double before = r.distance;
        EXPECT_EQ(moon().intersect_object(r), c.hit);
        if (c.hit) {
            EXPECT_NEAR(r.distance, c.distance, 1e-12 * 10);
            EXPECT_EQ(r.hit_object, &moon());
            EXPECT_EQ(r.hit_tag, 77u);
        } else {
            EXPECT_EQ(r.distance, before);
            EXPECT_EQ(r.hit_object, nullptr);
        }
    }
}

// The same ray through the centre is used throughout, so the outcome depends on the two fields
// alone. A positive indirect_level misses, while zero and negative levels hit, except that
// ray_type 16 misses even then.
TEST_F(MoonGeometry, OnlyCameraSideRaysSeeTheMoon) {
    place(10.0, 2.0f);
    struct kind_case {
        std::int16_t indirect_level;
        std::int32_t ray_type;
        bool hit;
    };
    const kind_case cases[] = {
        {0, 0, true},  {0, 1, true},  {-1, 0, true},  {-3, 4, true},
        {1, 0, false}, {5, 1, false}, {0, 16, false}, {-1, 16, false},
    };
    for (const kind_case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "indirect_level " << c.indirect_level << ", ray_type " << c.ray_type);
        qorRay r = ray(0, 0, 0, 0, 0, 1);
        r.indirect_level = c.indirect_level;
        r.ray_type = c.ray_type;
        EXPECT_EQ(moon().intersect_object(r), c.hit);
        EXPECT_EQ(r.hit_object != nullptr, c.hit);
    }
}

TEST_F(MoonGeometry, AFartherHitLeavesTheRayUnchanged) {
    place(10.0, 2.0f);
    // Stands for an object hit earlier; its address is compared but nothing is read through it.
    int other = 0;
    for (double current : {5.0, 8.0}) {  // the hit at 8 is not nearer than 8 either
        SCOPED_TRACE(current);
        qorRay r = ray(0, 0, 0, 0, 0, 1);
        r.distance = current;
        r.hit_object = &other;
        r.hit_tag = 3;
        EXPECT_FALSE(moon().intersect_object(r));
        EXPECT_EQ(r.distance, current);
        EXPECT_EQ(r.hit_object, &other);
        EXPECT_EQ(r.hit_tag, 3u);
    }
    // With 8.5 already in the ray the hit at 8 is nearer, so both the distance and the object are
    // replaced.
    qorRay r = ray(0, 0, 0, 0, 0, 1);
    r.distance = 8.5;
    r.hit_object = &other;
    EXPECT_TRUE(moon().intersect_object(r));
    EXPECT_EQ(r.distance, 8.0);
    EXPECT_EQ(r.hit_object, &moon());
}

TEST_F(MoonGeometry, HitInfoGivesPointAndOutwardUnitNormal) {
    place(10.0, 2.0f);
    qorRay r = ray(1, 0, 0, 0, 0, 1);
    ASSERT_TRUE(moon().intersect_object(r));
    // A value other than 0, to show that compute_hit_info resets the field.
    r.hit_element = 9;
    moon().compute_hit_info(r);
    // At x = 1 the sphere satisfies 1 + (z - 10)^2 = 4, so the near side is at z = 10 - sqrt(3),
    // about 8.268. The normal is the offset from the centre divided by the radius 2: (0.5, 0,
    // -0.866).
    const double z = 10.0 - std::sqrt(3.0);
    EXPECT_DOUBLE_EQ(r.point[0], 1.0);
    EXPECT_DOUBLE_EQ(r.point[1], 0.0);
    EXPECT_NEAR(r.point[2], z, 1e-14 * 10);
    EXPECT_NEAR(r.normal[0], 0.5, 1e-14);
    EXPECT_NEAR(r.normal[1], 0.0, 1e-14);
    EXPECT_NEAR(r.normal[2], -std::sqrt(3.0) / 2.0, 1e-14);
    EXPECT_EQ(r.hit_element, 0);

    // From inside, the normal still points out of the sphere.
    qorRay inside = ray(0, 0, 10, 0, 0, -1);
    ASSERT_TRUE(moon().intersect_object(inside));
    moon().compute_hit_info(inside);
    EXPECT_DOUBLE_EQ(inside.point[2], 8.0);
    EXPECT_DOUBLE_EQ(inside.normal[2], -1.0);
}

// The test amounts to the distance from the centre to the nearest point of the box, with equality
// counted as overlap. For "edge within reach" that point is (2, 2, 10), at sqrt(8) = 2.83 from the
// centre, inside the radius of 3 although no corner of the box is.
TEST_F(MoonGeometry, BoxOverlapCountsTouching) {
    place(10.0, 3.0f);  // centre (0, 0, 10), radius 3
    struct box_case {
        const char* name;
        double min[3], max[3];
        bool overlaps;
    };
    // (1, 2, 2) has length 3 exactly: a box corner at centre - (1, 2, 2)
    // touches the sphere.
    const box_case cases[] = {
        {"contains the centre", {-1, -1, 9}, {1, 1, 11}, true},
        {"inside the sphere", {-0.5, -0.5, 9.5}, {0.5, 0.5, 10.5}, true},
        {"face touches", {3, -1, 9}, {4, 1, 11}, true},
        {"face just apart", {3.0000001, -1, 9}, {4, 1, 11}, false},
        {"face touches from below", {-1, -1, 0}, {1, 1, 7}, true},
        {"corner touches", {-5, -5, 0}, {-1, -2, 8}, true},
        {"corner just apart", {-5, -5, 0}, {-1, -2, 7.9999999}, false},
        {"edge within reach", {2, 2, 0}, {5, 5, 20}, true},
        {"far away", {100, 100, 100}, {101, 101, 101}, false},
    };
    for (const box_case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(moon().overlaps_box(c.min, c.max), c.overlaps);
    }
}

TEST_F(MoonGeometry, UnknownInfoRequestWarnsAndAnswersZero) {
    place(10.0, 2.0f);
    // Capturing starts after place, so the text compared below holds what the two requests report,
    // one line each and in call order.
    qorhost::message_capture messages;
    EXPECT_EQ(moon().info_request(nullptr, 4104), 0);
    EXPECT_EQ(moon().info_request(nullptr, -7), 0);
    EXPECT_EQ(messages.text(qorhost::severity::warning),
              "Unknown info request '4104'\nUnknown info request '-7'\n");
    EXPECT_EQ(moon().finish(), 0);
}

}  // namespace
