// One view path of each radiance integrator at the default step counts
// (ray_steps 100, vis_steps 20), against the vector exp they are built on.
//
// Counters (single scattering only; with multiple scattering the recursion
// is random):
// - exp_per_call: the exponentials a call evaluates, counted by walking the
//   same sample geometry (view path and light paths) outside the
//   integrator: per view sample 2 densities and 40 band transmittances, per
//   light path 2 densities per sample and 40 band transmittances (none for
//   a blocked path);
// - ns_per_call: wall time of one call, measured around the loop;
// - exp_ratio: ns_per_call over exp_per_call times fastest_exp_ns, the time
//   per value of the fastest exponential form (the 8-wide float one), timed
//   in this binary before the first case: how far a call is from being
//   nothing but its exponentials.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "atmosphere/fast_exp.h"
#include "atmosphere/phase.h"
#include "atmosphere/precompute_radiance.h"
#include "atmosphere/sky_model.h"
#include "atmosphere/sky_radiance.h"
#include "host/host.h"
#include "plugin/sky_model_from_block.h"
#include "records/sky_constants.h"
#include "records/skylight_params.h"
#include "support/shader_spectral_block.h"

namespace {

constexpr double degree = 0.017453292519943295;

void direction(double elevation_deg, double azimuth_deg, double out[3]) {
    const double e = elevation_deg * degree;
    const double a = azimuth_deg * degree;
    out[0] = std::cos(e) * std::sin(a);
    out[1] = std::cos(e) * std::cos(a);
    out[2] = std::sin(e);
}

enum class sky_kind { day, night, day_multi };

void light_directions(sky_kind kind, double sun[3], double moon[3]) {
    if (kind == sky_kind::night) {
        direction(-40.0, 180.0, sun);
        direction(30.0, 150.0, moon);
    } else {
        direction(30.0, 180.0, sun);
        direction(-30.0, 90.0, moon);
    }
}

// --- Exponentials per call, from the sample geometry ----------------------

constexpr double earth_radius = 6.3e6;
constexpr double atm_radius = 6.4e6;
constexpr double atm_height = 1e5;
constexpr int bands = 40;

double altitude(const double q[3]) {
    return std::sqrt(q[0] * q[0] + q[1] * q[1] + (q[2] + earth_radius) * (q[2] + earth_radius)) -
           earth_radius;
}

// Distance to the top of the atmosphere, or -1 when the Earth lies ahead.
double exit_distance(const double p[3], const double d[3]) {
    const double o[3] = {-p[0], -p[1], -earth_radius - p[2]};
    const double b = d[0] * o[0] + d[1] * o[1] + d[2] * o[2];
    const double g = o[0] * o[0] + o[1] * o[1] + o[2] * o[2];
    const double E = b * b - g + earth_radius * earth_radius;
    if (E > 0.0 && b - std::sqrt(E) > 0.0) return -1.0;
    return b + std::sqrt(b * b - g + atm_radius * atm_radius);
}

// Exponentials of one light path from p along d with vis_steps 20.
int light_path_exps(const double p[3], const double d[3]) {
    const double t1 = exit_distance(p, d);
    if (t1 < 0.0 || altitude(p) > atm_height) return 0;
    const double delta = t1 / 20.0;
    double q[3] = {p[0] + 0.05 * delta * d[0], p[1] + 0.05 * delta * d[1],
                   p[2] + 0.05 * delta * d[2]};
    int samples = 0;
    for (int k = 0; k <= 20; ++k) {
        const double h = altitude(q);
        if (h < 0.0) break;
        ++samples;
        if (h > atm_height) break;
        const double w = 1.0 + 10.0 * h / atm_height;
        for (int c = 0; c < 3; ++c) q[c] += w * delta * d[c];
    }
    return 2 * samples + bands;
}

// Exponentials of a single-scattering view path; quadratic selects the
// precompute stretch 1 + 100 (h/H)^2, else the shader's 1 + 10 h / R.
int view_path_exps(const double p[3], const double d[3], const double light[3], bool quadratic) {
    const double t1 = exit_distance(p, d);
    const double delta = t1 / 100.0;
    double q[3] = {p[0] + 0.05 * delta * d[0], p[1] + 0.05 * delta * d[1],
                   p[2] + 0.05 * delta * d[2]};
    int exps = 0;
    for (int k = 0; k <= 100; ++k) {
        const double h = altitude(q);
        exps += 2 + bands + light_path_exps(q, light);
        if (h + earth_radius > atm_radius) break;
        const double w = quadratic ? 1.0 + 100.0 * (h / atm_height) * (h / atm_height)
                                   : 1.0 + 10.0 * h / atm_radius;
        for (int c = 0; c < 3; ++c) q[c] += w * delta * d[c];
    }
    return exps;
}

// --- Time per exponential ----------------------------------------------------

// Nanoseconds per value of the fastest exponential form (fast_expf_n over
// 40 bands, as the integrators call it), the best of several timed rounds.
double fastest_exp_ns() {
    static const double ns = [] {
        float in[bands];
        float out[bands];
        for (int i = 0; i < bands; ++i) in[i] = -0.01f * float(i) - 0.3f;
        constexpr int rounds = 7;
        constexpr int calls = 200000;
        double best = 1e30;
        for (int r = 0; r < rounds; ++r) {
            const auto start = std::chrono::steady_clock::now();
            for (int c = 0; c < calls; ++c) {
                benchmark::DoNotOptimize(in);
                fast_expf_n(in, out, bands);
                benchmark::DoNotOptimize(out);
            }
            const std::chrono::duration<double, std::nano> t =
                std::chrono::steady_clock::now() - start;
            best = std::min(best, t.count() / (double(calls) * bands));
        }
        return best;
    }();
    return ns;
}

// Sets ns_per_call and, when the exponentials are counted, exp_ratio.
void report_call_time(benchmark::State& state, double elapsed_ns, int exp_per_call) {
    const double per_call = elapsed_ns / double(state.iterations());
    state.counters["ns_per_call"] = per_call;
    if (exp_per_call > 0) {
        state.counters["exp_per_call"] = exp_per_call;
        state.counters["fastest_exp_ns"] = fastest_exp_ns();
        state.counters["exp_ratio"] = per_call / (double(exp_per_call) * fastest_exp_ns());
    }
}

// --- Precompute side -------------------------------------------------------

struct precompute_setup {
    explicit precompute_setup(sky_kind kind) {
        skylight_params_defaults(block);
        light_directions(kind, block.sundir, block.moondir);
        block.moon_dist = sky_constants::default_moon_distance_m;
        block.moon_fraction = 1.0f;
        if (kind == sky_kind::day_multi) {
            block.multi = 1;
            block.num_scat = 3;
        }
        set_up_sky_model(model, random, block);
    }
    ~precompute_setup() { sky_model_release(model); }
    qorhost::scene scene;
    skylight_params block{};
    sky_model model;
    sky_generator random;
};

void precompute_case(benchmark::State& state, sky_kind kind, double view_elevation_deg) {
    precompute_setup setup(kind);
    const sky_model& m = setup.model;
    double dd[3];
    direction(view_elevation_deg, 200.0, dd);
    const float d[3] = {float(dd[0]), float(dd[1]), float(dd[2])};
    sky_spectrum L;
    sky_spectrum T;
    fastest_exp_ns();  // timed before, not inside, the loop
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            precompute_radiance(m, setup.random, L, &T, m.viewpoint, d, m.num_scat, 1.0f));
        benchmark::DoNotOptimize(L);
        benchmark::DoNotOptimize(T);
    }
    const std::chrono::duration<double, std::nano> elapsed =
        std::chrono::steady_clock::now() - start;
    state.SetItemsProcessed(state.iterations());
    int exps = 0;
    if (kind != sky_kind::day_multi) {
        const double p[3] = {0.0, 0.0, 2.0};
        const double* light = kind == sky_kind::night ? setup.block.moondir : setup.block.sundir;
        exps = view_path_exps(p, dd, light, true);
    }
    report_call_time(state, elapsed.count(), exps);
}

