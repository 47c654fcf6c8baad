// Sky radiance on a shader instance's parameters.
#include "atmosphere/sky_radiance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "atmosphere/fast_exp.h"
#include "atmosphere/night_sky.h"
#include "atmosphere/phase.h"
#include "atmosphere/scattering_depth.h"
#include "atmosphere/sky_model.h"
#include "atmosphere/transmittance.h"
#include "support/atmosphere_fixture.h"

namespace {

struct result {
    sky_spectrum L{};
    sky_spectrum T{};
};

const double viewpoint[3] = {0.0, 0.0, 2.0};
const double ground_point[3] = {0.0, 0.0, 0.0};

result integrate(const shader_atmosphere& p, qorRay& ray, const skytest::vec3& d,
                 const double origin[3] = viewpoint, int depth = -1, float f = 1.0f) {
    result r;
    sky_radiance(p, r.L, &r.T, ray, origin, d.data(), depth < 0 ? p.num_scat : depth, f);
    return r;
}

result integrate_seeded(skytest::shader_sky& sky, const skytest::vec3& d, std::uint64_t seed,
                        const double origin[3] = viewpoint, int depth = -1) {
    qorhost::random_sampler sampler(seed);
    qorRay ray = sky.ray(sampler);
    return integrate(sky.atmosphere, ray, d, origin, depth);
}

bool all_finite(const sky_spectrum& s) {
    for (float v : s.band)
        if (!std::isfinite(v)) return false;
    return true;
}

bool same(const sky_spectrum& a, const sky_spectrum& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Ground-level extinction (all components), m^-1.
double ground_extinction(const sky_spectral_data& sd, int band) {
    return double(sd.beta_molecular.band[band]) + sd.beta_aerosol;
}

// Optical depth of a straight path, by a fine midpoint rule on the exact
// altitude (an evaluation independent of the integrator's stretched steps).
double optical_depth(const sky_spectral_data& sd, int band, const double origin[3],
                     const skytest::vec3& d, double length) {
    constexpr int steps = 20000;
    double tau = 0.0;
    for (int k = 0; k < steps; ++k) {
        const double s = (k + 0.5) * length / steps;
        const double q[3] = {origin[0] + s * d[0], origin[1] + s * d[1],
                             origin[2] + s * d[2] + 6.3e6};
        const double h = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]) - 6.3e6;
        tau += double(sd.beta_molecular.band[band]) * std::exp(-h / 8400.0) +
               sd.beta_aerosol * std::exp(-h / 1250.0);
    }
    return tau * length / steps;
}

int dummy_object;

}  // namespace

TEST(SkyRadiance, ZenithUnderAZenithSun) {
    skytest::sky_options o;
    o.sun_elevation_deg = 90.0;
    skytest::shader_sky sky(o);
    const result r = integrate_seeded(sky, {0.0, 0.0, 1.0}, 7);
    EXPECT_GT(r.L.band[0], r.L.band[39]);
    EXPECT_NEAR(r.T.band[39], 0.96f, 0.01f);
    const sky_spectral_data& sd = *sky.data;
    for (int i = 0; i < sky_bands; ++i) {
        SCOPED_TRACE(i);
        EXPECT_GT(r.L.band[i], 0.0f);
        EXPECT_GT(r.T.band[i], 0.0f);
        EXPECT_LT(r.T.band[i], 1.0f);
        // ~1 km steps near the ground against the 1.25 km aerosol scale
        // height: the trapezoid's depth stays within 10 %.
        const double exact = optical_depth(sd, i, viewpoint, {0.0, 0.0, 1.0}, 1e5 - 2.0);
        EXPECT_NEAR(-std::log(double(r.T.band[i])), exact, 0.1 * exact);
    }
}

TEST(SkyRadiance, NoVisibleSourceLeavesOnlyTheNightLight) {
    skytest::sky_options o;
    o.sun_elevation_deg = -40.0;
    o.moon_elevation_deg = -20.0;
    skytest::shader_sky sky(o);
    ASSERT_FALSE(sky.data->sun_visible);
    ASSERT_FALSE(sky.data->moon_visible);
    const skytest::vec3 d = skytest::direction_from_angles(25.0, 140.0);

    const result dark = integrate_seeded(sky, d, 3);
    for (int i = 0; i < sky_bands; ++i) EXPECT_EQ(dark.L.band[i], 0.0f);

    sky.atmosphere.add_extra = 1;
    const result airglow = integrate_seeded(sky, d, 3);
    sky.atmosphere.add_zodiacal = 1;
    const result both = integrate_seeded(sky, d, 3);
    sky_spectrum night{};
    add_zodiacal_light(sky.atmosphere.ecliptic_normal, sky.atmosphere.sundir, night, d.data());
    add_airglow(night);
    for (int i = 0; i < sky_bands; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(airglow.L.band[i], airglow_band_radiance * dark.T.band[i]);
        EXPECT_EQ(both.L.band[i], night.band[i] * dark.T.band[i]);
        EXPECT_EQ(both.T.band[i], dark.T.band[i]);
    }
}

