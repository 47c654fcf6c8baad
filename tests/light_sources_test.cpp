// Sun and moon spectra at the top of the atmosphere and at the observer, on
// the precompute model and on a shader instance's block.
#include <gtest/gtest.h>

#include <cmath>

#include "atmosphere/sky_light_sources.h"
#include "atmosphere/sky_model.h"
#include "atmosphere/transmittance.h"
#include "host/host.h"
#include "plugin/sky_model_from_block.h"
#include "records/skylight_params.h"
#include "support/shader_spectral_block.h"

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr double moon_reflection_m2 = 0.07 * 1737000.0 * 1737000.0;

void set_direction(double out[3], double z) {
    out[0] = std::sqrt(1.0 - z * z);
    out[1] = 0.0;
    out[2] = z;
}

// Planck's law with CODATA constants, for a disc of the sun's solid angle.
double blackbody_disc(double lambda_m, double kelvin) {
    const double h = 6.62607015e-34;
    const double c = 299792458.0;
    const double k = 1.380649e-23;
    const double sun_dw = 6.763528654119e-05;
    const double l5 = std::pow(lambda_m, 5.0);
    return 2.0 * h * c * c / (l5 * std::expm1(h * c / (lambda_m * k * kelvin))) * sun_dw;
}

// The phase law in double precision for a phase angle alpha.
double lambert_a(double alpha) { return ((pi - alpha) * std::cos(alpha) + std::sin(alpha)) / pi; }
double roughness_b(double alpha) {
    if (alpha == 0.0) return 1.0;
    return 1.0 - std::sin(alpha / 2) * std::tan(alpha / 2) * std::log(1.0 / std::tan(alpha / 4));
}

// A precompute model set up from a defaulted module block.
class LightSources : public ::testing::Test {
protected:
    LightSources() { skylight_params_defaults(block); }
    ~LightSources() override { sky_model_release(model); }

    void run() { set_up_sky_model(model, random, block); }
    const sky_spectral_data& data() const { return *model._sky_spectral_data; }

    qorhost::scene scene;
    skylight_params block{};
    sky_model model;
    sky_generator random;
};

// A shader atmosphere with the model fields filled in by hand.
class ShaderLightSources : public ::testing::Test {
protected:
    ShaderLightSources() {
        p.air.earth_radius = 6.3e6f;
        p.air.atm_height = 1e5f;
        p.air.atm_radius = 6.4e6f;
        p.air.molecular_scale_height = 8400.0f;
        p.air.aerosol_scale_height = 1250.0f;
        p.air.molecules_per_m3 = 2.688e25f;
        p.air.ior_air = 1.0002919f;
        p.center[2] = -6.3e6;
        p.steps = 20;
        light.turbidity = 2.0f;
        light.add_moon = true;
        set_direction(p.sundir, 0.5);
        set_direction(p.moondir, 0.3);
    }
    ~ShaderLightSources() override { qor_free(spectral); }

    void run(float moon_dist = 3.8e8f, float fraction = 1.0f) {
        qorRay ray = qorhost::make_ray(scene.get(), &sampler);
        light.moon_dist = moon_dist;
        light.moon_fraction = fraction;
        spectral = shader_spectral_setup(p, ray, light, irradiance);
        p.spectral = spectral;
    }
    const sky_spectral_data& data() const { return *spectral; }

    qorhost::scene scene;
    qorhost::sequence_sampler sampler{{0.3f, 0.7f}};
    shader_atmosphere p{};
    shader_light_settings light{};
    shader_light_irradiance irradiance{};
    sky_spectral_data* spectral = nullptr;
};

}  // namespace

