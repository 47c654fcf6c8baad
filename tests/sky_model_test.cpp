#include "atmosphere/sky_model.h"

#include <gtest/gtest.h>

#include <cmath>

#include "host/host.h"
#include "plugin/sky_model_from_block.h"
#include "records/skylight_params.h"

namespace {

// A unit direction with the given z (the sine of its elevation).
void set_direction(double out[3], double z) {
    out[0] = std::sqrt(1.0 - z * z);
    out[1] = 0.0;
    out[2] = z;
}

class SkyModelSetup : public ::testing::Test {
protected:
    SkyModelSetup() { skylight_params_defaults(block); }
    ~SkyModelSetup() override { sky_model_release(model); }

    void setup() { set_up_sky_model(model, random, block); }
    const sky_spectral_data& data() const { return *model._sky_spectral_data; }

    qorhost::scene scene;
    skylight_params block{};
    sky_model model;
    sky_generator random;
};

}  // namespace

TEST_F(SkyModelSetup, AerosolIsAMultipleOfMolecularScatteringAt580nm) {
    // beta_aerosol = |turbidity - 0.99| beta_molecular(580 nm). The factor
    // uses the exact 580 nm power, the band the single-precision centre's
    // (4e-8 apart), and K and |t - 0.99| are rounded to single precision:
    // a relative tolerance of 1e-6.
    struct turbidity_case {
        float turbidity;
        double ratio;
    };
    const turbidity_case cases[] = {{2.0f, 1.01}, {0.5f, 0.49}, {3.0f, 2.01}, {0.99f, 0.0}};
    for (const turbidity_case& c : cases) {
        SCOPED_TRACE(c.turbidity);
        sky_model_release(model);
        model = sky_model{};
        block.turbidity = c.turbidity;
        setup();
        const double beta_580 = double(data().beta_molecular.band[20]);
        EXPECT_NEAR(data().beta_aerosol, c.ratio * beta_580, 1e-6 * beta_580);
    }
}

TEST_F(SkyModelSetup, MolecularScatteringFollowsTheRayleighLaw) {
    setup();
    // 8 pi^3 (n^2 - 1)^2 / (3 N) lambda^-4 in double from the same n and N.
    // n^2 - 1 = 5.84e-4 is formed in single precision, where n^2 carries an
    // error of up to 6e-8, 1e-4 of n^2 - 1: 3e-4 after squaring and margin.
    const double n = double(model.air.ior_air);
    const double r = n * n - 1.0;
    const double pi = 3.14159265358979323846;
    const double K = 8.0 * pi * pi * pi * r * r / (3.0 * double(model.air.molecules_per_m3));
    for (int i = 0; i < sky_bands; ++i) {
        SCOPED_TRACE(i);
        const double lambda = (380.0 + 10.0 * i) * 1e-9;
        const double want = K / (lambda * lambda * lambda * lambda);
        EXPECT_NEAR(double(data().beta_molecular.band[i]), want, 3e-4 * want);
    }
    // A physical figure: about 1.15e-5 per metre at 550 nm at sea level
    // (the tabulated value with depolarisation is 1.16e-5).
    EXPECT_NEAR(double(data().beta_molecular.band[17]), 1.15e-5, 0.02e-5);
}

TEST_F(SkyModelSetup, VisibilityFlagsFollowSunAndMoonElevation) {
    struct flag_case {
        const char* name;
        double sun_z;
        double moon_z;
        std::int32_t add_moon;
        std::uint32_t sun_visible;
        std::uint32_t moon_visible;
    };
    const flag_case cases[] = {
        {"sun on the horizon, moon up", 0.005, 0.2, 1, 1, 1},
        {"sun just up", 0.02, 0.2, 1, 1, 0},
        {"sun far below", -0.6, 0.2, 1, 0, 1},
        {"sun 30 degrees below", -0.5, 0.2, 1, 0, 1},
        {"moon below", -0.2, -0.02, 1, 1, 0},
        {"moon switched off", -0.2, 0.2, 0, 1, 0},
    };
    for (const flag_case& c : cases) {
        SCOPED_TRACE(c.name);
        sky_model_release(model);
        model = sky_model{};
        set_direction(block.sundir, c.sun_z);
        set_direction(block.moondir, c.moon_z);
        block.add_moon = c.add_moon;
        setup();
        EXPECT_EQ(data().sun_visible, c.sun_visible);
        EXPECT_EQ(data().moon_visible, c.moon_visible);
    }
}