TEST(SkyRadiance, SceneHitShortensTheTopLevelPath) {
    skytest::shader_sky sky;
    const skytest::vec3 d = skytest::direction_from_angles(0.0, 60.0);
    const sky_spectral_data& sd = *sky.data;

    qorhost::sequence_sampler free_sampler({0.5f});
    qorRay free_ray = sky.ray(free_sampler);
    const result full = integrate(sky.atmosphere, free_ray, d);

    qorhost::sequence_sampler hit_sampler({0.5f});
    qorRay hit_ray = sky.ray(hit_sampler);
    hit_ray.hit_object = &dummy_object;
    hit_ray.distance = 500.0;
    const result hit = integrate(sky.atmosphere, hit_ray, d);
    // 500 m * 0.0005 truncates to 0 steps, raised to 2: the jitter and one
    // sun path for each of the three samples.
    EXPECT_EQ(hit_sampler.draws(), 4u);
    for (int i = 0; i < sky_bands; ++i) {
        SCOPED_TRACE(i);
        EXPECT_LT(hit.L.band[i], full.L.band[i]);
        EXPECT_GT(hit.T.band[i], full.T.band[i]);
        // Two steps of 250 m: the trapezoid weights of three samples add up
        // to between 500 m and 2.5 steps (the rule weights the last sample
        // with half a step beyond it).
        const double length = -std::log(double(hit.T.band[i])) / ground_extinction(sd, i);
        EXPECT_GT(length, 500.0);
        EXPECT_LT(length, 630.0);
    }

    // While the sky table is computed, hits are not the sky's business.
    sky.atmosphere.precomputing = true;
    qorhost::sequence_sampler table_sampler({0.5f});
    qorRay table_ray = sky.ray(table_sampler);
    table_ray.hit_object = &dummy_object;
    table_ray.distance = 500.0;
    const result table = integrate(sky.atmosphere, table_ray, d);
    EXPECT_TRUE(same(table.L, full.L));
    EXPECT_TRUE(same(table.T, full.T));
    EXPECT_EQ(table_sampler.draws(), free_sampler.draws());
}

TEST(SkyRadiance, NightLightOnlyAtTopLevelTowardsTheSky) {
    skytest::sky_options o;
    o.sun_elevation_deg = -40.0;
    o.moon_elevation_deg = 35.0;
    skytest::shader_sky sky(o);
    ASSERT_TRUE(sky.data->moon_visible);
    auto run = [&sky](bool extra, const skytest::vec3& d, int depth, bool hit) {
        sky.atmosphere.add_extra = extra ? 1 : 0;
        sky.atmosphere.add_zodiacal = extra ? 1 : 0;
        qorhost::random_sampler sampler(5);
        qorRay ray = sky.ray(sampler);
        if (hit) {
            ray.hit_object = &dummy_object;
            ray.distance = 3000.0;
        }
        return integrate(sky.atmosphere, ray, d, viewpoint, depth);
    };
    const skytest::vec3 up = skytest::direction_from_angles(50.0, 10.0);
    const skytest::vec3 down = skytest::direction_from_angles(-10.0, 10.0);

    const result lit = run(true, up, 1, false);
    const result plain = run(false, up, 1, false);
    sky_spectrum night{};
    add_zodiacal_light(sky.atmosphere.ecliptic_normal, sky.atmosphere.sundir, night, up.data());
    add_airglow(night);
    for (int i = 0; i < sky_bands; ++i) {
        const float added = night.band[i] * plain.T.band[i];
        EXPECT_NEAR(lit.L.band[i], plain.L.band[i] + added, 1e-6f * lit.L.band[i]) << i;
    }

    const struct {
        const char* name;
        skytest::vec3 d;
        int depth;
        bool hit;
    } none[] = {{"scene hit", up, 1, true},
                {"scattered level", up, 0, false},
                {"ground ahead", down, 1, false}};
    for (const auto& c : none) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(same(run(true, c.d, c.depth, c.hit).L, run(false, c.d, c.depth, c.hit).L));
    }
}

