// Transmittance paths from the observer (2 m) towards the zenith and near
// the horizon, as the light-source and integrator code calls them: the
// precompute side with the model's generator, the shader side with a ray's
// sampler. Items are paths; the counter exps_per_path is the number of
// exponentials one path evaluates (two densities per sample, 40 bands).
#include <benchmark/benchmark.h>

#include <cmath>

#include "atmosphere/sky_model.h"
#include "atmosphere/transmittance.h"
#include "host/host.h"

namespace {

constexpr double pi = 3.14159265358979323846;

struct bench_atmosphere {
    bench_atmosphere() {
        const float K =
            molecular_scattering_constant(model.air.ior_air, model.air.molecules_per_m3);
        fill_beta_molecular(data.beta_molecular, double(K));
        data.beta_aerosol = beta_aerosol_from_turbidity(2.0f, K);
        model._sky_spectral_data = &data;
        shader.center[2] = -6.3e6;
        shader.steps = 20;
        shader.spectral = &data;
    }
    sky_spectral_data data{};
    sky_model model;
    sky_generator random;
    shader_atmosphere shader{};
};

// Samples of the stretched trapezoid walk from 2 m at an elevation (no
// jitter): the geometry of the path, independent of the code measured.
int samples_on_path(double elevation_deg, int steps, float f) {
    const double e = elevation_deg * pi / 180.0;
    const double d[3]{std::cos(e), 0.0, std::sin(e)};
    const double c[3]{0.0, 0.0, -6.3e6};
    double q[3]{0.0, 0.0, 2.0};
    const double o[3]{c[0] - q[0], c[1] - q[1], c[2] - q[2]};
    const double b = d[0] * o[0] + d[1] * o[1] + d[2] * o[2];
    const double g = o[0] * o[0] + o[1] * o[1] + o[2] * o[2];
    const double t1 = b + std::sqrt(b * b - g + 6.4e6 * 6.4e6);
    int n = int(float(steps) * f);
    if (n < 2) n = 2;
    const double delta = t1 / n;
    int samples = 0;
    for (int k = 0; k <= n; ++k) {
        ++samples;
        const double r[3]{q[0] - c[0], q[1] - c[1], q[2] - c[2]};
        const double h = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]) - 6.3e6;
        if (h > 1e5) break;
        const double w = 1.0 + 10.0 * h / 1e5;
        for (int i = 0; i < 3; ++i) q[i] += w * delta * d[i];
    }
    return samples;
}

void report(benchmark::State& state, double elevation_deg, float f) {
    state.SetItemsProcessed(state.iterations());
    state.counters["exps_per_path"] = double(2 * samples_on_path(elevation_deg, 20, f) + sky_bands);
}

void BM_PathTransmittance(benchmark::State& state) {
    const double elevation = double(state.range(0)) / 10.0;
    const float f = float(state.range(1)) / 10.0f;
    bench_atmosphere a;
    const float p[3]{0.0f, 0.0f, 2.0f};
    const float d[3]{float(std::cos(elevation * pi / 180.0)), 0.0f,
                     float(std::sin(elevation * pi / 180.0))};
    sky_spectrum t;
    for (auto _ : state) {
        path_transmittance(a.model, a.random, t, p, d, f);
        benchmark::DoNotOptimize(t);
    }
    report(state, elevation, f);
}
// Arguments: elevation in tenths of a degree, step factor in tenths.
BENCHMARK(BM_PathTransmittance)->Args({900, 10})->Args({20, 10})->Args({5, 10})->Args({900, 50});

void BM_ShaderPathTransmittance(benchmark::State& state) {
    const double elevation = double(state.range(0)) / 10.0;
    const float f = float(state.range(1)) / 10.0f;
    bench_atmosphere a;
    qorhost::random_sampler sampler(12345);
    qorRay ray = qorhost::make_ray(nullptr, &sampler);
    const double p[3]{0.0, 0.0, 2.0};
    const double d[3]{std::cos(elevation * pi / 180.0), 0.0, std::sin(elevation * pi / 180.0)};
    double t[sky_bands];
    for (auto _ : state) {
        shader_path_transmittance(a.shader, ray, t, p, d, f);
        benchmark::DoNotOptimize(t);
    }
    report(state, elevation, f);
}
BENCHMARK(BM_ShaderPathTransmittance)->Args({900, 10})->Args({20, 10})->Args({5, 10});

void BM_PathTransmittanceBlocked(benchmark::State& state) {
    // 1 degree below the horizon: the sphere tests alone.
    bench_atmosphere a;
    const float p[3]{0.0f, 0.0f, 2.0f};
    const float d[3]{float(std::cos(-pi / 180.0)), 0.0f, float(std::sin(-pi / 180.0))};
    sky_spectrum t;
    for (auto _ : state) {
        path_transmittance(a.model, a.random, t, p, d, 1.0f);
        benchmark::DoNotOptimize(t);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PathTransmittanceBlocked);

}  // namespace
