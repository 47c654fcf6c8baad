#include "support/single_scattering_reference.h"

#include <cmath>

namespace skytest {

namespace {

constexpr double pi = 3.14159265358979323846;

// Distance along unit d from q to where the line leaves the sphere of radius
// R about c (q inside), by the stable quadratic root.
double exit_distance(const double c[3], double R, const double q[3], const double d[3]) {
    const double o[3] = {q[0] - c[0], q[1] - c[1], q[2] - c[2]};
    const double b = o[0] * d[0] + o[1] * d[1] + o[2] * d[2];
    const double cc = o[0] * o[0] + o[1] * o[1] + o[2] * o[2] - R * R;  // < 0 inside
    const double disc = b * b - cc;
    return -b + std::sqrt(disc > 0.0 ? disc : 0.0);
}

// Whether the ray from q along d meets the sphere of radius R about c
// ahead of q (q outside that sphere).
bool meets_sphere(const double c[3], double R, const double q[3], const double d[3]) {
    const double o[3] = {q[0] - c[0], q[1] - c[1], q[2] - c[2]};
    const double b = o[0] * d[0] + o[1] * d[1] + o[2] * d[2];
    const double cc = o[0] * o[0] + o[1] * o[1] + o[2] * o[2] - R * R;
    return b < 0.0 && b * b - cc > 0.0;
}

double altitude(const double c[3], double earth_radius, const double q[3]) {
    const double o[3] = {q[0] - c[0], q[1] - c[1], q[2] - c[2]};
    return std::sqrt(o[0] * o[0] + o[1] * o[1] + o[2] * o[2]) - earth_radius;
}

}  // namespace

double reference_rayleigh_phase(double mu) { return 3.0 / (16.0 * pi) * (1.0 + mu * mu); }

double reference_hg_phase(double mu, double g) {
    return (1.0 - g * g) / (4.0 * pi * std::pow(1.0 + g * g - 2.0 * g * mu, 1.5));
}

reference_result single_scattering_reference(const reference_atmosphere& a, const double p[3],
                                             const double d[3], int view_steps, int light_steps) {
    const double c[3] = {0.0, 0.0, -a.earth_radius};
    const double length = exit_distance(c, a.atm_radius, p, d);
    const double ds = length / view_steps;
    const double mu = d[0] * a.sundir[0] + d[1] * a.sundir[1] + d[2] * a.sundir[2];
    const double phase_m = reference_rayleigh_phase(mu);
    const double phase_a = a.aerosol_phase(mu);

    reference_result r{};
    // Optical depth from p, split by component: exact per band as
    // beta_m Im + beta_a Ia.
    double Im = 0.0;
    double Ia = 0.0;
    for (int k = 0; k < view_steps; ++k) {
        const double s = (k + 0.5) * ds;
        const double q[3] = {p[0] + s * d[0], p[1] + s * d[1], p[2] + s * d[2]};
        const double h = altitude(c, a.earth_radius, q);
        const double rho_m = std::exp(-h / a.molecular_scale_height);
        const double rho_a = std::exp(-h / a.aerosol_scale_height);
        // Optical depth to the midpoint: the first half of this step on top
        // of the steps before.
        const double Im_mid = Im + 0.5 * ds * rho_m;
        const double Ia_mid = Ia + 0.5 * ds * rho_a;
        Im += ds * rho_m;
        Ia += ds * rho_a;

        // The sun's path from q, unless the Earth is in the way.
        if (meets_sphere(c, a.earth_radius, q, a.sundir)) continue;
        const double lt = exit_distance(c, a.atm_radius, q, a.sundir);
        const double dl = lt / light_steps;
        double Lm = 0.0;
        double La = 0.0;
        for (int j = 0; j < light_steps; ++j) {
            const double t = (j + 0.5) * dl;
            const double x[3] = {q[0] + t * a.sundir[0], q[1] + t * a.sundir[1],
                                 q[2] + t * a.sundir[2]};
            const double hx = altitude(c, a.earth_radius, x);
            Lm += dl * std::exp(-hx / a.molecular_scale_height);
            La += dl * std::exp(-hx / a.aerosol_scale_height);
        }
        for (int i = 0; i < 40; ++i) {
            const double view_T =
                std::exp(-(a.beta_molecular[i] * Im_mid + a.beta_aerosol * Ia_mid));
            const double sun_T = std::exp(-(a.beta_molecular[i] * Lm + a.beta_aerosol * La));
            const double scattering =
                a.beta_molecular[i] * rho_m * phase_m + a.beta_aerosol * rho_a * phase_a;
            r.L[i] += scattering * view_T * sun_T * a.sun_spectrum[i] * ds;
        }
    }
    for (int i = 0; i < 40; ++i)
        r.T[i] = std::exp(-(a.beta_molecular[i] * Im + a.beta_aerosol * Ia));
    return r;
}

}  // namespace skytest
