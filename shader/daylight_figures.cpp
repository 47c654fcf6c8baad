// Daylight figures from the instance's spectra and its sky integrator.
#include "shader/daylight_figures.h"

#include <cmath>
#include <limits>
#include <numbers>

#include "atmosphere/sky_radiance.h"
#include "atmosphere/spectrum_tables.h"
#include "shader/fallback_sampler.h"
#include "shader/shader_state.h"

namespace {

constexpr double lumens_per_watt = 683.0;
constexpr double not_a_number = std::numeric_limits<double>::quiet_NaN();
// The hemisphere integral takes at most this many samples per axis.
constexpr int max_samples_per_axis = 256;
// Where the colour-temperature fit still means something.
constexpr double min_cct_k = 2000.0;
constexpr double max_cct_k = 800000.0;

double weighted_total(const sky_spectrum& s, const float* weight) {
    double sum = 0.0;
    for (int i = 0; i < sky_bands; ++i) sum += double(weight[i]) * double(s.band[i]);
    return sum * sky_band_width_m;
}

// Radiance of the sky (without the sun's disc) arriving at the observer
// from the unit direction d, through the same integrator the shader's
// accurate mode uses.
sky_spectrum radiance_towards(const skylight_shader_params& p, const shader_atmosphere& a,
                              qorRay& ray, const double d[3]) {
    sky_spectrum L{};
    if (a.calibrated != nullptr) {
        sky_spectrum T{};
        calibrated_view_path(a, p.observer_offset, d, L, T);
        return L;
    }
    sky_radiance(a, L, nullptr, ray, p.observer_offset, d, a.num_scat, 1.0f);
    return L;
}

struct hemisphere_result {
    double irradiance_w_m2 = 0.0;
    double illuminance_lux = 0.0;
    double illuminance_error_lux = 0.0;
};

// An orthonormal frame: two tangents and the normal of a plane.
struct plane_frame {
    double tangent[3];
    double bitangent[3];
    double normal[3];
};

// The horizontal plane's frame, in which the sky frame's axes are the plane's.
constexpr plane_frame horizontal_frame{{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}};

// E = integral of L cos(theta) over the hemisphere around the plane's normal,
// by cosine-weighted stratified sampling: with the density cos(theta) / pi,
// E is pi times the mean radiance. Directions below the horizon carry no sky
// (the ground is there). The error is the standard error of that mean from
// the spread of the samples, an upper bound for stratified samples.
hemisphere_result diffuse_on_plane(const skylight_shader_params& p, const shader_atmosphere& a,
                                   qorRay& ray, int n, const plane_frame& frame) {
    fallback_sampler jitter;
    double sum_w = 0.0, sum_lux = 0.0, sum_lux2 = 0.0;
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            const double u = (double(i) + double(jitter.uniform())) / double(n);
            const double v = (double(j) + double(jitter.uniform())) / double(n);
            const double z = std::sqrt(u);
            const double r = std::sqrt(1.0 - u);
            const double phi = 2.0 * std::numbers::pi * v;
            const double x = r * std::cos(phi), y = r * std::sin(phi);
            double d[3];
            for (int k = 0; k < 3; ++k)
                d[k] = frame.tangent[k] * x + frame.bitangent[k] * y + frame.normal[k] * z;
            if (d[2] < 0.0) continue;
            const sky_spectrum L = radiance_towards(p, a, ray, d);
            const double lux = photopic_total(L);
            sum_w += radiometric_total(L);
            sum_lux += lux;
            sum_lux2 += lux * lux;
        }
    }
    const double count = double(n) * double(n);
    const double mean = sum_lux / count;
    const double variance = count > 1.0 ? (sum_lux2 - count * mean * mean) / (count - 1.0) : 0.0;
    hemisphere_result h;
    h.irradiance_w_m2 = std::numbers::pi * sum_w / count;
    h.illuminance_lux = std::numbers::pi * mean;
    h.illuminance_error_lux = std::numbers::pi * std::sqrt(std::fmax(variance, 0.0) / count);
    return h;
}

// The frame of a unit normal: a tangent from the cross product with the
// axis the normal is least aligned with.
plane_frame frame_of(const double n[3]) {
    const double ax = std::fabs(n[0]), ay = std::fabs(n[1]), az = std::fabs(n[2]);
    double a[3] = {0.0, 0.0, 0.0};
    a[(ax <= ay && ax <= az) ? 0 : (ay <= az ? 1 : 2)] = 1.0;
    double t[3] = {a[1] * n[2] - a[2] * n[1], a[2] * n[0] - a[0] * n[2], a[0] * n[1] - a[1] * n[0]};
    const double lt = std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
    for (double& c : t) c /= lt;
    plane_frame f{};
    for (int k = 0; k < 3; ++k) {
        f.tangent[k] = t[k];
        f.normal[k] = n[k];
    }
    f.bitangent[0] = n[1] * t[2] - n[2] * t[1];
    f.bitangent[1] = n[2] * t[0] - n[0] * t[2];
    f.bitangent[2] = n[0] * t[1] - n[1] * t[0];
    return f;
}

int clamped_samples(double samples) {
    return samples >= double(max_samples_per_axis) ? max_samples_per_axis : int(samples);
}

}  // namespace

