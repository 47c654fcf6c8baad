// Both radiance integrators against an independent reference: single
// scattering by fine double-precision quadrature on the exact sphere
// geometry (support/single_scattering_reference.h), on the Earth of the
// model and on a made-up planet. One typed suite runs each check on both
// sides.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "support/integrator_sides.h"
#include "support/single_scattering_reference.h"

namespace {

using skytest::integration;

// One view path at the given step counts and scattering depth.
template <class Side>
integration integrate(Side& side, const skytest::vec3& d, int ray_steps, int light_steps,
                      int num_scat = 0, std::uint64_t seed = 1) {
    side.set_steps(ray_steps, light_steps);
    side.set_scattering(num_scat);
    return side.integrate(d, {seed});
}

template <class Side>
skytest::reference_atmosphere reference_for(Side& side) {
    skytest::reference_atmosphere a{};
    a.earth_radius = double(side.air().earth_radius);
    a.atm_radius = double(side.air().atm_radius);
    a.molecular_scale_height = double(side.air().molecular_scale_height);
    a.aerosol_scale_height = double(side.air().aerosol_scale_height);
    for (int i = 0; i < 40; ++i) {
        a.beta_molecular[i] = double(side.data().beta_molecular.band[i]);
        a.sun_spectrum[i] = double(side.data().sun_spectrum.band[i]);
    }
    a.beta_aerosol = side.data().beta_aerosol;
    side.sundir(a.sundir);
    a.aerosol_phase = &Side::aerosol_phase;
    return a;
}

// Largest relative difference over the bands.
double worst_relative_error(const sky_spectrum& got, const double want[40]) {
    double worst = 0.0;
    for (int i = 0; i < sky_bands; ++i)
        worst = std::max(worst, std::fabs(double(got.band[i]) - want[i]) / want[i]);
    return worst;
}

struct planet_case {
    const char* name;
    atmosphere_description air;
};

template <class Side>
class RadianceReference : public ::testing::Test {};

using sides = ::testing::Types<skytest::precompute_integrator, skytest::shader_integrator>;
TYPED_TEST_SUITE(RadianceReference, sides);

}  // namespace

// Single scattering (no multiple scattering, the moon down) approaches the
// reference as the step counts grow, on both planets, towards the zenith,
// the sun's side of the sky and low above the horizon. The fault this
// guards against is a wrong physical ingredient (a scale height written
// into the code, a missing light transmittance, a wrong path length), not a
// changed order of operations: it compares with physics, not with the code.
TYPED_TEST(RadianceReference, SingleScatteringApproachesTheQuadrature) {
    const planet_case planets[] = {{"the model's Earth", atmosphere_description{}},
                                   {"a made-up planet", skytest::made_up_planet()}};
    const double elevations_deg[] = {90.0, 25.0, 6.0};
    for (const planet_case& planet : planets) {
        skytest::sky_options o;
        o.sun_elevation_deg = 20.0;
        o.sun_azimuth_deg = 180.0;
        o.air = planet.air;
        TypeParam side(o);
        const skytest::reference_atmosphere ref = reference_for(side);
        for (double elevation : elevations_deg) {
            SCOPED_TRACE(std::string(planet.name) + ", elevation " + std::to_string(elevation));
            const skytest::vec3 d = skytest::direction_from_angles(elevation, 160.0);
            const double p[3] = {0.0, 0.0, 2.0};
            const skytest::reference_result want =
                skytest::single_scattering_reference(ref, p, d.data(), 4000, 1000);
            const integration coarse = integrate(side, d, 100, 20);
            const integration fine = integrate(side, d, 3000, 600);
            const double coarse_error = worst_relative_error(coarse.L, want.L);
            const double fine_error = worst_relative_error(fine.L, want.L);
            EXPECT_LT(fine_error, 0.015) << "coarse " << coarse_error;
            EXPECT_LE(fine_error, coarse_error + 1e-3);
            EXPECT_LT(worst_relative_error(fine.T, want.T), 2e-3);
        }
    }
}

// Multiple scattering follows directions drawn from the phase function of
// the scattering component, so the forward-peaked aerosol lobe carries the
// bright sky around the sun into the light scattered a second time: in a
// hazy sky the added light 5 degrees from the sun is clearly larger than 90
// degrees from it at the same elevation (today 1.5 times on the precompute
// side, whose recursion samples the mild g = 0.5 lobe, 9 times on the
// shader side's g = 0.85). Directions drawn uniformly would add about the
// same light to both (0.9 and 0.5 times): the view paths have the same
// altitudes and the sky averaged over all directions is much the same.
TYPED_TEST(RadianceReference, SecondScatteringFollowsThePhaseFunction) {
    skytest::sky_options o;
    o.sun_elevation_deg = 20.0;
    o.sun_azimuth_deg = 180.0;
    o.turbidity = 8.0f;
    TypeParam side(o);
    auto added_light = [&side](double azimuth_deg) {
        const skytest::vec3 d = skytest::direction_from_angles(20.0, azimuth_deg);
        constexpr int runs = 96;
        double single = 0.0;
        double multiple = 0.0;
        for (int k = 0; k < runs; ++k) {
            const integration one = integrate(side, d, 100, 20, 0, std::uint64_t(k));
            const integration two = integrate(side, d, 100, 20, 1, std::uint64_t(k));
            for (int i = 0; i < sky_bands; ++i) {
                single += double(one.L.band[i]);
                multiple += double(two.L.band[i]);
            }
        }
        return (multiple - single) / runs;
    };
    const double near_sun = added_light(185.0);
    const double across = added_light(270.0);
    EXPECT_GT(across, 0.0);
    EXPECT_GT(near_sun, 1.25 * across);
}
