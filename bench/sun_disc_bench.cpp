// The caller's sun disc on the calling thread, at ordinary sun sizes (the
// stratified samples) and at sizes whose disc spans much of the sky (the
// cap walk past the sample budget), on maps from the default size to
// 4096 x 2048.
//
// Counters: samples (stratified samples drawn; 0 for the walk) and cells
// (the sub-pixel grid's cells).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "atmosphere/sky_model.h"
#include "precompute/sun_disc.h"

namespace {

void BM_CallerSunDisc(benchmark::State& state) {
    const auto w = std::uint32_t(state.range(0));
    const auto h = w / 2;
    const float k = float(state.range(1)) / 10.0f;
    sky_model model{};
    // 30 degrees up in the south-east.
    model.sundir[0] = float(std::cos(0.5236) * std::sin(2.356));
    model.sundir[1] = float(std::cos(0.5236) * std::cos(2.356));
    model.sundir[2] = float(std::sin(0.5236));
    model._sun_irrad_rgb[0] = model._sun_irrad_rgb[1] = model._sun_irrad_rgb[2] = 1.0f;
    model.sun_scale = k;
    std::vector<float> map(std::size_t(w) * h * 3, 0.0f);
    const sun_caller_plan plan = plan_sun_caller_map(model, w, h);
    for (auto _ : state) {
        sky_generator random;  // every map from the same state
        draw_sun_caller_map(random, plan, map.data());
        benchmark::DoNotOptimize(map.data());
    }
    const bool sampled = plan.coverage == sun_coverage::stratified_samples;
    state.counters["samples"] = sampled ? double(plan.N) * double(plan.N) : 0.0;
    state.counters["cells"] = double(plan.grid.S) * w * double(plan.grid.S) * h;
    state.SetLabel(sampled ? "stratified" : "cap walk");
}

// Width, sun scale times 10.
BENCHMARK(BM_CallerSunDisc)
    ->Args({200, 10})
    ->Args({512, 10})
    ->Args({1024, 10})
    ->Args({4096, 10})
    ->Args({200, 100})
    ->Args({4096, 900})
    ->Args({4096, 910})
    ->Args({200, 100000})
    ->Args({4096, 10000})
    ->Unit(benchmark::kMillisecond);

}  // namespace