double photopic_total(const sky_spectrum& s) {
    return lumens_per_watt * weighted_total(s, sky_cie_y);
}

double radiometric_total(const sky_spectrum& s) {
    double sum = 0.0;
    for (int i = 0; i < sky_bands; ++i) sum += double(s.band[i]);
    return sum * sky_band_width_m;
}

double correlated_colour_temperature(double x, double y) {
    struct fit {
        double xe, ye, a0, a1, t1, a2, t2, a3, t3;
    };
    constexpr fit low = {0.3366,   0.1735,  -949.86315, 6253.80338, 0.92159,
                         28.70599, 0.20039, 0.00004,    0.07125};
    constexpr fit high = {0.3356,     0.1691,  36284.48953, 0.00228, 0.07861,
                          5.4535e-36, 0.01543, 0.0,         1.0};
    auto apply = [x, y](const fit& c) {
        const double n = (x - c.xe) / (y - c.ye);
        return c.a0 + c.a1 * std::exp(-n / c.t1) + c.a2 * std::exp(-n / c.t2) +
               c.a3 * std::exp(-n / c.t3);
    };
    double t = apply(low);
    if (t > 50000.0) t = apply(high);
    // Beyond its range the fit runs off exponentially: no figure at all is
    // the honest answer there.
    return t >= min_cct_k && t <= max_cct_k ? t : not_a_number;
}

double spectrum_cct(const sky_spectrum& s) {
    const double X = weighted_total(s, sky_cie_x);
    const double Y = weighted_total(s, sky_cie_y);
    const double Z = weighted_total(s, sky_cie_z);
    const double sum = X + Y + Z;
    if (!(sum > 0.0)) return not_a_number;
    return correlated_colour_temperature(X / sum, Y / sum);
}

bool compute_daylight_figures(const skylight_shader_params& p, skylight_daylight_figures& f) {
    const skylight_shader_state* state = state_of(p);
    if (state == nullptr) return false;
    const shader_atmosphere& a = state->atmosphere;
    const sky_spectral_data& data = state->spectral;

    fallback_sampler sampler;
    qorRay ray;
    ray.sampler = &sampler;
    ray.ray_type = 1;

    f.sun_direct_normal_irradiance_w_m2 =
        data.sun_visible ? radiometric_total(data.sun_at_viewpoint) : 0.0;
    f.sun_direct_normal_illuminance_lux =
        data.sun_visible ? photopic_total(data.sun_at_viewpoint) : 0.0;
    f.moon_illuminance_lux = data.moon_visible ? photopic_total(data.moon_at_viewpoint) : 0.0;

    const double zenith[3] = {0.0, 0.0, 1.0};
    const sky_spectrum Lz = radiance_towards(p, a, ray, zenith);
    f.zenith_luminance_cd_m2 = photopic_total(Lz);
    f.zenith_cct_k = spectrum_cct(Lz);

    const double* l = f.look;
    const double length = std::sqrt(l[0] * l[0] + l[1] * l[1] + l[2] * l[2]);
    if (length > 0.0 && std::isfinite(length)) {
        const double d[3] = {l[0] / length, l[1] / length, l[2] / length};
        f.look_luminance_cd_m2 = photopic_total(radiance_towards(p, a, ray, d));
    } else {
        f.look_luminance_cd_m2 = not_a_number;
    }

    const double samples = f.hemisphere_samples_per_axis;
    if (samples >= 1.0) {
        const hemisphere_result h =
            diffuse_on_plane(p, a, ray, clamped_samples(samples), horizontal_frame);
        f.sky_diffuse_horizontal_irradiance_w_m2 = h.irradiance_w_m2;
        f.sky_diffuse_horizontal_illuminance_lux = h.illuminance_lux;
        f.sky_diffuse_horizontal_illuminance_error_lux = h.illuminance_error_lux;
    } else {
        f.sky_diffuse_horizontal_irradiance_w_m2 = not_a_number;
        f.sky_diffuse_horizontal_illuminance_lux = not_a_number;
        f.sky_diffuse_horizontal_illuminance_error_lux = not_a_number;
    }
    return true;
}

bool compute_plane_figures(const skylight_shader_params& p, skylight_plane_figures& f) {
    const skylight_shader_state* state = state_of(p);
    if (state == nullptr) return false;
    const double* n = f.normal;
    const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    const double samples = f.hemisphere_samples_per_axis;
    if (!(length > 0.0) || !std::isfinite(length) || !(samples >= 1.0)) {
        f.sky_irradiance_w_m2 = not_a_number;
        f.sky_illuminance_lux = not_a_number;
        f.sky_illuminance_error_lux = not_a_number;
        return true;
    }
    const double unit[3] = {n[0] / length, n[1] / length, n[2] / length};
    fallback_sampler sampler;
    qorRay ray;
    ray.sampler = &sampler;
    ray.ray_type = 1;
    const hemisphere_result h =
        diffuse_on_plane(p, state->atmosphere, ray, clamped_samples(samples), frame_of(unit));
    f.sky_irradiance_w_m2 = h.irradiance_w_m2;
    f.sky_illuminance_lux = h.illuminance_lux;
    f.sky_illuminance_error_lux = h.illuminance_error_lux;
    return true;
}
