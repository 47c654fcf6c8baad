#include "atmosphere/transmittance.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "atmosphere/light_path_batch.h"
#include "atmosphere/sky_model.h"
#include "host/host.h"
#include "support/atmosphere_fixture.h"

namespace {

constexpr double pi = 3.14159265358979323846;

using shader_spectrum = std::array<double, sky_bands>;

// Both sides on one set of coefficients (turbidity 2): the precompute model
// with its defaults, the shader block with the same model fields.
class Transmittance : public ::testing::Test {
protected:
    Transmittance() {
        const float K =
            molecular_scattering_constant(model.air.ior_air, model.air.molecules_per_m3);
        fill_beta_molecular(data.beta_molecular, double(K));
        data.beta_aerosol = beta_aerosol_from_turbidity(2.0f, K);
        model._sky_spectral_data = &data;

        shader.center[0] = 0.0;
        shader.center[1] = 0.0;
        shader.center[2] = -6.3e6;
        shader.steps = 20;
        shader.spectral = &data;
    }

    // A generator state whose next output is 0: no jitter.
    void zero_jitter() {
        random.state[0] = 0;
        random.state[1] = 1;
        random.state[2] = 1;
        random.state[3] = 0;
    }

    sky_spectrum precompute(const float p[3], const float d[3], float f) {
        sky_spectrum t;
        path_transmittance(model, random, t, p, d, f);
        return t;
    }

    shader_spectrum on_shader(qorSampler& sampler, const double p[3], const double d[3], float f) {
        qorRay ray = qorhost::make_ray(nullptr, &sampler);
        shader_spectrum t;
        shader_path_transmittance(shader, ray, t.data(), p, d, f);
        return t;
    }

    sky_spectral_data data{};
    sky_model model;
    sky_generator random;
    shader_atmosphere shader{};
};

// Unit direction at an elevation in degrees, in the x-z plane.
void elevation_direction(double deg, double out[3]) {
    const double e = deg * pi / 180.0;
    out[0] = std::cos(e);
    out[1] = 0.0;
    out[2] = std::sin(e);
}
void elevation_direction(double deg, float out[3]) {
    double d[3];
    elevation_direction(deg, d);
    for (int k = 0; k < 3; ++k) out[k] = float(d[k]);
}

// H (e^{-a/H} - e^{-b/H}): the integral of exp(-h/H) from a to b.
double density_integral(double scale_height, double from_m, double to_m) {
    return scale_height * (std::exp(-from_m / scale_height) - std::exp(-to_m / scale_height));
}

constexpr float viewpoint_f[3]{0.0f, 0.0f, 2.0f};
constexpr double viewpoint_d[3]{0.0, 0.0, 2.0};

}  // namespace

TEST_F(Transmittance, ZenithIsPartialAndRisesWithWavelength) {
    const float up_f[3]{0.0f, 0.0f, 1.0f};
    const double up_d[3]{0.0, 0.0, 1.0};
    const sky_spectrum tp = precompute(viewpoint_f, up_f, 1.0f);
    qorhost::random_sampler sampler(7);
    const shader_spectrum ts = on_shader(sampler, viewpoint_d, up_d, 1.0f);
    for (int i = 0; i < sky_bands; ++i) {
        SCOPED_TRACE(i);
        EXPECT_GT(tp[std::size_t(i)], 0.0f);
        EXPECT_LT(tp[std::size_t(i)], 1.0f);
        EXPECT_GT(ts[std::size_t(i)], 0.0);
        EXPECT_LT(ts[std::size_t(i)], 1.0);
        if (i > 0) {  // Rayleigh extinction falls as lambda^-4
            EXPECT_GT(tp[std::size_t(i)], tp[std::size_t(i - 1)]);
            EXPECT_GT(ts[std::size_t(i)], ts[std::size_t(i - 1)]);
        }
    }
    EXPECT_GT(tp[39], tp[0]);
    EXPECT_GT(ts[39], ts[0]);
}

