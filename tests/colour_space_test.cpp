// Colour spaces of the sky's RGB and maps without the sun's disc: the
// matrices against the spaces' published chromaticities, one conversion
// from the spectrum's XYZ, the default bit for bit, and the disc removed
// from its own pixels only (sky object, module build, shader).
#include "atmosphere/colour_space.h"

#include <gtest/gtest.h>
#include <qor/qor.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "host/host.h"
#include "plugin/sky_object.h"
#include "records/skylight_params.h"

namespace {

// --- an independent derivation of each space's XYZ -> RGB matrix ----------

struct mat3 {
    double v[3][3];
    double* operator[](int i) { return v[i]; }
    const double* operator[](int i) const { return v[i]; }
};

mat3 inverse(const mat3& m) {
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    mat3 r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const int a = (j + 1) % 3, b = (j + 2) % 3, c = (i + 1) % 3, d = (i + 2) % 3;
            r[i][j] = (m[a][c] * m[b][d] - m[a][d] * m[b][c]) / det;
        }
    return r;
}

// RGB -> XYZ from the primaries' and the white's chromaticities (x, y):
// columns are the primaries scaled so that RGB (1, 1, 1) is the white at Y = 1.
mat3 rgb_to_xyz(const double prim[3][2], const double white[2]) {
    mat3 p;
    for (int c = 0; c < 3; ++c) {
        const double x = prim[c][0], y = prim[c][1];
        p[0][c] = x / y;
        p[1][c] = 1.0;
        p[2][c] = (1.0 - x - y) / y;
    }
    const double w[3] = {white[0] / white[1], 1.0, (1.0 - white[0] - white[1]) / white[1]};
    const mat3 pi_ = inverse(p);
    double s[3];
    for (int i = 0; i < 3; ++i) s[i] = pi_[i][0] * w[0] + pi_[i][1] * w[1] + pi_[i][2] * w[2];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) p[r][c] *= s[c];
    return p;
}

// A spectrum with a little light in every band and a peak of the given
// width and height around one band: from a pale grey to a colour well out
// of the Rec.709 gamut.
sky_spectrum peaked(int band, float peak, float floor = 1e7f) {
    sky_spectrum s;
    for (int i = 0; i < sky_bands; ++i) {
        const double dist = double(i - band);
        s.band[i] = floor + peak * float(std::exp(-dist * dist / 4.0));
    }
    return s;
}

struct space_case {
    const char* name;
    sky_colour_space space;
    double primaries[3][2];
    double white[2];
};

// Rec.709 / sRGB (IEC 61966-2-1) with D65; ACES AP1 with the ACES white.
const space_case rgb_spaces[] = {
    {"rec709-d65",
     sky_colour_space::rec709_d65,
     {{0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}},
     {0.3127, 0.3290}},
    {"acescg",
     sky_colour_space::acescg,
     {{0.713, 0.293}, {0.165, 0.830}, {0.128, 0.044}},
     {0.32168, 0.33767}},
};

TEST(ColourSpace, MatricesFollowThePublishedChromaticities) {
    // In-gamut spectra (a grey and two gentle peaks) through each space
    // against the matrix derived here from the chromaticities, to single
    // precision's rounding.
    for (const space_case& c : rgb_spaces) {
        SCOPED_TRACE(c.name);
        const mat3 to_rgb = inverse(rgb_to_xyz(c.primaries, c.white));
        for (const sky_spectrum& s :
             {peaked(0, 0.0f, 1e9f), peaked(17, 1e9f, 1e9f), peaked(30, 5e8f, 1e9f)}) {
            double xyz[3];
            spectrum_to_xyz(s, xyz);
            float rgb[3];
            spectrum_to_rgb_in(s, c.space, rgb);
            for (int r = 0; r < 3; ++r) {
                const double want =
                    to_rgb[r][0] * xyz[0] + to_rgb[r][1] * xyz[1] + to_rgb[r][2] * xyz[2];
                ASSERT_GT(want, 0.0);
                EXPECT_NEAR(rgb[r], want, 1e-6 * want) << "channel " << r;
            }
        }
    }
}

