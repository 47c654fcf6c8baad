// The two radiance integrators behind one test interface, so that a typed
// suite runs each check on both sides: the precompute side on a model set
// up as the module sets it up, the shader side on an atmosphere set up as
// the shader sets it up.
#pragma once

#include <cstdint>
#include <cstring>

#include "atmosphere/precompute_radiance.h"
#include "atmosphere/sky_radiance.h"
#include "support/atmosphere_fixture.h"
#include "support/sample_by_sample_march.h"
#include "support/single_scattering_reference.h"

namespace skytest {

struct integration {
    int code = sky_path_sky;  // the precompute side's result code; always sky on the shader side
    sky_spectrum L{};
    sky_spectrum T{};
    bool drew = false;  // the path took random numbers
};

// A view path run by the integrator and by the side's sample-by-sample
// reference march (support/sample_by_sample_march.h) from the same random
// numbers, and whether both left the same random numbers to draw next.
struct march_comparison {
    integration run;
    integration reference;
    bool same_random_after = false;
};

// Which random numbers a path takes: a stream chosen by a seed, or all zeros
// (no jitter, molecular events, forward scattering).
struct random_stream {
    std::uint64_t seed = 1;
    bool zeros = false;
};

class precompute_integrator {
public:
    explicit precompute_integrator(const sky_options& o = {}) : sky(o) {}

    // A view path from origin (the observer when null) along d at the given
    // depth (num_scat when negative) and step factor.
    integration integrate(const vec3& d, random_stream random = {}, const double* origin = nullptr,
                          int depth = -1, float f = 1.0f) {
        const sky_model& m = sky.model;
        sky_generator g = sky.random;
        if (random.zeros) {
            for (auto& word : g.state) word = 0;
        } else {
            g.state[0] ^= std::uint32_t(random.seed * 2654435761u);
            g.state[1] ^= std::uint32_t(random.seed >> 32);
        }
        const sky_generator start = g;
        float p[3] = {m.viewpoint[0], m.viewpoint[1], m.viewpoint[2]};
        if (origin != nullptr)
            for (int k = 0; k < 3; ++k) p[k] = float(origin[k]);
        const float df[3] = {float(d[0]), float(d[1]), float(d[2])};
        integration r;
        r.code = precompute_radiance(m, g, r.L, &r.T, p, df, depth < 0 ? m.num_scat : depth, f);
        r.drew = std::memcmp(start.state, g.state, sizeof g.state) != 0;
        return r;
    }
    // From p along d at num_scat and step factor f, drawing from the model's
    // own generator (which goes on from where the last path left it).
    march_comparison march_against_reference(const double p[3], const vec3& d, float f) {
        sky_model& m = sky.model;
        const float pf[3] = {float(p[0]), float(p[1]), float(p[2])};
        const float df[3] = {float(d[0]), float(d[1]), float(d[2])};
        sky_generator reference = sky.random;
        march_comparison c;
        c.run.code = precompute_radiance(m, sky.random, c.run.L, &c.run.T, pf, df, m.num_scat, f);
        c.reference.code = precompute_march_sample_by_sample(m, reference, c.reference.L,
                                                             c.reference.T, pf, df, m.num_scat, f);
        c.same_random_after =
            std::memcmp(sky.random.state, reference.state, sizeof reference.state) == 0;
        return c;
    }
    void set_steps(int ray_steps, int light_steps) {
        sky.model.ray_steps = ray_steps;
        sky.model._steps = light_steps;
    }
    void set_scattering(int num_scat) {
        sky.model.multi = num_scat > 0 ? 1 : 0;
        sky.model.num_scat = num_scat;
    }
    void enable_night_light() {}  // a map has none
    sky_spectral_data& data() { return *sky.model._sky_spectral_data; }
    const atmosphere_description& air() const { return sky.model.air; }
    void sundir(double out[3]) const {
        for (int k = 0; k < 3; ++k) out[k] = double(sky.model.sundir[k]);
    }
    // The model's two-lobe aerosol phase.
    static double aerosol_phase(double mu) {
        return 0.95 * reference_hg_phase(mu, 0.5) + 0.05 * reference_hg_phase(mu, 0.95);
    }
    // A view path into the ground is answered with the ground's colour.
    static constexpr bool ground_gives_colour = true;

    precompute_sky sky;
};

class shader_integrator {
public:
    explicit shader_integrator(const sky_options& o = {}) : sky(o) {}

    integration integrate(const vec3& d, random_stream random = {}, const double* origin = nullptr,
                          int depth = -1, float f = 1.0f) {
        qorhost::random_sampler stream(random.seed);
        qorhost::sequence_sampler zeros({0.0f});
        qorSampler& sampler = random.zeros ? static_cast<qorSampler&>(zeros) : stream;
        qorRay ray = sky.ray(sampler);
        const double observer[3] = {0.0, 0.0, 2.0};
        // Draws are counted by a sampler in front of the chosen one.
        struct counting final : qorSampler {
            qorSampler* inner;
            std::size_t draws = 0;
            float uniform() override {
                ++draws;
                return inner->uniform();
            }
        } counted;
        counted.inner = &sampler;
        ray.sampler = &counted;
        integration r;
        sky_radiance(sky.atmosphere, r.L, &r.T, ray, origin ? origin : observer, d.data(),
                     depth < 0 ? sky.atmosphere.num_scat : depth, f);
        r.drew = counted.draws > 0;
        draws = counted.draws;
        return r;
    }
    // From p along d at num_scat and step factor f, drawing from a fresh
    // stream of seed 77, towards the sky with no scene hit.
    march_comparison march_against_reference(const double p[3], const vec3& d, float f) {
        qorhost::random_sampler sampler(77);
        qorhost::random_sampler reference_sampler(77);
        qorRay ray = sky.ray(sampler);
        qorRay reference_ray = sky.ray(reference_sampler);
        march_comparison c;
        sky_radiance(sky.atmosphere, c.run.L, &c.run.T, ray, p, d.data(), sky.atmosphere.num_scat,
                     f);
        shader_march_sample_by_sample(sky.atmosphere, reference_ray, c.reference.L, c.reference.T,
                                      p, d.data(), f);
        c.same_random_after = sampler.uniform() == reference_sampler.uniform();
        return c;
    }
    void set_steps(int ray_steps, int light_steps) {
        sky.atmosphere.ray_steps = ray_steps;
        sky.atmosphere.steps = light_steps;
    }
    void set_scattering(int num_scat) {
        sky.atmosphere.multi = num_scat > 0 ? 1 : 0;
        sky.atmosphere.num_scat = num_scat;
    }
    void enable_night_light() {
        sky.atmosphere.add_extra = true;
        sky.atmosphere.add_zodiacal = true;
    }
    sky_spectral_data& data() { return *sky.data; }
    const atmosphere_description& air() const { return sky.atmosphere.air; }
    void sundir(double out[3]) const {
        for (int k = 0; k < 3; ++k) out[k] = sky.atmosphere.sundir[k];
    }
    static double aerosol_phase(double mu) { return reference_hg_phase(mu, 0.85); }
    // The ground ends a view path; it has no colour of its own here.
    static constexpr bool ground_gives_colour = false;

    shader_sky sky;
    std::size_t draws = 0;  // of the last integration
};

}  // namespace skytest
