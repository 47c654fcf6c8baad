// Minnaert's reflectance law, lit by the sun's spectrum.
//
// Reflected radiance per unit solar irradiance, times the incidence cosine:
//   (k + 1) / (2 pi) (mu0 mu)^(k - 1) mu0
// with mu0 and mu the cosines of incidence and viewing. k = 1 is a Lambert
// surface (mu0 / pi); k < 1 brightens the limb, as the full moon shows.
#include "moon/minnaert.h"

#include <algorithm>
#include <cmath>

#include "atmosphere/spectrum.h"
#include "moon/published_block.h"
#include "records/parameter_ranges.h"

namespace {

constexpr double inv_two_pi = 0.15915494309189535;

// Lower bound of mu0 mu: at grazing view or incidence (mu0 mu -> 0) a
// k < 1 law diverges; 0.01 keeps it large but finite.
constexpr float min_cosine_product = 0.01f;

float dot(const double a[3], const double b[3]) {
    return float(a[0] * b[0] + a[1] * b[1] + a[2] * b[2]);
}

// The ranges init keeps the parameters in, so that a host's values give a
// finite, non-negative moon: one warning names what changed; values inside
// their ranges stay exactly as they are.

// Below 0 the law (mu0 mu)^(k - 1) grows without bound towards the limb.
constexpr float_range minnaert_k{"k", 0.0f, 10.0f, 0.5f};
constexpr float_range minnaert_albedo{"albedo", 0.0f, 100.0f, 0.5f};

// k 0 to 10, albedo 0 to 100 per channel.
void keep_parameters_in_range(minnaert& shader) {
    range_report report;
    report.keep(shader.k, minnaert_k);
    report.keep(shader.albedo, 3, minnaert_albedo);
    report.issue("minnaert");
}

}  // namespace

bool minnaert::init(void* /*context*/, qorRay& ray) {
    keep_parameters_in_range(*this);
    sun_spectrum = &lunar_sun_spectrum();
    const skylight_params* block = published_module_block(ray.scene);
    if (block == nullptr) {
        // Not built for this scene: no sun position is known, no sunlight.
        qor_error("No global skylight module parameters\n");
        sundir[0] = sundir[1] = sundir[2] = 0.0;
        return true;
    }
    for (int i = 0; i < 3; ++i) sundir[i] = block->sundir[i];
    return true;
}

void minnaert::exit(qorScene* /*scene*/) {}

void minnaert::eval_light(float* /*result*/, qorRay& /*ray*/, qorRay& /*shadow*/) {}

bool minnaert::info(void* /*context*/, int /*request*/, void* /*out*/) { return false; }

void minnaert::eval(float* result, qorRay& ray) {
    const float mu0 = dot(ray.normal, sundir);
    if (mu0 < 0.0f) {
        std::fill(result, result + 40, 0.0f);
        return;
    }
    const double scaled_cosine = double(k * mu0 + mu0) * inv_two_pi;  // (k + 1) mu0 / (2 pi)
    const float product = -mu0 * dot(ray.direction, ray.normal);      // mu0 mu
    // The comparison also sends a product that is not a number to the bound.
    const float base = product > min_cosine_product ? product : min_cosine_product;
    const float reflected = float(scaled_cosine * double(std::pow(base, k - 1.0f)));

    // Without the lift of out-of-gamut colours: a negative channel of the
    // sun's colour stays negative here.
    // Null only in a record never initialised: the same sun.
    const sky_spectrum& sun = sun_spectrum != nullptr ? *sun_spectrum : lunar_sun_spectrum();
    float rgb[3];
    spectrum_to_signed_rgb(sun, rgb);
    result[0] = (reflected * rgb[0]) * albedo[0];
    result[1] = (albedo[1] * reflected) * rgb[1];
    result[2] = (albedo[2] * reflected) * rgb[2];
}