// --- Shader side -----------------------------------------------------------

struct shader_setup {
    explicit shader_setup(sky_kind kind) : sampler(42) {
        light_directions(kind, atmosphere.sundir, atmosphere.moondir);
        atmosphere.directionality = 0.85f;
        atmosphere.multi = kind == sky_kind::day_multi ? 1 : 0;
        atmosphere.num_scat = kind == sky_kind::day_multi ? 3 : 1;
        atmosphere.steps = 20;
        atmosphere.ray_steps = 100;
        shader_light_settings light;
        light.turbidity = 2.0f;
        light.add_moon = true;
        ray = qorhost::make_ray(scene.get(), &sampler);
        shader_light_irradiance irradiance;
        data = shader_spectral_setup(atmosphere, ray, light, irradiance);
        atmosphere.spectral = data;
    }
    ~shader_setup() { qor_free(data); }
    qorhost::scene scene;
    qorhost::random_sampler sampler;
    qorRay ray;
    shader_atmosphere atmosphere{};
    sky_spectral_data* data = nullptr;
};

void shader_case(benchmark::State& state, sky_kind kind, double view_elevation_deg) {
    shader_setup setup(kind);
    double d[3];
    direction(view_elevation_deg, 200.0, d);
    const double p[3] = {0.0, 0.0, 2.0};
    sky_spectrum L;
    sky_spectrum T;
    fastest_exp_ns();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        sky_radiance(setup.atmosphere, L, &T, setup.ray, p, d, setup.atmosphere.num_scat, 1.0f);
        benchmark::DoNotOptimize(L);
        benchmark::DoNotOptimize(T);
    }
    const std::chrono::duration<double, std::nano> elapsed =
        std::chrono::steady_clock::now() - start;
    state.SetItemsProcessed(state.iterations());
    int exps = 0;
    if (kind != sky_kind::day_multi) {
        const double* light =
            kind == sky_kind::night ? setup.atmosphere.moondir : setup.atmosphere.sundir;
        exps = view_path_exps(p, d, light, false);
    }
    report_call_time(state, elapsed.count(), exps);
}

