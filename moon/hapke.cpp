// Hapke's lunar photometric function (1963) for the sunlit surface and
// earthshine for the whole face turned to the Earth.
//
// Sunlit radiance per unit solar irradiance:
//   K(g) * S(g) * mu0 / (mu0 + mu)
// with g the phase angle (sun - moon - viewer), mu0 and mu the cosines of
// the incidence and viewing angles, the Lommel-Seeliger law mu0 / (mu0 + mu)
// for a dark, porous surface, the backscatter function
//   K = 2 - tan g / (2h) (1 - e^(-h / tan g)) (3 - e^(-h / tan g))  (g < 90 deg)
// that makes the full moon surge in brightness, and the phase function
//   S = 2/(3 pi) [((pi - g) cos g + sin g) / pi + f (1 - cos g)^2].
#include "moon/hapke.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "atmosphere/spectrum.h"
#include "moon/published_block.h"
#include "records/host_heap.h"
#include "records/parameter_ranges.h"
#include "records/sky_constants.h"

namespace {

using sky_constants::pi;
constexpr double inv_pi = 0.3183098861837907;
constexpr double two_over_three_pi = 0.2122065907891938;

// Beyond this phase angle (pi/2 - 1e-5) tan g no longer has a useful value
// and the shadow-hiding surge is gone: K = 1.
constexpr double backscatter_limit_rad = 1.5707863267951492;

// Earth's albedo 0.4 times the square of its radius 6.3e6 m: the earthshine
// irradiance at the moon is this over the moon's distance squared, times the
// dark fraction of the moon (the Earth's lit fraction as seen from it).
constexpr double earth_reflection_m2 = 1.5876e13;

// Tilt of the earthshine spectrum: the Earth's blue oceans and Rayleigh sky
// make earthlight bluer than sunlight; 1.35 at 380 nm falling by 0.0175 per
// band to 0.6675 at 770 nm.
constexpr float earthshine_tilt_first = 1.35f;
constexpr float earthshine_tilt_step = 0.0175f;

// -4/(3 pi): with the light coming from the viewer (mu0 = mu), Hapke's
// function at zero phase is (4/(3 pi)) mu / (2 mu) = 2/(3 pi).
constexpr float minus_four_over_three_pi = -0.42441317f;

// Luminance weights of the module's RGB (Rec. 709 primaries, equal-energy
// white): the Y row of the inverse of spectrum_to_rgb's XYZ-to-RGB matrix
// (0.2562, 0.6783, 0.0655 to four places); and the luminous efficacy, lm/W.
constexpr double luminance_r = 0.2562013, luminance_g = 0.6782578, luminance_b = 0.0655408;
constexpr double luminous_efficacy = 683.0;

// The sunlit term's colour: the lunar regolith reflects red more strongly
// than blue.
constexpr double red_factor = 1.3;
constexpr double blue_factor = 0.7;

float dot(const double a[3], const double b[3]) {
    return float(a[0] * b[0] + a[1] * b[1] + a[2] * b[2]);
}

void clear_sample(float* result) { std::fill(result, result + 40, 0.0f); }

// Backscatter K for the compaction h at phase angle g (cosine x, sine sin_g).
float backscatter(float h, float g, float x, float sin_g) {
    // For h <= 0 the formula has no value (0/0); its limit as h -> 0 is 1, a
    // surface without the opposition surge.
    if (double(g) >= backscatter_limit_rad || !(h > 0.0f)) return 1.0f;
    const float t = sin_g / x;         // tan g; 0 at full phase gives E = 0, K = 2
    const float e = std::exp(-h / t);  // single precision
    const float bracket = float((0.5 * double(e) - 0.5) * (3.0 - double(e)) / double(h));
    return 2.0f + t * bracket;
}

// The ranges init keeps the parameters in, so that a host's values give a
// finite, non-negative moon: one warning names what changed; values inside
// their ranges stay exactly as they are.

// A negative compaction has no backscatter value; past 1e6 the surge is
// complete (K = 2) for every phase.
constexpr float_range hapke_h{"g", 0.0f, 1e6f, 0.6f};
// A negative forward weight would make the phase function negative.
constexpr float_range hapke_f{"f", 0.0f, 100.0f, 0.1f};
constexpr float_range hapke_albedo{"albedo", 0.0f, 100.0f, 1.0f};

// g (the compaction h) 0 to 1e6, f 0 to 100, albedo 0 to 100 per channel,
// and the module's intensity factor as the sky keeps it.
void keep_parameters_in_range(hapke& shader) {
    range_report report;
    report.keep(shader.g, hapke_h);
    report.keep(shader.f, hapke_f);
    report.keep(shader.albedo, 3, hapke_albedo);
    report.keep_intensity_scale(shader.scale);
    report.issue("hapke");
}

}  // namespace

