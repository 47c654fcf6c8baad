// Whole sky maps through the precompute driver, as the sky object asks for
// them: day and night, one worker and all workers.
//
// Counters: exact_fraction (pixels integrated exactly over all pixels) and
// ns_per_exact_pixel (wall time over exactly integrated pixels).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "astro/ephemeris.h"
#include "atmosphere/sky_model.h"
#include "host/host.h"
#include "plugin/block_ephemeris.h"
#include "plugin/sky_map_request_from_block.h"
#include "plugin/sky_model_from_block.h"
#include "precompute/precompute_driver.h"
#include "records/skylight_params.h"

namespace {

// The sky object's creation defaults: San Diego, 2018-03-14; 15.9 h puts the
// sun about 24 degrees up, 22 h is night with the moon up.
skylight_params sky_object_block(int width, int height, float hour) {
    skylight_params b;
    std::memset(&b, 0, sizeof b);
    skylight_params_defaults(b);
    b.latitude = 32.953f;
    b.longitude = -117.255f;
    b.timezone = -1;
    b.year = 2018;
    b.month = 3;
    b.day = 14;
    b.hour = hour;
    b.scale = 0.05f;
    b.turbidity = 2.0f;
    b.sun_scale = 1.0f;
    b.width = width;
    b.height = height;
    compute_sun_moon(b);
    return b;
}

// Arguments: width, height, night (0/1), workers (0: all).
void BM_SkyMap(benchmark::State& state) {
    const int w = int(state.range(0));
    const int h = int(state.range(1));
    const bool night = state.range(2) != 0;
    qorhost::set_worker_count(int(state.range(3)));

    qorhost::scene scene;
    skylight_params block = sky_object_block(w, h, night ? 22.0f : 15.9f);
    sky_model model;
    sky_generator random;
    set_up_sky_model(model, random, block);
    std::vector<float> map(std::size_t(w) * std::size_t(h) * 3);

    sky_map_stats stats{};
    for (auto _ : state) {
        sky_generator run = random;  // each map starts from the set-up generator state
        render_sky_map(model, run, *scene.get(), sky_map_request_of(block), map.data(), &stats);
        benchmark::DoNotOptimize(map.data());
        benchmark::ClobberMemory();
    }
    sky_model_release(model);
    const int workers = qorhost::worker_count();
    qorhost::set_worker_count(0);

    state.SetItemsProcessed(state.iterations() * std::int64_t(stats.pixels));
    state.counters["workers"] = double(workers);
    state.counters["exact_fraction"] = double(stats.exact_pixels) / double(stats.pixels);
    state.counters["ns_per_exact_pixel"] = benchmark::Counter(
        double(stats.exact_pixels) * 1e-9,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void sizes(benchmark::internal::Benchmark* b) {
    for (const int night : {0, 1})
        for (const int workers : {0, 1})
            for (const auto& [w, h] :
                 {std::pair{512, 256}, {1024, 512}, {2048, 1024}, {4096, 2048}})
                b->Args({w, h, night, workers});
    b->ArgNames({"w", "h", "night", "workers"});
    b->Unit(benchmark::kMillisecond);
    b->UseRealTime();
}

BENCHMARK(BM_SkyMap)->Apply(sizes);

}  // namespace
