// Phase functions and the direction samplers of multiple scattering.
//
// Both samplers invert the cumulative distribution of their phase function
// in mu = cos(theta) and draw the azimuth uniformly, so a path that follows a
// sampled direction carries no phase factor.
#include "atmosphere/phase.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double three_over_16_pi = 0.05968310365946075;  // 3/(16 pi), sr^-1
constexpr double one_over_4_pi = 0.07957747154594767;     // 1/(4 pi), sr^-1
constexpr float two_pi_f = 6.28318530717958647692f;
constexpr double two_pi = 6.28318530717958647692;

// Rotates the polar cosine mu and azimuth phi (from u2) around d:
// mu d + sin(theta) (cos(phi) b1 + sin(phi) b2). 1 - mu^2 is clamped at 0 so
// that a mu rounded just below -1 gives the backward direction, not NaN.
void scatter_around(float mu, float u2, const float d[3], float out[3]) {
    float b1[3];
    float b2[3];
    orthonormal_basis(d, b1, b2);
    const float phi = two_pi_f * u2;
    const float sin_theta = std::sqrt(std::max(0.0f, 1.0f - mu * mu));
    const float c = sin_theta * std::cos(phi);
    const float s = sin_theta * std::sin(phi);
    for (int i = 0; i < 3; ++i) out[i] = mu * d[i] + c * b1[i] + s * b2[i];
}

void scatter_around(double mu, double u2, const double d[3], double out[3]) {
    double b1[3];
    double b2[3];
    orthonormal_basis(d, b1, b2);
    const double phi = two_pi * u2;
    const double sin_theta = std::sqrt(std::max(0.0, 1.0 - mu * mu));
    const double c = sin_theta * std::cos(phi);
    const double s = sin_theta * std::sin(phi);
    double v[3];
    for (int i = 0; i < 3; ++i) v[i] = mu * d[i] + c * b1[i] + s * b2[i];
    const double inv_len = 1.0 / std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    for (int i = 0; i < 3; ++i) out[i] = v[i] * inv_len;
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

void orthonormal_basis(const float d[3], float b1[3], float b2[3]) {
    const float sigma = std::signbit(d[2]) ? -1.0f : 1.0f;
    const float a = -1.0f / (sigma + d[2]);
    const float b = d[0] * d[1] * a;
    b1[0] = 1.0f + sigma * d[0] * d[0] * a;
    b1[1] = sigma * b;
    b1[2] = -sigma * d[0];
    b2[0] = b;
    b2[1] = sigma + d[1] * d[1] * a;
    b2[2] = -d[1];
}

void orthonormal_basis(const double d[3], double b1[3], double b2[3]) {
    const double sigma = std::signbit(d[2]) ? -1.0 : 1.0;
    const double a = -1.0 / (sigma + d[2]);
    const double b = d[0] * d[1] * a;
    b1[0] = 1.0 + sigma * d[0] * d[0] * a;
    b1[1] = sigma * b;
    b1[2] = -sigma * d[0];
    b2[0] = b;
    b2[1] = sigma + d[1] * d[1] * a;
    b2[2] = -d[1];
}

// Rayleigh inverse CDF (Cardano's solution of mu^3 + 3 mu = 4 - 8 u):
// s = sqrt(16 u^2 - 16 u + 5), mu = cbrt(s + 2 - 4u) - cbrt(s - (2 - 4u)).
// The square-root argument is formed in double (16 u^2 - 16 u cancels near
// u = 1), the rest in float.
void sample_rayleigh_direction(sky_model& model, const float d[3], float out[3]) {
    const float u1 = sky_model_uniform(model);
    const float u2 = sky_model_uniform(model);
    const double u1d = double(u1);
    const float s = float(std::sqrt(16.0 * u1d * u1d - 16.0 * u1d + 5.0));
    const float c = 2.0f - 4.0f * u1;
    const float mu = std::cbrt(s + c) - std::cbrt(s - c);
    if (mu > 1.0f) {  // rounding near u1 = 0: keep the old direction
        qor_warning("cos_theta = %f\n", double(mu));
        for (int i = 0; i < 3; ++i) out[i] = d[i];
        return;
    }
    scatter_around(mu, u2, d, out);
}

void sample_hg_direction(sky_model& model, float g, const float d[3], float out[3]) {
    const float u1 = sky_model_uniform(model);
    const float u2 = sky_model_uniform(model);
    float mu = hg_inverse_cdf(g, u1);
    if (mu > 1.0f) {  // rounding near u1 = 1: straight ahead
        qor_warning("t = %f\n", double(mu));
        mu = 1.0f;
    }
    scatter_around(mu, u2, d, out);
}

void shader_sample_rayleigh_direction(qorRay& ray, const double d[3], double out[3]) {
    const double u1 = double(ray.sampler->uniform());
    const double u2 = double(ray.sampler->uniform());
    const double s = std::sqrt(16.0 * u1 * u1 - 16.0 * u1 + 5.0);
    const double c = 2.0 - 4.0 * u1;
    const double mu = std::cbrt(s + c) - std::cbrt(s - c);
    if (mu > 1.0) {
        qor_warning("cos_theta = %f\n", mu);
        for (int i = 0; i < 3; ++i) out[i] = d[i];
        return;
    }
    scatter_around(mu, u2, d, out);
}

void shader_sample_hg_direction(qorRay& ray, double g, const double d[3], double out[3]) {
    const double u1 = double(ray.sampler->uniform());
    const double u2 = double(ray.sampler->uniform());
    double mu = hg_inverse_cdf(g, u1);
    if (mu > 1.0) {
        qor_warning("t = %f\n", mu);
        mu = 1.0;
    }
    scatter_around(mu, u2, d, out);
}
