// An exponential of our own for the optical-depth loops: header-only,
// inlinable, branch-free, so that loops over it vectorise (SSE, AVX2 or
// AVX-512, whichever the module's kernels are compiled for) and scalar and
// array forms give bit-identical results on every target.
//
// Method (Cody-Waite): x = n ln2 + r with n = round(x / ln2) and
// |r| <= ln2 / 2; ln2 is split into a short high part (n * hi is exact) and a
// low correction, so r carries no rounding beyond the last subtraction. Then
// exp(x) = 2^n * p(r), with p a polynomial, and 2^n built from its exponent
// bits. n is rounded with the 1.5 * 2^23 (2^52) shift, which needs IEEE
// arithmetic as written: the module is never built with -ffast-math.
//
// Accuracy (checked by tests/fast_exp_test.cpp against std::exp over a dense
// sweep): float within 2 ulp on [-87.33, 88.37], double within 2 ulp on
// [-708.39, 709.43] (1 ulp in a sweep of 2e8 points). exp(0) is exactly 1.
//
// Range ends:
// - below -126 ln2 (float, -87.3365) or -1022 ln2 (double, -708.396) the
//   result is exactly +0: the true value would be denormal, and denormals
//   cost a microcode assist per operation on x86 for a value that is
//   physically nothing (a transmittance below 1.2e-38). -inf gives +0.
// - above 127.5 ln2 (float, 88.376) or 1023.5 ln2 (double, 709.437) the
//   result is +inf (the true overflow is at 88.723 and 709.783; the sky code
//   only passes arguments <= 0): there n reaches 128 (1024), whose exponent
//   bits are those of infinity. The one argument whose x / ln2 rounds to
//   exactly 127.5 (1023.5) may round n down and give its accurate finite
//   value instead.
// - NaN gives NaN.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "atmosphere/multiply_add.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

