#include "atmosphere/spectrum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "atmosphere/spectrum_tables.h"

namespace {

sky_spectrum constant_spectrum(float v) {
    sky_spectrum s{};
    for (float& b : s.band) b = v;
    return s;
}

// Reference conversion in double throughout, before the out-of-gamut lift:
// matrix times the band-width-weighted tristimulus sums.
void reference_rgb(const sky_spectrum& s, double rgb[3]) {
    double x = 0.0, y = 0.0, z = 0.0;
    for (int i = 0; i < sky_bands; ++i) {
        x += double(s.band[i]) * double(sky_cie_x[i]);
        y += double(s.band[i]) * double(sky_cie_y[i]);
        z += double(s.band[i]) * double(sky_cie_z[i]);
    }
    x *= 1e-8;
    y *= 1e-8;
    z *= 1e-8;
    rgb[0] = 2.69 * x - 1.276 * y - 0.414 * z;
    rgb[1] = -1.022 * x + 1.978 * y + 0.044 * z;
    rgb[2] = 0.061 * x - 0.224 * y + 1.163 * z;
}

}  // namespace

TEST(SpectrumTables, BandCentresAndInverseFourthPowers) {
    for (int i = 0; i < sky_bands; ++i) {
        SCOPED_TRACE(i);
        // The float nearest to the decimal wavelength.
        EXPECT_EQ(sky_band_centre_m[i], float((380.0 + 10.0 * i) * 1e-9));
    }
    // Values of lambda^-4 of the single-precision centres, to the last bit.
    EXPECT_EQ(sky_inverse_fourth_power[0], 4.795850811661003e25);
    EXPECT_EQ(sky_inverse_fourth_power[20], 8.836657239627891e24);
    EXPECT_EQ(sky_inverse_fourth_power[39], 2.844704317509657e24);
    for (int i = 1; i < sky_bands; ++i) {
        EXPECT_LT(sky_inverse_fourth_power[i], sky_inverse_fourth_power[i - 1]);
    }
}

TEST(SpectrumTables, ColumnSumsMatchThePublishedTables) {
    // Sums of the four-decimal columns, added up by hand from the printed
    // tables: a mistyped entry moves a sum by at least 1e-4.
    struct column {
        const char* name;
        const float* values;
        double sum;
    };
    const column columns[] = {
        {"x", sky_cie_x, 10.6836},
        {"y", sky_cie_y, 10.6856},
        {"z", sky_cie_z, 10.6770},
        {"white", sky_basis_white, 43.3107},
        {"cyan", sky_basis_cyan, 22.9743},
        {"magenta", sky_basis_magenta, 30.9256},
        {"yellow", sky_basis_yellow, 30.7976},
        {"red", sky_basis_red, 19.5438},
        {"green", sky_basis_green, 11.2067},
        {"blue", sky_basis_blue, 13.5286},
    };
    for (const column& c : columns) {
        SCOPED_TRACE(c.name);
        double sum = 0.0;
        for (int i = 0; i < sky_bands; ++i) sum += double(c.values[i]);
        EXPECT_NEAR(sum, c.sum, 2e-6);  // float rounding of 40 entries
    }
    for (int i = 25; i < sky_bands; ++i) EXPECT_EQ(sky_cie_z[i], 0.0f) << i;
}

TEST(SpectrumToRgb, ZeroSpectrumIsBlack) {
    float rgb[3]{1.0f, 1.0f, 1.0f};
    spectrum_to_rgb(constant_spectrum(0.0f), rgb);
    EXPECT_EQ(rgb[0], 0.0f);
    EXPECT_EQ(rgb[1], 0.0f);
    EXPECT_EQ(rgb[2], 0.0f);
}