TEST_F(SkyModelSetup, ModuleScaleZeroKeepsTheInitialScale) {
    struct scale_case {
        float initial;
        float module;
        float expected;
    };
    const scale_case cases[] = {{1.0f, 0.0f, 1.0f}, {3.0f, 0.0f, 3.0f}, {1.0f, 2.5f, 2.5f}};
    for (const scale_case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.initial << " " << c.module);
        sky_model_release(model);
        model = sky_model{};
        model.scale = c.initial;
        block.scale = c.module;
        setup();
        EXPECT_EQ(model.scale, c.expected);
    }
}

TEST_F(SkyModelSetup, CopiesTheBlockAndWritesItsDerivedFields) {
    block.turbidity = 3.5f;
    block.multi = 1;
    block.num_scat = 3;
    set_direction(block.sundir, 0.3);
    set_direction(block.moondir, -0.4);
    block.moon_dist = 3.8e8f;
    block.moon_fraction = 0.25f;
    block.add_moon = 0;
    block.vis_steps = 33;
    block.ray_steps = 77;
    block.width = 64;
    block.height = 40;
    block.sun_scale = 2.0f;
    block.ground_rgb[1] = 0.3f;
    block.ground_rgb_scaled[2] = 0.6f;
    block.ground_mode = 2;
    const char* file = "sky.hdr";
    block.save = file;
    // Junk where set-up must restore the model's own values.
    model.viewpoint[0] = 5.0f;
    model.viewpoint[2] = 100.0f;
    model.directionality = 0.1f;
    model.hg_weight = 0.2f;
    setup();

    EXPECT_EQ(model.turbidity, 3.5f);
    EXPECT_EQ(model.multi, 1);
    EXPECT_EQ(model.num_scat, 3);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(model.sundir[k], float(block.sundir[k]));
        EXPECT_EQ(model.moondir[k], float(block.moondir[k]));
    }
    EXPECT_EQ(model.moon_dist, 3.8e8f);
    EXPECT_EQ(model.moon_fraction, 0.25f);
    EXPECT_EQ(model.add_moon, 0);
    EXPECT_EQ(model._steps, 33);
    EXPECT_EQ(model.ray_steps, 77);
    EXPECT_EQ(model.sun_scale, 2.0f);
    EXPECT_EQ(model.ground_rgb[1], 0.3f);
    EXPECT_EQ(model.ground_rgb_scaled[2], 0.6f);
    EXPECT_EQ(model.ground_mode, 2);
    EXPECT_EQ(model.viewpoint[0], 0.0f);
    EXPECT_EQ(model.viewpoint[1], 0.0f);
    EXPECT_EQ(model.viewpoint[2], 2.0f);
    EXPECT_EQ(model.directionality, 0.5f);
    EXPECT_EQ(model.hg_weight, 0.95f);
    EXPECT_EQ(model.hg2_g, 0.95f);
    EXPECT_EQ(model.hg2_weight, 0.05f);
    EXPECT_EQ(model.sun_dw, 6.763528654119e-05f);

    EXPECT_EQ(block.sun_spectrum, data().sun_spectrum.band);
    EXPECT_EQ(block.inv_width, 1.0f / 64.0f);
    EXPECT_EQ(block.inv_height, 1.0f / 40.0f);
}

TEST_F(SkyModelSetup, ReleaseReturnsTheSpectralDataOnce) {
    const std::size_t before = qorhost::live_allocations();
    setup();
    EXPECT_EQ(qorhost::live_allocations(), before + 1);
    sky_model_release(model);
    EXPECT_EQ(model._sky_spectral_data, nullptr);
    EXPECT_EQ(qorhost::live_allocations(), before);
    sky_model_release(model);  // a second release has nothing to free
    EXPECT_EQ(qorhost::live_allocations(), before);
}

TEST(SkyModelGenerator, XorshiftMatchesMarsagliasSequence) {
    // First outputs of xorshift128 (Marsaglia, "Xorshift RNGs", 2003) from
    // the standard seeds, worked out separately from the recurrence.
    sky_generator m;
    EXPECT_EQ(sky_model_next(m), 3701687786u);
    EXPECT_EQ(sky_model_next(m), 458299110u);
    EXPECT_EQ(sky_model_next(m), 2500872618u);
    const float u = sky_model_uniform(m);
    EXPECT_GE(u, 0.0f);
    EXPECT_LT(u, 1.0f);
}
