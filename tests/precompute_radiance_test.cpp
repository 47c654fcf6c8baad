// Sky radiance on the precompute record.
#include "atmosphere/precompute_radiance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "atmosphere/fast_exp.h"
#include "atmosphere/phase.h"
#include "atmosphere/scattering_depth.h"
#include "atmosphere/transmittance.h"
#include "support/atmosphere_fixture.h"

namespace {

struct result {
    int code = 0;
    sky_spectrum L{};
    sky_spectrum T{};
};

result integrate(skytest::precompute_sky& sky, const skytest::vec3& dir, const float p[3] = nullptr,
                 int depth = -1) {
    const sky_atmosphere& m = sky.model;
    result r;
    const float d[3] = {float(dir[0]), float(dir[1]), float(dir[2])};
    r.code = precompute_radiance(m, sky.random, r.L, &r.T, p ? p : m.viewpoint, d,
                                 depth < 0 ? m.num_scat : depth, 1.0f);
    return r;
}

bool same_state(const sky_generator& a, const sky_generator& b) {
    return std::memcmp(a.state, b.state, sizeof a.state) == 0;
}

// Vertical optical depth from altitude h0 to the top of the atmosphere,
// closed form: beta H (exp(-h0/H) - exp(-h_top/H)) per component.
double vertical_optical_depth(const sky_spectral_data& sd, const atmosphere_description& air,
                              int band, double h0) {
    const double top = double(air.atm_height);
    auto column = [h0, top](double H) { return H * (std::exp(-h0 / H) - std::exp(-top / H)); };
    return double(sd.beta_molecular.band[band]) * column(double(air.molecular_scale_height)) +
           sd.beta_aerosol * column(double(air.aerosol_scale_height));
}

// The march sample by sample, each light path walked alone as it is drawn:
// the integrator walks runs of samples and their light paths together and
// must give the same bits and the same generator sequence. Paths that do
// not start inside or meet the ground are left to the integrator.
int march_sample_by_sample(const sky_atmosphere& m, sky_generator& random, sky_spectrum& L_out,
                           sky_spectrum& T_out, const float p[3], const float d[3], int depth,
                           float f) {
    const sky_spectral_data& sd = *m._sky_spectral_data;
    const int n = std::max(int(float(m.ray_steps) * f), 2);
    const float o[3] = {m._center[0] - p[0], m._center[1] - p[1], m._center[2] - p[2]};
    const float b = d[0] * o[0] + d[1] * o[1] + d[2] * o[2];
    const float g = o[0] * o[0] + o[1] * o[1] + o[2] * o[2];
    const float t1 = b + std::sqrt(b * b - g + m.air.atm_radius * m.air.atm_radius);
    const float delta = t1 / float(n);
    const float jitter = float(sky_model_next(random)) * 2.3283064e-11f;
    float q[3];
    for (int i = 0; i < 3; ++i) q[i] = p[i] + jitter * delta * d[i];
    const float mu_s = d[0] * m.sundir[0] + d[1] * m.sundir[1] + d[2] * m.sundir[2];
    const float mu_m = d[0] * m.moondir[0] + d[1] * m.moondir[1] + d[2] * m.moondir[2];
    const float phase[2][2] = {{rayleigh_phase(mu_s), precompute_aerosol_phase(m, mu_s)},
                               {rayleigh_phase(mu_m), precompute_aerosol_phase(m, mu_m)}};
    float L[sky_bands]{};
    float tau[sky_bands]{};
    float T[sky_bands];
    float w_prev = 0.0f;
    for (int k = 0; k <= n; ++k) {
        const float dq[3] = {q[0] - m._center[0], q[1] - m._center[1], q[2] - m._center[2]};
        const float r = std::sqrt(dq[0] * dq[0] + dq[1] * dq[1] + dq[2] * dq[2]);
        const float h = r - m.air.earth_radius;
        const float h_rel = h * m.air.inv_atm_height;
        const float w = r > m.air.atm_radius ? 0.0f : 1.0f + 100.0f * (h_rel * h_rel);
        sky_spectrum light_T[2];
        if (sd.sun_visible) path_transmittance(m, random, light_T[0], q, m.sundir, f);
        if (sd.moon_visible) path_transmittance(m, random, light_T[1], q, m.moondir, f);
        const float rho_m = fast_expf(-h * m.air.inv_molecular_scale_height);
        const float X3 =
            float(sd.beta_aerosol * double(fast_expf(-h * m.air.inv_aerosol_scale_height)));
        float X1[sky_bands];
        float W[sky_bands];
        const float a = delta * 0.5f * (w + w_prev);
        for (int i = 0; i < sky_bands; ++i) {
            X1[i] = sd.beta_molecular.band[i] * rho_m;
            tau[i] += (X1[i] + X3) * a;
            T[i] = fast_expf(-tau[i]);
            W[i] = T[i] * a;
        }
        const sky_spectrum* irradiance[2] = {&sd.sun_spectrum, &sd.moon_spectrum};
        const bool visible[2] = {sd.sun_visible != 0, sd.moon_visible != 0};
        for (int l = 0; l < 2; ++l) {
            if (!visible[l]) continue;
            for (int i = 0; i < sky_bands; ++i)
                L[i] += (X1[i] * phase[l][0] + X3 * phase[l][1]) *
                        (W[i] * light_T[l].band[i] * irradiance[l]->band[i]);
        }
        if (depth >= 1 && m.multi != 0) {
            const float v = sky_model_uniform(random);
            float Sm = 0.0f;
            float Sa = 0.0f;
            for (int i = 0; i < sky_bands; ++i) {
                Sm += X1[i];
                Sa += X3;
            }
            const float S = Sm + Sa;
            const bool molecular = v * S < Sm;
            float d_new[3];
            if (molecular)
                sample_rayleigh_direction(random, d, d_new, m.sampler_warnings);
            else
                sample_hg_direction(random, m.directionality, d, d_new, m.sampler_warnings);
            sky_spectrum R;
            precompute_radiance(m, random, R, nullptr, q, d_new, depth - 1, 0.1f * f);
            const float total = molecular ? Sm : Sa;
            if (total > 0.0f)
                for (int i = 0; i < sky_bands; ++i)
                    L[i] += W[i] * S * (molecular ? X1[i] : X3) * R.band[i] / total;
        }
        if (r > m.air.atm_radius) break;
        w_prev = w;
        for (int i = 0; i < 3; ++i) q[i] += w * delta * d[i];
    }
    for (int i = 0; i < sky_bands; ++i) {
        L_out.band[i] = L[i];
        T_out.band[i] = T[i];
    }
    return sky_path_sky;
}

}  // namespace

