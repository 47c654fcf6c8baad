// a * b + c as a product rounded, then a sum rounded: the same bits on every
// instruction set and architecture.
//
// The exponentials' polynomials and the tristimulus sums are written with
// this helper so that the order of their operations is explicit. It is never
// a fused multiply-add: processors with the instruction (x86 with FMA3, every
// aarch64) and those without (x86-64 before Haswell) give the same bytes
// because none of them uses it. The module is compiled with
// -ffp-contract=off, so the compiler does not fuse the two operations either
// (tests/no_fused_multiply_add.cmake checks the module's code for the
// instructions).
//
// Works on scalars and on GCC vector types alike, lane by lane.
#pragma once

#include "atmosphere/isa_namespace.h"

inline namespace SKYLIGHT_ISA_NAMESPACE {

// a * b + c with two roundings, for float, double and GCC vectors of either.
template <class F>
inline F multiply_add(F a, F b, F c) {
    const F product = a * b;
    return product + c;
}

}  // namespace SKYLIGHT_ISA_NAMESPACE
