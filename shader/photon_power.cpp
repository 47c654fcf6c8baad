// Photon power of the sun and the sky and its split between them.
#include "shader/photon_power.h"

#include <cmath>
#include <numbers>

#include "records/sky_constants.h"

namespace {

using sky_constants::pi;
// 2 pi / 3: the mean over three channels of 2 pi m / E.
constexpr double two_pi_over_three = 2.0943951648110333;
// 2 pi^2: the sky's power through a disc of radius R is 2 pi^2 R^2 m.
constexpr double two_pi_squared = 19.739208802178716;

// The comparison is false for NaN too, so NaN, infinities and negative values all become 0.
float finite_non_negative(float v) { return std::isfinite(v) && v > 0.0f ? v : 0.0f; }

}  // namespace

void sky_photon_power(skylight_shader_params& p, const float m[3]) {
    const float* E = p._sun_irrad_rgb;
    const float ratio_sum = (m[1] / E[1] + m[0] / E[0]) + m[2] / E[2];
    p.sky_frac = float(double(ratio_sum) * two_pi_over_three);
    const double R = double(p.world_radius);
    const float k = float(double(p.scale) * two_pi_squared * (R * R));
    for (int c = 0; c < 3; ++c) p.sky_power[c] = m[c] * k;
}

void no_sky_photon_power(skylight_shader_params& p) {
    p.sky_frac = 0.0f;
    for (float& v : p.sky_power) v = 0.0f;
}

// Needs sky_frac and sky_power already set by one of the two functions above. The sky's power is
// divided in place, so a second call without refilling it would divide it again.
void split_photon_power(skylight_shader_params& p) {
    const double R = double(p.world_radius);
    const double disc_area = pi * (R * R);
    for (int c = 0; c < 3; ++c) {
        const float flux =
            finite_non_negative(float(double(p._sun_irrad_rgb[c] * p.scale) * disc_area));
        p._sun_flux_rgb[c] = flux;
        p._sun_photon[c] = flux;
        p.sky_power[c] = finite_non_negative(p.sky_power[c]);
    }
    if (!p.sky_photons) {
        p.sky_frac = 0.0f;
        return;
    }

    float f = p.sky_frac;
    // Written as a negation so that a NaN share also takes this branch. With summed powers of 2
    // for the sun and 3 for the sky, f becomes 3 / 5 = 0.6.
    if (!(f >= 0.0f && f < 1.0f)) {
        double sun = 0.0, sky = 0.0;
        for (int c = 0; c < 3; ++c) {
            sun += double(p._sun_photon[c]);
            sky += double(p.sky_power[c]);
        }
        const double total = sun + sky;
        f = total > 0.0 ? float(sky / total) : 0.0f;
    }
    p.sky_frac = f;
    // f is 1 when only the sky has power; the guard then avoids dividing by zero.
    if (f < 1.0f)
        for (float& v : p._sun_photon) v = finite_non_negative(v / (1.0f - f));
    if (f > 0.0f)
        for (float& v : p.sky_power) v = finite_non_negative(v / f);
}

float photon_power_per_channel(const skylight_shader_params& p) {
    const float sun = p._sun_photon[0] + p._sun_photon[1] + p._sun_photon[2];
    const float sky = p.sky_power[0] + p.sky_power[1] + p.sky_power[2];
    // Weighting by the probabilities undoes the division in split_photon_power: sums of 3 and 1
    // with f = 0.25 are stored as 4 and 4, and blend back to 4.
    return (p.sky_frac * (sky - sun) + sun) * 0.33333334f;
}
