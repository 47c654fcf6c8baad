// The calibrated atmosphere against the model's own air: its tables once
// per scene, one view path, a 1024x512 sky map through the precompute
// driver, the shader's sky table (what a fast render computes besides its
// table look-ups) and eval on the table path.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "astro/ephemeris.h"
#include "atmosphere/calibrated_atmosphere.h"
#include "atmosphere/sky_model.h"
#include "host/host.h"
#include "host/shader_instance.h"
#include "plugin/block_ephemeris.h"
#include "plugin/sky_map_request_from_block.h"
#include "plugin/sky_model_from_block.h"
#include "precompute/precompute_driver.h"
#include "records/skylight_params.h"
#include "records/skylight_shader_params.h"
#include "shader/sky_table.h"
#include "shader/skylight_shader.h"

extern "C" int qor_initialize(qorScene* scene);

namespace {

void BM_calibrated_setup(benchmark::State& state) {
    auto sky = std::make_unique<calibrated_sky>();
    for (auto _ : state) {
        calibrated_sky_setup(*sky, calibrated_constants{}, 2.0f, 6.3e6, 6.4e6);
        benchmark::DoNotOptimize(sky.get());
    }
}
BENCHMARK(BM_calibrated_setup)->Unit(benchmark::kMillisecond);

void BM_calibrated_view_path(benchmark::State& state) {
    auto sky = std::make_unique<calibrated_sky>();
    calibrated_sky_setup(*sky, calibrated_constants{}, 2.0f, 6.3e6, 6.4e6);
    sky_spectrum E{};
    solar_spectrum(E);
    const double sun[3] = {0.0, -0.8660254037844386, 0.5};
    const calibrated_light light{sun, E.band};
    const double p[3] = {0.0, 0.0, 6.3e6 + 2.0};
    int k = 0;
    for (auto _ : state) {
        const double z = 0.05 + 0.9 * std::fmod(0.618034 * k, 1.0);
        const double a = 2.399963 * k++;
        const double r = std::sqrt(1.0 - z * z);
        const double d[3] = {r * std::cos(a), r * std::sin(a), z};
        float L[sky_bands], T[sky_bands];
        calibrated_radiance(*sky, p, d, &light, 1, L, T);
        benchmark::DoNotOptimize(L);
    }
}
BENCHMARK(BM_calibrated_view_path)->Unit(benchmark::kMicrosecond);

// Arguments: atmosphere (0 legacy, 1 calibrated), workers (0: all). The
// set-up (tables included) is timed with the map, as a scene pays it.
void BM_sky_map_1024x512(benchmark::State& state) {
    qorhost::set_worker_count(int(state.range(1)));
    qorhost::scene scene;
    skylight_params b;
    std::memset(&b, 0, sizeof b);
    skylight_params_defaults(b);
    b.hour = 15.9f;
    b.scale = 0.05f;
    b.sun_scale = 1.0f;
    b.width = 1024;
    b.height = 512;
    b.atmosphere = std::int32_t(state.range(0));
    compute_sun_moon(b);
    std::vector<float> map(std::size_t(b.width) * std::size_t(b.height) * 3);
    for (auto _ : state) {
        sky_model model;
        sky_generator random;
        set_up_sky_model(model, random, b);
        render_sky_map(model, random, *scene.get(), sky_map_request_of(b), map.data(), nullptr);
        sky_model_release(model);
        benchmark::DoNotOptimize(map.data());
    }
    qorhost::set_worker_count(0);
}
BENCHMARK(BM_sky_map_1024x512)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"atmosphere", "workers"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A scene as a renderer sets it up: module build and one initialised
// instance (the sky table and, when calibrated, its tables). Argument:
// atmosphere.
void BM_shader_init(benchmark::State& state) {
    for (auto _ : state) {
        qorhost::message_capture quiet;
        qorhost::scene scene;
        qor_initialize(scene);
        const qorInstaller& module = *scene.modules().front();
        std::vector<unsigned char> block(module.instance_size());
        module.construct(nullptr, block.data());
        qorhost::parameter_assigner assigner(module);
        assigner.assign(block.data(), "atmosphere=" + std::to_string(state.range(0)));
        module.build(scene, block.data());
        qorhost::shader_instance shader(*scene.shader("skylight"));
        shader.assign("sundir=0,-0.8660254037844386,0.5");
        qorhost::random_sampler sampler(1);
        shader.init(scene, sampler);
        shader.exit(scene);
    }
}
BENCHMARK(BM_shader_init)->Arg(0)->Arg(1)->ArgName("atmosphere")->Unit(benchmark::kMillisecond);

}  // namespace
