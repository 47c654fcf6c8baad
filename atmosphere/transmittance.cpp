// Transmittance from a point to the top of the layered atmosphere.
//
// Optical length along the path by a jittered trapezoid rule whose steps
// stretch with altitude: a sample at altitude h is followed by a step of
// (1 + 10 h / H_atm) nominal steps, so samples crowd near the ground where
// the density changes fastest and lie up to eleven steps apart at the top.
// The nominal step is the path length over n = max(trunc(_steps f), 2); the
// first sample is jittered by up to a tenth of a step to break up banding.
//
// Paths are walked in the lanes of a few vectors (path_lanes.h): all lanes
// step together, a lane that has finished is masked off, and each lane sums
// its samples in order, so a lane's result is that of the path walked alone.
#include "atmosphere/transmittance.h"

#include <cmath>
#include <cstddef>

#include "atmosphere/fast_exp.h"

namespace {

using path_lanes::batch_vectors;
using path_lanes::double_lanes;
using path_lanes::double_mask;
using path_lanes::float_lanes;
using path_lanes::float_mask;
using path_lanes::lane_double;
using path_lanes::lane_float;
using path_lanes::lane_sqrt;

// Tolerance of the start-inside-the-atmosphere test, metres (a single-
// precision constant on both sides: 9.999999747378752e-06 widened).
constexpr float boundary_tolerance_m = 1e-5f;

// Step count of a path: max(trunc(steps f), 2). The cap keeps the
// conversion defined for absurd factors (and NaN gives 2).
int path_step_count(std::int32_t steps, float f) {
    const float n = float(steps) * f;
    if (!(n >= 2.0f)) return 2;
    constexpr float max_steps = 1e7f;
    return n < max_steps ? int(n) : int(max_steps);
}

// Lanes of the unblocked paths among `count`: lane l walks path index[l].
// Idle lanes repeat the first of them (masked off, never stored).
template <class T>
int gather_unblocked(int count, const T t1[], int index[]) {
    int used = 0;
    for (int s = 0; s < count; ++s)
        if (!(t1[s] < T(0))) index[used++] = s;
    return used;
}

}  // namespace

// --- Precompute side: single precision -----------------------------------

namespace {

// The step loop of path_transmittance_batch for V vectors of paths. V is a
// compile-time count so that the loop over vectors unrolls and every lane
// vector of the walk lives in a register: with a run-time count the state
// stays in stack arrays and each link of the square-root chain also waits on
// a store and a reload.
template <std::size_t V>
void walk_float_paths(const sky_model& m, int n, const float d[3], const lane_float qx_in[],
                      const lane_float qy_in[], const lane_float qz_in[],
                      const lane_float delta_in[], const float_mask active_in[],
                      lane_float len_m_out[], lane_float len_a_out[]) {
    lane_float qx[V], qy[V], qz[V], w_prev[V], delta[V], len_m[V], len_a[V];
    float_mask active[V];
    for (std::size_t v = 0; v < V; ++v) {
        delta[v] = delta_in[v];
        len_m[v] = lane_float{};
        len_a[v] = lane_float{};
        qx[v] = qx_in[v];
        qy[v] = qy_in[v];
        qz[v] = qz_in[v];
        w_prev[v] = lane_float{};
        active[v] = active_in[v];
    }
    for (int k = 0; k <= n; ++k) {
        bool any_active = false;
        for (std::size_t v = 0; v < V; ++v) {
            const lane_float rx = qx[v] - m._center[0];
            const lane_float ry = qy[v] - m._center[1];
            const lane_float rz = qz[v] - m._center[2];
            const lane_float h = lane_sqrt(rx * rx + ry * ry + rz * rz) - m.air.earth_radius;
            // Grazing the ground by rounding: keep what was integrated.
            active[v] &= h >= 0.0f;
            const float_mask left = h > m.air.atm_height;
            const lane_float s = 1.0f + 10.0f * h * m.air.inv_atm_height;
            const lane_float w = left ? lane_float{} : s;
            const lane_float weight = (delta[v] * 0.5f) * (w + w_prev[v]);
            const lane_float rho_m = fast_expf_lanes(-h * m.air.inv_molecular_scale_height);
            const lane_float rho_a = fast_expf_lanes(-h * m.air.inv_aerosol_scale_height);
            len_m[v] = active[v] ? len_m[v] + weight * rho_m : len_m[v];
            len_a[v] = active[v] ? len_a[v] + weight * rho_a : len_a[v];
            active[v] &= ~left;
            any_active |= path_lanes::any_lane(active[v]);
            // Finished lanes step on harmlessly: they add nothing more.
            w_prev[v] = s;
            const lane_float step = w * delta[v];
            qx[v] += step * d[0];
            qy[v] += step * d[1];
            qz[v] += step * d[2];
        }
        if (!any_active) break;
    }
    for (std::size_t v = 0; v < V; ++v) {
        len_m_out[v] = len_m[v];
        len_a_out[v] = len_a[v];
    }
}

}  // namespace

