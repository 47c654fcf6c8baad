// Night-sky light: airglow and zodiacal light as flat spectra.
#include "atmosphere/night_sky.h"

#include <gtest/gtest.h>

#include <cmath>

#include "atmosphere/zodiacal_table.h"

namespace {

constexpr double pi = 3.14159265358979323846;

// Instance with the ecliptic pole at the zenith and the sun due east on the
// ecliptic, so latitude is elevation and elongation is the angle from east.
struct ecliptic_frame {
    double normal[3]{0.0, 0.0, 1.0};
    double sundir[3]{1.0, 0.0, 0.0};
};
ecliptic_frame ecliptic_instance() { return {}; }

// Direction at ecliptic latitude beta and elongation epsilon (radians).
void ecliptic_direction(double beta, double epsilon, double d[3]) {
    d[0] = std::cos(beta) * std::cos(epsilon);
    d[1] = std::cos(beta) * std::sin(epsilon);
    d[2] = std::sin(beta);
}

float band_value(float z) { return float(double(z) * zodiacal_unit_band_radiance); }

}  // namespace

TEST(NightSky, AirglowAndConstantsAddToEveryBand) {
    sky_spectrum s{};
    add_airglow(s);
    for (int i = 0; i < sky_bands; ++i) EXPECT_EQ(s.band[i], 4.131917953491211f) << i;

    for (int i = 0; i < sky_bands; ++i) s.band[i] = float(i);
    spectrum_add_constant(s, 0.5f);
    for (int i = 0; i < sky_bands; ++i) EXPECT_EQ(s.band[i], float(i) + 0.5f) << i;
}

TEST(NightSky, ZodiacalLightReadsTheTable) {
    // Each case places the direction at table coordinates (x, y) =
    // (37 - 37 epsilon / pi, 38 beta / pi) and names the value that bilinear
    // interpolation of the table gives there.
    const auto& t = zodiacal_table;
    struct zodiacal_case {
        const char* name;
        double beta;
        double epsilon;
        float z;
        double tolerance;  // relative: the float coordinates carry ~1e-6
    };
    const zodiacal_case cases[] = {
        {"antisolar point on the ecliptic", 0.0, pi, t[0][0], 1e-6},
        {"north ecliptic pole", pi / 2, 0.0, t[18][0], 0.0},
        {"south ecliptic pole", -pi / 2, 0.0, t[18][0], 0.0},
        {"the sun itself clamps to the last column", 0.0, 0.0, t[0][36], 1e-6},
        {"half a column from the antisolar point", 0.0, pi * (37.0 - 0.5) / 37.0,
         0.5f * (t[0][0] + t[0][1]), 1e-5},
        {"between two columns near the sun", 0.0, pi * (37.0 - 33.25) / 37.0,
         0.75f * t[0][33] + 0.25f * t[0][34], 1e-5},
        // Off the ecliptic, directions at elongation pi/2 (x = 18.5) isolate
        // the latitude interpolation.
        {"half a row above the ecliptic at quadrature", 0.5 * pi / 38.0, pi / 2,
         0.25f * (t[0][18] + t[0][19] + t[1][18] + t[1][19]), 1e-5},
        {"cell centre at row 3, quadrature", 3.5 * pi / 38.0, pi / 2,
         0.25f * (t[3][18] + t[3][19] + t[4][18] + t[4][19]), 1e-5},
        {"last latitude row blends into the pole row", -17.5 * pi / 38.0, pi / 2,
         0.25f * (t[17][18] + t[17][19] + t[18][18] + t[18][19]), 1e-5},
    };
    const ecliptic_frame p = ecliptic_instance();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        double d[3];
        ecliptic_direction(c.beta, c.epsilon, d);
        sky_spectrum s{};
        add_zodiacal_light(p.normal, p.sundir, s, d);
        const double expected = double(band_value(c.z));
        for (int i = 0; i < sky_bands; ++i) {
            EXPECT_NEAR(double(s.band[i]), expected, c.tolerance * expected) << i;
            EXPECT_EQ(s.band[i], s.band[0]);
        }
    }
}

TEST(NightSky, ZodiacalLightExactAtItsAnchors) {
    // The rounding of the table unit to float is part of the result: the
    // antisolar point adds exactly float(205 * unit) and the pole float(78 * unit).
    const ecliptic_frame p = ecliptic_instance();
    const double antisolar[3] = {-1.0, 0.0, 0.0};
    const double pole[3] = {0.0, 0.0, 1.0};
    sky_spectrum a{};
    sky_spectrum b{};
    add_zodiacal_light(p.normal, p.sundir, a, antisolar);
    add_zodiacal_light(p.normal, p.sundir, b, pole);
    EXPECT_EQ(a.band[7], float(205.0 * 0.10102489019033674));
    EXPECT_EQ(b.band[33], float(78.0 * 0.10102489019033674));
}

// Directions and suns that are no directions (zero, not a number, from a
// scene's broken place or time) must not index outside the table: they
// used to convert not-a-number to an index.
TEST(NightSky, ZodiacalLightOfNoDirectionStaysInTheTable) {
    const double nan = std::nan("");
    const double cases[][2][3] = {{{0.0, 0.0, 0.0}, {1.0, 0.0, 0.0}},
                                  {{nan, 0.0, 1.0}, {1.0, 0.0, 0.0}},
                                  {{0.0, 0.0, 1.0}, {nan, nan, nan}},
                                  {{1e300, -1e300, 1e300}, {1.0, 0.0, 0.0}}};
    for (const auto& c : cases) {
        ecliptic_frame p = ecliptic_instance();
        for (int i = 0; i < 3; ++i) p.sundir[i] = c[1][i];
        sky_spectrum s{};
        add_zodiacal_light(p.normal, p.sundir, s, c[0]);  // ASan and UBSan watch the table reads
    }
}

TEST(NightSky, ZodiacalLightFollowsTheSunAndThePole) {
    // Turning the whole configuration (pole, sun and direction) about any
    // axis changes nothing: the term depends only on angles between them.
    ecliptic_frame p = ecliptic_instance();
    double d[3];
    ecliptic_direction(0.3, 2.2, d);
    sky_spectrum reference{};
    add_zodiacal_light(p.normal, p.sundir, reference, d);

    const double c = std::cos(0.7);
    const double s = std::sin(0.7);
    auto rotate = [c, s](double v[3]) {  // about the x axis
        const double y = c * v[1] - s * v[2];
        const double z = s * v[1] + c * v[2];
        v[1] = y;
        v[2] = z;
    };
    rotate(p.normal);
    rotate(p.sundir);
    rotate(d);
    sky_spectrum turned{};
    add_zodiacal_light(p.normal, p.sundir, turned, d);
    EXPECT_NEAR(turned.band[0], reference.band[0], 1e-5f * reference.band[0]);
}
