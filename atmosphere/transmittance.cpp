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
#include "atmosphere/integration_sides.h"
#include "atmosphere/light_path_batch.h"

namespace {

using path_lanes::batch_vectors;
using path_lanes::lane_sqrt;

// Lanes of the unblocked paths among `count`: lane l walks path index[l].
// Idle lanes repeat the first of them (masked off, never stored).
template <class T>
int gather_unblocked(int count, const T t1[], int index[]) {
    int used = 0;
    for (int s = 0; s < count; ++s)
        if (!(t1[s] < T(0))) index[used++] = s;
    return used;
}

// Optical depth of the light paths of one walk, as each side keeps it.
template <class Side, std::size_t V>
struct light_depth;

// Precompute side: two optical lengths per path (the integrals of the
// molecular and the aerosol density), kept in lane registers; the band
// transmittances follow from them at the end.
template <std::size_t V>
struct light_depth<precompute_side, V> {
    using lane = precompute_side::lane;
    using mask = precompute_side::mask;
    lane len_m[V]{};  // integral of exp(-h / H_m) along the path, m
    lane len_a[V]{};  // integral of exp(-h / H_a), m

    void start(int) {}

    void add(const precompute_side& side, std::size_t v, lane h, lane weight, mask adds) {
        const lane rho_m = fast_expf_lanes(-h * side.air().inv_molecular_scale_height);
        const lane rho_a = fast_expf_lanes(-h * side.air().inv_aerosol_scale_height);
        len_m[v] = adds ? len_m[v] + weight * rho_m : len_m[v];
        len_a[v] = adds ? len_a[v] + weight * rho_a : len_a[v];
    }

    // T = exp(-(beta_a La + beta_m Lm)): the aerosol product in double, the
    // molecular one in single precision, the sum rounded before the exp.
    void finish(const precompute_side& side, int l, const mask*, float* out) const {
        const sky_spectral_data& data = side.spectral();
        const int lanes = precompute_side::lanes;
        const double aerosol_depth = data.beta_aerosol * double(len_a[l / lanes][l % lanes]);
        const float molecular = len_m[l / lanes][l % lanes];
        float x[sky_bands];
        for (int i = 0; i < sky_bands; ++i)
            x[i] = -float(aerosol_depth + double(data.beta_molecular.band[i] * molecular));
        fast_expf_n(x, out, sky_bands);
    }
};

// Shader side: an optical depth per band and path in double, summed from the
// extinction of each sample (the arithmetic of extinction_at_altitude:
// altitude and exponent in single precision, the aerosol coefficient formed
// in double and rounded; the zero absorption arrays drop out exactly). The
// densities of a vector of paths are evaluated in one vector pass.
template <std::size_t V>
struct light_depth<shader_side, V> {
    using lane = shader_side::lane;
    using mask = shader_side::mask;
    static constexpr int lanes = shader_side::lanes;
    static constexpr std::size_t width = V * std::size_t(lanes);
    double tau[width][sky_bands];  // zeroed for the used lanes only: see start

    void start(int used) {
        for (std::size_t l = 0; l < std::size_t(used); ++l)
            for (int i = 0; i < sky_bands; ++i) tau[l][i] = 0.0;
    }

    void add(const shader_side& side, std::size_t v, lane h, lane a, mask adds) {
        if (!path_lanes::any_lane(adds)) return;
        const atmosphere_description& air = side.air();
        float rho_m[lanes];
        float rho_a[lanes];
#if defined(PATH_LANES_FLOAT_OF_DOUBLE)
        using narrow = path_lanes::float_of_double_lanes;
        const narrow altitude = __builtin_convertvector(h, narrow);
        const narrow m = fast_expf_lanes(-altitude / air.molecular_scale_height);
        const narrow x = fast_expf_lanes(-altitude / air.aerosol_scale_height);
        for (int e = 0; e < lanes; ++e) {
            rho_m[e] = m[e];
            rho_a[e] = x[e];
        }
#else
        for (int e = 0; e < lanes; ++e) {
            const float altitude = float(h[e]);
            rho_m[e] = fast_expf(-altitude / air.molecular_scale_height);
            rho_a[e] = fast_expf(-altitude / air.aerosol_scale_height);
        }
#endif
        const sky_spectral_data& data = side.spectral();
        for (int e = 0; e < lanes; ++e) {
            if (adds[e] == 0) continue;
            const float molecular = rho_m[e];
            const float aerosol = float(double(rho_a[e]) * data.beta_aerosol);
            const double weight = a[e];
            double* __restrict lane_tau = tau[v * std::size_t(lanes) + std::size_t(e)];
            for (int i = 0; i < sky_bands; ++i)
                lane_tau[i] += weight * double(data.beta_molecular.band[i] * molecular + aerosol);
        }
    }

