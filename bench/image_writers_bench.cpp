// The tool's image writers on a real sky map, as `skylight map` runs them
// after the sky object has filled the map: encoding on the workers, the
// write into the page cache, the rename. Arguments: width, height, format
// (0 hdr, 1 exr zip, 2 exr none, 3 png), workers (0: all). And the search
// for the brightest sample, the tool's other pass over the map.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "host/host.h"
#include "tools/image/brightest_sample.h"
#include "tools/image/exr_library.h"
#include "tools/image/image_writer.h"

extern "C" int qor_initialize(qorScene* scene);

namespace {

// This program is not the tool: the OpenEXR writer is the build's.
const bool exr_library_named = (use_exr_library_at(SKYLIGHT_EXR_LIBRARY_PATH), true);

// The sky object's map at its creation defaults (daylight, sun up).
std::vector<float> sky_map(int width, int height) {
    qorhost::scene scene;
    qor_initialize(scene);
    std::vector<float> map(std::size_t(width) * std::size_t(height) * 3);
    scene.sky()->compute_sky_map(scene, map.data(), width, height);
    return map;
}

void BM_WriteImage(benchmark::State& state) {
    const int w = int(state.range(0));
    const int h = int(state.range(1));
    const int format = int(state.range(2));
    const int workers = int(state.range(3));
    const std::vector<float> map = sky_map(w, h);
    std::vector<float> pixels(map.size());

    std::string folder =
        (std::filesystem::temp_directory_path() / "skylight_bench.XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const char* extensions[] = {".hdr", ".exr", ".exr", ".png"};
    const std::string path = folder + "/sky" + extensions[format];
    image_write_settings settings;
    settings.threads = workers;
    settings.compression = format == 2 ? exr_compression::none : exr_compression::zip;
    settings.memory = pixel_memory::reuse;  // as the tool writes its map
    const image_format formats[] = {image_format::hdr, image_format::exr, image_format::exr,
                                    image_format::png};
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(pixels.data(), map.data(), map.size() * sizeof(float));
        atomic_output_file file(path);
        state.ResumeTiming();
        write_rgb_image(file, formats[format], {pixels.data(), w, h}, settings);
    }
    state.counters["MiB_written"] = double(std::filesystem::file_size(path)) / double(1 << 20);
    std::filesystem::remove_all(folder);
}

void sizes(benchmark::internal::Benchmark* b) {
    for (const int workers : {1, 0}) {
        for (const int format : {0, 1, 2, 3}) {
            for (const auto& [w, h] : {std::pair{1024, 512}, std::pair{4096, 2048}}) {
                b->Args({w, h, format, workers});
            }
        }
    }
}

BENCHMARK(BM_WriteImage)->Apply(sizes)->Unit(benchmark::kMillisecond)->UseRealTime();

// The summary line's brightest sample, the tool's other pass over the map
// after the compute. Arguments: width, height, workers (0: all).
void BM_BrightestSample(benchmark::State& state) {
    const int w = int(state.range(0));
    const int h = int(state.range(1));
    const std::vector<float> map = sky_map(w, h);
    for (auto _ : state) {
        benchmark::DoNotOptimize(find_brightest_sample(map.data(), w, h, int(state.range(2))));
    }
}

BENCHMARK(BM_BrightestSample)
    ->Args({4096, 2048, 1})
    ->Args({4096, 2048, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