float path_transmittance_exit(const sky_model& m, const float p[3], const float d[3]) {
    const float o[3]{m._center[0] - p[0], m._center[1] - p[1], m._center[2] - p[2]};
    const float b = d[0] * o[0] + d[1] * o[1] + d[2] * o[2];
    const float g = o[0] * o[0] + o[1] * o[1] + o[2] * o[2];
    const float disc_atm = b * b - g + m.air.atm_radius * m.air.atm_radius;
    if (!(disc_atm >= 0.0f)) return -1.0f;
    const float root_atm = std::sqrt(disc_atm);
    const float t0 = b - root_atm;
    const float t1 = b + root_atm;
    if (!(t0 < boundary_tolerance_m && t1 >= boundary_tolerance_m)) return -1.0f;
    // A start below the ground, or on it heading down (b > 0: towards the
    // centre), sees no light. The discriminant test below misses both: its
    // near root is behind or at the start. Without this the march would stop
    // at its first sample and report a clear path.
    const float altitude = std::sqrt(g) - m.air.earth_radius;
    if (altitude < 0.0f || (altitude <= 0.0f && b > 0.0f)) return -1.0f;
    const float disc_ground = b * b - g + m.air.earth_radius * m.air.earth_radius;
    if (disc_ground > 0.0f && b - std::sqrt(disc_ground) > 0.0f) return -1.0f;
    return t1;
}

float path_transmittance_jitter(sky_model& model) {
    // The generator output times 2^-32 / 10.
    return float(sky_model_next(model)) * 2.3283064e-11f;
}

void path_transmittance_batch(const sky_model& m, int count, const float (*points)[3],
                              const float t1[], const float d[3], float f, const float jitter[],
                              sky_spectrum T[]) {
    int index[light_path_batch];
    const int used = gather_unblocked(count, t1, index);
    for (int s = 0; s < count; ++s)
        if (t1[s] < 0.0f)
            for (float& v : T[s].band) v = 0.0f;
    if (used == 0) return;

    const int n = path_step_count(m._steps, f);
    const int vectors = (used + float_lanes - 1) / float_lanes;
    lane_float qx[batch_vectors]{}, qy[batch_vectors]{}, qz[batch_vectors]{};
    lane_float delta[batch_vectors]{};
    float_mask active[batch_vectors]{};
    for (int l = 0; l < vectors * float_lanes; ++l) {
        const int v = l / float_lanes;
        const int e = l % float_lanes;
        const int s = index[l < used ? l : 0];
        delta[v][e] = t1[s] / float(n);
        const float start = jitter[s] * delta[v][e];
        qx[v][e] = points[s][0] + start * d[0];
        qy[v][e] = points[s][1] + start * d[1];
        qz[v][e] = points[s][2] + start * d[2];
        active[v][e] = l < used ? -1 : 0;
    }
    lane_float len_m[batch_vectors]{};  // integral of exp(-h / H_m) along the path, m
    lane_float len_a[batch_vectors]{};  // integral of exp(-h / H_a), m
    // One vector for a short run; otherwise all of them (idle lanes are masked off).
    constexpr auto all_vectors = std::size_t(batch_vectors);
    if (vectors == 1)
        walk_float_paths<1>(m, n, d, qx, qy, qz, delta, active, len_m, len_a);
    else
        walk_float_paths<all_vectors>(m, n, d, qx, qy, qz, delta, active, len_m, len_a);

    // T = exp(-(beta_a La + beta_m Lm)): the aerosol product in double, the
    // molecular one in single precision, the sum rounded before the exp.
    const sky_spectral_data& data = *m._sky_spectral_data;
    for (int l = 0; l < used; ++l) {
        const double aerosol_depth =
            data.beta_aerosol * double(len_a[l / float_lanes][l % float_lanes]);
        const float molecular = len_m[l / float_lanes][l % float_lanes];
        float x[sky_bands];
        for (int i = 0; i < sky_bands; ++i)
            x[i] = -float(aerosol_depth + double(data.beta_molecular.band[i] * molecular));
        fast_expf_n(x, T[index[l]].band, sky_bands);
    }
}