TEST(SolarSpectrum, IsA5900KelvinBlackbodyDisc) {
    sky_spectrum sun;
    solar_spectrum(sun);
    // The module's two constants, 2hc^2 dw and hc/(k 5900 K), come from
    // values of h, c and k older than CODATA 2018 (5e-5 apart): 1e-4.
    for (int i = 0; i < sky_bands; ++i) {
        SCOPED_TRACE(i);
        const double want = blackbody_disc(double(sky_band_centre_m[i]), 5900.0);
        EXPECT_NEAR(double(sun[std::size_t(i)]), want, 1e-4 * want);
    }
    EXPECT_NEAR(double(sun[17]), 1.92e9, 0.01e9);  // 550 nm
    // Wien: the peak of a 5900 K body lies at 2.898e-3 / 5900 = 491 nm.
    int peak = 0;
    for (int i = 1; i < sky_bands; ++i) {
        if (sun[std::size_t(i)] > sun[std::size_t(peak)]) peak = i;
    }
    EXPECT_EQ(peak, 11);
}

TEST(MoonPhase, FullMoonHasNoPhaseLoss) {
    // alpha = 0: A = B = 1 and the factor is albedo r^2 / d^2, finite.
    for (float d : {3e8f, 3.84e8f, 4.06e8f}) {
        SCOPED_TRACE(d);
        const double want = moon_reflection_m2 / (double(d) * double(d));
        EXPECT_FLOAT_EQ(moon_phase_factor(1.0f, d), float(want));
        EXPECT_FLOAT_EQ(shader_moon_phase_factor(1.0f, d), float(want));
        EXPECT_TRUE(std::isfinite(moon_phase_factor(1.0f, d)));
    }
}

TEST(MoonPhase, FollowsTheLambertAndRoughnessLaw) {
    // Against the double-precision law. The model takes its trigonometry in
    // single precision (B is ill-conditioned near new moon, where tan(alpha/2)
    // is large): 1e-5 of the full-moon factor.
    const float d = 3.84e8f;
    const double full = moon_reflection_m2 / (double(d) * double(d));
    for (float fraction : {0.95f, 0.75f, 0.5f, 0.3f, 0.1f, 0.02f}) {
        SCOPED_TRACE(fraction);
        const double alpha = std::fabs(pi * (1.0 - double(fraction)));
        const double want = lambert_a(alpha) * roughness_b(alpha) * full;
        EXPECT_NEAR(double(moon_phase_factor(fraction, d)), want, 1e-5 * full);
        EXPECT_NEAR(double(shader_moon_phase_factor(fraction, d)), want, 1e-5 * full);
    }
    // Half moon: A = 1/pi, B = 1 - sin(pi/4) tan(pi/4) ln(1/tan(pi/8)).
    const double half_b =
        1.0 - std::sin(pi / 4) * std::tan(pi / 4) * std::log(1.0 / std::tan(pi / 8));
    EXPECT_NEAR(lambert_a(pi / 2), 1.0 / pi, 1e-15);
    EXPECT_NEAR(double(moon_phase_factor(0.5f, d)), half_b / pi * full, 1e-6 * full);
    EXPECT_NEAR(double(shader_moon_phase_factor(0.5f, d)), half_b / pi * full, 1e-6 * full);
}

TEST(MoonPhase, DimsMonotonicallyTowardsNewMoon) {
    float previous = moon_phase_factor(1.0f, 3.84e8f);
    for (int k = 1; k <= 49; ++k) {
        const float fraction = 1.0f - 0.02f * float(k);
        SCOPED_TRACE(fraction);
        const float f = moon_phase_factor(fraction, 3.84e8f);
        EXPECT_LT(f, previous);
        EXPECT_GE(f, 0.0f);
        previous = f;
    }
}

