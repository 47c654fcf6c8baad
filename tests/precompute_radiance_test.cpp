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
    const sky_model& m = sky.model;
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

}  // namespace

TEST(PrecomputeRadiance, GroundAheadReturnsGroundColourAndDrawsNothing) {
    skytest::precompute_sky sky;
    sky_model& m = sky.model;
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
        sky_model& m = sky.model;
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