TEST(ColourSpace, ConvertedOnceFromTheSpectrumsXyz) {
    // A deep blue peak: out of the Rec.709 gamut, so today's colour is lifted.
    const sky_spectrum blue = peaked(7, 2e9f, 0.0f);
    float e[3];
    spectrum_to_signed_rgb(blue, e);
    ASSERT_LT(std::min({e[0], e[1], e[2]}), 0.0f);

    double xyz[3];
    spectrum_to_xyz(blue, xyz);
    float as_xyz[3];
    spectrum_to_rgb_in(blue, sky_colour_space::xyz, as_xyz);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(as_xyz[c], float(xyz[c]));

    // D65 from XYZ, then lifted in its own space.
    const mat3 to_d65 = inverse(rgb_to_xyz(rgb_spaces[0].primaries, rgb_spaces[0].white));
    double signed_d65[3];
    for (int r = 0; r < 3; ++r)
        signed_d65[r] = to_d65[r][0] * xyz[0] + to_d65[r][1] * xyz[1] + to_d65[r][2] * xyz[2];
    const double lift = std::min({signed_d65[0], signed_d65[1], signed_d65[2], 0.0});
    float d65[3];
    spectrum_to_rgb_in(blue, sky_colour_space::rec709_d65, d65);
    float signed_out[3];
    spectrum_to_signed_rgb_in(blue, sky_colour_space::rec709_d65, signed_out);
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(d65[c], signed_d65[c] - lift, 1e-6 * std::fabs(signed_d65[2]));
        EXPECT_NEAR(signed_out[c], signed_d65[c], 1e-6 * std::fabs(signed_d65[2]));
    }

    // Going through today's lifted colour instead (back to XYZ by today's
    // matrix, then to D65) gives another colour: the lift moved it.
    const mat3 e_to_xyz =
        inverse({{{2.69, -1.276, -0.414}, {-1.022, 1.978, 0.044}, {0.061, -0.224, 1.163}}});
    float lifted_e[3];
    spectrum_to_rgb(blue, lifted_e);
    double via_e[3];
    for (int r = 0; r < 3; ++r) {
        double xyz_e[3];
        for (int k = 0; k < 3; ++k)
            xyz_e[k] = e_to_xyz[k][0] * double(lifted_e[0]) + e_to_xyz[k][1] * double(lifted_e[1]) +
                       e_to_xyz[k][2] * double(lifted_e[2]);
        via_e[r] = to_d65[r][0] * xyz_e[0] + to_d65[r][1] * xyz_e[1] + to_d65[r][2] * xyz_e[2];
    }
    EXPECT_GT(std::fabs(via_e[0] - double(signed_out[0])), 0.01 * std::fabs(signed_d65[2]));
}

TEST(ColourSpace, DefaultIsTodaysRgbBitForBitAndUnknownValuesAreTheDefault) {
    EXPECT_EQ(sky_colour_space_of(0), sky_colour_space::rec709_e);
    for (std::int32_t bad : {-1, 4, 1000, INT32_MIN, INT32_MAX})
        EXPECT_EQ(sky_colour_space_of(bad), sky_colour_space::rec709_e) << bad;
    for (std::int32_t v : {1, 2, 3}) EXPECT_EQ(std::int32_t(sky_colour_space_of(v)), v);
    for (const sky_spectrum& s : {peaked(0, 0.0f), peaked(7, 2e9f, 0.0f), peaked(25, 3e9f)}) {
        float a[3], b[3], c[3], d[3];
        spectrum_to_rgb(s, a);
        spectrum_to_rgb_in(s, sky_colour_space::rec709_e, b);
        spectrum_to_signed_rgb(s, c);
        spectrum_to_signed_rgb_in(s, sky_colour_space::rec709_e, d);
        EXPECT_EQ(std::memcmp(a, b, sizeof a), 0);
        EXPECT_EQ(std::memcmp(c, d, sizeof c), 0);
    }
}

// --- maps without the disc ------------------------------------------------

