// Phase functions and the direction samplers of multiple scattering.
#include "atmosphere/phase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <vector>

#include "host/host.h"
#include "support/atmosphere_fixture.h"

namespace {

constexpr double pi = 3.14159265358979323846;

// Closed-form Henyey-Greenstein value, in double.
double hg_exact(double mu, double g) {
    return (1.0 - g * g) / (4.0 * pi * std::pow(1.0 + g * g - 2.0 * g * mu, 1.5));
}

// Cumulative distributions in mu = cos(theta) over [-1, 1].
double rayleigh_cdf(double mu) { return (4.0 + 3.0 * mu + mu * mu * mu) / 8.0; }
double hg_cdf(double mu, double g) {
    if (g == 0.0) return (mu + 1.0) / 2.0;
    return (1.0 - g * g) / (2.0 * g) *
           (1.0 / std::sqrt(1.0 + g * g - 2.0 * g * mu) - 1.0 / (1.0 + g));
}

// Integral of 2 pi f(mu) mu^k over [-1, 1] by the composite Simpson rule on
// a substitution that packs nodes towards mu = 1, where the forward lobes
// peak: mu = 1 - 2 s^2 for s in [0, 1].
double sphere_moment(const std::function<double(double)>& f, int k) {
    constexpr int intervals = 20000;
    const double h = 1.0 / intervals;
    double sum = 0.0;
    for (int i = 0; i <= intervals; ++i) {
        const double s = i * h;
        const double mu = 1.0 - 2.0 * s * s;
        const double weight = (i == 0 || i == intervals) ? 1.0 : (i % 2 ? 4.0 : 2.0);
        sum += weight * f(mu) * std::pow(mu, k) * 4.0 * s;  // dmu = -4 s ds
    }
    return 2.0 * pi * sum * h / 3.0;
}

// Kolmogorov-Smirnov distance between samples and a continuous CDF.
double ks_distance(std::vector<double> x, const std::function<double(double)>& cdf) {
    std::sort(x.begin(), x.end());
    const double n = double(x.size());
    double worst = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double F = cdf(x[i]);
        worst = std::max({worst, std::abs(F - double(i) / n), std::abs(double(i + 1) / n - F)});
    }
    return worst;
}

// Over 200000 draws the KS distance of a correct sampler stays below about
// 1.95 / sqrt(n) = 0.0044 (0.1 % level); a wrong inverse (u for 1 - u, a
// swapped lobe, a wrong g) is off by far more than 0.01.
constexpr int draws = 200000;
constexpr double ks_bound = 0.01;

double dot(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double dot(const float a[3], const float b[3]) {
    return double(a[0]) * double(b[0]) + double(a[1]) * double(b[1]) + double(a[2]) * double(b[2]);
}

const std::array<skytest::vec3, 5> test_directions = {{
    {0.0, 0.0, 1.0},
    {0.0, 0.0, -1.0},
    {1.0, 0.0, 0.0},
    {0.48, -0.6, 0.64},
    {-0.36, 0.48, -0.8},
}};

}  // namespace