// Every helper lives in a namespace named after the instruction set this
// file is compiled for (see isa_namespace.h): the module compiles its
// kernels once per target, and inline copies for different targets must
// never be merged by the linker.
namespace fast_exp_detail {
inline namespace SKYLIGHT_ISA_NAMESPACE {

// a * b + c, product and sum each rounded, on every target (multiply_add.h),
// so that the scalar and array forms round identically.
template <class F>
inline F madd(F a, F b, F c) {
    return multiply_add(a, b, c);
}

constexpr float f_log2e = 1.44269504088896341f;
constexpr float f_ln2_hi = 0.693359375f;     // 355/512, 9 significant bits: n * hi exact
constexpr float f_ln2_lo = -2.12194440e-4f;  // ln2 - hi
constexpr float f_shift = 12582912.0f;       // 1.5 * 2^23: adding it rounds to an integer
// The float just above -126 ln2 (-87.3365448): from it up 2^n p(r) is a
// normal number; below it the result would be denormal and is flushed to 0.
constexpr float f_zero_below = -87.3365402f;
// Upper clamp of the reduction input: keeps n <= 128 for every argument
// (including +inf) so the exponent bits never wrap. Below the flush point the
// result is replaced by 0 whatever the reduction gave (garbage or NaN for
// huge negative arguments and -inf), so there is no lower clamp.
constexpr float f_clamp_hi = 88.5f;

// exp(r) on |r| <= 0.3466: 1 + r + r^2 (1/2 + r/6 + ...), the minimax
// coefficients of the classic single-precision exp (relative error < 2e-8
// before rounding).
constexpr float f_p0 = 1.9875691500e-4f;
constexpr float f_p1 = 1.3981999507e-3f;
constexpr float f_p2 = 8.3334519073e-3f;
constexpr float f_p3 = 4.1665795894e-2f;
constexpr float f_p4 = 1.6666665459e-1f;
constexpr float f_p5 = 5.0000001201e-1f;

constexpr double d_log2e = 1.4426950408889634074;
constexpr double d_ln2_hi = 6.93145751953125e-1;        // 21 significant bits: n * hi exact
constexpr double d_ln2_lo = 1.42860682030941723212e-6;  // ln2 - hi
constexpr double d_shift = 6755399441055744.0;          // 1.5 * 2^52
constexpr double d_zero_below = -708.39641853226408;    // -1022 ln2
constexpr double d_clamp_hi = 709.9;

// exp(r) = 1 + r + r^2 p(r) on |r| <= 0.3466, p of degree 9: the Chebyshev
// fit of (exp(r) - 1 - r) / r^2 on that interval (relative error of
// 1 + r + r^2 p below 1.7e-17, 0.15 ulp, before rounding).
constexpr double d_c2 = 0.5000000000000001;
constexpr double d_c3 = 0.16666666666666669;
constexpr double d_c4 = 0.04166666666662399;
constexpr double d_c5 = 0.008333333333330051;
constexpr double d_c6 = 0.0013888888917281794;
constexpr double d_c7 = 0.00019841269863105968;
constexpr double d_c8 = 2.480152119021773e-05;
constexpr double d_c9 = 2.7557268378684192e-06;
constexpr double d_c10 = 2.7620138719733994e-07;
constexpr double d_c11 = 2.5100424157005067e-08;

// One kernel for scalars and for GCC vector types, so that both round
// identically: constants are splatted, selects are ?: on masks (GCC accepts
// it on vectors in C++), bit casts work lane by lane.
template <class F>
struct fast_exp_lanes;
template <>
struct fast_exp_lanes<float> {
    using element = float;
    using bits = std::uint32_t;
};
template <>
struct fast_exp_lanes<double> {
    using element = double;
    using bits = std::uint64_t;
};

// GCC vector types: 16-byte vectors exist on every target (SSE2, NEON or
// emulated), 32-byte ones only where AVX makes them native registers, 64-byte
// ones with AVX-512.
using v4sf = float __attribute__((vector_size(16)));
using v4su = std::uint32_t __attribute__((vector_size(16)));
using v2df = double __attribute__((vector_size(16)));
using v2du = std::uint64_t __attribute__((vector_size(16)));
template <>
struct fast_exp_lanes<v4sf> {
    using element = float;
    using bits = v4su;
};
template <>
struct fast_exp_lanes<v2df> {
    using element = double;
    using bits = v2du;
};
#if defined(__AVX__)
#define FAST_EXP_VECTOR 1
using v8sf = float __attribute__((vector_size(32)));
using v8su = std::uint32_t __attribute__((vector_size(32)));
using v4df = double __attribute__((vector_size(32)));
using v4du = std::uint64_t __attribute__((vector_size(32)));
template <>
struct fast_exp_lanes<v8sf> {
    using element = float;
    using bits = v8su;
};
template <>
struct fast_exp_lanes<v4df> {
    using element = double;
    using bits = v4du;
};
#endif
#if defined(__AVX512F__)
#define FAST_EXP_VECTOR_512 1
using v16sf = float __attribute__((vector_size(64)));
using v16su = std::uint32_t __attribute__((vector_size(64)));
using v8df = double __attribute__((vector_size(64)));
using v8du = std::uint64_t __attribute__((vector_size(64)));
template <>
struct fast_exp_lanes<v16sf> {
    using element = float;
    using bits = v16su;
};
template <>
struct fast_exp_lanes<v8df> {
    using element = double;
    using bits = v8du;
};
#endif

template <class F>
inline F splat(typename fast_exp_lanes<F>::element k) {
    if constexpr (std::is_same_v<F, typename fast_exp_lanes<F>::element>) {
        return k;
    } else {
        return F{} + k;
    }
}

// x > hi ? hi : x, NaN passing through: min instructions return their
// second operand when one is NaN.
template <class F>
inline F clamp_below(F x, F hi) {
    return x > hi ? hi : x;
}
#if defined(__SSE2__)
template <>
inline v4sf clamp_below(v4sf x, v4sf hi) {
    return _mm_min_ps(hi, x);
}
template <>
inline v2df clamp_below(v2df x, v2df hi) {
    return _mm_min_pd(hi, x);
}
#endif
#if defined(__AVX__)
template <>
inline v8sf clamp_below(v8sf x, v8sf hi) {
    return _mm256_min_ps(hi, x);
}
template <>
inline v4df clamp_below(v4df x, v4df hi) {
    return _mm256_min_pd(hi, x);
}
#endif
#if defined(__AVX512F__)
// The zero-masked forms with a full mask: GCC 12 reports the unmasked
// ones' undefined pass-through operand as maybe uninitialised.
template <>
inline v16sf clamp_below(v16sf x, v16sf hi) {
    return _mm512_maskz_min_ps(__mmask16(0xffff), hi, x);
}
template <>
inline v8df clamp_below(v8df x, v8df hi) {
    return _mm512_maskz_min_pd(__mmask8(0xff), hi, x);
}
#endif

template <class F>
inline F exp_kernel_f(F x) {
    using U = typename fast_exp_lanes<F>::bits;
    const F xc = clamp_below(x, splat<F>(f_clamp_hi));
    const F shift = splat<F>(f_shift);
    const F shifted = madd(xc, splat<F>(f_log2e), shift);
    const F n = shifted - shift;             // round(x / ln2), an exact integer
    F r = madd(n, splat<F>(-f_ln2_hi), xc);  // exact
    r = madd(n, splat<F>(-f_ln2_lo), r);
    F p = madd(splat<F>(f_p0), r, splat<F>(f_p1));
    p = madd(p, r, splat<F>(f_p2));
    p = madd(p, r, splat<F>(f_p3));
    p = madd(p, r, splat<F>(f_p4));
    p = madd(p, r, splat<F>(f_p5));
    const F y = madd(p, r * r, r) + splat<F>(1.0f);
    // The low mantissa bits of `shifted` hold n + 2^22; rebias to 127 + n.
    const U biased = std::bit_cast<U>(shifted) - std::bit_cast<std::uint32_t>(f_shift) + 127u;
    const F result = y * std::bit_cast<F>(biased << 23);
    // Above 127.5 ln2 (88.376), n = 128 and 2^n has the bits of +inf.
    return x < splat<F>(f_zero_below) ? splat<F>(0.0f) : result;
}

template <class F>
inline F exp_kernel_d(F x) {
    using U = typename fast_exp_lanes<F>::bits;
    const F xc = clamp_below(x, splat<F>(d_clamp_hi));
    const F shift = splat<F>(d_shift);
    const F shifted = madd(xc, splat<F>(d_log2e), shift);
    const F n = shifted - shift;
    F r = madd(n, splat<F>(-d_ln2_hi), xc);
    r = madd(n, splat<F>(-d_ln2_lo), r);
    F p = madd(splat<F>(d_c11), r, splat<F>(d_c10));
    p = madd(p, r, splat<F>(d_c9));
    p = madd(p, r, splat<F>(d_c8));
    p = madd(p, r, splat<F>(d_c7));
    p = madd(p, r, splat<F>(d_c6));
    p = madd(p, r, splat<F>(d_c5));
    p = madd(p, r, splat<F>(d_c4));
    p = madd(p, r, splat<F>(d_c3));
    p = madd(p, r, splat<F>(d_c2));
    const F y = madd(p, r * r, r) + splat<F>(1.0);
    const U biased = std::bit_cast<U>(shifted) - std::bit_cast<std::uint64_t>(d_shift) + 1023u;
    const F result = y * std::bit_cast<F>(biased << 52);
    // Above 1023.5 ln2 (709.436), n = 1024 and 2^n has the bits of +inf.
    return x < splat<F>(d_zero_below) ? splat<F>(0.0) : result;
}

template <class V, class E>
inline void exp_block(const E* in, E* out) {
    V x;
    std::memcpy(&x, in, sizeof x);
    V y;
    if constexpr (std::is_same_v<E, float>) {
        y = exp_kernel_f(x);
    } else {
        y = exp_kernel_d(x);
    }
    std::memcpy(out, &y, sizeof y);
}

}  // namespace SKYLIGHT_ISA_NAMESPACE
}  // namespace fast_exp_detail