// Partly a pin of the arithmetic order: the spectra at the observer are
// replayed with the set-up's own roundings.
TEST_F(LightSources, SunAndMoonAtTheObserver) {
    set_direction(block.sundir, 0.6);
    set_direction(block.moondir, 0.4);
    block.moon_dist = 3.84e8f;
    block.moon_fraction = 1.0f;
    // The generator state light sources start from: set-up draws nothing.
    sky_model start;
    sky_model_setup(start, sky_model_settings_from_block(block));
    sky_generator replay_random = random;
    run();

    sky_spectrum sun;
    solar_spectrum(sun);
    // The same generator state: the sun path takes five times the base
    // steps, the moon path the base steps.
    sky_model replay = start;
    replay._sky_spectral_data = model._sky_spectral_data;
    sky_spectrum t_sun;
    sky_spectrum t_moon;
    path_transmittance(replay, replay_random, t_sun, replay.viewpoint, replay.sundir, 5.0f);
    path_transmittance(replay, replay_random, t_moon, replay.viewpoint, replay.moondir, 1.0f);
    const float factor = moon_phase_factor(1.0f, 3.84e8f);
    for (int i = 0; i < sky_bands; ++i) {
        SCOPED_TRACE(i);
        const std::size_t b = std::size_t(i);
        EXPECT_EQ(data().sun_spectrum[b], sun[b]);
        EXPECT_EQ(data().sun_at_viewpoint[b], sun[b] * t_sun[b]);
        const float ramp = float(0.65 + 0.0175 * i);
        EXPECT_FLOAT_EQ(data().moon_spectrum[b], ramp * factor * sun[b]);
        EXPECT_EQ(data().moon_at_viewpoint[b], data().moon_spectrum[b] * t_moon[b]);
    }
    EXPECT_EQ(random.state[3], replay_random.state[3]);  // two draws, as the replay
    float rgb[3];
    spectrum_to_rgb(data().sun_at_viewpoint, rgb);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(model._sun_irrad_rgb[k], rgb[k]);
        EXPECT_GT(model._sun_irrad_rgb[k], 0.0f);
        EXPECT_GT(model._moon_irrad_rgb[k], 0.0f);
    }
    sky_model_release(start);
}

TEST_F(LightSources, SunBelowTheHorizonIsBlockedButKeepsItsSpectrum) {
    set_direction(block.sundir, -0.1);
    set_direction(block.moondir, 0.5);
    run();
    sky_spectrum sun;
    solar_spectrum(sun);
    for (int i = 0; i < sky_bands; ++i) {
        const std::size_t b = std::size_t(i);
        EXPECT_EQ(data().sun_spectrum[b], sun[b]) << i;
        EXPECT_EQ(data().sun_at_viewpoint[b], 0.0f) << i;
        EXPECT_GT(data().moon_at_viewpoint[b], 0.0f) << i;
    }
    for (int k = 0; k < 3; ++k) EXPECT_EQ(model._sun_irrad_rgb[k], 0.0f);
    EXPECT_EQ(data().sun_visible, 1u);  // -0.1 is above the 30-degree limit
    EXPECT_EQ(data().moon_visible, 1u);
}

TEST_F(LightSources, SameGeneratorStateGivesTheSameLight) {
    set_direction(block.sundir, 0.05);
    set_direction(block.moondir, 0.02);
    block.moon_fraction = 0.4f;
    run();
    const sky_spectral_data first = data();
    sky_model again;
    sky_generator again_random;
    sky_model_setup(again, sky_model_settings_from_block(block));
    sky_model_light_sources(again, again_random);
    for (int i = 0; i < sky_bands; ++i) {
        const std::size_t b = std::size_t(i);
        EXPECT_EQ(again._sky_spectral_data->sun_at_viewpoint[b], first.sun_at_viewpoint[b]);
        EXPECT_EQ(again._sky_spectral_data->moon_at_viewpoint[b], first.moon_at_viewpoint[b]);
    }
    sky_model_release(again);
}

TEST_F(ShaderLightSources, AllocatesTheBlockAndFillsItsCoefficients) {
    const std::size_t before = qorhost::live_allocations();
    run();
    EXPECT_EQ(qorhost::live_allocations(), before + 1);
    ASSERT_NE(spectral, nullptr);

    sky_spectrum sun;
    solar_spectrum(sun);
    const double K = shader_molecular_scattering_constant(p.air.ior_air, p.air.molecules_per_m3);
    for (int i = 0; i < sky_bands; ++i) {
        const std::size_t b = std::size_t(i);
        EXPECT_EQ(data().sun_spectrum[b], sun[b]) << i;
        EXPECT_EQ(data().beta_molecular[b], float(K * sky_inverse_fourth_power[i])) << i;
        EXPECT_EQ(data().sun_photon_spectrum[b], 0.0f) << i;  // the shader's init fills it
    }
    // Turbidity 2 on the shader side: (2 - 1) times beta_molecular(580 nm).
    EXPECT_NEAR(data().beta_aerosol, double(data().beta_molecular[20]), 1e-6 * data().beta_aerosol);
    EXPECT_EQ(data().sun_visible, 1u);
    EXPECT_EQ(data().moon_visible, 0u);  // the sun is up
    EXPECT_EQ(sampler.draws(), 2u);      // one per open light path
}