    void finish(const shader_side&, int l, const mask* ground, double* out) {
        if (ground[l / lanes][l % lanes]) {
            for (int i = 0; i < sky_bands; ++i) out[i] = 0.0;
            return;
        }
        double* lane_tau = tau[std::size_t(l)];
        for (int i = 0; i < sky_bands; ++i) lane_tau[i] = -lane_tau[i];
        fast_exp_n(lane_tau, out, sky_bands);
    }
};

// The step loop for V vectors of paths. V is a compile-time count so that
// the loop over vectors unrolls and every lane vector of the walk lives in a
// register: with a run-time count the state stays in stack arrays and each
// link of the square-root chain also waits on a store and a reload.
template <class Side, std::size_t V>
void walk_light_paths(const Side& side, int n, const typename Side::real d[3],
                      const typename Side::lane qx_in[], const typename Side::lane qy_in[],
                      const typename Side::lane qz_in[], const typename Side::lane delta_in[],
                      const typename Side::mask active_in[], light_depth<Side, V>& depth,
                      typename Side::mask ground[]) {
    using real = typename Side::real;
    using lane = typename Side::lane;
    using mask = typename Side::mask;
    // Everything the steps read, in locals: the depth sums below are
    // written through memory the compiler cannot tell apart from these.
    const real cx = side.centre()[0], cy = side.centre()[1], cz = side.centre()[2];
    const real dx = d[0], dy = d[1], dz = d[2];
    const real earth_radius = real(side.air().earth_radius);
    const real atm_height = real(side.air().atm_height);
    const real stretch_constant = side.light_stretch_constant();
    lane qx[V], qy[V], qz[V], w_prev[V], delta[V];
    mask active[V];
    for (std::size_t v = 0; v < V; ++v) {
        delta[v] = delta_in[v];
        qx[v] = qx_in[v];
        qy[v] = qy_in[v];
        qz[v] = qz_in[v];
        w_prev[v] = lane{};
        active[v] = active_in[v];
    }
    for (int k = 0; k <= n; ++k) {
        bool any_active = false;
        for (std::size_t v = 0; v < V; ++v) {
            const lane rx = qx[v] - cx;
            const lane ry = qy[v] - cy;
            const lane rz = qz[v] - cz;
            const lane h = lane_sqrt(rx * rx + ry * ry + rz * rz) - earth_radius;
            if constexpr (Side::light_into_ground_is_dark) ground[v] |= active[v] & (h < real(0));
            active[v] &= h >= real(0);
            const mask left = h > atm_height;
            const lane s = Side::light_stretch(h, stretch_constant);
            const lane w = left ? lane{} : s;
            const lane weight = (delta[v] * real(0.5)) * (w + w_prev[v]);
            depth.add(side, v, h, weight, active[v]);
            active[v] &= ~left;
            any_active |= path_lanes::any_lane(active[v]);
            // Finished lanes step on harmlessly: they add nothing more.
            w_prev[v] = s;
            const lane step = w * delta[v];
            qx[v] += step * dx;
            qy[v] += step * dy;
            qz[v] += step * dz;
        }
        if (!any_active) break;
    }
}

template <class Side, std::size_t V>
void walk_and_finish(const Side& side, int n, int used, const int index[],
                     const typename Side::real d[3], const typename Side::lane qx[],
                     const typename Side::lane qy[], const typename Side::lane qz[],
                     const typename Side::lane delta[], const typename Side::mask active[],
                     typename Side::light_real* const T[]) {
    light_depth<Side, V> depth;
    depth.start(used);
    typename Side::mask ground[V]{};  // lanes whose path dipped into the ground
    walk_light_paths<Side, V>(side, n, d, qx, qy, qz, delta, active, depth, ground);
    for (int l = 0; l < used; ++l) depth.finish(side, l, ground, T[index[l]]);
}

// Sphere tests of one light path: its length, or -1 when it is blocked.
template <class Side>
typename Side::real light_path_exit(const Side& side, const typename Side::real p[3],
                                    const typename Side::real d[3]) {
    using real = typename Side::real;
    const real earth_radius = real(side.air().earth_radius);
    const sphere_path<real> s =
        trace_spheres(side.centre(), earth_radius, real(side.air().atm_radius), p, d);
    if (!starts_inside(s, Side::grazing_counts)) return real(-1);
    // A start below the ground, or on it heading down (b > 0: towards the
    // centre), sees no light. The discriminant test below misses both: its
    // near root is behind or at the start. Without this the march would stop
    // at its first sample and report a clear path.
    const real altitude = std::sqrt(s.g) - earth_radius;
    if (altitude < real(0) || (altitude <= real(0) && s.b > real(0))) return real(-1);
    if (s.ground_disc > real(0) && s.b - std::sqrt(s.ground_disc) > real(0)) return real(-1);
    return s.t1;
}

// The batch: blocked paths get 0, the others are walked in lanes from their
// jittered first samples.
template <class Side>
void walk_light_path_batch(const Side& side, std::int32_t steps, int count,
                           const typename Side::real (*points)[3], const typename Side::real t1[],
                           const typename Side::real d[3], float f,
                           const typename Side::real jitter[],
                           typename Side::light_real* const T[]) {
    using real = typename Side::real;
    using lane = typename Side::lane;
    using mask = typename Side::mask;
    constexpr int lanes = Side::lanes;
    int index[Side::light_batch];
    const int used = gather_unblocked(count, t1, index);
    for (int s = 0; s < count; ++s)
        if (t1[s] < real(0))
            for (int i = 0; i < sky_bands; ++i) T[s][i] = 0;
    if (used == 0) return;

    const int n = path_step_count(steps, f);
    const int vectors = (used + lanes - 1) / lanes;
    lane qx[batch_vectors]{}, qy[batch_vectors]{}, qz[batch_vectors]{};
    lane delta[batch_vectors]{};
    mask active[batch_vectors]{};
    for (int l = 0; l < vectors * lanes; ++l) {
        const int v = l / lanes;
        const int e = l % lanes;
        const int s = index[l < used ? l : 0];
        delta[v][e] = t1[s] / real(n);
        const real start = jitter[s] * delta[v][e];
        qx[v][e] = points[s][0] + start * d[0];
        qy[v][e] = points[s][1] + start * d[1];
        qz[v][e] = points[s][2] + start * d[2];
        active[v][e] = l < used ? -1 : 0;
    }
    // One vector for a short run; otherwise all of them (idle lanes are masked off).
    constexpr auto all_vectors = std::size_t(batch_vectors);
    if (vectors == 1)
        walk_and_finish<Side, 1>(side, n, used, index, d, qx, qy, qz, delta, active, T);
    else
        walk_and_finish<Side, all_vectors>(side, n, used, index, d, qx, qy, qz, delta, active, T);
}

}  // namespace