TEST(PhaseFunction, ClosedFormValues) {
    // Float results of double-rounded formulas: within a few float ulp.
    constexpr double rel = 4e-7;
    struct value_case {
        const char* name;
        float value;
        double expected;
    };
    const double g = double(0.85f);  // the float g that the function sees
    const value_case cases[] = {
        {"rayleigh forward", rayleigh_phase(1.0f), 3.0 / (8.0 * pi)},
        {"rayleigh perpendicular", rayleigh_phase(0.0f), 3.0 / (16.0 * pi)},
        {"rayleigh backward", rayleigh_phase(-1.0f), 3.0 / (8.0 * pi)},
        {"hg forward", hg_phase(1.0f, 0.85f), (1.0 + g) / (4.0 * pi * (1.0 - g) * (1.0 - g))},
        {"hg backward", hg_phase(-1.0f, 0.85f), (1.0 - g) / (4.0 * pi * (1.0 + g) * (1.0 + g))},
        {"hg oblique", hg_phase(0.3f, 0.85f), hg_exact(double(0.3f), g)},
        {"hg negative g", hg_phase(0.3f, -0.5f), hg_exact(double(0.3f), -0.5)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(double(c.value), c.expected, rel * c.expected);
    }
    for (float mu : {-1.0f, -0.4f, 0.0f, 0.7f, 1.0f}) {
        SCOPED_TRACE(mu);
        EXPECT_NEAR(double(hg_phase(mu, 0.0f)), 1.0 / (4.0 * pi), rel / (4.0 * pi));
    }
}

TEST(PhaseFunction, PrecomputeAerosolMixesTwoLobes) {
    skytest::precompute_sky sky;
    const sky_model& m = sky.model;
    const double g1 = double(m.directionality);
    const double g2 = double(m.hg2_g);
    const double forward = 0.95 * (1.0 + g1) / (4.0 * pi * (1.0 - g1) * (1.0 - g1)) +
                           0.05 * (1.0 + g2) / (4.0 * pi * (1.0 - g2) * (1.0 - g2));
    // The sharp g = 0.95 lobe amplifies the float rounding of 1 + g^2 - 2g
    // (cancellation to 0.0025): allow 2e-6.
    EXPECT_NEAR(double(precompute_aerosol_phase(m, 1.0f)), forward, 2e-6 * forward);
    for (float mu : {-1.0f, -0.2f, 0.5f, 0.9f}) {
        SCOPED_TRACE(mu);
        const double expected = 0.95 * hg_exact(double(mu), g1) + 0.05 * hg_exact(double(mu), g2);
        EXPECT_NEAR(double(precompute_aerosol_phase(m, mu)), expected, 2e-6 * expected);
    }
}

TEST(PhaseFunction, NormalisedWithMeanCosineG) {
    skytest::precompute_sky sky;
    struct moment_case {
        const char* name;
        std::function<double(double)> f;
        double mean_cosine;
    };
    const sky_model& m = sky.model;
    const moment_case cases[] = {
        {"rayleigh", [](double mu) { return double(rayleigh_phase(float(mu))); }, 0.0},
        {"hg 0", [](double mu) { return double(hg_phase(float(mu), 0.0f)); }, 0.0},
        {"hg 0.5", [](double mu) { return double(hg_phase(float(mu), 0.5f)); }, 0.5},
        {"hg 0.85", [](double mu) { return double(hg_phase(float(mu), 0.85f)); }, 0.85},
        {"hg -0.3", [](double mu) { return double(hg_phase(float(mu), -0.3f)); }, -0.3},
        {"two lobes", [&m](double mu) { return double(precompute_aerosol_phase(m, float(mu))); },
         0.95 * 0.5 + 0.05 * 0.95},
    };
    // Float evaluations (1e-7) and Simpson's error on 20000 intervals are
    // far below 1e-4.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(sphere_moment(c.f, 0), 1.0, 1e-4);
        EXPECT_NEAR(sphere_moment(c.f, 1), c.mean_cosine, 1e-4);
    }
}

TEST(OrthonormalBasis, OrthonormalAndRightHandedIncludingDownwards) {
    std::vector<skytest::vec3> dirs(test_directions.begin(), test_directions.end());
    dirs.push_back({0.6, 0.8, -0.0});  // negative zero takes the sigma = -1 branch
    dirs.push_back({0.0, 1e-8, -1.0});
    for (const auto& v : dirs) {
        SCOPED_TRACE(testing::Message() << v[0] << ", " << v[1] << ", " << v[2]);
        const double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        const double d[3] = {v[0] / len, v[1] / len, v[2] / len};
        double b1[3];
        double b2[3];
        orthonormal_basis(d, b1, b2);
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(std::isfinite(b1[i]) && std::isfinite(b2[i]));
        }
        EXPECT_NEAR(dot(b1, b1), 1.0, 1e-12);
        EXPECT_NEAR(dot(b2, b2), 1.0, 1e-12);
        EXPECT_NEAR(dot(b1, b2), 0.0, 1e-12);
        EXPECT_NEAR(dot(b1, d), 0.0, 1e-12);
        EXPECT_NEAR(dot(b2, d), 0.0, 1e-12);
        const double cross[3] = {b1[1] * b2[2] - b1[2] * b2[1], b1[2] * b2[0] - b1[0] * b2[2],
                                 b1[0] * b2[1] - b1[1] * b2[0]};
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(cross[i], d[i], 1e-12);

        const float df[3] = {float(d[0]), float(d[1]), float(d[2])};
        float c1[3];
        float c2[3];
        orthonormal_basis(df, c1, c2);
        EXPECT_NEAR(dot(c1, c1), 1.0, 1e-6);
        EXPECT_NEAR(dot(c2, c2), 1.0, 1e-6);
        EXPECT_NEAR(dot(c1, c2), 0.0, 1e-6);
        EXPECT_NEAR(dot(c1, df), 0.0, 1e-6);
        EXPECT_NEAR(dot(c2, df), 0.0, 1e-6);
    }
}