TEST_F(Transmittance, BothSidesAgreeWithoutJitter) {
    // The same quadrature in single and in double precision: float
    // positions near the Earth's centre carry 0.5 m, sums 1e-6 relative.
    zero_jitter();
    qorhost::sequence_sampler no_jitter({0.0f});
    for (double elevation : {90.0, 30.0, 5.0, 0.5}) {
        SCOPED_TRACE(elevation);
        float df[3];
        double dd[3];
        elevation_direction(elevation, df);
        elevation_direction(elevation, dd);
        zero_jitter();
        const sky_spectrum tp = precompute(viewpoint_f, df, 1.0f);
        const shader_spectrum ts = on_shader(no_jitter, viewpoint_d, dd, 1.0f);
        for (int i = 0; i < sky_bands; ++i) {
            const double tau_p = -std::log(double(tp[std::size_t(i)]));
            const double tau_s = -std::log(ts[std::size_t(i)]);
            EXPECT_NEAR(tau_p, tau_s, 1e-4 * tau_s) << i;
        }
    }
}

TEST_F(Transmittance, FallsTowardsTheHorizon) {
    double previous_s = 1.0;
    float previous_p = 1.0f;
    for (double elevation : {90.0, 45.0, 20.0, 10.0, 5.0, 2.0, 0.5, 0.0}) {
        SCOPED_TRACE(elevation);
        float df[3];
        double dd[3];
        elevation_direction(elevation, df);
        elevation_direction(elevation, dd);
        zero_jitter();
        qorhost::sequence_sampler no_jitter({0.0f});
        const float tp = precompute(viewpoint_f, df, 1.0f)[20];
        const double ts = on_shader(no_jitter, viewpoint_d, dd, 1.0f)[20];
        EXPECT_LT(tp, previous_p);
        EXPECT_LT(ts, previous_s);
        EXPECT_GT(tp, 0.0f);
        EXPECT_GT(ts, 0.0);
        previous_p = tp;
        previous_s = ts;
    }
}

TEST_F(Transmittance, BlockedPathsGiveZeroAndDrawNothing) {
    struct blocked_case {
        const char* name;
        double point[3];
        double elevation_deg;
    };
    const blocked_case cases[] = {
        {"Earth 115 m ahead, 1 degree down", {0.0, 0.0, 2.0}, -1.0},
        {"straight down", {0.0, 0.0, 2.0}, -90.0},
        {"above the atmosphere, looking up", {0.0, 0.0, 1.5e5}, 90.0},
        {"above the atmosphere, looking down into it", {0.0, 0.0, 1.5e5}, -90.0},
        {"below the ground, looking up", {0.0, 0.0, -10.0}, 90.0},
        {"on the ground, looking 10 degrees down", {0.0, 0.0, 0.0}, -10.0},
        {"far out, looking past the Earth", {1e7, 0.0, 0.0}, 0.0},
    };
    for (const blocked_case& c : cases) {
        SCOPED_TRACE(c.name);
        const float pf[3]{float(c.point[0]), float(c.point[1]), float(c.point[2])};
        float df[3];
        double dd[3];
        elevation_direction(c.elevation_deg, df);
        elevation_direction(c.elevation_deg, dd);

        const sky_generator before = random;
        sky_spectrum tp;
        for (float& v : tp.band) v = -1.0f;
        path_transmittance(model, random, tp, pf, df, 1.0f);
        for (int i = 0; i < sky_bands; ++i) EXPECT_EQ(tp[std::size_t(i)], 0.0f) << i;
        for (int k = 0; k < 4; ++k) EXPECT_EQ(random.state[k], before.state[k]);

        qorhost::sequence_sampler counting({0.5f});
        const shader_spectrum ts = on_shader(counting, c.point, dd, 1.0f);
        for (int i = 0; i < sky_bands; ++i) EXPECT_EQ(ts[std::size_t(i)], 0.0) << i;
        EXPECT_EQ(counting.draws(), 0u);
    }
}