bool hapke::init(void* /*context*/, qorRay& ray) {
    // Held by the record from here to exit, which adopts it back.
    host_unique<sky_spectrum> owned_earthshine = host_unique<sky_spectrum>::make();
    if (!owned_earthshine) qor_error("Out of memory!\n");
    earthshine = owned_earthshine.release();

    float e = 0.0f;  // earthshine irradiance per unit solar irradiance
    const skylight_params* block = published_module_block(ray.scene);
    if (block == nullptr) {
        // Not built for this scene: no sun position is known, so the shader
        // gives no sunlight, and no earthshine (a full moon, as the skylight
        // shader assumes without a block).
        qor_error("No global skylight module parameters\n");
        sundir[0] = sundir[1] = sundir[2] = 0.0;
        scale = 1.0f;
    } else {
        const float dark_fraction = 1.0f - block->moon_fraction;
        const float dist2 = block->moon_dist * block->moon_dist;
        e = float(double(dark_fraction) * earth_reflection_m2 / double(dist2));
        for (int i = 0; i < 3; ++i) sundir[i] = block->sundir[i];
        scale = block->scale;
    }
    keep_parameters_in_range(*this);
    sun_spectrum = &lunar_sun_spectrum();

    const sky_spectrum& sun = *sun_spectrum;
    sky_spectrum earth;
    float tilt = earthshine_tilt_first;
    for (int i = 0; i < sky_bands; ++i) {
        earth.band[i] = e * tilt * sun.band[i];
        tilt -= earthshine_tilt_step;
    }
    if (earthshine != nullptr) *earthshine = earth;

    float rgb[3];
    spectrum_to_rgb(earth, rgb);
    const double lux = (luminance_r * double(rgb[0]) + luminance_g * double(rgb[1]) +
                        luminance_b * double(rgb[2])) *
                       luminous_efficacy;
    qor_info("Hapke: Earth illuminance at moon (rgb) = %g lux\n", lux);
    return true;
}

void hapke::exit(qorScene* /*scene*/) {
    // The owner frees the spectrum (if any) as it goes out of scope.
    const host_unique<sky_spectrum> owner =
        host_unique<sky_spectrum>::adopt(std::exchange(earthshine, nullptr));
}

void hapke::eval_light(float* /*result*/, qorRay& /*ray*/, qorRay& /*shadow*/) {}

bool hapke::info(void* /*context*/, int /*request*/, void* /*out*/) { return false; }

void hapke::eval(float* result, qorRay& ray) {
    // Reflections and other secondary rays do not see the moon's light.
    if (ray.indirect_level > 0) {
        clear_sample(result);
        return;
    }
    const double* n = ray.normal;
    const double* d = ray.direction;

    const float mu0 = dot(n, sundir);
    if (mu0 < 0.0f) {
        clear_sample(result);  // the night side: only earthshine below
    } else {
        const float u = dot(d, sundir);
        const float x = -u;  // cos g: the viewer looks along d, the sun is along sundir
        const float u2 = u * u;
        // Rounding can carry |u| a hair past 1: clamp into acos's domain.
        const float sin_g = float(std::sqrt(std::max(0.0, 1.0 - double(u2))));
        const float m = dot(d, n);  // -mu
        const float g_rad = std::acos(std::clamp(x, -1.0f, 1.0f));

        const float k = backscatter(g, g_rad, x, sin_g);
        const float one_plus_u = 1.0f + u;
        const float forward = u * one_plus_u + one_plus_u;  // (1 - cos g)^2
        const float s =
            float(two_over_three_pi * (((pi - double(g_rad)) * double(x) + double(sin_g)) * inv_pi +
                                       double(f) * double(forward)));
        // Lommel-Seeliger: mu0 + mu. Seen from behind (from inside the
        // sphere) the sum can vanish or turn negative; that surface sends no
        // sunlight to the viewer instead of an infinite or negative one.
        const float lommel_seeliger_sum = mu0 - m;
        const float w =
            lommel_seeliger_sum > 0.0f ? k * mu0 * scale * s / lommel_seeliger_sum : 0.0f;

        // Null only in a record never initialised: the same sun.
        const sky_spectrum& sun = sun_spectrum != nullptr ? *sun_spectrum : lunar_sun_spectrum();
        float rgb[3];
        spectrum_to_rgb(sun, rgb);
        result[0] = float(double(albedo[0]) * red_factor * double(rgb[0]) * double(w));
        result[1] = albedo[1] * rgb[1] * w;
        result[2] = float(blue_factor * double(albedo[2]) * double(rgb[2]) * double(w));
    }

    // Earthshine lights the whole face turned to the Earth, the night side
    // included; only camera rays see it.
    if (ray.indirect_level != 0 || earthshine == nullptr) return;
    const float m_view = dot(d, n);
    if (!(m_view < 0.0f)) return;  // the back of the surface
    // Hapke's function with the light arriving from the viewer's direction.
    const float reflectance = (m_view * minus_four_over_three_pi) / (m_view * -2.0f);
    sky_spectrum reflected;
    for (int i = 0; i < sky_bands; ++i) reflected.band[i] = earthshine->band[i] * reflectance;
    float rgb[3];
    spectrum_to_rgb(reflected, rgb);
    // The surface's albedo and the module's intensity enter once, per
    // channel, as on the sunlit term.
    const float v = reflectance * scale;
    for (int c = 0; c < 3; ++c) result[c] += v * (rgb[c] * albedo[c]);
}