TEST(SkyRadiance, PathsIntoTheGroundEndThere) {
    skytest::shader_sky sky;
    const sky_spectral_data& sd = *sky.data;
    const double high[3] = {0.0, 0.0, 1000.0};
    const skytest::vec3 d = skytest::direction_from_angles(-30.0, 200.0);
    // Distance to the ground sphere from 1 km, 30 degrees down.
    const double o[3] = {-high[0], -high[1], -6.3e6 - high[2]};
    const double b = d[0] * o[0] + d[1] * o[1] + d[2] * o[2];
    const double g = o[0] * o[0] + o[1] * o[1] + o[2] * o[2];
    const double to_ground = b - std::sqrt(b * b - g + 6.3e6 * 6.3e6);
    ASSERT_NEAR(to_ground, 2000.0, 1.0);

    // A camera ray (top level) and a scattered path end at the ground alike.
    const result top = integrate_seeded(sky, d, 17, high, 1);
    const result scattered = integrate_seeded(sky, d, 17, high, 0);
    EXPECT_TRUE(same(top.T, scattered.T));
    EXPECT_TRUE(same(top.L, scattered.L));
    for (int i = 0; i < sky_bands; ++i) {
        SCOPED_TRACE(i);
        EXPECT_GT(top.L.band[i], 0.0f);
        // 100 steps of 20 m; the last sample is weighted half a step past
        // the ground: within 2 % of the depth.
        const double exact = optical_depth(sd, i, high, d, to_ground);
        EXPECT_NEAR(-std::log(double(top.T.band[i])), exact, 0.02 * exact);
    }

    // From the ground point itself every downward ray meets the ground at
    // once; from 2 m the ground is ~115 m away at 1 degree down.
    const result at_ground = integrate_seeded(sky, d, 17, ground_point);
    for (int i = 0; i < sky_bands; ++i) {
        EXPECT_EQ(at_ground.L.band[i], 0.0f);
        EXPECT_EQ(at_ground.T.band[i], 1.0f);
    }
    const result grazing = integrate_seeded(sky, skytest::direction_from_angles(-1.0, 0.0), 17);
    ASSERT_TRUE(all_finite(grazing.L));
    for (int i = 0; i < sky_bands; ++i) {
        EXPECT_GT(grazing.L.band[i], 0.0f);
        EXPECT_GT(grazing.T.band[i], 0.98f);
    }
}

// A planet whose shell is thick against its radius (10 km of ground, 30 km
// of air): the stretched steps of a path into the ground carry its samples
// into the planet, on a coarse path (a scattered level's two steps) down to
// where the stretch 1 + 10 h / R_atm is no longer positive. The sky there
// must stay a finite, non-negative radiance behind a transmittance in
// [0, 1], at every level of the recursion.
TEST(SkyRadiance, PathsIntoTheGroundOfASmallPlanetStayFinite) {
    skytest::sky_options o;
    o.air = make_atmosphere(10000.0f, 30000.0f, 8400.0f, 1250.0f, 2.688e25f, 1.0002919f);
    o.sun_elevation_deg = 40.0;
    o.multi = 1;
    o.num_scat = 2;
    skytest::shader_sky sky(o);
    int paths = 0;
    for (double altitude_m = 1000.0; altitude_m < 30000.0; altitude_m += 1000.0) {
        for (double elevation_deg = -90.0; elevation_deg < 0.0; elevation_deg += 10.0) {
            for (float f : {1.0f, 0.1f, 0.05f, 0.03f, 0.02f}) {
                for (int depth : {0, 2}) {
                    const double origin[3] = {0.0, 0.0, altitude_m};
                    const skytest::vec3 d = skytest::direction_from_angles(elevation_deg, 30.0);
                    qorhost::random_sampler sampler(std::uint64_t(++paths));
                    qorRay ray = sky.ray(sampler);
                    const result r = integrate(sky.atmosphere, ray, d, origin, depth, f);
                    for (int i = 0; i < sky_bands; ++i) {
                        ASSERT_TRUE(std::isfinite(r.L.band[i]) && r.L.band[i] >= 0.0f)
                            << r.L.band[i] << " from " << altitude_m << " m at " << elevation_deg
                            << " degrees, step factor " << f << ", depth " << depth;
                        ASSERT_TRUE(r.T.band[i] >= 0.0f && r.T.band[i] <= 1.0f)
                            << r.T.band[i] << " from " << altitude_m << " m at " << elevation_deg
                            << " degrees, step factor " << f << ", depth " << depth;
                    }
                }
            }
        }
    }
}