TEST(SpectrumToRgb, MatchesDoublePrecisionReference) {
    // In-gamut spectra of sky-like magnitudes (1e9 W m^-2 m^-1 is the sun);
    // the single-precision sums and roundings stay within a few 1e-7 of the
    // channel values.
    struct named_spectrum {
        std::string name;
        sky_spectrum s;
    };
    std::vector<named_spectrum> cases;
    cases.push_back({"equal energy", constant_spectrum(1.0e9f)});
    sky_spectrum blue_sky{};
    for (int i = 0; i < sky_bands; ++i) {
        blue_sky.band[i] =
            float(3.0e7 * sky_inverse_fourth_power[i] / sky_inverse_fourth_power[20]);
    }
    cases.push_back({"lambda^-4", blue_sky});
    sky_spectrum reddish{};
    for (int i = 0; i < sky_bands; ++i) reddish.band[i] = 1e3f * float(1 + i);
    cases.push_back({"ramp", reddish});
    for (const named_spectrum& c : cases) {
        SCOPED_TRACE(c.name);
        double want[3];
        reference_rgb(c.s, want);
        float got[3];
        spectrum_to_rgb(c.s, got);
        const double scale = std::max({want[0], want[1], want[2]});
        ASSERT_GT(std::min({want[0], want[1], want[2]}), 0.0);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(double(got[k]), want[k], 1e-6 * scale) << k;
    }
}

TEST(SpectrumToRgb, EqualEnergyIsNearlyGrey) {
    // The three CIE sums agree to 0.1 %, so equal energy is grey to that
    // accuracy, at the luminance sum(y) * 1e-8 per unit density.
    float rgb[3];
    spectrum_to_rgb(constant_spectrum(1.0f), rgb);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(double(rgb[k]), 10.6856e-8, 0.002 * 10.6856e-8) << k;
}

TEST(SpectrumToRgb, OutOfGamutIsLiftedToZeroKeepingDifferences) {
    // A single band is a spectral colour outside the gamut: one channel comes
    // out negative before the lift. Afterwards the smallest channel is
    // exactly 0 and the differences between channels are those of the
    // reference.
    for (int band : {0, 7, 12, 14, 20, 30, 39}) {
        SCOPED_TRACE(band);
        sky_spectrum s{};
        s.band[band] = 1.0e8f;
        double want[3];
        reference_rgb(s, want);
        const double lo = std::min({want[0], want[1], want[2]});
        ASSERT_LT(lo, 0.0);
        float got[3];
        spectrum_to_rgb(s, got);
        EXPECT_EQ(std::min({got[0], got[1], got[2]}), 0.0f);
        const double scale = std::max({want[0], want[1], want[2]}) - lo;
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(double(got[k]), want[k] - lo, 2e-6 * scale) << k;
    }
}

TEST(RgbToSpectrum, WhiteIsTheWhiteBasisAtOneThirdBandPower) {
    const float white[3]{1.0f, 1.0f, 1.0f};
    sky_spectrum s;
    rgb_to_spectrum(s, white);
    for (int i = 0; i < sky_bands; ++i) {
        EXPECT_EQ(s.band[i], float(double(sky_basis_white[i]) * 33333333.333333332)) << i;
    }
    EXPECT_FLOAT_EQ(s.band[0], float(1.0830 * 33333333.333333332));
    EXPECT_FLOAT_EQ(s.band[39], float(1.0824 * 33333333.333333332));

    const float black[3]{0.0f, 0.0f, 0.0f};
    rgb_to_spectrum(s, black);
    for (int i = 0; i < sky_bands; ++i) EXPECT_EQ(s.band[i], 0.0f) << i;
}

