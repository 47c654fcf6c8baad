// The behaviour both radiance integrators share, as one typed suite over
// the two sides (support/integrator_sides.h). What only one side does is
// tested in precompute_radiance_test.cpp and sky_radiance_test.cpp.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "atmosphere/scattering_depth.h"
#include "support/integrator_sides.h"

namespace {

using skytest::integration;
using skytest::precompute_integrator;
using skytest::random_stream;
using skytest::shader_integrator;

bool all_finite(const sky_spectrum& s) {
    for (float v : s.band)
        if (!std::isfinite(v)) return false;
    return true;
}

bool same(const sky_spectrum& a, const sky_spectrum& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

const double viewpoint[3] = {0.0, 0.0, 2.0};
const double ground_point[3] = {0.0, 0.0, 0.0};

template <class Side>
class RadianceIntegrator : public ::testing::Test {};

using sides = ::testing::Types<precompute_integrator, shader_integrator>;
TYPED_TEST_SUITE(RadianceIntegrator, sides);

}  // namespace

// A pin of the arithmetic order, not a check of the physics: each side's
// reference march restates its integrator line by line, so it catches any
// change of rounding or of the random sequence, and only that (the physics
// is checked against an independent quadrature in
// radiance_reference_test.cpp).
TYPED_TEST(RadianceIntegrator, RunsOfSamplesMatchTheSampleBySampleMarch) {
    // Day (sun only), night (moon only), both sources, and multiple
    // scattering; views from the horizon to the zenith, from the ground and
    // from inside the atmosphere, at two step factors. Bit for bit, and the
    // same random numbers left to draw afterwards.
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
    const double points[][3] = {{0.0, 0.0, 2.0}, {0.0, 0.0, 3000.0}, {1e4, 0.0, 6e4}};
    for (const sky_case& c : skies) {
        SCOPED_TRACE(c.name);
        skytest::sky_options o;
        o.sun_elevation_deg = c.sun_elevation_deg;
        o.moon_elevation_deg = c.moon_elevation_deg;
        o.multi = c.multi;
        o.num_scat = c.num_scat;
        TypeParam side(o);
        if (c.both_sources) side.data().moon_visible = 1;
        for (double elevation : {0.2, 2.0, 10.0, 45.0, 90.0}) {
            for (const double* p : points) {
                for (float f : {1.0f, 0.45f}) {
                    SCOPED_TRACE(testing::Message()
                                 << "elevation " << elevation << ", p[2] " << p[2] << ", f " << f);
                    const skytest::vec3 d = skytest::direction_from_angles(elevation, 137.0);
                    const skytest::march_comparison m = side.march_against_reference(p, d, f);
                    ASSERT_EQ(m.run.code, sky_path_sky);
                    EXPECT_TRUE(same(m.run.L, m.reference.L));
                    EXPECT_TRUE(same(m.run.T, m.reference.T));
                    ASSERT_TRUE(m.same_random_after);
                }
            }
        }
    }
}

// A path that does not start inside the atmosphere sees nothing and is not
// attenuated, night-sky light or not, and takes no random numbers.
TYPED_TEST(RadianceIntegrator, PathsNotStartingInsideGiveNothingAndDrawNothing) {
    TypeParam side;
    side.enable_night_light();
    const double above[3] = {0.0, 0.0, 2e5};  // 200 km up, outside the 100 km shell
    for (const skytest::vec3& d :
         {skytest::vec3{0, 0, 1}, skytest::vec3{0, 0, -1}, skytest::vec3{0.6, 0.8, 0}}) {
        SCOPED_TRACE(testing::Message() << d[0] << "," << d[1] << "," << d[2]);
        const integration r = side.integrate(d, {}, above);
        EXPECT_EQ(r.code, sky_path_sky);
        for (int i = 0; i < sky_bands; ++i) {
            EXPECT_EQ(r.L.band[i], 0.0f);
            EXPECT_EQ(r.T.band[i], 1.0f);
        }
        EXPECT_FALSE(r.drew);
    }
}

// At depth 0 multiple scattering has nothing left to do: the same bits as
// single scattering, from the same random numbers.
TYPED_TEST(RadianceIntegrator, DepthZeroWithMultipleScatteringIsSingleScattering) {
    skytest::sky_options multi;
    multi.multi = 1;
    multi.num_scat = 3;
    TypeParam a;
    TypeParam b(multi);
    const skytest::vec3 d = skytest::direction_from_angles(3.0, 75.0);
    const integration ra = a.integrate(d, {11}, nullptr, 0);
    const integration rb = b.integrate(d, {11}, nullptr, 0);
    EXPECT_TRUE(same(ra.L, rb.L));
    EXPECT_TRUE(same(ra.T, rb.T));
}

// Averaged over many random streams the recursion adds the light of higher
// orders: a clear but minor part of a clear day sky.
TYPED_TEST(RadianceIntegrator, MultipleScatteringAddsLight) {
    skytest::sky_options multi;
    multi.multi = 1;
    multi.num_scat = 2;
    TypeParam a;
    TypeParam b(multi);
    const skytest::vec3 d = skytest::direction_from_angles(30.0, 0.0);
    double sum_single = 0.0;
    double sum_multi = 0.0;
    for (std::uint64_t seed = 1; seed <= 48; ++seed) {
        sum_single += double(a.integrate(d, {seed}).L.band[20]);
        sum_multi += double(b.integrate(d, {seed}).L.band[20]);
    }
    EXPECT_GT(sum_multi, 1.02 * sum_single);
    EXPECT_LT(sum_multi, 2.0 * sum_single);
}

// Every direction from the observer and from the ground point itself, up,
// along and below the horizon, with recursion levels of two steps that
// leave the atmosphere far behind their last sample: a scattered path from
// the sample beyond the top, where both densities underflow to 0, must add
// nothing rather than 0/0.
TYPED_TEST(RadianceIntegrator, FiniteInEveryDirectionWithMultipleScattering) {
    skytest::sky_options o;
    o.multi = 1;
    o.num_scat = 2;
    TypeParam side(o);
    side.set_steps(20, 20);  // the level below then takes 2 steps
    side.enable_night_light();
    constexpr int columns = 64;
    constexpr int rows = 32;
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            const double elevation = 90.0 - 180.0 * (row + 0.5) / rows;
            const double azimuth = 360.0 * column / columns;
            const skytest::vec3 d = skytest::direction_from_angles(elevation, azimuth);
            const std::uint64_t seed = std::uint64_t(row * columns + column + 1);
            for (const double* origin : {viewpoint, ground_point}) {
                const integration r = side.integrate(d, {seed}, origin);
                ASSERT_TRUE(all_finite(r.L) && all_finite(r.T))
                    << "elevation " << elevation << " azimuth " << azimuth;
                for (int i = 0; i < sky_bands; ++i) ASSERT_GE(r.L.band[i], 0.0f);
                if (TypeParam::ground_gives_colour && origin == viewpoint) {
                    if (elevation > 0.0) {
                        EXPECT_EQ(r.code, sky_path_sky);
                    }
                    if (elevation < -1.0) {
                        EXPECT_EQ(r.code, sky_path_ground);
                    }
                }
            }
        }
    }
}

