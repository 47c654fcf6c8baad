// Phase functions and the direction samplers of multiple scattering.
//
// Both samplers invert the cumulative distribution of their phase function
// in mu = cos(theta) and draw the azimuth uniformly, so a path that follows a
// sampled direction carries no phase factor.
#include "atmosphere/phase.h"

#include <algorithm>
#include <cmath>

#include "atmosphere/sampler_warnings.h"
#include "records/sky_constants.h"

namespace {

constexpr double three_over_16_pi = 0.05968310365946075;  // 3/(16 pi), sr^-1
constexpr double one_over_4_pi = 0.07957747154594767;     // 1/(4 pi), sr^-1
using sky_constants::two_pi;

// Rotates the polar cosine mu and azimuth phi (from u2) around d:
// mu d + sin(theta) (cos(phi) b1 + sin(phi) b2). 1 - mu^2 is clamped at 0 so
// that a mu rounded just below -1 gives the backward direction, not NaN.
// The shader side renormalises the result (its directions feed double
// geometry that assumes unit length); the precompute side returns it as
// computed, as stored maps were made.
template <class Real, bool renormalise>
void scatter_around(Real mu, Real u2, const Real d[3], Real out[3]) {
    Real b1[3];
    Real b2[3];
    orthonormal_basis(d, b1, b2);
    const Real phi = Real(two_pi) * u2;
    const Real sin_theta = std::sqrt(std::max(Real(0), Real(1) - mu * mu));
    const Real c = sin_theta * std::cos(phi);
    const Real s = sin_theta * std::sin(phi);
    Real v[3];
    for (int i = 0; i < 3; ++i) v[i] = mu * d[i] + c * b1[i] + s * b2[i];
    Real scale = Real(1);
    if constexpr (renormalise) scale = Real(1) / std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    for (int i = 0; i < 3; ++i) out[i] = renormalise ? v[i] * scale : v[i];
}

// Rayleigh inverse CDF (Cardano's solution of mu^3 + 3 mu = 4 - 8 u):
// s = sqrt(16 u^2 - 16 u + 5), mu = cbrt(s + 2 - 4u) - cbrt(s - (2 - 4u)).
// The square-root argument is formed in double on both sides (16 u^2 - 16 u
// cancels near u = 1), the rest in the side's precision.
template <class Real>
Real rayleigh_inverse_cdf(Real u1) {
    const double u = double(u1);
    const Real s = Real(std::sqrt(16.0 * u * u - 16.0 * u + 5.0));
    const Real c = Real(2) - Real(4) * u1;
    return std::cbrt(s + c) - std::cbrt(s - c);
}

// Henyey-Greenstein inverse CDF: mu = (1 + g^2 - ((1 - g^2)/(1 - g + 2 g u))^2) / (2 g),
// u = 0 gives mu = -1 and u = 1 gives mu = 1; g = 0 is the isotropic 1 - 2u.
template <class Real>
Real hg_inverse_cdf(Real g, Real u) {
    if (g == Real(0)) return Real(1) - Real(2) * u;
    const Real k = (Real(1) - g * g) / (Real(1) - g + Real(2) * g * u);
    return (Real(1) + g * g - k * k) / (Real(2) * g);
}

}  // namespace

float rayleigh_phase(float mu) {
    const float x = 1.0f + mu * mu;
    return float(double(x) * three_over_16_pi);
}

float hg_phase(float mu, float g) {
    // 1 + g^2 - 2 g mu in double, rounded once (it cancels to (1 - g)^2 in
    // the forward peak); x^(3/2) as sqrt(x) x in float.
    const double gd = double(g);
    const float x = float(1.0 + gd * gd - 2.0 * gd * double(mu));
    const float x15 = std::sqrt(x) * x;
    const double numerator = (1.0 - gd * gd) * one_over_4_pi;
    return float(numerator / double(x15));
}

float precompute_aerosol_phase(const sky_model& model, float mu) {
    const double first = double(model.hg_weight) * double(hg_phase(mu, model.directionality));
    const double second = double(model.hg2_weight) * double(hg_phase(mu, model.hg2_g));
    return float(first + second);
}

namespace {

template <class Real>
void basis_around(const Real d[3], Real b1[3], Real b2[3]) {
    const Real sigma = std::signbit(d[2]) ? Real(-1) : Real(1);
    const Real a = Real(-1) / (sigma + d[2]);
    const Real b = d[0] * d[1] * a;
    b1[0] = Real(1) + sigma * d[0] * d[0] * a;
    b1[1] = sigma * b;
    b1[2] = -sigma * d[0];
    b2[0] = b;
    b2[1] = sigma + d[1] * d[1] * a;
    b2[2] = -d[1];
}

// The two samplers on any random source (draw() gives a uniform number in
// [0, 1) as a float). A mu rounded above 1 is reported and replaced: the
// Rayleigh path keeps its old direction, the aerosol path goes straight on.
template <class Real, bool renormalise, class Draw>
void sample_rayleigh(Draw draw, sampler_warning_log* log, const Real d[3], Real out[3]) {
    const Real u1 = Real(draw());
    const Real u2 = Real(draw());
    const Real mu = rayleigh_inverse_cdf(u1);
    if (mu > Real(1)) {  // rounding near u1 = 0: keep the old direction
        sampler_warning(log, sampler_warning_log::rayleigh_cosine, double(mu));
        for (int i = 0; i < 3; ++i) out[i] = d[i];
        return;
    }
    scatter_around<Real, renormalise>(mu, u2, d, out);
}

template <class Real, bool renormalise, class Draw>
void sample_hg(Draw draw, sampler_warning_log* log, Real g, const Real d[3], Real out[3]) {
    const Real u1 = Real(draw());
    const Real u2 = Real(draw());
    Real mu = hg_inverse_cdf(g, u1);
    if (mu > Real(1)) {  // rounding near u1 = 1: straight ahead
        sampler_warning(log, sampler_warning_log::hg_cosine, double(mu));
        mu = Real(1);
    }
    scatter_around<Real, renormalise>(mu, u2, d, out);
}

}  // namespace

void orthonormal_basis(const float d[3], float b1[3], float b2[3]) { basis_around(d, b1, b2); }
void orthonormal_basis(const double d[3], double b1[3], double b2[3]) { basis_around(d, b1, b2); }

void sample_rayleigh_direction(sky_generator& random, const float d[3], float out[3],
                               sampler_warning_log* log) {
    sample_rayleigh<float, false>([&random] { return sky_model_uniform(random); }, log, d, out);
}

void sample_hg_direction(sky_generator& random, float g, const float d[3], float out[3],
                         sampler_warning_log* log) {
    sample_hg<float, false>([&random] { return sky_model_uniform(random); }, log, g, d, out);
}

void shader_sample_rayleigh_direction(qorRay& ray, const double d[3], double out[3],
                                      sampler_warning_log* log) {
    sample_rayleigh<double, true>([&ray] { return ray.sampler->uniform(); }, log, d, out);
}

void shader_sample_hg_direction(qorRay& ray, double g, const double d[3], double out[3],
                                sampler_warning_log* log) {
    sample_hg<double, true>([&ray] { return ray.sampler->uniform(); }, log, g, d, out);
}