TEST_F(Transmittance, OpenPathsDrawExactlyOnce) {
    // From 2 m the horizon dips 0.046 degrees: -0.01 degrees still clears
    // the ground. From the ground point itself, up and along the horizon.
    struct open_case {
        double height_m;
        double elevation_deg;
    };
    for (const open_case& c : {open_case{2.0, 90.0}, open_case{2.0, 0.0}, open_case{2.0, -0.01},
                               open_case{0.0, 10.0}, open_case{0.0, 0.0}}) {
        SCOPED_TRACE(testing::Message() << c.height_m << " m, " << c.elevation_deg << " deg");
        const float pf[3]{0.0f, 0.0f, float(c.height_m)};
        const double pd[3]{0.0, 0.0, c.height_m};
        float df[3];
        double dd[3];
        elevation_direction(c.elevation_deg, df);
        elevation_direction(c.elevation_deg, dd);
        sky_generator advanced = random;
        sky_model_next(advanced);
        const sky_spectrum tp = precompute(pf, df, 1.0f);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(random.state[k], advanced.state[k]);
        EXPECT_GT(tp[39], 0.0f);

        qorhost::sequence_sampler counting({0.5f});
        const shader_spectrum ts = on_shader(counting, pd, dd, 1.0f);
        EXPECT_EQ(counting.draws(), 1u);
        EXPECT_GT(ts[39], 0.0);
    }
}

TEST_F(Transmittance, SmallStepFactorsStillUseTwoSteps) {
    // _steps 20: factors 0.01 and 0.1 both give 2 steps, 0.15 gives 3. With
    // the same jitter the first two agree to the bit and the third differs.
    const float up_f[3]{0.0f, 0.0f, 1.0f};
    const double up_d[3]{0.0, 0.0, 1.0};
    const sky_generator start = random;
    auto precompute_at = [&](float f) {
        random = start;
        return precompute(viewpoint_f, up_f, f);
    };
    auto shader_at = [&](float f) {
        qorhost::sequence_sampler jitter({0.25f});
        return on_shader(jitter, viewpoint_d, up_d, f);
    };
    const sky_spectrum p001 = precompute_at(0.01f);
    const sky_spectrum p01 = precompute_at(0.1f);
    const sky_spectrum p015 = precompute_at(0.15f);
    const shader_spectrum s001 = shader_at(0.01f);
    const shader_spectrum s01 = shader_at(0.1f);
    const shader_spectrum s015 = shader_at(0.15f);
    for (int i = 0; i < sky_bands; ++i) {
        const std::size_t b = std::size_t(i);
        EXPECT_EQ(p001[b], p01[b]) << i;
        EXPECT_EQ(s001[b], s01[b]) << i;
    }
    EXPECT_NE(p001[0], p015[0]);
    EXPECT_NE(s001[0], s015[0]);
}

TEST_F(Transmittance, WithoutAerosolOnlyTheMolecularLengthMatters) {
    // beta_aerosol 0: T_i = exp(-beta_m[i] Tm) with one molecular length Tm
    // for all bands. Tm from band 20, checked on every band; float
    // exponentials and logarithms: 1e-5 of the optical depth.
    data.beta_aerosol = 0.0;
    const float up[3]{0.0f, 0.0f, 1.0f};
    const sky_spectrum t = precompute(viewpoint_f, up, 1.0f);
    const double tm = -std::log(double(t[20])) / double(data.beta_molecular[20]);
    for (int i = 0; i < sky_bands; ++i) {
        const double beta = double(data.beta_molecular[std::size_t(i)]);
        EXPECT_NEAR(double(t[std::size_t(i)]), std::exp(-beta * tm), 1e-5 * beta * tm) << i;
    }
    // The length itself is the scale height, give or take the crude
    // 20-step quadrature (5000 m steps against 8400 m: a few per cent).
    EXPECT_NEAR(tm, density_integral(8400.0, 2.0, 1e5), 0.06 * 8400.0);
}

