// Where a view path ends: the result codes of the radiance integrator
// (radiance_integrator.h) and of precompute_radiance.
#pragma once

constexpr int sky_path_sky = 1;     // the path leaves through the top of the atmosphere
constexpr int sky_path_ground = 2;  // the path meets the ground: L is the ground spectrum, T 0