// Shader side: the sampler's numbers are replayed, so mu is the inverse CDF
// at u1 exactly and the azimuth is 2 pi u2 in the basis around d.
TEST(ShaderPhaseSampling, InverseCdfValues) {
    struct cdf_case {
        const char* name;
        bool rayleigh;
        double g;
        float u1;
        double mu;
    };
    const double g085 = double(0.85f);
    const double u = double(0.3f);
    const cdf_case cases[] = {
        {"rayleigh median", true, 0.0, 0.5f, 0.0},
        {"rayleigh quarter", true, 0.0, 0.25f,
         std::cbrt(std::sqrt(2.0) + 1.0) - std::cbrt(std::sqrt(2.0) - 1.0)},
        {"rayleigh forward", true, 0.0, 0.0f, 1.0},
        {"rayleigh backward", true, 0.0, 0.99999994f, -1.0},
        {"isotropic quarter", false, 0.0, 0.25f, 0.5},
        {"hg 0.85 at 0.3", false, g085, 0.3f,
         (1.0 + g085 * g085 - std::pow((1.0 - g085 * g085) / (1.0 - g085 + 2.0 * g085 * u), 2.0)) /
             (2.0 * g085)},
    };
    qorhost::scene scene;
    for (const auto& c : cases) {
        for (const auto& v : test_directions) {
            SCOPED_TRACE(testing::Message()
                         << c.name << " d=" << v[0] << "," << v[1] << "," << v[2]);
            qorhost::sequence_sampler sampler({c.u1, 0.25f});
            qorRay ray = qorhost::make_ray(scene.get(), &sampler);
            double out[3];
            if (c.rayleigh)
                shader_sample_rayleigh_direction(ray, v.data(), out);
            else
                shader_sample_hg_direction(ray, c.g, v.data(), out);
            EXPECT_EQ(sampler.draws(), 2u);
            EXPECT_NEAR(dot(out, out), 1.0, 1e-12);
            // Near mu = -1 the u1 resolution (6e-8) moves mu by ~1e-7.
            EXPECT_NEAR(dot(out, v.data()), c.mu, 2e-7);
        }
    }
    // The independent check of the HG inverse: its CDF at the returned mu
    // gives back u1.
    EXPECT_NEAR(hg_cdf(cases[5].mu, g085), u, 1e-12);
    EXPECT_NEAR(rayleigh_cdf(cases[1].mu), 1.0 - 0.25, 1e-12);
}

TEST(ShaderPhaseSampling, AzimuthIsTwoPiU2AroundTheZenith) {
    // Around d = z the basis is (x, y): u2 = 0.25 turns the tangent part to y.
    qorhost::scene scene;
    qorhost::sequence_sampler sampler({0.5f, 0.25f});
    qorRay ray = qorhost::make_ray(scene.get(), &sampler);
    const double d[3] = {0.0, 0.0, 1.0};
    double out[3];
    shader_sample_rayleigh_direction(ray, d, out);
    EXPECT_NEAR(out[0], 0.0, 1e-12);
    EXPECT_NEAR(out[1], 1.0, 1e-12);
    EXPECT_NEAR(out[2], 0.0, 1e-12);
}

