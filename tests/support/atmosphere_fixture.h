// Small set-ups for the atmosphere tests: a precompute-side atmosphere and generator and a
// shader-side atmosphere, each with a chosen planet (the Earth of the model
// by default) and chosen sun and moon directions, plus helpers to steer the
// model's generator.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "atmosphere/atmosphere_description.h"
#include "atmosphere/shader_atmosphere.h"
#include "atmosphere/shader_spectral_setup.h"
#include "atmosphere/sky_model.h"
#include "host/host.h"
#include "records/skylight_params.h"

namespace skytest {

using vec3 = std::array<double, 3>;

// Unit direction in the sky frame (x east, y north, z up) from an elevation
// above the horizon and an azimuth from north towards east, in degrees.
vec3 direction_from_angles(double elevation_deg, double azimuth_deg);

struct sky_options {
    double sun_elevation_deg = 30.0;
    double sun_azimuth_deg = 180.0;
    double moon_elevation_deg = -30.0;
    double moon_azimuth_deg = 90.0;
    float turbidity = 2.0f;
    int multi = 0;
    int num_scat = 1;
    int add_moon = 1;
    float ground_rgb[3]{0.2f, 0.3f, 0.1f};
    atmosphere_description air{};  // the planet
};

// A made-up planet unlike the Earth in every quantity the integrators read:
// a smaller, denser world with a thicker shell, other scale heights and a
// more refractive air, so that a constant of the Earth written into the code
// shows up as a wrong result.
atmosphere_description made_up_planet();

// A precompute-side model set up from a defaulted module block, as the
// module's top layer sets it up. The generator is in the state set-up leaves
// (its seeds advanced by the light sources' two draws), as a map starts.
class precompute_sky {
public:
    explicit precompute_sky(const sky_options& options = {});
    ~precompute_sky();
    precompute_sky(const precompute_sky&) = delete;
    precompute_sky& operator=(const precompute_sky&) = delete;

    qorhost::scene scene;
    skylight_params block{};
    sky_model model;
    sky_generator random;
};

// A shader-side atmosphere with the spectral data of the shader's own
// set-up, and rays whose sampler the test chooses.
class shader_sky {
public:
    explicit shader_sky(const sky_options& options = {});
    ~shader_sky();
    shader_sky(const shader_sky&) = delete;
    shader_sky& operator=(const shader_sky&) = delete;

    // A fresh ray of the scene drawing from the given sampler.
    qorRay ray(qorSampler& sampler) const;

    qorhost::scene scene;
    shader_atmosphere atmosphere{};
    shader_light_settings light{};
    shader_light_irradiance irradiance{};
    sky_spectral_data* data = nullptr;  // owned; atmosphere.spectral points at it
};

// Sets the generator state so that its next four outputs are exactly the
// given values (the xorshift128 step can be inverted for any four outputs).
void set_generator_outputs(sky_generator& random, const std::array<std::uint32_t, 4>& outputs);

// Generator output whose uniform number (output * 2^-32 in float) is u,
// for u a multiple of 2^-24 in [0, 1).
std::uint32_t generator_output_for(double u);

// Runs `work` on a new thread whose stack has the given size and waits for
// it: a stack overflow there ends the test process.
void run_on_stack(std::size_t stack_bytes, const std::function<void()>& work);

// The stack the module may assume on a renderer's worker thread, in which
// the deepest recursion must fit (more under the sanitizers, whose frames
// carry red zones and shadow bookkeeping).
std::size_t worker_stack_bytes();

// A planet whose shell is thick against its radius (1 km ground, 100 km of
// air): the shader side's stretch 1 + 10 h / R_atm reaches 10.9 at the top,
// so that a path starting just below the top has only its first sample
// inside on both sides once it has a few steps. With a random source that
// always gives 0 (no jitter, molecular events, forward scattering), each
// level of the recursion then has exactly one further level below it.
atmosphere_description deep_recursion_planet();

}  // namespace skytest