TEST_F(Transmittance, VerticalOpticalDepthMatchesTheClosedForm) {
    // Vertical path, no jitter, 400 steps: the integral of exp(-h/H) from
    // 2 m to the top H_top is H (e^{-2/H} - e^{-H_top/H}). The trapezoid rule
    // overestimates a convex integrand by about x^2/12 of it for steps x
    // scale heights; the steps stretch with altitude, so x is taken at two
    // scale heights, where the bulk of the integral is already in. On the
    // model's Earth and on a made-up planet, so that no constant of the
    // Earth can stand in for the description's.
    model._steps = 400;
    shader.steps = 400;
    const float up_f[3]{0.0f, 0.0f, 1.0f};
    const double up_d[3]{0.0, 0.0, 1.0};
    const atmosphere_description planets[] = {atmosphere_description{}, skytest::made_up_planet()};
    for (const atmosphere_description& air : planets) {
        SCOPED_TRACE(testing::Message() << "planet of radius " << air.earth_radius);
        model.air = air;
        model._center[2] = -air.earth_radius;
        shader.air = air;
        shader.center[2] = -double(air.earth_radius);
        const double top = double(air.atm_height);
        struct component {
            const char* name;
            double scale_height;
            bool molecular;
        };
        const component components[] = {{"molecular", double(air.molecular_scale_height), true},
                                        {"aerosol", double(air.aerosol_scale_height), false}};
        for (const component& c : components) {
            SCOPED_TRACE(c.name);
            // One component at a time: the other's coefficients are zero.
            sky_spectral_data only{};
            if (c.molecular) {
                only.beta_molecular = data.beta_molecular;
            } else {
                only.beta_aerosol = 1e-4;
            }
            model._sky_spectral_data = &only;
            shader.spectral = &only;
            zero_jitter();
            const sky_spectrum tp = precompute(viewpoint_f, up_f, 1.0f);
            qorhost::sequence_sampler no_jitter({0.0f});
            const shader_spectrum ts = on_shader(no_jitter, viewpoint_d, up_d, 1.0f);
            const std::size_t band = 20;
            const double beta = c.molecular ? double(only.beta_molecular[band]) : only.beta_aerosol;
            const double length_p = -std::log(double(tp[band])) / beta;
            const double length_s = -std::log(ts[band]) / beta;

            const double exact = density_integral(c.scale_height, 2.0, top);
            const double step = top / 400.0 * (1.0 + 10.0 * 2.0 * c.scale_height / top);
            const double x = step / c.scale_height;
            const double bound = x * x / 12.0;
            EXPECT_GE(length_s, exact * (1.0 - 1e-9));
            EXPECT_LE(length_s, exact * (1.0 + bound));
            // Single precision adds about 1e-5 (float exp and log of T near 1).
            EXPECT_GE(length_p, exact * (1.0 - 1e-5));
            EXPECT_LE(length_p, exact * (1.0 + bound + 1e-5));
        }
    }
    model._sky_spectral_data = &data;
    shader.spectral = &data;
}

TEST_F(Transmittance, RayleighOpticalDepthAt550nm) {
    // The standard atmosphere's vertical Rayleigh depth at 550 nm is about
    // 0.097. This model (n = 1.0002919, N = 2.688e25 m^-3, H = 8400 m, no
    // depolarisation term) has beta 1.147e-5 m^-1, giving 0.0963 in closed
    // form; the default 20-step path adds its quadrature excess of about 8 %
    // (5000 m steps stretched up to 11 times against an 8400 m scale height).
    const double beta = double(data.beta_molecular[17]);
    const double closed = beta * density_integral(8400.0, 2.0, 1e5);
    EXPECT_NEAR(closed, 0.0963, 0.0005);
    data.beta_aerosol = 0.0;
    zero_jitter();
    const float up[3]{0.0f, 0.0f, 1.0f};
    const double tau = -std::log(double(precompute(viewpoint_f, up, 1.0f)[17]));
    EXPECT_GT(tau, closed);
    EXPECT_LT(tau, 1.10 * closed);
    RecordProperty("closed_form_tau_550", std::to_string(closed));
    RecordProperty("twenty_step_tau_550", std::to_string(tau));
}

TEST_F(Transmittance, SameGeneratorStateGivesTheSameResult) {
    float d[3];
    elevation_direction(3.0, d);
    double dd[3];
    elevation_direction(3.0, dd);
    const sky_generator start = random;
    const sky_spectrum first = precompute(viewpoint_f, d, 1.0f);
    const sky_spectrum second_draw = precompute(viewpoint_f, d, 1.0f);
    random = start;
    const sky_spectrum again = precompute(viewpoint_f, d, 1.0f);
    qorhost::random_sampler a(99);
    qorhost::random_sampler b(99);
    const shader_spectrum sa = on_shader(a, viewpoint_d, dd, 1.0f);
    const shader_spectrum sb = on_shader(b, viewpoint_d, dd, 1.0f);
    for (int i = 0; i < sky_bands; ++i) {
        const std::size_t k = std::size_t(i);
        EXPECT_EQ(first[k], again[k]) << i;
        EXPECT_EQ(sa[k], sb[k]) << i;
    }
    // The jitter is live: the next draw moves the samples and the result.
    EXPECT_NE(first[0], second_draw[0]);
}

