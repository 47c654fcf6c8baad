// The `skylight` environment shader per call, driven through the stand-in
// host as a renderer drives it: eval on the table path and on the
// integration path, eval_light with the point sun and the disc sun, and the
// sky table build of initialisation.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/shader_instance.h"
#include "records/host_heap.h"
#include "records/skylight_shader_params.h"
#include "shader/shader_state.h"
#include "shader/sky_table.h"
#include "shader/skylight_shader.h"

extern "C" int qor_initialize(qorScene* scene);

namespace {

// A scene with a built module block and one initialised instance.
struct shader_scene {
    explicit shader_scene(const std::vector<std::string>& module_settings,
                          const std::vector<std::string>& shader_settings = {}) {
        qor_initialize(scene);
        const qorInstaller& module = *scene.modules().front();
        std::vector<unsigned char> block(module.instance_size());
        module.construct(nullptr, block.data());
        qorhost::parameter_assigner assigner(module);
        for (const std::string& s : module_settings) assigner.assign(block.data(), s);
        module.build(scene, block.data());
        shader = std::make_unique<qorhost::shader_instance>(*scene.shader("skylight"));
        for (const std::string& s : shader_settings) shader->assign(s);
        qorhost::random_sampler sampler(1);
        shader->init(scene, sampler);
    }
    ~shader_scene() { shader->exit(scene); }

    skylight_shader_params& params() const {
        return static_cast<skylight_shader*>(&shader->shader())->params;
    }

