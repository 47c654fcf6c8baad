// Colour spaces of the sky's RGB, each one matrix away from the spectrum's XYZ.
#include "atmosphere/colour_space.h"

namespace {

using matrix3 = double[3][3];

// XYZ to linear sRGB (Rec.709 primaries, D65 white), computed to ten
// places from the chromaticities of the primaries (0.64, 0.33), (0.30,
// 0.60), (0.15, 0.06) and of the white (0.3127, 0.3290); the four-place
// matrix of IEC 61966-2-1 is this one rounded.
constexpr matrix3 xyz_to_rec709_d65 = {
    {3.2409699419, -1.5373831776, -0.4986107603},
    {-0.9692436363, 1.8759675015, 0.0415550574},
    {0.0556300797, -0.2039769589, 1.0569715142},
};

// XYZ to ACES AP1 (ACEScg), ACES white (0.32168, 0.33767), as the ACES
// documents give it (the same ten places follow from the chromaticities).
constexpr matrix3 xyz_to_acescg = {
    {1.6410233797, -0.3248032942, -0.2364246952},
    {-0.6636628587, 1.6153315917, 0.0167563477},
    {0.0117218943, -0.0082844420, 0.9883948585},
};

void apply(const matrix3& m, const double xyz[3], double k, float rgb[3]) {
    for (int r = 0; r < 3; ++r) {
        rgb[r] = float((m[r][0] * xyz[0] + m[r][1] * xyz[1] + m[r][2] * xyz[2]) * k);
    }
}

}  // namespace

sky_colour_space sky_colour_space_of(std::int32_t value) {
    return value > 0 && value < sky_colour_space_count ? static_cast<sky_colour_space>(value)
                                                       : sky_colour_space::rec709_e;
}

void spectrum_to_xyz(const sky_spectrum& s, double xyz[3]) {
    spectrum_to_scaled_xyz(s, xyz);
    const double k = spectrum_xyz_unscale();
    for (int c = 0; c < 3; ++c) xyz[c] *= k;
}

void spectrum_to_signed_rgb_in(const sky_spectrum& s, sky_colour_space space, float rgb[3]) {
    if (space == sky_colour_space::rec709_e) {
        spectrum_to_signed_rgb(s, rgb);
        return;
    }
    double xyz[3];
    spectrum_to_scaled_xyz(s, xyz);
    const double k = spectrum_xyz_unscale();
    switch (space) {
        case sky_colour_space::rec709_d65:
            apply(xyz_to_rec709_d65, xyz, k, rgb);
            break;
        case sky_colour_space::acescg:
            apply(xyz_to_acescg, xyz, k, rgb);
            break;
        default:  // xyz
            for (int c = 0; c < 3; ++c) rgb[c] = float(xyz[c] * k);
            break;
    }
}

void spectrum_to_rgb_in(const sky_spectrum& s, sky_colour_space space, float rgb[3]) {
    if (space == sky_colour_space::rec709_e) {
        spectrum_to_rgb(s, rgb);
        return;
    }
    spectrum_to_signed_rgb_in(s, space, rgb);
    if (space != sky_colour_space::xyz) lift_into_gamut(rgb);
}