// A pin of the arithmetic order, not a check of the physics: the march
// below restates the integrator line by line, so it catches any change of
// rounding or of the random sequence, and only that (the physics is checked
// against an independent quadrature in radiance_reference_test.cpp).
TEST(PrecomputeRadiance, RunsOfSamplesMatchTheSampleBySampleMarch) {
    // Day (sun only), night (moon only), both sources, and multiple
    // scattering; views from the horizon to the zenith, from the ground and
    // from inside the atmosphere, at two step factors. Bit for bit, and the
    // same generator state afterwards.
    struct sky_case {
        const char* name;
        double sun_elevation_deg;
        double moon_elevation_deg;
        int multi;
        int num_scat;
        bool both_sources;
    };
    const sky_case skies[] = {{"day", 30.0, -30.0, 0, 1, false},
                              {"night", -40.0, 35.0, 0, 1, false},
                              {"both sources", 8.0, 20.0, 0, 1, true},
                              {"multiple scattering", 25.0, -30.0, 1, 2, false}};
    const float points[][3] = {{0.0f, 0.0f, 2.0f}, {0.0f, 0.0f, 3000.0f}, {1e4f, 0.0f, 6e4f}};
    for (const sky_case& c : skies) {
        SCOPED_TRACE(c.name);
        skytest::sky_options o;
        o.sun_elevation_deg = c.sun_elevation_deg;
        o.moon_elevation_deg = c.moon_elevation_deg;
        o.multi = c.multi;
        o.num_scat = c.num_scat;
        skytest::precompute_sky sky(o);
        sky_atmosphere& m = sky.model;
        if (c.both_sources) m._sky_spectral_data->moon_visible = 1;
        for (double elevation : {0.2, 2.0, 10.0, 45.0, 90.0}) {
            for (const float* p : points) {
                for (float f : {1.0f, 0.45f}) {
                    SCOPED_TRACE(testing::Message()
                                 << "elevation " << elevation << ", p[2] " << p[2] << ", f " << f);
                    const skytest::vec3 v = skytest::direction_from_angles(elevation, 137.0);
                    const float d[3] = {float(v[0]), float(v[1]), float(v[2])};
                    sky_generator reference = sky.random;
                    sky_spectrum L, T, L_ref, T_ref;
                    ASSERT_EQ(precompute_radiance(m, sky.random, L, &T, p, d, m.num_scat, f),
                              sky_path_sky);
                    march_sample_by_sample(m, reference, L_ref, T_ref, p, d, m.num_scat, f);
                    EXPECT_EQ(std::memcmp(&L, &L_ref, sizeof L), 0);
                    EXPECT_EQ(std::memcmp(&T, &T_ref, sizeof T), 0);
                    ASSERT_TRUE(same_state(sky.random, reference));
                }
            }
        }
    }
}

