// Spectral blocks of a `skylight` shader instance on the host heap, for the
// tests and the benchmarks: the instance itself keeps its block in its own
// state and fills it with shader_spectral_fill.
#pragma once

#include "atmosphere/shader_spectral_setup.h"

// A new zeroed block from qor_malloc with its sun_spectrum (5900 K disc)
// filled; null, with "Out of memory!" reported, when the heap is exhausted.
// The block belongs to the caller (qor_free).
sky_spectral_data* shader_spectral_allocate();

// Both shader_spectral_allocate and shader_spectral_fill: a filled block, or
// null when the heap is exhausted (irradiance then untouched).
sky_spectral_data* shader_spectral_setup(const shader_atmosphere& atmosphere, qorRay& ray,
                                         const shader_light_settings& settings,
                                         shader_light_irradiance& irradiance);