TYPED_TEST(RadianceIntegrator, FiniteOverTurbiditiesDepthsAndLightPositions) {
    const float turbidities[] = {0.0f, 0.99f, 2.0f, 20.0f};
    const int depths[] = {0, 1, 3, 8};
    const double sun_elevations[] = {90.0, 0.2, -10.0, -60.0};
    const double moon_elevations[] = {45.0, 0.0};
    const double view_elevations[] = {89.0, 0.3, -0.3, -60.0};
    const double origin_altitudes[] = {0.0, 2.0, 3e4};
    for (float turbidity : turbidities)
        for (int num_scat : depths)
            for (double sun : sun_elevations)
                for (double moon : moon_elevations) {
                    skytest::sky_options o;
                    o.turbidity = turbidity;
                    o.multi = 1;
                    o.num_scat = num_scat;
                    o.sun_elevation_deg = sun;
                    o.moon_elevation_deg = moon;
                    TypeParam side(o);
                    side.enable_night_light();
                    // Every level below the top takes at least 3 samples, so
                    // deep recursion costs ~3^num_scat samples per view
                    // sample: few view steps keep the sweep short.
                    const bool deep = num_scat > 2;
                    side.set_steps(deep ? 2 : 10, 20);
                    for (double view : view_elevations)
                        for (double altitude : origin_altitudes) {
                            if (deep && (altitude != 2.0 || view == -60.0)) continue;
                            const double origin[3] = {0.0, 0.0, altitude};
                            const integration r = side.integrate(
                                skytest::direction_from_angles(view, 10.0), {1}, origin);
                            ASSERT_TRUE(all_finite(r.L) && all_finite(r.T))
                                << "turbidity " << turbidity << " num_scat " << num_scat << " sun "
                                << sun << " moon " << moon << " view " << view << " altitude "
                                << altitude;
                        }
                }
}