// --- Precompute side -------------------------------------------------------

float path_transmittance_exit(const sky_model& model, const float p[3], const float d[3]) {
    return light_path_exit(precompute_side{model, nullptr}, p, d);
}

float path_transmittance_jitter(sky_generator& random) {
    return precompute_side::jitter_fraction(random);
}

void path_transmittance_batch(const sky_model& model, int count, const float (*points)[3],
                              const float t1[], const float d[3], float f, const float jitter[],
                              float* const T[]) {
    walk_light_path_batch(precompute_side{model, nullptr}, model._steps, count, points, t1, d, f,
                          jitter, T);
}

void path_transmittance_batch(const sky_model& model, int count, const float (*points)[3],
                              const float t1[], const float d[3], float f, const float jitter[],
                              sky_spectrum T[]) {
    float* out[light_path_batch];
    for (int s = 0; s < count; ++s) out[s] = T[s].band;
    path_transmittance_batch(model, count, points, t1, d, f, jitter, out);
}

void path_transmittance(const sky_model& model, sky_generator& random, sky_spectrum& T,
                        const float p[3], const float d[3], float f) {
    const float t1 = path_transmittance_exit(model, p, d);
    const float jitter = t1 < 0.0f ? 0.0f : path_transmittance_jitter(random);
    const float point[1][3]{{p[0], p[1], p[2]}};
    path_transmittance_batch(model, 1, point, &t1, d, f, &jitter, &T);
}

// --- Shader side ----------------------------------------------------------

double shader_path_transmittance_exit(const shader_atmosphere& a, const double q[3],
                                      const double d[3]) {
    return light_path_exit(shader_side{a, nullptr}, q, d);
}

double shader_path_transmittance_jitter(qorRay& ray) { return shader_side::jitter_fraction(ray); }

void shader_path_transmittance_batch(const shader_atmosphere& a, int count,
                                     const double (*points)[3], const double t1[],
                                     const double d[3], float f, const double jitter[],
                                     double* const T[]) {
    walk_light_path_batch(shader_side{a, nullptr}, a.steps, count, points, t1, d, f, jitter, T);
}

void shader_path_transmittance(const shader_atmosphere& a, qorRay& ray, double T[sky_bands],
                               const double origin[3], const double d[3], float f) {
    const double t1 = shader_path_transmittance_exit(a, origin, d);
    const double jitter = t1 < 0.0 ? 0.0 : shader_path_transmittance_jitter(ray);
    const double point[1][3]{{origin[0], origin[1], origin[2]}};
    double* const out[1]{T};
    shader_path_transmittance_batch(a, 1, point, &t1, d, f, &jitter, out);
}
