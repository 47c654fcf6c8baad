// Set-up of the precompute model and the light-source formulas it shares
// with the shader's set-up.
#include "atmosphere/sky_model.h"

#include <qor/qor.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "atmosphere/colour_space.h"
#include "atmosphere/transmittance.h"
#include "records/host_heap.h"
#include "records/sky_constants.h"

namespace {

using sky_constants::pi;
using sky_constants::pi_f;

// 8 pi^3 / 3.
constexpr double eight_pi_cubed_over_3 = 82.68340448079951;
// (580 nm)^-4 in m^-4, the aerosol reference wavelength, from the exact
// decimal wavelength (the band table holds the single-precision centre's).
constexpr double inverse_fourth_power_580nm = 8.836657566087597e24;
// Turbidity of a pure molecular atmosphere in the model's aerosol law.
constexpr float model_clear_turbidity = 0.99f;

// 2 h c^2 times the sun's solid angle 6.763528654119e-05 sr, W m^2 / sr * sr.
constexpr double sun_c1_w_m2 = 8.055550125002863e-21;
// h c / k divided by the sun's 5900 K, metres.
constexpr double sun_c2_m = 2.438620338983051e-06;

// Albedo 0.07 times the square of the moon's radius 1737 km, m^2.
constexpr double moon_reflection_m2 = 211201830000.00003;

// Step factors of the light paths: the sun's transmittance sets the colour
// of the whole map, so it gets five times the base steps.
constexpr float sun_path_step_factor = 5.0f;
constexpr float moon_path_step_factor = 1.0f;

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

double rayleigh_scattering_constant(float ior_air, float molecules_per_m3) {
    const double r = double(ior_air * ior_air - 1.0f);  // n^2 - 1, exact after the rounded square
    return r * r * eight_pi_cubed_over_3 / double(molecules_per_m3);
}

void fill_beta_molecular(sky_spectrum& beta, double K) {
    for (int i = 0; i < sky_bands; ++i) beta.band[i] = float(K * sky_inverse_fourth_power[i]);
}

float usable_turbidity(float turbidity) {
    if (std::isnan(turbidity)) return default_turbidity;
    return std::clamp(turbidity, -turbidity_limit, turbidity_limit);
}

float precompute_scale(float block_scale, float model_scale) {
    if (block_scale == 0.0f) return model_scale;
    if (!(block_scale > 0.0f && std::isfinite(block_scale))) return 0.0f;
    return std::min(block_scale, max_precompute_scale);
}

double beta_aerosol_from_turbidity(float turbidity, float K) {
    const float t = usable_turbidity(turbidity);
    return double(std::fabs(t - model_clear_turbidity) * K) * inverse_fourth_power_580nm;
}

double shader_beta_aerosol_from_turbidity(float turbidity, double K) {
    const float excess = usable_turbidity(turbidity) - 1.0f;
    return excess > 0.0f ? K * inverse_fourth_power_580nm * double(excess) : 0.0;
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

bool sky_model_setup(sky_atmosphere& model, const sky_model_settings& in) {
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

namespace {

// Irradiance at the viewpoint through the calibrated air.
void calibrated_light_at_viewpoint(const sky_atmosphere& model, const float dir[3],
                                   const sky_spectrum& top, sky_spectrum& out) {
    const double p[3] = {double(model.viewpoint[0] - model._center[0]),
                         double(model.viewpoint[1] - model._center[1]),
                         double(model.viewpoint[2] - model._center[2])};
    const double d[3] = {double(dir[0]), double(dir[1]), double(dir[2])};
    double t[sky_bands];
    calibrated_transmittance(*model.calibrated, p, d, t);
    for (int i = 0; i < sky_bands; ++i) out.band[i] = float(double(top.band[i]) * t[i]);
}

}  // namespace

void sky_model_light_sources(sky_atmosphere& model, sky_generator& random) {
    sky_spectral_data* data = model._sky_spectral_data;
    if (data == nullptr) return;  // set-up ran out of memory and said so

    solar_spectrum(data->sun_spectrum);

    if (model.calibrated != nullptr) {
        calibrated_light_at_viewpoint(model, model.sundir, data->sun_spectrum,
                                      data->sun_at_viewpoint);
        spectrum_to_rgb(data->sun_at_viewpoint, model._sun_irrad_rgb);
        moon_spectrum_from_sun(data->moon_spectrum, data->sun_spectrum,
                               moon_phase_factor(model.moon_fraction, model.moon_dist));
        calibrated_light_at_viewpoint(model, model.moondir, data->moon_spectrum,
                                      data->moon_at_viewpoint);
        spectrum_to_rgb(data->moon_at_viewpoint, model._moon_irrad_rgb);
        return;
    }

    sky_spectrum t;
    path_transmittance(model, random, t, model.viewpoint, model.sundir, sun_path_step_factor);
    for (int i = 0; i < sky_bands; ++i) {
        data->sun_at_viewpoint.band[i] = data->sun_spectrum.band[i] * t.band[i];
    }
    const sky_colour_space space = sky_colour_space_of(model.colour_space);
    spectrum_to_rgb_in(data->sun_at_viewpoint, space, model._sun_irrad_rgb);

    path_transmittance(model, random, t, model.viewpoint, model.moondir, moon_path_step_factor);
    moon_spectrum_from_sun(data->moon_spectrum, data->sun_spectrum,
                           moon_phase_factor(model.moon_fraction, model.moon_dist));
    for (int i = 0; i < sky_bands; ++i) {
        data->moon_at_viewpoint.band[i] = data->moon_spectrum.band[i] * t.band[i];
    }
    spectrum_to_rgb_in(data->moon_at_viewpoint, space, model._moon_irrad_rgb);
}

void sky_model_release(sky_atmosphere& model) {
    // The owners free the blocks (if any) as they go out of scope.
    const host_unique<calibrated_sky> calibrated =
        host_unique<calibrated_sky>::adopt(std::exchange(model.calibrated, nullptr));
    const host_unique<sky_spectral_data> owner =
        host_unique<sky_spectral_data>::adopt(std::exchange(model._sky_spectral_data, nullptr));
}