TEST(PrecomputeRadiance, GroundAheadReturnsGroundColourAndDrawsNothing) {
    skytest::precompute_sky sky;
    sky_atmosphere& m = sky.model;
    const sky_generator before = sky.random;
    const result r = integrate(sky, skytest::direction_from_angles(-1.0, 40.0));
    EXPECT_EQ(r.code, sky_path_ground);
    sky_spectrum ground;
    rgb_to_spectrum(ground, m.ground_rgb);
    for (int i = 0; i < sky_bands; ++i) {
        EXPECT_EQ(r.L.band[i], ground.band[i]) << i;
        EXPECT_EQ(r.T.band[i], 0.0f) << i;
    }
    EXPECT_TRUE(same_state(sky.random, before));
}

TEST(PrecomputeRadiance, ZenithTransmittanceFollowsTheColumnDepth) {
    // On the model's Earth and on a made-up planet: the description's
    // scale heights, not the Earth's, set the column.
    for (const atmosphere_description& air :
         {atmosphere_description{}, skytest::made_up_planet()}) {
        SCOPED_TRACE(air.earth_radius);
        skytest::sky_options o;
        o.air = air;
        skytest::precompute_sky sky(o);
        sky_atmosphere& m = sky.model;
        const result r = integrate(sky, {0.0, 0.0, 1.0});
        EXPECT_EQ(r.code, sky_path_sky);
        for (int i = 0; i < sky_bands; ++i) {
            SCOPED_TRACE(i);
            EXPECT_GT(r.T.band[i], 0.0f);
            EXPECT_LT(r.T.band[i], 1.0f);
            if (i > 0) {
                EXPECT_GT(r.T.band[i], r.T.band[i - 1]);  // redder light passes more easily
            }
            // The stretched trapezoid takes ~1 km steps near the ground against
            // the 1.25 km aerosol scale height: its error on the depth stays
            // within 10 %, far from a missing component or a wrong unit.
            const double tau = -std::log(double(r.T.band[i]));
            const double exact = vertical_optical_depth(*m._sky_spectral_data, air, i, 2.0);
            EXPECT_NEAR(tau, exact, 0.1 * exact);
        }
    }
}

