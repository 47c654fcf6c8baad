// Phase functions and the direction samplers of multiple scattering.
#include <benchmark/benchmark.h>

#include "atmosphere/phase.h"
#include "atmosphere/sky_model.h"
#include "host/host.h"

namespace {

// Times single calls of two phase functions and four direction samplers, so items per second are
// calls per second. The phase cases step their argument from -1 to 1 and start again, while the
// samplers keep one incoming direction and let the random state run on between iterations. Two
// samplers work in float with a sky_generator; the other two work in double and take a ray that is
// tied to a host sampler.
void BM_RayleighPhase(benchmark::State& state) {
    float mu = -1.0f;
    for (auto _ : state) {
        benchmark::DoNotOptimize(rayleigh_phase(mu));
        // Steps of 0.001 give about 2000 different arguments per sweep, so no single value can be
        // precomputed.
        mu = mu < 1.0f ? mu + 1e-3f : -1.0f;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RayleighPhase);

void BM_HgPhase(benchmark::State& state) {
    float mu = -1.0f;
    for (auto _ : state) {
        benchmark::DoNotOptimize(hg_phase(mu, 0.85f));
        mu = mu < 1.0f ? mu + 1e-3f : -1.0f;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HgPhase);

void BM_PrecomputeSampleRayleigh(benchmark::State& state) {
    sky_generator random;
    // Unit length: 0.2304 + 0.36 + 0.4096 = 1.
    float d[3] = {0.48f, -0.6f, 0.64f};
    for (auto _ : state) {
        float out[3];
        sample_rayleigh_direction(random, d, out);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PrecomputeSampleRayleigh);

void BM_PrecomputeSampleHg(benchmark::State& state) {
    // Only the default directionality is read, so the model needs no set-up or release.
    const sky_model model;
    sky_generator random;
    float d[3] = {0.48f, -0.6f, 0.64f};
    for (auto _ : state) {
        float out[3];
        sample_hg_direction(random, model.directionality, d, out);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PrecomputeSampleHg);

void BM_ShaderSampleRayleigh(benchmark::State& state) {
    qorhost::scene scene;
    qorhost::random_sampler sampler(1);
    // The ray is given the sampler's address, so the sampler is declared first and outlives it.
    qorRay ray = qorhost::make_ray(scene.get(), &sampler);
    const double d[3] = {0.48, -0.6, 0.64};
    for (auto _ : state) {
        double out[3];
        shader_sample_rayleigh_direction(ray, d, out);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ShaderSampleRayleigh);

void BM_ShaderSampleHg(benchmark::State& state) {
    qorhost::scene scene;
    qorhost::random_sampler sampler(1);
    qorRay ray = qorhost::make_ray(scene.get(), &sampler);
    const double d[3] = {0.48, -0.6, 0.64};
    for (auto _ : state) {
        double out[3];
        shader_sample_hg_direction(ray, 0.85, d, out);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ShaderSampleHg);

}  // namespace