// An event whose chosen component has no density adds nothing: in an empty
// atmosphere both totals are 0 at every sample, where the weight S/Sm would
// be 0/0.
TYPED_TEST(RadianceIntegrator, EmptyAtmosphereWithMultipleScatteringGivesNothing) {
    skytest::sky_options o;
    o.multi = 1;
    o.num_scat = 2;
    TypeParam side(o);
    sky_spectral_data& sd = side.data();
    for (float& b : sd.beta_molecular.band) b = 0.0f;
    sd.beta_aerosol = 0.0;
    for (double elevation : {60.0, 0.5}) {
        SCOPED_TRACE(elevation);
        const integration r = side.integrate(skytest::direction_from_angles(elevation, 0.0), {9});
        for (int i = 0; i < sky_bands; ++i) {
            EXPECT_EQ(r.L.band[i], 0.0f);
            EXPECT_EQ(r.T.band[i], 1.0f);
        }
    }
}

// However deep the requested recursion, it stops at max_scattering_depth and
// fits a worker's stack; a deeper request gives exactly the bounded result.
// With random numbers that are all 0 every level scatters forward from the
// same point, so the recursion is one chain as deep as allowed (the shader
// side counts the levels by their draws; the light of the last ones no
// longer changes the float result).
TYPED_TEST(RadianceIntegrator, DeepRecursionIsBoundedAndFitsAWorkerStack) {
    skytest::sky_options o;
    o.multi = 1;
    o.num_scat = 1000000;
    o.air = skytest::deep_recursion_planet();
    o.sun_elevation_deg = 60.0;
    TypeParam side(o);
    const double p[3] = {0.0, 0.0, 99900.0};  // 100 m below the top
    const skytest::vec3 up{0.0, 0.0, 1.0};
    auto run = [&](int depth) {
        side.set_scattering(depth);
        integration r;
        skytest::run_on_stack(skytest::worker_stack_bytes(), [&] {
            r = side.integrate(up, {0, true}, p);
        });
        return r;
    };
    const integration deep = run(o.num_scat);
    std::size_t deep_draws = 0;
    if constexpr (std::is_same_v<TypeParam, shader_integrator>) deep_draws = side.draws;
    const integration bounded = run(max_scattering_depth);
    EXPECT_TRUE(same(deep.L, bounded.L));
    EXPECT_TRUE(all_finite(deep.L));
    if constexpr (std::is_same_v<TypeParam, shader_integrator>) {
        const std::size_t bounded_draws = side.draws;
        run(max_scattering_depth - 1);
        EXPECT_EQ(deep_draws, bounded_draws);
        EXPECT_GT(bounded_draws, side.draws);
        EXPECT_GT(bounded_draws, std::size_t(3 * max_scattering_depth));
    }
}