constexpr double just_above_horizon_deg = 0.5;

void BM_PrecomputeRadianceDayHorizon(benchmark::State& s) {
    precompute_case(s, sky_kind::day, just_above_horizon_deg);
}
void BM_PrecomputeRadianceDayZenith(benchmark::State& s) {
    precompute_case(s, sky_kind::day, 90.0);
}
void BM_PrecomputeRadianceNightHorizon(benchmark::State& s) {
    precompute_case(s, sky_kind::night, just_above_horizon_deg);
}
void BM_PrecomputeRadianceNightZenith(benchmark::State& s) {
    precompute_case(s, sky_kind::night, 90.0);
}
void BM_PrecomputeRadianceMulti3Horizon(benchmark::State& s) {
    precompute_case(s, sky_kind::day_multi, just_above_horizon_deg);
}
void BM_PrecomputeRadianceMulti3Zenith(benchmark::State& s) {
    precompute_case(s, sky_kind::day_multi, 90.0);
}
void BM_SkyRadianceDayHorizon(benchmark::State& s) {
    shader_case(s, sky_kind::day, just_above_horizon_deg);
}
void BM_SkyRadianceDayZenith(benchmark::State& s) { shader_case(s, sky_kind::day, 90.0); }
void BM_SkyRadianceNightHorizon(benchmark::State& s) {
    shader_case(s, sky_kind::night, just_above_horizon_deg);
}
void BM_SkyRadianceMulti3Horizon(benchmark::State& s) {
    shader_case(s, sky_kind::day_multi, just_above_horizon_deg);
}
void BM_SkyRadianceMulti3Zenith(benchmark::State& s) { shader_case(s, sky_kind::day_multi, 90.0); }

BENCHMARK(BM_PrecomputeRadianceDayHorizon);
BENCHMARK(BM_PrecomputeRadianceDayZenith);
BENCHMARK(BM_PrecomputeRadianceNightHorizon);
BENCHMARK(BM_PrecomputeRadianceNightZenith);
BENCHMARK(BM_PrecomputeRadianceMulti3Horizon);
BENCHMARK(BM_PrecomputeRadianceMulti3Zenith);
BENCHMARK(BM_SkyRadianceDayHorizon);
BENCHMARK(BM_SkyRadianceDayZenith);
BENCHMARK(BM_SkyRadianceNightHorizon);
BENCHMARK(BM_SkyRadianceMulti3Horizon);
BENCHMARK(BM_SkyRadianceMulti3Zenith);

// --- The exponentials the integrators are built on -------------------------

// Per exponential: 40 bands as five 8-wide blocks, as the integrators use.
void BM_FastExpfVector(benchmark::State& state) {
    float in[bands];
    float out[bands];
    for (int i = 0; i < bands; ++i) in[i] = -0.01f * float(i) - 0.3f;
    for (auto _ : state) {
        benchmark::DoNotOptimize(in);
        fast_expf_n(in, out, bands);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations() * bands);
}
BENCHMARK(BM_FastExpfVector);

void BM_FastExpDoubleVector(benchmark::State& state) {
    double in[bands];
    double out[bands];
    for (int i = 0; i < bands; ++i) in[i] = -0.01 * double(i) - 0.3;
    for (auto _ : state) {
        benchmark::DoNotOptimize(in);
        fast_exp_n(in, out, bands);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations() * bands);
}
BENCHMARK(BM_FastExpDoubleVector);

}  // namespace
