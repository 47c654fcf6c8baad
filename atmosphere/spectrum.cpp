// Conversions between 40-band spectra and RGB.
#include "atmosphere/spectrum.h"

#include "atmosphere/multiply_add.h"
#include "atmosphere/spectrum_tables.h"

namespace {

// Luminous efficacy of the photopic curve, lm/W. RGB comes out in the
// units of the spectrum times metres of wavelength: the 683 applied with
// the tristimulus sums and its single-precision reciprocal applied after the
// matrix cancel up to rounding.
constexpr float luminous_efficacy = 683.0f;
constexpr float inverse_luminous_efficacy = 1.0f / 683.0f;  // 0.0014641288435086608 widened

// 1 / (3 * band width): a basis value b becomes the spectral density whose
// band power is b / 3, W per metre of wavelength.
constexpr double basis_to_density_per_m = 33333333.333333332;

// a * b + c, the same two roundings on every target.
inline float madd(float a, float b, float c) { return multiply_add(a, b, c); }

// Weighted sum of a spectrum against one colour-matching function in single
// precision: four interleaved partial sums (bands 4k + j in lane j) over ten
// groups, then (lane0 + lane2) + (lane1 + lane3), the order of a 4-wide
// vector reduction.
inline float tristimulus(const sky_spectrum& s, const float (&cmf)[sky_bands]) {
    float lane[4]{};
    for (int group = 0; group < sky_bands / 4; ++group) {
        for (int j = 0; j < 4; ++j) {
            const int i = 4 * group + j;
            lane[j] = madd(s.band[i], cmf[i], lane[j]);
        }
    }
    return (lane[0] + lane[2]) + (lane[1] + lane[3]);
}

// 683 * sum (single precision) times the band width in double, rounded.
inline float band_width_weighted(float sum) {
    return float(double(sum * luminous_efficacy) * sky_band_width_m);
}

}  // namespace

void spectrum_to_scaled_xyz(const sky_spectrum& s, double xyz[3]) {
    xyz[0] = double(band_width_weighted(tristimulus(s, sky_cie_x)));
    xyz[1] = double(band_width_weighted(tristimulus(s, sky_cie_y)));
    xyz[2] = double(band_width_weighted(tristimulus(s, sky_cie_z)));
}

double spectrum_xyz_unscale() { return double(inverse_luminous_efficacy); }

void spectrum_to_signed_rgb(const sky_spectrum& s, float rgb[3]) {
    double xyz[3];
    spectrum_to_scaled_xyz(s, xyz);
    const double x = xyz[0];
    const double y = xyz[1];
    const double z = xyz[2];
    const double k = spectrum_xyz_unscale();
    // XYZ to RGB; each row sums to 1, so X = Y = Z maps to grey. Written as
    // sums of products with negative coefficients (the same bits as the
    // differences): GCC 12 turns rows that alternate + and - into fused
    // multiply-add-subtract instructions even with -ffp-contract=off.
    rgb[0] = float((2.69 * x + -1.276 * y + -0.414 * z) * k);
    rgb[1] = float((-1.022 * x + 1.978 * y + 0.044 * z) * k);
    rgb[2] = float((0.061 * x + -0.224 * y + 1.163 * z) * k);
}

void lift_into_gamut(float rgb[3]) {
    float r = rgb[0];
    float g = rgb[1];
    float b = rgb[2];
    // Out of gamut: lift all three channels by the same amount so that the
    // smallest becomes 0, keeping the differences between channels.
    if (r < 0.0f || g < 0.0f || b < 0.0f) {
        float m = r < g ? r : g;
        m = b < m ? b : m;
        r -= m;
        g -= m;
        b -= m;
    }
    rgb[0] = r;
    rgb[1] = g;
    rgb[2] = b;
}

void spectrum_to_rgb(const sky_spectrum& s, float rgb[3]) {
    spectrum_to_signed_rgb(s, rgb);
    lift_into_gamut(rgb);
}

void rgb_to_spectrum(sky_spectrum& s, const float rgb[3]) {
    const float r = rgb[0];
    const float g = rgb[1];
    const float b = rgb[2];
    // White carries the smallest component; the two-primary mixture the
    // middle one less the smallest; the primary the rest. Ties go to the
    // earlier case and give the same spectrum either way (a zero weight).
    float white = 0.0f, cyan = 0.0f, magenta = 0.0f, yellow = 0.0f;
    float red = 0.0f, green = 0.0f, blue = 0.0f;
    if (r <= g && r <= b) {
        white = r;
        if (g >= b) {
            cyan = b - r;
            green = g - b;
        } else {
            cyan = g - r;
            blue = b - g;
        }
    } else if (g <= r && g <= b) {
        white = g;
        if (r >= b) {
            magenta = b - g;
            red = r - b;
        } else {
            magenta = r - g;
            blue = b - r;
        }
    } else {
        white = b;
        if (r >= g) {
            yellow = g - b;
            red = r - g;
        } else {
            yellow = r - b;
            green = g - r;
        }
    }
    for (int i = 0; i < sky_bands; ++i) {
        const float v = white * sky_basis_white[i] + cyan * sky_basis_cyan[i] +
                        magenta * sky_basis_magenta[i] + yellow * sky_basis_yellow[i] +
                        red * sky_basis_red[i] + green * sky_basis_green[i] +
                        blue * sky_basis_blue[i];
        s.band[i] = float(double(v) * basis_to_density_per_m);
    }
}

void spectrum_add(sky_spectrum& a, const sky_spectrum& b) {
    for (int i = 0; i < sky_bands; ++i) a.band[i] += b.band[i];
}

sky_spectrum& spectrum_scale(sky_spectrum& s, float k) {
    for (int i = 0; i < sky_bands; ++i) s.band[i] *= k;
    return s;
}