// A 256 x 128 map of the sky object at 11 h (sun well up), with the module
// build's choices published as a block of the scene.
std::vector<float> sky_object_map(std::int32_t no_sun_disc, std::int32_t colour_space,
                                  bool publish = true) {
    qorhost::scene scene;
    skylight_params published;
    std::memset(&published, 0, sizeof published);
    skylight_params_defaults(published);
    published.no_sun_disc = no_sun_disc;
    published.colour_space = colour_space;
    if (publish) {
        qorRepository* repo = qor_repository_open(scene, "skylight");
        qor_repository_set_pointer(repo, &published);
        qor_repository_close(repo);
    }
    qorSky_core sky;
    sky.hour = 11.0f;
    sky.block.ray_steps = 12;
    std::vector<float> map(256 * 128 * 3, -1.0f);
    sky.compute_sky_map(scene, map.data(), 256, 128);
    if (publish) {
        qorRepository* repo = qor_repository_open(scene, "skylight");
        qor_repository_set_pointer(repo, nullptr);
        qor_repository_close(repo);
    }
    return map;
}

TEST(NoSunDisc, SkyObjectMapLosesTheDiscsPixelsOnly) {
    const std::vector<float> drawn = sky_object_map(0, 0);
    const std::vector<float> bare = sky_object_map(1, 0);
    // No published block draws the disc as before.
    const std::vector<float> unpublished = sky_object_map(1, 0, false);
    EXPECT_EQ(std::memcmp(drawn.data(), unpublished.data(), drawn.size() * sizeof(float)), 0);

    // The brightest pixel of the drawn map is the sun's; every pixel that
    // differs lies within two pixels of it and is brighter with the disc.
    std::size_t sun = 0;
    for (std::size_t i = 0; i < drawn.size() / 3; ++i)
        if (drawn[3 * i + 1] > drawn[3 * sun + 1]) sun = i;
    const int sx = int(sun % 256), sy = int(sun / 256);
    int changed = 0;
    for (std::size_t i = 0; i < drawn.size() / 3; ++i) {
        const bool same = std::memcmp(&drawn[3 * i], &bare[3 * i], 3 * sizeof(float)) == 0;
        if (same) continue;
        ++changed;
        const int x = int(i % 256), y = int(i / 256);
        EXPECT_LE(std::abs(x - sx), 2) << i;
        EXPECT_LE(std::abs(y - sy), 2) << i;
        for (std::size_t c = 0; c < 3; ++c) EXPECT_GT(drawn[3 * i + c], bare[3 * i + c]);
    }
    EXPECT_GE(changed, 1);
    // The aureole stays: the bare map's peak sits next to where the sun was
    // and is far dimmer than the disc.
    EXPECT_LT(bare[3 * sun + 1], 0.01f * drawn[3 * sun + 1]);
    EXPECT_GT(bare[3 * sun + 1], 0.0f);
}

TEST(NoSunDisc, ColourSpaceReachesTheSkyObjectsPixels) {
    const std::vector<float> e = sky_object_map(1, 0);
    const std::vector<float> xyz = sky_object_map(1, 3);
    // The first pixel a band's task integrates (its first row's first
    // column, the last after mirroring), from the same random numbers in
    // every space: later pixels may differ, since which ones are refined
    // follows the brightness in the chosen space. Its XYZ through today's
    // matrix is today's colour (inside the gamut: no lift), up to rounding.
    const std::size_t i = 3 * (256 * 20 + 255);
    const double x = double(xyz[i]), y = double(xyz[i + 1]), z = double(xyz[i + 2]);
    const double r = 2.69 * x - 1.276 * y - 0.414 * z;
    const double g = -1.022 * x + 1.978 * y + 0.044 * z;
    const double b = 0.061 * x - 0.224 * y + 1.163 * z;
    EXPECT_NEAR(e[i], r, 1e-4 * r);
    EXPECT_NEAR(e[i + 1], g, 1e-4 * g);
    EXPECT_NEAR(e[i + 2], b, 1e-4 * b);
    EXPECT_NE(std::memcmp(&e[i], &xyz[i], 3 * sizeof(float)), 0);
}

}  // namespace