TEST_F(ShaderLightSources, TurbidityBelowOneGivesNoAerosolRatherThanNegative) {
    struct turbidity_case {
        float turbidity;
        double ratio;
    };
    for (const turbidity_case& c :
         {turbidity_case{3.0f, 2.0}, turbidity_case{1.0f, 0.0}, turbidity_case{0.5f, 0.0}}) {
        SCOPED_TRACE(c.turbidity);
        qor_free(spectral);
        light.turbidity = c.turbidity;
        run();
        const double beta_580 = double(data().beta_molecular[20]);
        EXPECT_NEAR(data().beta_aerosol, c.ratio * beta_580, 1e-6 * beta_580);
        EXPECT_GE(data().beta_aerosol, 0.0);
        for (int i = 0; i < sky_bands; ++i) {
            EXPECT_LE(data().sun_at_viewpoint[std::size_t(i)], data().sun_spectrum[std::size_t(i)]);
        }
    }
}

// Partly a pin of the arithmetic order: the spectra at the observer are
// replayed with the set-up's own roundings.
TEST_F(ShaderLightSources, MatchesTheTransmittanceFromTheObserver) {
    light.observer[0] = 120.0;
    light.observer[1] = -40.0;
    light.observer[2] = 35.0;
    p.center[0] = 120.0;
    p.center[1] = -40.0;
    set_direction(p.sundir, 0.02);
    set_direction(p.moondir, 0.6);
    run(3.84e8f, 0.5f);

    // Replay both paths with the same draws.
    qorhost::sequence_sampler replay({0.3f, 0.7f});
    qorRay ray = qorhost::make_ray(scene.get(), &replay);
    double t_sun[sky_bands];
    double t_moon[sky_bands];
    shader_path_transmittance(p, ray, t_sun, light.observer, p.sundir, 1.0f);
    shader_path_transmittance(p, ray, t_moon, light.observer, p.moondir, 1.0f);
    const float factor = shader_moon_phase_factor(0.5f, 3.84e8f);
    for (int i = 0; i < sky_bands; ++i) {
        SCOPED_TRACE(i);
        const std::size_t b = std::size_t(i);
        const float sun = data().sun_spectrum[b];
        EXPECT_EQ(data().sun_at_viewpoint[b], float(double(sun) * t_sun[i]));
        const float ramp = float(0.65 + 0.0175 * i);
        EXPECT_EQ(data().moon_spectrum[b], (ramp * factor) * sun);
        EXPECT_EQ(data().moon_at_viewpoint[b], float(double(data().moon_spectrum[b]) * t_moon[i]));
        EXPECT_GT(data().sun_at_viewpoint[b], 0.0f);
    }
    float rgb[3];
    spectrum_to_rgb(data().moon_at_viewpoint, rgb);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(irradiance.moon_rgb[k], rgb[k]);
}

TEST_F(ShaderLightSources, SunBelowTheHorizonIsBlockedButKeepsItsSpectrum) {
    set_direction(p.sundir, -0.2);
    set_direction(p.moondir, 0.3);
    run();
    sky_spectrum sun;
    solar_spectrum(sun);
    for (int i = 0; i < sky_bands; ++i) {
        const std::size_t b = std::size_t(i);
        EXPECT_EQ(data().sun_spectrum[b], sun[b]) << i;
        EXPECT_EQ(data().sun_at_viewpoint[b], 0.0f) << i;
    }
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(irradiance.sun_rgb[k], 0.0f);
        EXPECT_GT(irradiance.moon_rgb[k], 0.0f);
    }
    EXPECT_EQ(data().moon_visible, 1u);
    EXPECT_EQ(sampler.draws(), 1u);  // only the moon's path is open
}
