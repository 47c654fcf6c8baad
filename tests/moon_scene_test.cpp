// The moon in a scene of the stand-in host, as a renderer has it: the
// loaded module's "moongeo" object and a moon shader chosen by name with
// parameters from text, camera rays tested against it, and the shading that
// an environment shader asks for through qorRay::shade. The environment here
// is a stand-in that only asks for what lies behind the sky.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "host/host.h"
#include "host/objects.h"
#include "records/skylight_params.h"

namespace {

constexpr double pi = 3.14159265358979323846;

struct vec3 {
    double v[3];
    double operator[](int i) const { return v[i]; }
};
double dot(const vec3& a, const vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
vec3 cross(const vec3& a, const vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
vec3 unit(const vec3& a) {
    const double n = std::sqrt(dot(a, a));
    return {a[0] / n, a[1] / n, a[2] / n};
}
vec3 of(const double* p) { return {p[0], p[1], p[2]}; }

// The loaded module entered on a scene and built for a place and time,
// filled by parameter name as a renderer fills the block.
class MoonScene : public testing::Test {
protected:
    void build(const std::vector<std::string>& assignments) {
        module_.initialize(scene_);
        ASSERT_EQ(scene_.modules().size(), 1u);
        const qorInstaller& installer = *scene_.modules()[0];
        block_.assign(installer.instance_size(), 0);
        installer.construct(nullptr, block_.data());
        qorhost::parameter_assigner assigner(installer);
        for (const std::string& a : assignments) ASSERT_EQ(assigner.assign(block_.data(), a), "");
        installer.build(scene_, block_.data());
        published_ = static_cast<const skylight_params*>(scene_.repository("skylight"));
        ASSERT_NE(published_, nullptr);
    }

    // The moon object with a shader; returns the object.
    qorhost::scene_object& add_moon(const std::string& shader,
                                    const std::vector<std::string>& params) {
        auto object = std::make_unique<qorhost::scene_object>(scene_, "moongeo", 1);
        EXPECT_TRUE(object->init());
        auto instance = std::make_unique<qorhost::surface_shader>(scene_, shader, params);
        EXPECT_TRUE(instance->init(scene_));
        object->set_shader(std::move(instance));
        return objects_.add(std::move(object));
    }

    qorRay camera_ray(const vec3& d) const {
        qorRay r = qorhost::make_ray(scene_, nullptr);
        for (int i = 0; i < 3; ++i) r.direction[i] = d[i];
        r.distance = std::numeric_limits<double>::max();
        r.ray_type = 1;
        r.hooks = objects_.hooks();
        return r;
    }

    qorhost::message_capture quiet_;  // the shaders' reports stay out of the test log
    qorhost::module module_{SKYLIGHT_MODULE_PATH};
    qorhost::scene scene_;
    std::vector<unsigned char> block_;
    const skylight_params* published_ = nullptr;
    qorhost::scene_objects objects_;
};

// 2015-03-26, 21:00 at 45 N 15 E (timezone -1: universal time): the sun 28
// degrees below the horizon, the moon 42 degrees up and some 44 % lit.
const std::vector<std::string> moon_up = {"year=2015", "month=3", "day=26", "hour=21"};

// A narrow perspective camera aimed at the moon's centre.
struct moon_camera {
    vec3 forward, right, up;
    double tan_half;
    int size;

    moon_camera(const vec3& moondir, double fov_rad, int pixels)
        : forward(unit(moondir)),
          right(unit(cross(forward, {0, 0, 1}))),
          up(cross(right, forward)),
          tan_half(std::tan(fov_rad / 2)),
          size(pixels) {}
    // Image-plane coordinates of pixel (i, j), +x right and +y up, in [-1, 1].
    double x(int i) const { return ((i + 0.5) / size) * 2.0 - 1.0; }
    double y(int j) const { return 1.0 - ((j + 0.5) / size) * 2.0; }
    vec3 direction(int i, int j) const {
        const double a = x(i) * tan_half, b = y(j) * tan_half;
        return unit({forward[0] + a * right[0] + b * up[0], forward[1] + a * right[1] + b * up[1],
                     forward[2] + a * right[2] + b * up[2]});
    }
};

TEST_F(MoonScene, MoonObjectComesFromTheRegisteredTypeAndSitsAtTheMoon) {
    EXPECT_THROW(qorhost::scene_object(scene_, "moongeo", 1), std::invalid_argument)
        << "the type exists only after the module build";
    build(moon_up);
    qorhost::scene_object& moon = add_moon("hapke", {});
    EXPECT_EQ(moon.type(), "moongeo");
    double lo[3], hi[3];
    moon.object().get_world_bounding_box(lo, hi);
    for (int i = 0; i < 3; ++i) {
        const double centre = published_->moondir[i] * double(published_->moon_dist);
        EXPECT_NEAR((lo[i] + hi[i]) / 2, centre, 1e-6 * double(published_->moon_dist));
        EXPECT_NEAR(hi[i] - lo[i], 2.0 * double(published_->moon_radius), 1e-3);
    }

    // A camera ray at the moon's centre hits it beyond 500 with the object
    // and the distance set; a ray well beside it does not.
    qorRay at = camera_ray(of(published_->moondir));
    ASSERT_TRUE(objects_.intersect(at));
    EXPECT_EQ(at.hit_object, static_cast<void*>(&moon.object()));
    EXPECT_EQ(at.hit_tag, 1u);
    EXPECT_GE(at.distance, 500.0);
    EXPECT_NEAR(at.distance, double(published_->moon_dist) - double(published_->moon_radius), 1.0);

    qorRay beside = camera_ray(
        unit({published_->moondir[0] + 0.05, published_->moondir[1], published_->moondir[2]}));
    EXPECT_FALSE(objects_.intersect(beside));
    EXPECT_EQ(beside.hit_object, nullptr);
    float untouched[40];
    std::fill(untouched, untouched + 40, 7.0f);
    EXPECT_FALSE(beside.shade(untouched));
    EXPECT_EQ(untouched[0], 7.0f);
}

TEST_F(MoonScene, ShaderNamesAndParametersFromTextAreChecked) {
    build(moon_up);
    struct bad_case {
        const char* shader;
        std::vector<std::string> params;
        const char* message;
    };
    const bad_case cases[] = {
        {"lambert", {}, "unknown shader \"lambert\""},
        {"hapke", {"h=0.4"}, "shader \"hapke\": unknown parameter \"h\""},
        {"minnaert", {"g=0.4"}, "shader \"minnaert\": unknown parameter \"g\""},
        {"hapke", {"g=dark"}, "shader \"hapke\": parameter \"g\" expects a number"},
        {"minnaert", {"albedo=0.5"}, "shader \"minnaert\": parameter \"albedo\" expects three"},
        {"hapke", {"albedo"}, "shader \"hapke\": expected name=value"},
    };
    for (const bad_case& c : cases) {
        SCOPED_TRACE(c.message);
        try {
            qorhost::surface_shader bad(scene_, c.shader, c.params);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            const std::string what = e.what();
            EXPECT_EQ(what.rfind(c.message, 0), 0u) << what;
            EXPECT_EQ(what.find('\n'), std::string::npos);
        }
    }
    qorhost::surface_shader good(scene_, "hapke", {"g=0.4", "f=0.2", "albedo=0.9,0.8,0.7"});
    const auto& h = good.get();
    const float* params = reinterpret_cast<const float*>(reinterpret_cast<const char*>(&h) + 8);
    EXPECT_EQ(params[0], 0.4f);
    EXPECT_EQ(params[1], 0.2f);
    EXPECT_EQ(params[4], 0.7f);
}

// A shader that records the ray it is evaluated with: what the host hands a
// surface shader when the environment asks for the object behind the sky.
class probe_shader final : public qorShader_class<qorSpectral_sample> {
public:
    void eval(float* result, qorRay& ray) override {
        seen = ray;
        result[0] = 1.0f;
    }
    qorRay seen;
};
class probe_installer final : public qorInstaller {
public:
    std::size_t instance_size() const override { return sizeof(probe_shader); }
    void* construct(void*, void* memory) const override { return new (memory) probe_shader; }
};

TEST_F(MoonScene, ShadeHandsTheMoonShaderPointNormalDirectionAndLevel) {
    build(moon_up);
    static const probe_installer probe;
    qor_register_shader(scene_, "probe", &probe);
    qorhost::scene_object& moon = add_moon("probe", {});
    const vec3 d =
        unit({published_->moondir[0], published_->moondir[1] + 0.002, published_->moondir[2]});
    for (std::int16_t level : {std::int16_t(0), std::int16_t(-1)}) {
        qorRay r = camera_ray(d);
        r.indirect_level = level;
        ASSERT_TRUE(objects_.intersect(r));
        float result[40]{};
        ASSERT_TRUE(r.shade(result));
        EXPECT_EQ(result[0], 1.0f);
        const qorRay& seen = static_cast<probe_shader&>(moon.shader()->get()).seen;
        EXPECT_EQ(seen.indirect_level, level);
        EXPECT_EQ(seen.hit_object, static_cast<void*>(&moon.object()));
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(seen.direction[i], d[i]);
            EXPECT_NEAR(seen.point[i], r.origin[i] + r.distance * d[i], 1e-6);
        }
        // The outward unit normal at the point, facing the camera.
        const vec3 n = of(seen.normal);
        EXPECT_NEAR(dot(n, n), 1.0, 1e-12);
        EXPECT_LT(dot(n, d), 0.0);
        const double m = double(published_->moon_dist);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(seen.point[i] - published_->moondir[i] * m,
                        n[i] * double(published_->moon_radius), 1e-3);
        }
    }
}

// Renders the disc through the stand-in environment: every pixel whose
// camera ray hits the moon asks for it with qorRay::shade.
struct disc_image {
    int hits = 0, lit = 0, faint = 0;
    double lit_x = 0, lit_y = 0;  // sum of the lit pixels' image coordinates
};

disc_image render_disc(const qorhost::scene_objects& objects, qorScene* scene,
                       const moon_camera& cam, double lit_threshold) {
    disc_image image;
    for (int j = 0; j < cam.size; ++j) {
        for (int i = 0; i < cam.size; ++i) {
            qorRay r = qorhost::make_ray(scene, nullptr);
            const vec3 d = cam.direction(i, j);
            for (int k = 0; k < 3; ++k) r.direction[k] = d[k];
            r.distance = std::numeric_limits<double>::max();
            r.hooks = objects.hooks();
            if (!objects.intersect(r)) continue;
            ++image.hits;
            float s[40]{};
            if (!r.shade(s)) continue;
            if (double(s[1]) > lit_threshold) {
                ++image.lit;
                image.lit_x += cam.x(i);
                image.lit_y += cam.y(j);
            } else if (s[1] > 0.0f) {
                ++image.faint;
            }
        }
    }
    return image;
}

TEST_F(MoonScene, LitPhaseMatchesTheSunMoonGeometry) {
    build(moon_up);
    add_moon("hapke", {});
    const vec3 moon = of(published_->moondir);
    const vec3 sun = of(published_->sundir);
    ASSERT_GT(moon[2], 0.5);

    // The disc spans asin(r / d) = 0.0058 rad; the view is 1.5 times that.
    const double disc = std::asin(double(published_->moon_radius) / double(published_->moon_dist));
    const moon_camera cam(moon, 3.0 * disc, 160);
    // Sunlit radiance is of order 1e2 W/m^2/sr; earthshine some 1e-4 of it.
    const disc_image image = render_disc(objects_, scene_, cam, 1e-2);

    // Disc area: pi (tan(disc) / tan_half)^2 / 4 of the square image.
    const double disc_pixels =
        pi * std::pow(std::tan(disc) / cam.tan_half, 2) / 4.0 * cam.size * cam.size;
    EXPECT_NEAR(image.hits, disc_pixels, 0.01 * disc_pixels);

    // A sphere lit from direction L and seen along M shows the lit fraction
    // (1 + cos i) / 2 of its disc, i the phase angle: cos i = -L . M.
    const double expected = (1.0 - dot(sun, moon)) / 2.0;
    const double measured = double(image.lit) / image.hits;
    EXPECT_NEAR(measured, expected, 0.02) << image.lit << " of " << image.hits;
    // The night side is there, faintly lit by the Earth.
    EXPECT_GT(image.faint, image.hits / 4);
    EXPECT_EQ(image.lit + image.faint, image.hits);

    // The lit pixels lie towards the sun's direction projected into the image.
    const double sx = dot(sun, cam.right), sy = dot(sun, cam.up);
    const double angle = std::acos((image.lit_x * sx + image.lit_y * sy) /
                                   std::hypot(image.lit_x, image.lit_y) / std::hypot(sx, sy));
    EXPECT_LT(angle, 2.0 * pi / 180.0);
}

TEST_F(MoonScene, MinnaertMoonHasNoEarthshine) {
    build(moon_up);
    add_moon("minnaert", {"k=0.7", "albedo=0.2,0.2,0.2"});
    const vec3 moon = of(published_->moondir);
    const double disc = std::asin(double(published_->moon_radius) / double(published_->moon_dist));
    const moon_camera cam(moon, 3.0 * disc, 96);
    const disc_image image = render_disc(objects_, scene_, cam, 0.0);
    const double expected = (1.0 - dot(of(published_->sundir), moon)) / 2.0;
    EXPECT_NEAR(double(image.lit) / image.hits, expected, 0.03);
    EXPECT_EQ(image.faint, 0);
}

TEST_F(MoonScene, ManyRenderThreadsTraceAndShadeAtOnce) {
    build(moon_up);
    add_moon("hapke", {"g=0.5"});
    const vec3 moon = of(published_->moondir);
    const double disc = std::asin(double(published_->moon_radius) / double(published_->moon_dist));
    const moon_camera cam(moon, 2.5 * disc, 48);
    std::vector<float> reference(std::size_t(cam.size * cam.size), -1.0f);
    auto shade_pixel = [&](int p) {
        qorRay r = camera_ray(cam.direction(p % cam.size, p / cam.size));
        if (!objects_.intersect(r)) return -1.0f;
        float s[40]{};
        return r.shade(s) ? s[1] : -2.0f;
    };
    for (int p = 0; p < cam.size * cam.size; ++p) reference[std::size_t(p)] = shade_pixel(p);

    std::atomic<int> mismatches{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < 8; ++t) {
        pool.emplace_back([&, t] {
            for (int k = 0; k < cam.size * cam.size; ++k) {
                const int p = (k * 7 + t * 131) % (cam.size * cam.size);
                if (shade_pixel(p) != reference[std::size_t(p)]) ++mismatches;
            }
        });
    }
    for (std::thread& th : pool) th.join();
    EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
