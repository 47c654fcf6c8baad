// Many render threads on one `skylight` instance at once: camera rays
// (table and integration), secondary rays and sun and moon light. Each ray
// draws from its own sampler, so every thread must get exactly what a
// single thread gets for the same rays. Run under ThreadSanitizer in CI.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "host/host.h"
#include "shader/skylight_shader.h"
#include "support/skylight_scene.h"
#include "support/test_renderer.h"

namespace {

using skytest::direction_text;
using skytest::skylight_scene;

constexpr int work_items = 96;

struct outcome {
    float sky[6];
    float light[3];
};

// Work item k: a ray of its own kind, direction and seed.
outcome evaluate(qorhost::shader_instance& shader, qorScene* scene,
                 const skytest::test_renderer& renderer, int k) {
    qorhost::random_sampler sampler(std::uint64_t(k) * 7919u + 1u);
    const double a = 0.37 * k;
    const double z = -0.2 + 1.1 * std::fmod(0.13 * k, 1.0);
    const double d[3] = {std::cos(a), std::sin(a), z};
    const double origin[3]{};
    qorRay ray = qorhost::environment_ray(scene, sampler, origin, d);
    renderer.attach(ray);
    switch (k % 4) {
        case 0:
            ray.importance = 0.01f;
            break;  // integrated camera ray
        case 1:
            break;  // table camera ray (fast mode)
        case 2:
            ray.indirect_level = 1;
            break;  // secondary ray
        default:
            ray.importance = 0.3f;
            ray.sample_factor = 4.0f;
            break;
    }
    outcome o{};
    shader->eval(o.sky, ray);
    for (int i = 0; i < 3; ++i) ray.point[i] = double(i);
    qorRay shadow = qorhost::make_ray(scene, &sampler);
    renderer.attach(shadow);
    shader->eval_light(o.light, ray, shadow);
    return o;
}

TEST(ShaderConcurrency, ThreadsSeeWhatOneThreadSees) {
    qorhost::message_capture quiet;
    skylight_scene scene(true, {"fast=1", "multi=1", "num_scat=2", "area_light=1", "return_alpha=1",
                                "earth_shadow=1"});
    auto shader = scene.init_shader({"sundir=" + direction_text(20.0, 140.0)});
    skytest::test_renderer renderer;

    std::vector<outcome> serial(work_items);
    for (int k = 0; k < work_items; ++k)
        serial[std::size_t(k)] = evaluate(*shader, scene.scene, renderer, k);

    const int threads = 8;
    std::vector<outcome> parallel(work_items);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            for (int k = t; k < work_items; k += threads)
                parallel[std::size_t(k)] = evaluate(*shader, scene.scene, renderer, k);
        });
    }
    for (std::thread& th : pool) th.join();

    for (int k = 0; k < work_items; ++k) {
        EXPECT_EQ(std::memcmp(&serial[std::size_t(k)], &parallel[std::size_t(k)], sizeof(outcome)),
                  0)
            << "work item " << k;
    }
    shader->exit(scene.scene);
}

}  // namespace