inline namespace SKYLIGHT_ISA_NAMESPACE {

// exp(x) in single precision; see the header comment for accuracy and range.
inline float fast_expf(float x) { return fast_exp_detail::exp_kernel_f(x); }

// exp(x) in double precision; see the header comment for accuracy and range.
inline double fast_exp(double x) { return fast_exp_detail::exp_kernel_d(x); }

// Fixed-width forms, out[i] = fast_expf(in[i]) bit for bit: 128-bit vector
// code with SSE2, 256-bit with AVX, the scalar kernel elsewhere. in and out
// may be the same array.
inline void fast_expf4(const float* in, float* out) {
#if defined(__SSE2__)
    fast_exp_detail::exp_block<fast_exp_detail::v4sf>(in, out);
#else
    for (int i = 0; i < 4; ++i) out[i] = fast_expf(in[i]);
#endif
}

inline void fast_expf8(const float* in, float* out) {
#if defined(FAST_EXP_VECTOR)
    fast_exp_detail::exp_block<fast_exp_detail::v8sf>(in, out);
#else
    fast_expf4(in, out);
    fast_expf4(in + 4, out + 4);
#endif
}

inline void fast_exp4(const double* in, double* out) {
#if defined(FAST_EXP_VECTOR)
    fast_exp_detail::exp_block<fast_exp_detail::v4df>(in, out);
#elif defined(__SSE2__)
    fast_exp_detail::exp_block<fast_exp_detail::v2df>(in, out);
    fast_exp_detail::exp_block<fast_exp_detail::v2df>(in + 2, out + 2);
#else
    for (int i = 0; i < 4; ++i) out[i] = fast_exp(in[i]);
#endif
}

// The block of the array forms: 8 floats with AVX (also with AVX-512: over
// the 40 bands, 16-float blocks pad the last 8 and ran half as fast on the
// AVX-512 machine measured, whose 512-bit units take two passes), 4 doubles
// with AVX and 8 with AVX-512, where the double exponential runs 1.7 times
// as fast.
constexpr std::size_t fast_expf_block = 8;
inline void fast_expf_widest(const float* in, float* out) { fast_expf8(in, out); }
#if defined(FAST_EXP_VECTOR_512)
constexpr std::size_t fast_exp_block = 8;
inline void fast_exp_widest(const double* in, double* out) {
    fast_exp_detail::exp_block<fast_exp_detail::v8df>(in, out);
}
#else
constexpr std::size_t fast_exp_block = 4;
inline void fast_exp_widest(const double* in, double* out) { fast_exp4(in, out); }
#endif

// Any count: blocks of the widest vector; a short tail is padded with zeros
// into one more block. in and out may be the same array. Every lane does the
// arithmetic of fast_expf (fast_exp), so the block width never shows in the
// results.
inline void fast_expf_n(const float* in, float* out, std::size_t count) {
    std::size_t i = 0;
    for (; i + fast_expf_block <= count; i += fast_expf_block) fast_expf_widest(in + i, out + i);
    if (i < count) {
        float block[fast_expf_block]{};
        const std::size_t rest = count - i;
        for (std::size_t k = 0; k < rest; ++k) block[k] = in[i + k];
        fast_expf_widest(block, block);
        for (std::size_t k = 0; k < rest; ++k) out[i + k] = block[k];
    }
}

inline void fast_exp_n(const double* in, double* out, std::size_t count) {
    std::size_t i = 0;
    for (; i + fast_exp_block <= count; i += fast_exp_block) fast_exp_widest(in + i, out + i);
    if (i < count) {
        double block[fast_exp_block]{};
        const std::size_t rest = count - i;
        for (std::size_t k = 0; k < rest; ++k) block[k] = in[i + k];
        fast_exp_widest(block, block);
        for (std::size_t k = 0; k < rest; ++k) out[i + k] = block[k];
    }
}

// Lane-wise forms on the GCC vector types of fast_exp_detail (v4sf, v8sf;
// v16sf; v2df, v4df, v8df): lane l of the result equals fast_expf (fast_exp) of lane l
// bit for bit.
template <class V>
inline V fast_expf_lanes(V x) {
    return fast_exp_detail::exp_kernel_f(x);
}
template <class V>
inline V fast_exp_lanes(V x) {
    return fast_exp_detail::exp_kernel_d(x);
}

}  // namespace SKYLIGHT_ISA_NAMESPACE
