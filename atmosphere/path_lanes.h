// Vectors of light paths: the lane types and lane operations with which the
// transmittance code walks several light paths at once.
//
// Each light path is a chain of dependent square roots (position, altitude,
// stretch, next position), so a single path runs at the latency of that
// chain. Walking independent paths in the lanes of one vector overlaps the
// chains; every lane does exactly the arithmetic of a single path, so its
// result is the same bit for bit.
#pragma once

#include <cmath>
#include <cstdint>

#include "atmosphere/fast_exp.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace path_lanes {
// Named after the instruction set, like fast_exp.h: the lane width differs
// between the module's per-target copies of the kernels.
inline namespace SKYLIGHT_ISA_NAMESPACE {

// One native vector: 8 floats / 4 doubles with AVX, 4 / 2 elsewhere; with
// AVX-512 8 doubles, but still 8 floats: 16-float walks made the precompute
// integrator 10-30 % slower on the AVX-512 machine measured (longer runs of
// samples, two-pass 512-bit units), 8-double walks made the shader's faster.
#if defined(__AVX512F__)
using lane_float = fast_exp_detail::v8sf;
using lane_double = fast_exp_detail::v8df;
#elif defined(__AVX__)
using lane_float = fast_exp_detail::v8sf;
using lane_double = fast_exp_detail::v4df;
#else
using lane_float = fast_exp_detail::v4sf;
using lane_double = fast_exp_detail::v2df;
#endif
// Floats in the lanes of a lane_double, where that is a native vector (the
// shader side's single-precision densities of a vector of paths).
#if defined(__AVX512F__)
#define PATH_LANES_FLOAT_OF_DOUBLE 1
using float_of_double_lanes = fast_exp_detail::v8sf;
#elif defined(__AVX__)
#define PATH_LANES_FLOAT_OF_DOUBLE 1
using float_of_double_lanes = fast_exp_detail::v4sf;
#endif

// Results of lane comparisons: all bits set where true.
using float_mask = std::int32_t __attribute__((vector_size(sizeof(lane_float))));
using double_mask = std::int64_t __attribute__((vector_size(sizeof(lane_double))));

constexpr int float_lanes = int(sizeof(lane_float) / sizeof(float));
constexpr int double_lanes = int(sizeof(lane_double) / sizeof(double));
// Vectors of paths walked side by side: while one vector's chain waits on
// its square root the other's can issue.
constexpr int batch_vectors = 2;

// Correctly rounded square root per lane, as std::sqrt.
inline lane_float lane_sqrt(lane_float x) {
#if defined(__AVX__)
    return _mm256_sqrt_ps(x);
#elif defined(__SSE2__)
    return _mm_sqrt_ps(x);
#else
    for (int l = 0; l < float_lanes; ++l) x[l] = std::sqrt(x[l]);
    return x;
#endif
}
inline lane_double lane_sqrt(lane_double x) {
#if defined(__AVX512F__)
    return _mm512_maskz_sqrt_pd(__mmask8(0xff), x);  // see clamp_below in fast_exp.h
#elif defined(__AVX__)
    return _mm256_sqrt_pd(x);
#elif defined(__SSE2__)
    return _mm_sqrt_pd(x);
#else
    for (int l = 0; l < double_lanes; ++l) x[l] = std::sqrt(x[l]);
    return x;
#endif
}

template <class M>
inline bool any_lane(M mask) {
    constexpr int count = int(sizeof(M) / sizeof(mask[0]));
    bool any = false;
    for (int l = 0; l < count; ++l) any |= mask[l] != 0;
    return any;
}

}  // namespace SKYLIGHT_ISA_NAMESPACE
}  // namespace path_lanes
