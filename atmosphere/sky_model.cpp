// Set-up of the precompute model and the light-source formulas it shares
// with the shader's set-up.
#include "atmosphere/sky_model.h"

#include <qor/qor.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "records/host_heap.h"
#include "records/sky_constants.h"

namespace {

using sky_constants::pi;
using sky_constants::pi_f;

// 2 h c^2 times the sun's solid angle 6.763528654119e-05 sr, W m^2 / sr * sr.
constexpr double sun_c1_w_m2 = 8.055550125002863e-21;
// h c / k divided by the sun's 5900 K, metres.
constexpr double sun_c2_m = 2.438620338983051e-06;

// Albedo 0.07 times the square of the moon's radius 1737 km, m^2.
constexpr double moon_reflection_m2 = 211201830000.00003;

}  // namespace

// --- Shared formulas ---------------------------------------------------------

void solar_spectrum(sky_spectrum& sun) {
    for (int i = 0; i < sky_bands; ++i) {
        const double l = double(sky_band_centre_m[i]);
        const double l5 = l * l * l * l * l;
        sun.band[i] = float(sun_c1_w_m2 / (l5 * (std::exp(sun_c2_m / l) - 1.0)));
    }
}

void sky_visibility_flags(sky_spectral_data& data, double sun_z, double moon_z, bool add_moon) {
    data.sun_visible = sun_z > -0.5 ? 1u : 0u;
    data.moon_visible = (moon_z > -0.01 && sun_z <= 0.01 && add_moon) ? 1u : 0u;
}

float precompute_scale(float block_scale, float model_scale) {
    if (block_scale == 0.0f) return model_scale;
    if (!(block_scale > 0.0f && std::isfinite(block_scale))) return 0.0f;
    return std::min(block_scale, max_precompute_scale);
}

namespace {

// The moon's illuminated-sphere factor, once for both sides. Trig is the
// precision of the roughness term's sines and tangents (the Lambert term's
// are single precision on both sides); round_early rounds A B and the
// squared distance to single precision before the last division, as the
// shader side has it.
template <class Trig, bool round_early>
float moon_phase_factor_of(float moon_fraction, float moon_dist_m) {
    const float alpha = std::fabs(pi_f * (1.0f - moon_fraction));
    const double a =
        ((pi - double(alpha)) * double(std::cos(alpha)) + double(std::sin(alpha))) / pi;
    double b = 1.0;  // the limit at full moon, where ln(1 / tan 0) diverges
    if (alpha > 0.0f) {
        const Trig t = Trig(alpha);
        const double half_sin = double(std::sin(t * Trig(0.5)));
        const double half_tan = double(std::tan(t * Trig(0.5)));
        const double quarter_tan = double(std::tan(t * Trig(0.25)));
        b = 1.0 - half_sin * half_tan * std::log(1.0 / quarter_tan);
    }
    if constexpr (round_early) {
        const float ab = float(a * b);
        const float d2 = moon_dist_m * moon_dist_m;
        return float(double(ab) * moon_reflection_m2 / double(d2));
    } else {
        const double d = double(moon_dist_m);
        return float(a * b * moon_reflection_m2 / (d * d));
    }
}

}  // namespace

float moon_phase_factor(float moon_fraction, float moon_dist_m) {
    return moon_phase_factor_of<float, false>(moon_fraction, moon_dist_m);
}

float shader_moon_phase_factor(float moon_fraction, float moon_dist_m) {
    return moon_phase_factor_of<double, true>(moon_fraction, moon_dist_m);
}

void moon_spectrum_from_sun(sky_spectrum& moon, const sky_spectrum& sun, float phase_factor) {
    for (int i = 0; i < sky_bands; ++i) {
        const float reflectance = float(0.65 + 0.0175 * double(i));
        moon.band[i] = (reflectance * phase_factor) * sun.band[i];
    }
}

// --- The precompute model ----------------------------------------------------

bool sky_model_setup(sky_model& model, const sky_model_settings& in) {
    // The observer stands 2 m above its ground point, the Earth's centre
    // straight below.
    model.viewpoint[0] = 0.0f;
    model.viewpoint[1] = 0.0f;
    model.viewpoint[2] = 2.0f;
    model._center[0] = 0.0f;
    model._center[1] = 0.0f;
    model._center[2] = -model.air.earth_radius;

    // Value-initialised: the spectra nothing fills here start at zero. The
    // model holds the block until sky_model_release adopts it back.
    host_unique<sky_spectral_data> owned = host_unique<sky_spectral_data>::make();
    if (!owned) {
        qor_error("Out of memory!\n");
        model._sky_spectral_data = nullptr;
        return false;
    }
    sky_spectral_data* data = owned.release();
    model._sky_spectral_data = data;

    model.scale = precompute_scale(in.scale, model.scale);
    model.turbidity = in.turbidity;
    model.multi = in.multi;
    model.num_scat = in.num_scat;
    for (int k = 0; k < 3; ++k) {
        model.sundir[k] = float(in.sundir[k]);
        model.moondir[k] = float(in.moondir[k]);
    }
    model.moon_dist = in.moon_dist;
    model.moon_fraction = in.moon_fraction;
    model.add_moon = in.add_moon;
    model.ray_steps = in.ray_steps;
    model._steps = in.vis_steps;
    model.sun_scale = in.sun_scale;
    for (int k = 0; k < 3; ++k) {
        model.ground_rgb[k] = in.ground_rgb[k];
        model.ground_rgb_scaled[k] = in.ground_rgb_scaled[k];
    }
    model.ground_mode = in.ground_mode;
    model.colour_space = in.colour_space;

    // Two-lobe aerosol phase of the precompute model (the module's
    // directionality is the shader's single lobe and is not used here).
    model.directionality = 0.5f;
    model.hg_weight = 0.95f;
    model.hg2_g = 0.95f;
    model.hg2_weight = 0.05f;

    sky_visibility_flags(*data, double(model.sundir[2]), double(model.moondir[2]),
                         model.add_moon != 0);

    const float K = molecular_scattering_constant(model.air.ior_air, model.air.molecules_per_m3);
    fill_beta_molecular(data->beta_molecular, double(K));
    data->beta_aerosol = beta_aerosol_from_turbidity(model.turbidity, K);

    model.calibrated = nullptr;
    if (in.atmosphere == 1) {
        void* tables = qor_malloc(sizeof(calibrated_sky));
        if (tables == nullptr) {
            qor_error("Out of memory!\n");
            sky_model_release(model);
            return false;
        }
        model.calibrated = new (tables) calibrated_sky{};
        calibrated_sky_setup(*model.calibrated, in.calibrated, in.turbidity,
                             double(model.air.earth_radius), double(model.air.atm_radius));
    }
    return true;
}

void sky_model_release(sky_model& model) {
    // The owners free the blocks (if any) as they go out of scope.
    const host_unique<calibrated_sky> calibrated =
        host_unique<calibrated_sky>::adopt(std::exchange(model.calibrated, nullptr));
    const host_unique<sky_spectral_data> owner =
        host_unique<sky_spectral_data>::adopt(std::exchange(model._sky_spectral_data, nullptr));
}
