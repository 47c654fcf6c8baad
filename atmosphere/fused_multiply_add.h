// a * b + c rounded once, with the same bits on every instruction set.
//
// The optical-depth exponentials and the tristimulus sums are written with
// fused multiply-adds. Where the processor has the instruction (x86 with
// FMA3, every aarch64) it is used; elsewhere (x86-64 before Haswell) the
// correctly rounded result is computed in software, so that a sky map does
// not change with the node of a render farm that computes it:
//
// - float: a * b is exact in double (24 + 24 bits < 53); the sum with c is
//   rounded to odd in double, and rounding that to float is the single
//   rounding of a * b + c (double has more than 24 + 2 bits; Boldo and
//   Melquiond, "Emulation of FMA and correctly rounded sums: proved
//   algorithms using rounding to odd", IEEE Trans. Computers 57(4), 2008).
// - double: a * b = uh + ul exactly (Veltkamp split, Dekker product),
//   c + uh = th + tl exactly (two-sum), then th + round_to_odd(tl + ul)
//   (the same paper, its emulated FMA). Exact while the products neither
//   overflow nor fall below about 2^-969; the callers' operands stay far
//   from both.
//
// Rounding to odd: the rounded-to-nearest sum s and its exact error e
// (two-sum); when e is not zero and s has an even last bit, s moves one
// unit in the last place towards s + e.
//
// Everything below works on scalars and on GCC vector types alike, lane by
// lane; the forms are chosen from the instruction set the file is compiled
// for. The inline namespace names that instruction set, so that copies of
// these helpers compiled for different targets never share a symbol.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#if defined(__AVX512F__)
#define SKYLIGHT_ISA_NAMESPACE isa_avx512
#elif defined(__AVX2__) && defined(__FMA__)
#define SKYLIGHT_ISA_NAMESPACE isa_avx2
#elif defined(__SSE4_2__)
#define SKYLIGHT_ISA_NAMESPACE isa_sse42
#elif defined(__aarch64__)
#define SKYLIGHT_ISA_NAMESPACE isa_aarch64
#else
#define SKYLIGHT_ISA_NAMESPACE isa_generic
#endif

#if defined(__FMA__) || defined(__aarch64__)
#define SKYLIGHT_HARDWARE_FMA 1
#endif

namespace fused_madd_detail {
inline namespace SKYLIGHT_ISA_NAMESPACE {

template <std::size_t bytes>
struct unsigned_vectors {
    // typedef, not using: GCC drops a dependent vector_size on an alias.
    typedef std::uint32_t u32 __attribute__((vector_size(bytes)));
    typedef std::uint64_t u64 __attribute__((vector_size(bytes)));
};

// Element and same-sized integer types of a scalar or a GCC vector.
template <class F>
struct lane_types {
    using element = std::remove_cvref_t<decltype(F{}[0])>;
    using bit_vector =
        std::conditional_t<sizeof(element) == 4, typename unsigned_vectors<sizeof(F)>::u32,
                           typename unsigned_vectors<sizeof(F)>::u64>;
};
template <>
struct lane_types<float> {
    using element = float;
    using bit_vector = std::uint32_t;
};
template <>
struct lane_types<double> {
    using element = double;
    using bit_vector = std::uint64_t;
};

// A native vector of doubles.
template <std::size_t bytes>
struct double_vector {
    typedef double type __attribute__((vector_size(bytes)));
};

// x + y rounded to odd (D: double or a vector of doubles).
template <class D>
inline D add_round_to_odd(D x, D y) {
    using U = typename lane_types<D>::bit_vector;
    const D s = x + y;
    const D t = s - x;
    const D e = (x - (s - t)) + (y - t);  // x + y = s + e exactly
    const U bits = std::bit_cast<U>(s);
    const U e_bits = std::bit_cast<U>(e);
    constexpr std::uint64_t magnitude = 0x7fffffffffffffffu;
    constexpr std::uint64_t infinity = 0x7ff0000000000000u;
    // One step away from zero when e has the sign of s, else towards zero.
    const U sign_differs = (bits ^ e_bits) >> 63;
    const U odd_neighbour = bits + 1u - (sign_differs << 1);
    const U adjusted =
        ((e != 0.0) & ((bits & 1u) == 0u) & ((bits & magnitude) < infinity)) ? odd_neighbour : bits;
    return std::bit_cast<D>(adjusted);
}

// Software a * b + c in single precision, rounded once.
inline float emulated_madd_float(float a, float b, float c) {
    const double product = double(a) * double(b);  // exact
    return float(add_round_to_odd(product, double(c)));
}

// The same on a vector of floats: each half widened to a native vector of
// doubles (SSE2), or lane by lane where there is none.
template <class F>
inline F emulated_madd_float(F a, F b, F c) {
#if defined(__SSE2__)
    if constexpr (sizeof(F) == 16) {
        using D = typename double_vector<16>::type;
        const auto low = [](F x) -> D { return _mm_cvtps_pd(x); };
        const auto high = [](F x) -> D { return _mm_cvtps_pd(_mm_movehl_ps(x, x)); };
        const D lo = add_round_to_odd<D>(low(a) * low(b), low(c));  // exact products
        const D hi = add_round_to_odd<D>(high(a) * high(b), high(c));
        return _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi));
    }
#endif
    constexpr int lanes = int(sizeof(F) / sizeof(float));
    F r;
    for (int l = 0; l < lanes; ++l) r[l] = emulated_madd_float(a[l], b[l], c[l]);
    return r;
}

