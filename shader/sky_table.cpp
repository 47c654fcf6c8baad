// Building and reading the sky table.
#include "shader/sky_table.h"

#include <cmath>
#include <numbers>

#include "atmosphere/colour_space.h"
#include "records/skylight_params.h"
#include "shader/view_path.h"

namespace {

constexpr double pi = std::numbers::pi;
// Row 0 lies this far from the zenith: at the zenith itself the azimuth of
// the 17 entries would be meaningless.
constexpr double zenith_offset_rad = 1e-4;
constexpr float zenith_threshold_rad = 1e-5f;
// spectrum_to_rgb of a spectrum that is 1 in every band has about this
// reciprocal in each channel.
constexpr double unit_transmittance_rgb = 9354536.950420955;
constexpr float table_step_factor = 1.0f;

double row_zenith_angle(int i, int T) {
    const double theta = double(i) * (pi / 2.0) / double(T);
    return theta < double(zenith_threshold_rad) ? zenith_offset_rad : theta;
}

// Solid-angle weight of a row for the hemisphere mean (projected by the cosine).
float row_weight(double theta) { return float(std::cos(theta) * std::sin(theta)); }

void grid_direction(double theta, int j, int P, double d[3]) {
    const double phi = double(j) * (2.0 * pi) / double(P);
    d[0] = std::sin(theta) * std::cos(phi);
    d[1] = std::sin(theta) * std::sin(phi);
    d[2] = std::cos(theta);
}

}  // namespace

void transmittance_to_rgb(const sky_spectrum& t, float rgb[3]) {
    spectrum_to_rgb(t, rgb);
    for (int c = 0; c < 3; ++c) rgb[c] = float(double(rgb[c]) * unit_transmittance_rgb);
}

void sky_table_mean_radiance(const float* table, const sky_table_shape& shape, float mean[3]) {
    const int T = shape.theta_res;
    const int P = shape.phi_res;
    float sum[3]{};
    float weights = 0.0f;
    for (int i = 0; i <= T; ++i) {
        const float w = row_weight(row_zenith_angle(i, T));
        for (int j = 0; j <= P; ++j) {
            const float* rgb = table + 3 * (i * (P + 1) + j);
            for (int k = 0; k < 3; ++k) sum[k] += rgb[k] * w;
            weights += w;
        }
    }
    const float inverse = 1.0f / weights;
    for (int k = 0; k < 3; ++k) mean[k] = sum[k] * inverse;
}

void fill_sky_table(skylight_shader_params& p, qorRay& setup_ray, float* table) {
    const sky_table_shape shape = sky_table_shape_of(p);
    float* radiance = table;
    float* transmittance = table + shape.grid_floats();
    const int T = shape.theta_res;
    const int P = shape.phi_res;

    // While set, the integrator ignores the set-up ray's hit distance: the
    // table is the sky itself, not the sky in front of an object.
    p._precomputing = 1;
    skylight_shader_state& state = *state_of(p);
    state.atmosphere.precomputing = true;
    float next_report = 10.0f;
    for (int i = 0; i <= T; ++i) {
        const double theta = row_zenith_angle(i, T);
        for (int j = 0; j <= P; ++j) {
            double d[3];
            grid_direction(theta, j, P, d);
            sky_spectrum L, Tr;
            integrate_view_path(state, setup_ray, p.observer_offset, d, table_step_factor, L, Tr);
            const std::size_t at = 3 * std::size_t(i * (P + 1) + j);
            spectrum_to_rgb_in(L, sky_colour_space_of(state.colour_space), radiance + at);
            transmittance_to_rgb(Tr, transmittance + at);
        }
        const float done = float(i) * 100.0f / float(T);
        if (done >= next_report || i == T) {
            qor_note(" %3.1f%%\n", double(next_report));
            next_report += 10.0f;
        }
    }
    p._precomputing = 0;
    state.atmosphere.precomputing = false;
}