    qorhost::message_capture quiet;
    qorhost::scene scene;
    std::unique_ptr<qorhost::shader_instance> shader;
};

const std::string day_sun = "sundir=0,-0.8660254037844386,0.5";  // 30 degrees, south

// Directions spread over the upper hemisphere, fixed.
std::vector<std::array<double, 3>> directions(int n) {
    std::vector<std::array<double, 3>> d(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k) {
        const double z = 0.05 + 0.9 * std::fmod(0.618034 * k, 1.0);
        const double a = 2.399963 * k;
        const double r = std::sqrt(1.0 - z * z);
        d[std::size_t(k)] = {r * std::cos(a), r * std::sin(a), z};
    }
    return d;
}

void eval_rays(benchmark::State& state, const shader_scene& s, int indirect_level,
               float importance) {
    const auto dirs = directions(256);
    qorhost::random_sampler sampler(3);
    const double origin[3]{};
    std::size_t k = 0;
    for (auto _ : state) {
        qorRay ray = qorhost::environment_ray(s.scene, sampler, origin, dirs[k].data());
        ray.indirect_level = static_cast<std::int16_t>(indirect_level);
        ray.importance = importance;
        float result[40];
        s.shader->shader().eval(result, ray);
        benchmark::DoNotOptimize(result);
        k = (k + 1) % dirs.size();
    }
    state.SetItemsProcessed(state.iterations());
}

// eval alone, on rays made before the timing (one per direction, taken in
// turn): what a renderer pays per call, without the stand-in host's ray
// set-up that eval_rays times with it.
void eval_prepared_rays(benchmark::State& state, const shader_scene& s, int indirect_level,
                        float importance) {
    const auto dirs = directions(256);
    qorhost::random_sampler sampler(3);
    const double origin[3]{};
    std::vector<qorRay> rays;
    for (const auto& d : dirs) {
        rays.push_back(qorhost::environment_ray(s.scene, sampler, origin, d.data()));
        rays.back().indirect_level = static_cast<std::int16_t>(indirect_level);
        rays.back().importance = importance;
    }
    qorhost::shader_base& shader = s.shader->shader();
    std::size_t k = 0;
    for (auto _ : state) {
        float result[40];
        shader.eval(result, rays[k]);
        benchmark::DoNotOptimize(result);
        k = (k + 1) % rays.size();
    }
    state.SetItemsProcessed(state.iterations());
}

// What the loops below spend outside eval: a host ray per call.
void BM_ray_setup(benchmark::State& state) {
    const auto dirs = directions(256);
    qorhost::random_sampler sampler(3);
    const double origin[3]{};
    std::size_t k = 0;
    for (auto _ : state) {
        qorRay ray = qorhost::environment_ray(nullptr, sampler, origin, dirs[k].data());
        benchmark::DoNotOptimize(ray);
        k = (k + 1) % dirs.size();
    }
}
BENCHMARK(BM_ray_setup);

void BM_eval_table(benchmark::State& state) {
    const shader_scene s({"fast=1"}, {day_sun});
    eval_rays(state, s, 1, 1.0f);  // a secondary ray: the table, whatever the mode
}
BENCHMARK(BM_eval_table);

void BM_eval_table_prepared_rays(benchmark::State& state) {
    const shader_scene s({"fast=1"}, {day_sun});
    eval_prepared_rays(state, s, 1, 1.0f);
}
BENCHMARK(BM_eval_table_prepared_rays);

// A camera ray in fast mode: the sun disc test, then the table.
void BM_eval_table_camera_ray(benchmark::State& state) {
    const shader_scene s({"fast=1"}, {day_sun});
    eval_prepared_rays(state, s, 0, 1.0f);
}
BENCHMARK(BM_eval_table_camera_ray);

void BM_eval_integrated(benchmark::State& state) {
    const shader_scene s({"fast=0"}, {day_sun});
    eval_rays(state, s, 0, float(state.range(0)) / 100.0f);
}
BENCHMARK(BM_eval_integrated)
    ->Arg(100)
    ->Arg(10)
    ->ArgName("importance_percent")
    ->Unit(benchmark::kMicrosecond);

void BM_eval_integrated_multiple(benchmark::State& state) {
    const shader_scene s({"fast=0", "multi=1", "num_scat=2"}, {day_sun});
    eval_rays(state, s, 0, 1.0f);
}
BENCHMARK(BM_eval_integrated_multiple)->Unit(benchmark::kMicrosecond);

void eval_light(benchmark::State& state, const shader_scene& s) {
    qorhost::random_sampler sampler(4);
    qorRay ray = qorhost::make_ray(s.scene, &sampler);
    ray.point[2] = 0.5;
    qorRay shadow = qorhost::make_ray(s.scene, &sampler);  // no renderer: every light is visible
    for (auto _ : state) {
        float rgb[3]{};
        s.shader->shader().eval_light(rgb, ray, shadow);
        benchmark::DoNotOptimize(rgb);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_eval_light_point_sun(benchmark::State& state) {
    const shader_scene s({"area_light=0", "earth_shadow=1"}, {day_sun});
    eval_light(state, s);
}
BENCHMARK(BM_eval_light_point_sun);

void BM_eval_light_disc_sun_9(benchmark::State& state) {
    const shader_scene s({"area_light=1", "area_samples=9", "earth_shadow=1"}, {day_sun});
    eval_light(state, s);
}
BENCHMARK(BM_eval_light_disc_sun_9);

// The table build alone (289 directions at 16 rows, 561 at 32).
void BM_build_sky_table(benchmark::State& state) {
    const shader_scene s({}, {day_sun});
    skylight_shader_params& p = s.params();
    p._theta_res = int(state.range(0));
    host_array<float> table =
        host_array<float>::uninitialised(sky_table_shape_of(p).table_bytes() / sizeof(float));
    qorhost::random_sampler sampler(5);
    qorRay setup = qorhost::make_ray(nullptr, &sampler);
    for (auto _ : state) {
        fill_sky_table(p, setup, table.data());
        benchmark::DoNotOptimize(table.data());
    }
    p._theta_res = 32;
}
BENCHMARK(BM_build_sky_table)->Arg(16)->Arg(32)->ArgName("rows")->Unit(benchmark::kMillisecond);

}  // namespace