TEST(RgbToSpectrum, EachOrderingUsesItsBasisPair) {
    // Weights worked out by hand for every ordering of the components.
    struct weights {
        float w, c, m, y, r, g, b;
    };
    struct rgb_case {
        const char* name;
        float rgb[3];
        weights expected;
    };
    const rgb_case cases[] = {
        {"r<b<g", {0.1f, 0.6f, 0.3f}, {0.1f, 0.2f, 0, 0, 0, 0.3f, 0}},
        {"r<g<b", {0.1f, 0.3f, 0.6f}, {0.1f, 0.2f, 0, 0, 0, 0, 0.3f}},
        {"g<b<r", {0.6f, 0.1f, 0.3f}, {0.1f, 0, 0.2f, 0, 0.3f, 0, 0}},
        {"g<r<b", {0.3f, 0.1f, 0.6f}, {0.1f, 0, 0.2f, 0, 0, 0, 0.3f}},
        {"b<g<r", {0.6f, 0.3f, 0.1f}, {0.1f, 0, 0, 0.2f, 0.3f, 0, 0}},
        {"b<r<g", {0.3f, 0.6f, 0.1f}, {0.1f, 0, 0, 0.2f, 0, 0.3f, 0}},
        {"r smallest, g = b", {0.2f, 0.5f, 0.5f}, {0.2f, 0.3f, 0, 0, 0, 0, 0}},
    };
    for (const rgb_case& c : cases) {
        SCOPED_TRACE(c.name);
        sky_spectrum s;
        rgb_to_spectrum(s, c.rgb);
        const weights& e = c.expected;
        for (int i = 0; i < sky_bands; ++i) {
            const double want =
                (double(e.w) * double(sky_basis_white[i]) +
                 double(e.c) * double(sky_basis_cyan[i]) +
                 double(e.m) * double(sky_basis_magenta[i]) +
                 double(e.y) * double(sky_basis_yellow[i]) +
                 double(e.r) * double(sky_basis_red[i]) + double(e.g) * double(sky_basis_green[i]) +
                 double(e.b) * double(sky_basis_blue[i])) *
                33333333.333333332;
            // The weights are differences of floats (off by an ulp, 3e-8,
            // from the decimal ones) summed over seven basis values near 1.
            EXPECT_NEAR(double(s.band[i]), want, 5e-7 * 33333333.333333332) << i;
        }
    }
}

TEST(RgbToSpectrum, ContinuousAcrossBranchBoundaries) {
    // At a tie the neighbouring branches agree: nudging one component by
    // 1e-4 either way changes no band by more than the nudge times the
    // largest basis value.
    const float ties[][3] = {
        {0.2f, 0.5f, 0.5f}, {0.5f, 0.2f, 0.5f}, {0.5f, 0.5f, 0.2f}, {0.3f, 0.3f, 0.7f},
        {0.3f, 0.7f, 0.3f}, {0.7f, 0.3f, 0.3f}, {0.4f, 0.4f, 0.4f},
    };
    constexpr float nudge = 1e-4f;
    const double bound = 1.5 * double(nudge) * 33333333.333333332;
    for (const auto& t : ties) {
        SCOPED_TRACE(testing::Message() << t[0] << "," << t[1] << "," << t[2]);
        sky_spectrum at;
        rgb_to_spectrum(at, t);
        for (int k = 0; k < 3; ++k) {
            for (float sign : {-1.0f, 1.0f}) {
                float moved[3]{t[0], t[1], t[2]};
                moved[k] += sign * nudge;
                sky_spectrum s;
                rgb_to_spectrum(s, moved);
                for (int i = 0; i < sky_bands; ++i) {
                    EXPECT_NEAR(double(s.band[i]), double(at.band[i]), bound)
                        << "component " << k << " band " << i;
                }
            }
        }
    }
}

TEST(SpectrumArithmetic, AddAndScaleAreElementWise) {
    sky_spectrum a{};
    sky_spectrum b{};
    for (int i = 0; i < sky_bands; ++i) {
        a.band[i] = float(i);
        b.band[i] = 0.5f * float(i * i);
    }
    spectrum_add(a, b);
    sky_spectrum& same = spectrum_scale(a, -2.0f);
    EXPECT_EQ(&same, &a);
    for (int i = 0; i < sky_bands; ++i) {
        EXPECT_EQ(a.band[i], -2.0f * (float(i) + 0.5f * float(i * i))) << i;
    }
}
