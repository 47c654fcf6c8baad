// How deep the multiple-scattering recursion of the integrators goes.
#pragma once

// The deepest scattering recursion either integrator follows, whatever a
// block's num_scat holds. Each level keeps about 2.5 KB (precompute) to 3 KB
// (shader) on the calling thread's stack, so 300 levels fit in 1 MB
// (tests/radiance_integrator_test.cpp runs them on a thread of that size):
// a quarter of a 64-bit oneTBB worker's default 4 MB stack. Before the bound
// a level took about 15 KB, so no deeper recursion ever completed on such a
// worker; up to the bound every result is what it was. A deeper request is
// followed to this depth: the step factor has long reached its floor of two
// steps per path, and each further level adds only the fraction of light
// scattered once more.
constexpr int max_scattering_depth = 300;