// Upper half of the bits of x (Veltkamp): x = hi + (x - hi), both halves
// with at most 26 significant bits, so that their products are exact.
template <class D>
inline D split_high(D x) {
    const D t = x * 134217729.0;  // 2^27 + 1
    return t - (t - x);
}

// Software a * b + c in double precision, rounded once.
template <class D>
inline D emulated_madd_double(D a, D b, D c) {
    const D ah = split_high(a);
    const D al = a - ah;
    const D bh = split_high(b);
    const D bl = b - bh;
    const D uh = a * b;
    const D ul = ((ah * bh - uh) + ah * bl + al * bh) + al * bl;  // a * b = uh + ul
    const D th = c + uh;
    const D z = th - c;
    const D tl = (c - (th - z)) + (uh - z);  // c + uh = th + tl
    return th + add_round_to_odd(tl, ul);
}

}  // namespace SKYLIGHT_ISA_NAMESPACE
}  // namespace fused_madd_detail

inline namespace SKYLIGHT_ISA_NAMESPACE {

// a * b + c with one rounding, for float, double and GCC vectors of either.
template <class F>
inline F fused_madd(F a, F b, F c) {
    using element = typename fused_madd_detail::lane_types<F>::element;
    constexpr bool is_float = std::is_same_v<element, float>;
#if defined(SKYLIGHT_HARDWARE_FMA)
    if constexpr (std::is_same_v<F, float>) {
        return __builtin_fmaf(a, b, c);
    } else if constexpr (std::is_same_v<F, double>) {
        return __builtin_fma(a, b, c);
    }
#if defined(__FMA__)
    else if constexpr (sizeof(F) == 16) {
        if constexpr (is_float)
            return _mm_fmadd_ps(a, b, c);
        else
            return _mm_fmadd_pd(a, b, c);
    } else if constexpr (sizeof(F) == 32) {
        if constexpr (is_float)
            return _mm256_fmadd_ps(a, b, c);
        else
            return _mm256_fmadd_pd(a, b, c);
    }
#endif
#if defined(__AVX512F__)
    else if constexpr (sizeof(F) == 64) {
        if constexpr (is_float)
            return _mm512_fmadd_ps(a, b, c);
        else
            return _mm512_fmadd_pd(a, b, c);
    }
#endif
    else {
        constexpr int lanes = int(sizeof(F) / sizeof(element));
        F r;
        for (int l = 0; l < lanes; ++l) {
            if constexpr (is_float)
                r[l] = __builtin_fmaf(a[l], b[l], c[l]);
            else
                r[l] = __builtin_fma(a[l], b[l], c[l]);
        }
        return r;
    }
#else
    if constexpr (is_float)
        return fused_madd_detail::emulated_madd_float(a, b, c);
    else
        return fused_madd_detail::emulated_madd_double(a, b, c);
#endif
}

}  // namespace SKYLIGHT_ISA_NAMESPACE