TEST_F(Transmittance, LongPathsConvergeWithTheStepCount) {
    // 2000 base steps: the sample-by-sample sum converges; compare with 4000
    // steps (trapezoid error falls fourfold).
    const float up_f[3]{0.0f, 0.0f, 1.0f};
    model._steps = 2000;
    zero_jitter();
    const float t2000 = precompute(viewpoint_f, up_f, 1.0f)[0];
    model._steps = 4000;
    zero_jitter();
    const float t4000 = precompute(viewpoint_f, up_f, 1.0f)[0];
    const double tau_exact = double(data.beta_molecular[0]) * density_integral(8400.0, 2.0, 1e5) +
                             data.beta_aerosol * density_integral(1250.0, 2.0, 1e5);
    EXPECT_NEAR(-std::log(double(t2000)), tau_exact, 2e-4 * tau_exact);
    EXPECT_NEAR(-std::log(double(t4000)), tau_exact, 1e-4 * tau_exact);
}

TEST_F(Transmittance, ExtinctionAtAltitudeFollowsTheScaleHeights) {
    // Float exponentials against double ones: 1e-6 relative.
    for (float h : {0.0f, 2.0f, 1250.0f, 8400.0f, 30000.0f, 1e5f}) {
        SCOPED_TRACE(h);
        sky_extinction x;
        extinction_at_altitude(shader, x, h);
        const double rho_m = std::exp(-double(h) / 8400.0);
        const double rho_a = std::exp(-double(h) / 1250.0);
        for (int i = 0; i < sky_bands; ++i) {
            const std::size_t b = std::size_t(i);
            EXPECT_EQ(x.molecular_absorption[b], 0.0f);
            EXPECT_EQ(x.aerosol_absorption[b], 0.0f);
            const double m = double(data.beta_molecular[b]) * rho_m;
            const double a = data.beta_aerosol * rho_a;
            EXPECT_NEAR(double(x.molecular_scattering[b]), m, 1e-6 * m);
            EXPECT_NEAR(double(x.aerosol_scattering[b]), a, 1e-6 * a + 1e-45);
        }
    }
}

namespace {

// Start points and light directions for the batched paths: low and high in
// the atmosphere, near the horizon, blocked by the Earth, starting above the
// atmosphere or below the ground, so that one batch mixes open paths of
// different lengths with blocked ones.
struct batch_case {
    double p[3];
    double elevation_deg;
};
constexpr batch_case batch_cases[] = {
    {{0.0, 0.0, 2.0}, 90.0},     {{0.0, 0.0, 2.0}, 30.0},    {{0.0, 0.0, 2.0}, 0.5},
    {{0.0, 0.0, 2.0}, -1.0},     {{5e3, 0.0, 800.0}, 10.0},  {{0.0, 2e4, 9e4}, -5.0},
    {{0.0, 0.0, 2e5}, 45.0},     {{0.0, 0.0, -10.0}, 60.0},  {{-3e4, 0.0, 1.2e4}, 2.0},
    {{0.0, 0.0, 99999.0}, 80.0}, {{1e5, 1e5, 3000.0}, -0.3}, {{0.0, 0.0, 40.0}, 5.0},
    {{0.0, 0.0, 5e4}, -20.0},    {{2e3, 0.0, 2.0}, 0.01},    {{0.0, -7e3, 2.5e4}, 15.0},
    {{0.0, 0.0, 2.0}, 60.0},     {{0.0, 0.0, 6e4}, 1.0},     {{8e3, 8e3, 100.0}, 3.0},
};
constexpr int batch_case_count = int(sizeof batch_cases / sizeof batch_cases[0]);

}  // namespace

