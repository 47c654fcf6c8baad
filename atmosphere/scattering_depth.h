// How deep the multiple-scattering recursion of the integrators goes.
#pragma once

// The deepest scattering recursion either integrator follows, whatever a
// block's num_scat holds. Each level keeps about 1.5 KB (precompute) to 2 KB
// (shader) on the calling thread's stack, with GCC and with clang and in
// every instruction-set copy of the module (measured: GCC 1.55-1.8 KB and
// 1.9-2.0 KB, clang 1.5 KB and 1.95-2.0 KB), so 300 levels fit in 1 MB
// (tests/radiance_integrator_test.cpp runs them on a thread of that size)
// with room to spare: a quarter of a 64-bit oneTBB worker's default 4 MB
// stack. The level stays that small only because a sample's light paths and
// exponentials are computed in a call that returns before its scattered
// path is followed (radiance_integrator.h); with those arrays in the
// recursive frame clang needed up to 4.4 KB a level. Before the bound a
// level took about 15 KB, so no deeper recursion ever completed on such a
// worker; up to the bound every result is what it was. A deeper request is
// followed to this depth: the step factor has long reached its floor of two
// steps per path, and each further level adds only the fraction of light
// scattered once more.
constexpr int max_scattering_depth = 300;