TEST(PrecomputeRadiance, DaySkyIsBlueAndMoonlightScattersLikeSunlight) {
    // The same geometry lit once by the sun and once by the moon: L divided
    // by the source's irradiance must agree band by band (same draws, as
    // each visible source draws once per sample).
    skytest::sky_options day;
    day.sun_elevation_deg = 5.0;
    day.sun_azimuth_deg = 120.0;
    skytest::sky_options night;
    night.sun_elevation_deg = -40.0;
    night.moon_elevation_deg = 5.0;
    night.moon_azimuth_deg = 120.0;
    skytest::precompute_sky sun_sky(day);
    skytest::precompute_sky moon_sky(night);
    ASSERT_TRUE(sun_sky.model._sky_spectral_data->sun_visible);
    ASSERT_FALSE(sun_sky.model._sky_spectral_data->moon_visible);
    ASSERT_FALSE(moon_sky.model._sky_spectral_data->sun_visible);
    ASSERT_TRUE(moon_sky.model._sky_spectral_data->moon_visible);

    const skytest::vec3 view = skytest::direction_from_angles(20.0, 200.0);
    const result by_sun = integrate(sun_sky, view);
    const result by_moon = integrate(moon_sky, view);
    EXPECT_GT(by_sun.L.band[0], by_sun.L.band[39]);
    const sky_spectral_data& s = *sun_sky.model._sky_spectral_data;
    const sky_spectral_data& n = *moon_sky.model._sky_spectral_data;
    for (int i = 0; i < sky_bands; ++i) {
        SCOPED_TRACE(i);
        ASSERT_GT(by_moon.L.band[i], 0.0f);
        const double per_sun = double(by_sun.L.band[i]) / double(s.sun_spectrum.band[i]);
        const double per_moon = double(by_moon.L.band[i]) / double(n.moon_spectrum.band[i]);
        // ~40 float sums of products: agreement to 1e-5.
        EXPECT_NEAR(per_moon, per_sun, 1e-5 * per_sun);
        EXPECT_EQ(by_sun.T.band[i], by_moon.T.band[i]);
    }
}

TEST(PrecomputeRadiance, NoVisibleSourceGivesNoLight) {
    skytest::sky_options o;
    o.sun_elevation_deg = -40.0;
    o.moon_elevation_deg = -20.0;
    skytest::precompute_sky sky(o);
    ASSERT_FALSE(sky.model._sky_spectral_data->sun_visible);
    ASSERT_FALSE(sky.model._sky_spectral_data->moon_visible);
    for (double elevation : {0.5, 10.0, 90.0}) {
        SCOPED_TRACE(elevation);
        const result r = integrate(sky, skytest::direction_from_angles(elevation, 0.0));
        for (int i = 0; i < sky_bands; ++i) {
            EXPECT_EQ(r.L.band[i], 0.0f);
            EXPECT_GT(r.T.band[i], 0.0f);
        }
    }
}

TEST(PrecomputeRadiance, DeterministicForAGeneratorState) {
    skytest::sky_options o;
    o.multi = 1;
    o.num_scat = 2;
    skytest::precompute_sky sky(o);
    const skytest::vec3 view = skytest::direction_from_angles(12.0, 300.0);
    const sky_generator start = sky.random;
    const result first = integrate(sky, view);
    const sky_generator after_first = sky.random;
    std::memcpy(sky.random.state, start.state, sizeof sky.random.state);
    const result again = integrate(sky, view);
    EXPECT_EQ(std::memcmp(&first.L, &again.L, sizeof first.L), 0);
    EXPECT_EQ(std::memcmp(&first.T, &again.T, sizeof first.T), 0);
    EXPECT_TRUE(same_state(sky.random, after_first));
    // From the advanced state the jitter and the recursion differ.
    const result next = integrate(sky, view);
    EXPECT_NE(std::memcmp(&first.L, &next.L, sizeof first.L), 0);
}
