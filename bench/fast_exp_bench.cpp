// Cost of one exponential: the C library's, ours one at a time, ours in
// blocks of 8 floats / 4 doubles. Arguments cover the optical-depth range
// (-88 to 0 for float, -700 to 0 for double); items are exponentials.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <vector>

#include "atmosphere/fast_exp.h"

namespace {

// Times exp over one fixed set of arguments in three forms: the C library's, one call per value,
// and one call per block. Each case fills its own input and output vectors before the timed loop,
// so only the exponentials and their loads and stores are measured. The 40-value case works on
// small stack arrays instead. Items are single exponentials throughout, which makes the rates
// comparable between cases. The block cases need count to be a multiple of 8 and of 4.
constexpr std::size_t count = 4096;

std::vector<float> float_arguments() {
    std::vector<float> x(count);
    // The multiplier is odd and count is a power of two, so the remainders visit 0 to 4095 once
    // each in scattered order. i = 1 gives 2481, hence x = -88 * 2481 / 4096, about -53.3; the
    // lowest value stays just above -88.
    for (std::size_t i = 0; i < count; ++i)
        x[i] = -88.0f * float((i * 2654435761u) % count) / float(count);
    return x;
}

std::vector<double> double_arguments() {
    std::vector<double> x(count);
    // Same scattered order as the floats: i = 1 gives -700 * 2481 / 4096, about -424.
    for (std::size_t i = 0; i < count; ++i)
        x[i] = -700.0 * double((i * 2654435761u) % count) / double(count);
    return x;
}

void BM_LibraryExpFloat(benchmark::State& state) {
    const std::vector<float> x = float_arguments();
    std::vector<float> y(count);
    for (auto _ : state) {
        for (std::size_t i = 0; i < count; ++i) y[i] = std::exp(x[i]);
        benchmark::DoNotOptimize(y.data());
        // Together with the escaped pointer above, this makes the compiler treat y as read, so the
        // stores cannot be dropped.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t{count});
}
BENCHMARK(BM_LibraryExpFloat);

void BM_FastExpFloatScalar(benchmark::State& state) {
    const std::vector<float> x = float_arguments();
    std::vector<float> y(count);
    for (auto _ : state) {
        // One call per element: the selects of the kernel keep GCC from
        // vectorising this loop by itself (checked with -fopt-info-vec).
        for (std::size_t i = 0; i < count; ++i) y[i] = fast_expf(x[i]);
        benchmark::DoNotOptimize(y.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t{count});
}
BENCHMARK(BM_FastExpFloatScalar);

void BM_FastExpFloat8(benchmark::State& state) {
    const std::vector<float> x = float_arguments();
    std::vector<float> y(count);
    for (auto _ : state) {
        // 512 calls per pass; the last block starts at 4088 and ends exactly at the end of both
        // vectors.
        for (std::size_t i = 0; i < count; i += 8) fast_expf8(&x[i], &y[i]);
        benchmark::DoNotOptimize(y.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t{count});
}
BENCHMARK(BM_FastExpFloat8);

void BM_FastExpFloat40Bands(benchmark::State& state) {
    // The final exponential of a transmittance: 40 bands, five blocks.
    float tau[40];
    // Exponents run from -0.5 to -0.11, a narrow range unlike the full sweep of the other cases.
    for (int i = 0; i < 40; ++i) tau[i] = -0.5f + 0.01f * float(i);
    float t[40];
    for (auto _ : state) {
        // Hides the unchanging input from the optimiser, so the call cannot be folded or moved out
        // of the loop.
        benchmark::DoNotOptimize(tau);
        fast_expf_n(tau, t, 40);
        benchmark::DoNotOptimize(t);
    }
    state.SetItemsProcessed(state.iterations() * 40);
}
BENCHMARK(BM_FastExpFloat40Bands);

void BM_LibraryExpDouble(benchmark::State& state) {
    const std::vector<double> x = double_arguments();
    std::vector<double> y(count);
    for (auto _ : state) {
        for (std::size_t i = 0; i < count; ++i) y[i] = std::exp(x[i]);
        benchmark::DoNotOptimize(y.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t{count});
}
BENCHMARK(BM_LibraryExpDouble);

void BM_FastExpDoubleScalar(benchmark::State& state) {
    const std::vector<double> x = double_arguments();
    std::vector<double> y(count);
    for (auto _ : state) {
        for (std::size_t i = 0; i < count; ++i) y[i] = fast_exp(x[i]);
        benchmark::DoNotOptimize(y.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t{count});
}
BENCHMARK(BM_FastExpDoubleScalar);

void BM_FastExpDouble4(benchmark::State& state) {
    const std::vector<double> x = double_arguments();
    std::vector<double> y(count);
    for (auto _ : state) {
        // 1024 calls per pass, the last block starting at 4092.
        for (std::size_t i = 0; i < count; i += 4) fast_exp4(&x[i], &y[i]);
        benchmark::DoNotOptimize(y.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t{count});
}
BENCHMARK(BM_FastExpDouble4);

}  // namespace
