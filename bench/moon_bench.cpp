// The lunar shaders per call: points spread over the face turned to the
// viewer, half of them lit, as a camera ray filling the disc meets them.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "host/host.h"
#include "moon/hapke.h"
#include "moon/minnaert.h"
#include "plugin/installers.h"
#include "records/sky_constants.h"
#include "records/skylight_params.h"

namespace {

// A scene with a published block: sun along +x, first-quarter moon.
struct moon_scene {
    moon_scene() {
        skylight_params_defaults(block);
        block.sundir[0] = 1.0;
        block.moon_fraction = 0.5f;
        block.moon_dist = sky_constants::default_moon_distance_m;
        qorRepository* repo = qor_repository_open(scene, "skylight");
        qor_repository_set_pointer(repo, &block);
        qor_repository_close(repo);
    }
    qorhost::message_capture quiet;
    qorhost::scene scene;
    skylight_params block{};
};

// Camera rays along -z meeting the hemisphere that faces +z.
std::vector<qorRay> disc_rays(qorScene* scene) {
    std::vector<qorRay> rays;
    constexpr int n = 32;
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            const double x = (i + 0.5) / n * 2.0 - 1.0;
            const double y = (j + 0.5) / n * 2.0 - 1.0;
            const double r2 = x * x + y * y;
            if (r2 >= 1.0) continue;
            qorRay r = qorhost::make_ray(scene, nullptr);
            r.normal[0] = x, r.normal[1] = y, r.normal[2] = std::sqrt(1.0 - r2);
            r.direction[2] = -1.0;
            rays.push_back(r);
        }
    }
    return rays;
}

template <class Shader>
void shade_disc(benchmark::State& state, const qorInstaller& installer) {
    moon_scene s;
    std::unique_ptr<unsigned char[]> memory(new unsigned char[installer.instance_size()]);
    auto* shader = static_cast<Shader*>(installer.construct(nullptr, memory.get()));
    qorRay setup = qorhost::make_ray(s.scene, nullptr);
    shader->init(nullptr, setup);
    std::vector<qorRay> rays = disc_rays(s.scene);
    std::size_t next = 0;
    float result[40];
    for (auto _ : state) {
        shader->eval(result, rays[next]);
        benchmark::DoNotOptimize(result);
        next = next + 1 == rays.size() ? 0 : next + 1;
    }
    state.SetItemsProcessed(state.iterations());
    shader->exit(s.scene);
    shader->~Shader();
}

void BM_HapkeEval(benchmark::State& state) { shade_disc<hapke>(state, the_hapke_installer()); }
BENCHMARK(BM_HapkeEval);

void BM_MinnaertEval(benchmark::State& state) {
    shade_disc<minnaert>(state, the_minnaert_installer());
}
BENCHMARK(BM_MinnaertEval);

}  // namespace