TEST_F(Transmittance, BatchedPathsEqualSinglePathsBitForBit) {
    // Every batch size up to the maximum, at several step factors: each
    // path of a batch must equal path_transmittance bit for bit, and drawing
    // the jitters one by one must advance the generator exactly as the single
    // paths do (one draw per open path, none for a blocked one).
    random.state[0] = 12345u;
    int open_paths = 0;
    int blocked_paths = 0;
    for (float f : {1.0f, 0.37f, 0.1f, 3.0f}) {
        for (int count = 1; count <= light_path_batch; ++count) {
            SCOPED_TRACE(testing::Message() << "f " << f << ", count " << count);
            float points[light_path_batch][3];
            float t1[light_path_batch];
            float jitter[light_path_batch];
            float d[light_path_batch][3];
            sky_generator batched = random;
            sky_generator single = random;
            // One light direction per batch, as the integrators use it.
            const batch_case& light = batch_cases[count % batch_case_count];
            elevation_direction(light.elevation_deg, d[0]);
            int open = 0;
            for (int s = 0; s < count; ++s) {
                const batch_case& c = batch_cases[(s * 7 + count) % batch_case_count];
                for (int k = 0; k < 3; ++k) points[s][k] = float(c.p[k]);
                t1[s] = path_transmittance_exit(model, points[s], d[0]);
                if (t1[s] >= 0.0f) {
                    jitter[s] = path_transmittance_jitter(batched);
                    ++open;
                }
            }
            sky_spectrum out[light_path_batch];
            path_transmittance_batch(model, count, points, t1, d[0], f, jitter, out);
            for (int s = 0; s < count; ++s) {
                SCOPED_TRACE(s);
                sky_spectrum expected;
                path_transmittance(model, single, expected, points[s], d[0], f);
                for (int i = 0; i < sky_bands; ++i)
                    ASSERT_EQ(std::bit_cast<std::uint32_t>(out[s].band[i]),
                              std::bit_cast<std::uint32_t>(expected.band[i]))
                        << "band " << i;
            }
            EXPECT_EQ(std::memcmp(batched.state, single.state, sizeof batched.state), 0);
            open_paths += open;
            blocked_paths += count - open;
            random = single;
        }
    }
    // The cases exercise both kinds of path.
    EXPECT_GT(open_paths, 4 * light_path_batch);
    EXPECT_GT(blocked_paths, 4 * light_path_batch);
}

TEST_F(Transmittance, ShaderBatchedPathsEqualSinglePathsBitForBit) {
    for (float f : {1.0f, 0.37f, 0.1f, 3.0f}) {
        for (int count = 1; count <= shader_light_path_batch; ++count) {
            SCOPED_TRACE(testing::Message() << "f " << f << ", count " << count);
            qorhost::random_sampler batched_sampler(std::uint64_t(count) * 977u);
            qorhost::random_sampler single_sampler(std::uint64_t(count) * 977u);
            qorRay batched_ray = qorhost::make_ray(nullptr, &batched_sampler);
            qorRay single_ray = qorhost::make_ray(nullptr, &single_sampler);
            double points[shader_light_path_batch][3];
            double t1[shader_light_path_batch];
            double jitter[shader_light_path_batch];
            double d[3];
            elevation_direction(batch_cases[count % batch_case_count].elevation_deg, d);
            for (int s = 0; s < count; ++s) {
                const batch_case& c = batch_cases[(s * 5 + count) % batch_case_count];
                for (int k = 0; k < 3; ++k) points[s][k] = c.p[k];
                t1[s] = shader_path_transmittance_exit(shader, points[s], d);
                if (t1[s] >= 0.0) jitter[s] = shader_path_transmittance_jitter(batched_ray);
            }
            shader_spectrum out[shader_light_path_batch];
            double* out_ptr[shader_light_path_batch];
            for (int s = 0; s < count; ++s) out_ptr[s] = out[s].data();
            shader_path_transmittance_batch(shader, count, points, t1, d, f, jitter, out_ptr);
            for (int s = 0; s < count; ++s) {
                SCOPED_TRACE(s);
                shader_spectrum expected;
                shader_path_transmittance(shader, single_ray, expected.data(), points[s], d, f);
                for (std::size_t i = 0; i < sky_bands; ++i)
                    ASSERT_EQ(std::bit_cast<std::uint64_t>(out[s][i]),
                              std::bit_cast<std::uint64_t>(expected[i]))
                        << "band " << i;
            }
            // The same number of draws: the next numbers agree.
            EXPECT_EQ(batched_sampler.uniform(), single_sampler.uniform());
        }
    }
}