void path_transmittance(sky_model& model, sky_spectrum& T, const float p[3], const float d[3],
                        float f) {
    const float t1 = path_transmittance_exit(model, p, d);
    const float jitter = t1 < 0.0f ? 0.0f : path_transmittance_jitter(model);
    const float point[1][3]{{p[0], p[1], p[2]}};
    path_transmittance_batch(model, 1, point, &t1, d, f, &jitter, &T);
}

// --- Shader side: double precision ----------------------------------------

double shader_path_transmittance_exit(const shader_atmosphere& p, const double q[3],
                                      const double d[3]) {
    const double o[3]{p.center[0] - q[0], p.center[1] - q[1], p.center[2] - q[2]};
    const double b = d[0] * o[0] + d[1] * o[1] + d[2] * o[2];
    const double g = o[0] * o[0] + o[1] * o[1] + o[2] * o[2];
    const double r_atm = double(p.air.atm_radius);
    const double r_earth = double(p.air.earth_radius);
    const double disc_atm = b * b - g + r_atm * r_atm;
    if (!(disc_atm > 0.0)) return -1.0;
    const double root_atm = std::sqrt(disc_atm);
    const double tol = double(boundary_tolerance_m);
    const double t0 = b - root_atm;
    const double t1 = b + root_atm;
    if (!(t0 < tol && t1 >= tol)) return -1.0;
    const double altitude = std::sqrt(g) - r_earth;
    if (altitude < 0.0 || (altitude <= 0.0 && b > 0.0)) return -1.0;
    const double disc_ground = b * b - g + r_earth * r_earth;
    if (disc_ground > 0.0 && b - std::sqrt(disc_ground) > 0.0) return -1.0;
    return t1;
}

double shader_path_transmittance_jitter(qorRay& ray) {
    const float u = ray.sampler != nullptr ? ray.sampler->uniform() : 0.0f;
    return 0.1 * double(u);
}

