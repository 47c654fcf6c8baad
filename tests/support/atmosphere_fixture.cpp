#include "support/atmosphere_fixture.h"

#include <pthread.h>

#include <cmath>
#include <cstring>
#include <stdexcept>

#include "plugin/sky_model_from_block.h"
#include "records/sky_constants.h"
#include "support/shader_spectral_block.h"

namespace skytest {

namespace {

constexpr double degree = 0.017453292519943295;  // radians per degree

std::uint32_t undo_right_shift_xor(std::uint32_t f, int shift) {
    // Inverse of v ^ (v >> shift) for shift >= 8 (at most four terms).
    std::uint32_t v = f;
    for (int s = shift; s < 32; s += shift) v ^= f >> s;
    return v;
}

std::uint32_t undo_left_shift_xor(std::uint32_t g, int shift) {
    std::uint32_t v = g;
    for (int s = shift; s < 32; s += shift) v ^= g << s;
    return v;
}

// The state word x with x ^ (x << 11) = t, where t ^ (t >> 8) = mix.
std::uint32_t state_word_for(std::uint32_t mix) {
    return undo_left_shift_xor(undo_right_shift_xor(mix, 8), 11);
}

std::uint32_t w_term(std::uint32_t w) { return w ^ (w >> 19); }

void set_light_directions(const sky_options& o, double sun[3], double moon[3]) {
    const vec3 s = direction_from_angles(o.sun_elevation_deg, o.sun_azimuth_deg);
    const vec3 m = direction_from_angles(o.moon_elevation_deg, o.moon_azimuth_deg);
    for (int i = 0; i < 3; ++i) {
        sun[i] = s[static_cast<std::size_t>(i)];
        moon[i] = m[static_cast<std::size_t>(i)];
    }
}

}  // namespace

vec3 direction_from_angles(double elevation_deg, double azimuth_deg) {
    const double e = elevation_deg * degree;
    const double a = azimuth_deg * degree;
    return {std::cos(e) * std::sin(a), std::cos(e) * std::cos(a), std::sin(e)};
}

atmosphere_description made_up_planet() {
    // Radius 3400 km, shell 150 km, scale heights 11 km and 2.1 km, a
    // third more molecules and a refractivity of 4.1e-4.
    return make_atmosphere(3.4e6f, 1.5e5f, 11000.0f, 2100.0f, 3.6e25f, 1.00041f);
}

precompute_sky::precompute_sky(const sky_options& o) {
    model.air = o.air;
    skylight_params_defaults(block);
    set_light_directions(o, block.sundir, block.moondir);
    block.turbidity = o.turbidity;
    block.multi = o.multi;
    block.num_scat = o.num_scat;
    block.add_moon = o.add_moon;
    block.moon_dist = sky_constants::default_moon_distance_m;  // what every module build sets
    block.moon_fraction = 1.0f;
    for (int i = 0; i < 3; ++i) {
        block.ground_rgb[i] = o.ground_rgb[i];
        block.ground_rgb_scaled[i] = o.ground_rgb[i];
    }
    block.width = 64;  // any map size: the model does not use it
    block.height = 32;
    set_up_sky_model(model, random, block);
}

precompute_sky::~precompute_sky() { sky_model_release(model); }

shader_sky::shader_sky(const sky_options& o) {
    atmosphere.air = o.air;
    for (int i = 0; i < 3; ++i) atmosphere.center[i] = 0.0;
    atmosphere.center[2] = -double(o.air.earth_radius);
    set_light_directions(o, atmosphere.sundir, atmosphere.moondir);
    atmosphere.directionality = 0.85f;
    atmosphere.multi = o.multi;
    atmosphere.num_scat = o.num_scat;
    atmosphere.steps = 20;
    atmosphere.ray_steps = 100;
    // Ecliptic pole tilted 23.44 degrees from the zenith towards the south.
    atmosphere.ecliptic_normal[0] = 0.0;
    atmosphere.ecliptic_normal[1] = -std::sin(23.44 * degree);
    atmosphere.ecliptic_normal[2] = std::cos(23.44 * degree);

    light.turbidity = o.turbidity;
    light.add_moon = o.add_moon != 0;
    light.observer[0] = 0.0;
    light.observer[1] = 0.0;
    light.observer[2] = 2.0;
    light.moon_dist = sky_constants::default_moon_distance_m;
    light.moon_fraction = 1.0f;
    // Spectra, coefficients and flags as the shader's initialisation sets
    // them up (it draws the jitter of the two light paths).
    qorhost::random_sampler sampler(99);
    qorRay setup_ray = ray(sampler);
    data = shader_spectral_setup(atmosphere, setup_ray, light, irradiance);
    atmosphere.spectral = data;
}

shader_sky::~shader_sky() { qor_free(data); }

qorRay shader_sky::ray(qorSampler& sampler) const {
    return qorhost::make_ray(scene.get(), &sampler);
}

void set_generator_outputs(sky_generator& random, const std::array<std::uint32_t, 4>& out) {
    // Output k mixes the previous output (or w) with one state word; solve
    // for the words from the last output backwards.
    const std::uint32_t w = state_word_for(out[3] ^ w_term(out[2]));
    const std::uint32_t z = state_word_for(out[2] ^ w_term(out[1]));
    const std::uint32_t y = state_word_for(out[1] ^ w_term(out[0]));
    const std::uint32_t x = state_word_for(out[0] ^ w_term(w));
    random.state[0] = x;
    random.state[1] = y;
    random.state[2] = z;
    random.state[3] = w;
}

std::uint32_t generator_output_for(double u) {
    return static_cast<std::uint32_t>(std::ldexp(u, 32));
}

void run_on_stack(std::size_t stack_bytes, const std::function<void()>& work) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, stack_bytes);
    pthread_t thread;
    auto body = [](void* arg) -> void* {
        (*static_cast<const std::function<void()>*>(arg))();
        return nullptr;
    };
    const int created =
        pthread_create(&thread, &attr, body, const_cast<std::function<void()>*>(&work));
    pthread_attr_destroy(&attr);
    if (created != 0) throw std::runtime_error("cannot start a thread");
    pthread_join(thread, nullptr);
}

std::size_t worker_stack_bytes() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return std::size_t(8) << 20;
#else
    return std::size_t(1) << 20;
#endif
}

atmosphere_description deep_recursion_planet() {
    return make_atmosphere(1000.0f, 1e5f, 8400.0f, 1250.0f, 2.688e25f, 1.0002919f);
}

}  // namespace skytest