TEST(ShaderPhaseSampling, DistributionsMatchPhaseFunctions) {
    qorhost::scene scene;
    const double d[3] = {0.48, -0.6, 0.64};
    struct dist_case {
        const char* name;
        bool rayleigh;
        double g;
    };
    const dist_case cases[] = {{"rayleigh", true, 0.0},
                               {"hg 0", false, 0.0},
                               {"hg 0.85", false, 0.85},
                               {"hg -0.4", false, -0.4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qorhost::random_sampler sampler(12345);
        qorRay ray = qorhost::make_ray(scene.get(), &sampler);
        std::vector<double> mus;
        mus.reserve(draws);
        double mean[3] = {0.0, 0.0, 0.0};
        for (int k = 0; k < draws; ++k) {
            double out[3];
            if (c.rayleigh)
                shader_sample_rayleigh_direction(ray, d, out);
            else
                shader_sample_hg_direction(ray, c.g, d, out);
            const double mu = dot(out, d);
            mus.push_back(mu);
            for (int i = 0; i < 3; ++i) mean[i] += (out[i] - mu * d[i]) / draws;
        }
        const double g = c.g;
        const double D = c.rayleigh ? ks_distance(mus, rayleigh_cdf)
                                    : ks_distance(mus, [g](double mu) { return hg_cdf(mu, g); });
        EXPECT_LT(D, ks_bound);
        // A uniform azimuth leaves no mean tangential part: 3 sigma of the
        // mean of 200000 unit-bounded values is below 0.007.
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(mean[i], 0.0, 0.007);
    }
}

TEST(PrecomputePhaseSampling, InverseCdfValuesFromCraftedGenerator) {
    skytest::precompute_sky sky;
    sky_model& m = sky.model;
    sky_generator& random = sky.random;
    const double g = double(m.directionality);  // 0.5, the sampled lobe
    struct cdf_case {
        const char* name;
        bool rayleigh;
        float g;
        double u1;
        double mu;
    };
    const cdf_case cases[] = {
        {"rayleigh median", true, 0.0f, 0.5, 0.0},
        {"rayleigh quarter", true, 0.0f, 0.25,
         std::cbrt(std::sqrt(2.0) + 1.0) - std::cbrt(std::sqrt(2.0) - 1.0)},
        {"hg three quarters", false, m.directionality, 0.75,
         (1.0 + g * g - std::pow((1.0 - g * g) / (1.0 - g + 2.0 * g * 0.75), 2.0)) / (2.0 * g)},
        {"isotropic quarter", false, 0.0f, 0.25, 0.5},
    };
    for (const auto& c : cases) {
        for (const auto& v : test_directions) {
            SCOPED_TRACE(testing::Message()
                         << c.name << " d=" << v[0] << "," << v[1] << "," << v[2]);
            const std::uint32_t marker = 0xC0FFEEu;
            skytest::set_generator_outputs(
                random, {skytest::generator_output_for(c.u1), skytest::generator_output_for(0.125),
                         marker, 7u});
            const float d[3] = {float(v[0]), float(v[1]), float(v[2])};
            float out[3];
            if (c.rayleigh)
                sample_rayleigh_direction(random, d, out, m.sampler_warnings);
            else
                sample_hg_direction(random, c.g, d, out, m.sampler_warnings);
            // Two draws exactly: the third output comes next.
            EXPECT_EQ(sky_model_next(random), marker);
            // Single precision throughout: a few 1e-7.
            EXPECT_NEAR(dot(out, out), 1.0, 2e-6);
            EXPECT_NEAR(dot(out, d), c.mu, 2e-6);
        }
    }
}

TEST(PrecomputePhaseSampling, DistributionsMatchPhaseFunctions) {
    skytest::precompute_sky sky;
    sky_model& m = sky.model;
    sky_generator& random = sky.random;
    const float d[3] = {-0.36f, 0.48f, -0.8f};
    for (bool rayleigh : {true, false}) {
        SCOPED_TRACE(rayleigh ? "rayleigh" : "hg");
        std::vector<double> mus;
        mus.reserve(draws);
        for (int k = 0; k < draws; ++k) {
            float out[3];
            if (rayleigh)
                sample_rayleigh_direction(random, d, out, m.sampler_warnings);
            else
                sample_hg_direction(random, m.directionality, d, out, m.sampler_warnings);
            mus.push_back(dot(out, d));
        }
        const double g = double(m.directionality);
        const double D = rayleigh ? ks_distance(mus, rayleigh_cdf)
                                  : ks_distance(mus, [g](double mu) { return hg_cdf(mu, g); });
        EXPECT_LT(D, ks_bound);
    }
}

TEST(PrecomputePhaseSampling, RoundingAboveOneWarnsAndGoesStraightOn) {
    // u1 = 1 (an output that rounds up to 2^32 in float) with g = 0.03 gives
    // mu = 1.0000001 in single precision: clamped to 1, with a warning.
    skytest::precompute_sky sky;
    sky_model& m = sky.model;
    sky_generator& random = sky.random;
    skytest::set_generator_outputs(random, {0xFFFFFFFFu, 0x40000000u, 1u, 2u});
    qorhost::message_capture messages;
    const float d[3] = {0.0f, 0.6f, 0.8f};
    float out[3];
    sample_hg_direction(random, 0.03f, d, out, m.sampler_warnings);
    EXPECT_EQ(messages.count(qorhost::severity::warning), 1u);
    EXPECT_EQ(messages.text(qorhost::severity::warning), "t = 1.000000\n");
    for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(out[i], d[i]);
}

// A map gathers the samplers' warnings: none is printed while it renders,
// then each kind once with the first event's text and the number of events.
TEST(PrecomputePhaseSampling, WarningsOfAMapAreReportedOnceWithACount) {
    skytest::precompute_sky sky;
    sky_model& m = sky.model;
    sky_generator& random = sky.random;
    sampler_warning_log log;
    m.sampler_warnings = &log;
    qorhost::message_capture messages;
    const float d[3] = {0.0f, 0.6f, 0.8f};
    float out[3];
    for (int k = 0; k < 3; ++k) {
        skytest::set_generator_outputs(random, {0xFFFFFFFFu, 0x40000000u, 1u, 2u});
        sample_hg_direction(random, 0.03f, d, out, m.sampler_warnings);
    }
    EXPECT_EQ(messages.count(qorhost::severity::warning), 0u);
    EXPECT_EQ(log.count(sampler_warning_log::hg_cosine), 3u);
    log.report_and_clear();
    EXPECT_EQ(messages.text(qorhost::severity::warning),
              "t = 1.000000\n(the warning above came 3 times in this map)\n");
    // Cleared: a second report says nothing.
    log.report_and_clear();
    EXPECT_EQ(messages.count(qorhost::severity::warning), 2u);
}