void shader_path_transmittance_batch(const shader_atmosphere& p, int count,
                                     const double (*points)[3], const double t1[],
                                     const double d[3], float f, const double jitter[],
                                     double* const T[]) {
    int index[shader_light_path_batch];
    const int used = gather_unblocked(count, t1, index);
    for (int s = 0; s < count; ++s)
        if (t1[s] < 0.0)
            for (int i = 0; i < sky_bands; ++i) T[s][i] = 0.0;
    if (used == 0) return;

    const int n = path_step_count(p.steps, f);
    const int vectors = (used + double_lanes - 1) / double_lanes;
    lane_double qx[batch_vectors]{}, qy[batch_vectors]{}, qz[batch_vectors]{};
    lane_double delta[batch_vectors]{};
    double_mask active[batch_vectors]{};
    for (int l = 0; l < vectors * double_lanes; ++l) {
        const int v = l / double_lanes;
        const int e = l % double_lanes;
        const int s = index[l < used ? l : 0];
        delta[v][e] = t1[s] / double(n);
        const double start = jitter[s] * delta[v][e];
        qx[v][e] = points[s][0] + start * d[0];
        qy[v][e] = points[s][1] + start * d[1];
        qz[v][e] = points[s][2] + start * d[2];
        active[v][e] = l < used ? -1 : 0;
    }
    const double r_earth = double(p.air.earth_radius);
    const double atm_height = double(p.air.atm_height);
    const sky_spectral_data& data = *p.spectral;
    double tau[shader_light_path_batch][sky_bands];
    for (int l = 0; l < used; ++l)
        for (int i = 0; i < sky_bands; ++i) tau[l][i] = 0.0;
    double_mask ground[batch_vectors]{};  // lanes whose path dipped into the ground
    lane_double w_prev[batch_vectors]{};
    for (int k = 0; k <= n; ++k) {
        // Geometry of this step in every lane; the densities follow for all
        // lanes at once.
        float altitude[shader_light_path_batch]{};
        double weight[shader_light_path_batch];
        bool adds[shader_light_path_batch]{};
        bool any_active = false;
        for (int v = 0; v < vectors; ++v) {
            const lane_double rx = qx[v] - p.center[0];
            const lane_double ry = qy[v] - p.center[1];
            const lane_double rz = qz[v] - p.center[2];
            const lane_double h = lane_sqrt(rx * rx + ry * ry + rz * rz) - r_earth;
            // A path that dips into the ground lets no light through.
            ground[v] |= active[v] & (h < 0.0);
            active[v] &= h >= 0.0;
            const double_mask left = h > atm_height;
            const lane_double s = 1.0 + 10.0 * h / atm_height;
            const lane_double w = left ? lane_double{} : s;
            const lane_double a = (delta[v] * 0.5) * (w + w_prev[v]);
            for (int e = 0; e < double_lanes; ++e) {
                altitude[v * double_lanes + e] = float(h[e]);
                weight[v * double_lanes + e] = a[e];
                adds[v * double_lanes + e] = active[v][e] != 0;
            }
            active[v] &= ~left;
            any_active |= path_lanes::any_lane(active[v]);
            // Finished lanes step on harmlessly: they add nothing more.
            w_prev[v] = s;
            const lane_double step = w * delta[v];
            qx[v] += step * d[0];
            qy[v] += step * d[1];
            qz[v] += step * d[2];
        }
        // Densities with the arithmetic of extinction_at_altitude: altitude
        // and exponent in single precision, the aerosol coefficient formed in
        // double and rounded; the absorption arrays are zero and drop out of
        // the sum exactly.
        float rho_m[shader_light_path_batch];
        float rho_a[shader_light_path_batch];
        for (int l = 0; l < shader_light_path_batch; ++l) {
            rho_m[l] = -altitude[l] / p.air.molecular_scale_height;
            rho_a[l] = -altitude[l] / p.air.aerosol_scale_height;
        }
        fast_expf_n(rho_m, rho_m, shader_light_path_batch);
        fast_expf_n(rho_a, rho_a, shader_light_path_batch);
        for (int l = 0; l < used; ++l) {
            if (!adds[l]) continue;
            const float molecular = rho_m[l];
            const float aerosol = float(double(rho_a[l]) * data.beta_aerosol);
            const double a = weight[l];
            double* __restrict lane_tau = tau[l];
            for (int i = 0; i < sky_bands; ++i)
                lane_tau[i] += a * double(data.beta_molecular.band[i] * molecular + aerosol);
        }
        if (!any_active) break;
    }

    for (int l = 0; l < used; ++l) {
        double* out = T[index[l]];
        if (ground[l / double_lanes][l % double_lanes]) {
            for (int i = 0; i < sky_bands; ++i) out[i] = 0.0;
            continue;
        }
        for (int i = 0; i < sky_bands; ++i) tau[l][i] = -tau[l][i];
        fast_exp_n(tau[l], out, sky_bands);
    }
}

void shader_path_transmittance(const shader_atmosphere& p, qorRay& ray, double T[sky_bands],
                               const double origin[3], const double d[3], float f) {
    const double t1 = shader_path_transmittance_exit(p, origin, d);
    const double jitter = t1 < 0.0 ? 0.0 : shader_path_transmittance_jitter(ray);
    const double point[1][3]{{origin[0], origin[1], origin[2]}};
    double* const out[1]{T};
    shader_path_transmittance_batch(p, 1, point, &t1, d, f, &jitter, out);
}
