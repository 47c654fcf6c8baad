// The calibrated atmosphere's tables and its view-path integral.
#include "atmosphere/calibrated_atmosphere.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "atmosphere/air_scattering.h"
#include "atmosphere/atmosphere_description.h"
#include "atmosphere/ozone_cross_sections.h"
#include "atmosphere/standard_atmosphere.h"

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr double molecular_scale_height_m = 8400.0;  // of the exponential profile
// The ozone tent: zero below 10 km and above 40 km, its peak at 25 km, so
// that its column is the peak density times 15 km.
constexpr double ozone_bottom_m = 10000.0;
constexpr double ozone_peak_m = 25000.0;
constexpr double ozone_top_m = 40000.0;
constexpr double ozone_column_per_peak_m = 0.5 * (ozone_top_m - ozone_bottom_m);

// Samples of a light path's columns (midpoints in s, t = length s^2, which
// crowds them near the start, where the air is densest).
constexpr int column_samples = 64;
// Samples of a view path, the same spacing.
constexpr int view_samples = 48;
// Multiple-scattering table: directions around each point, samples along
// each, and the bands it is computed at (the rest interpolated).
constexpr int scattering_directions = 64;  // on one half of the sphere
constexpr int scattering_samples = 20;
constexpr int scattering_band_step = 4;
// The least multiple-scattering value the table keeps (its logarithm must
// be finite; far below any light the sky sends).
constexpr double min_multiple_scattering = 1e-30;

template <class T>
T finite_or(T v, T fallback) {
    return std::isfinite(v) ? v : fallback;
}

double hg(double mu, double g) {
    const double g2 = g * g;
    const double k = 1.0 + g2 - 2.0 * g * mu;
    return (1.0 - g2) / (4.0 * pi * k * std::sqrt(k));
}
double rayleigh(double mu) { return 3.0 / (16.0 * pi) * (1.0 + mu * mu); }

// Distance from radius r along cosine mu to the sphere of radius R (the
// far intersection), 0 when none.
double distance_to_sphere(double r, double mu, double R) {
    const double disc = r * r * (mu * mu - 1.0) + R * R;
    return std::max(-r * mu + std::sqrt(std::max(disc, 0.0)), 0.0);
}
bool meets_ground(double r, double mu, double ground) {
    return mu < 0.0 && r * r * (mu * mu - 1.0) + ground * ground >= 0.0;
}
double distance_to_ground(double r, double mu, double ground) {
    const double disc = r * r * (mu * mu - 1.0) + ground * ground;
    return std::max(-r * mu - std::sqrt(std::max(disc, 0.0)), 0.0);
}

// The column table's coordinates (Bruneton and Neyret, "Precomputed
// Atmospheric Scattering", 2008): x_r from the distance to the horizon,
// x_mu from the distance to the top between its least and its greatest.
struct column_coordinates {
    double xr, xmu;
};
column_coordinates column_coordinates_of(const calibrated_sky& s, double r, double mu) {
    const double R = s.ground_radius, Rt = s.top_radius;
    const double H = std::sqrt(Rt * Rt - R * R);
    const double rho = std::sqrt(std::max(r * r - R * R, 0.0));
    const double d = distance_to_sphere(r, mu, Rt);
    const double dmin = Rt - r, dmax = rho + H;
    return {rho / H, dmax > dmin ? (d - dmin) / (dmax - dmin) : 0.0};
}
void column_cell(const calibrated_sky& s, double xr, double xmu, double& r, double& mu) {
    const double R = s.ground_radius, Rt = s.top_radius;
    const double H = std::sqrt(Rt * Rt - R * R);
    const double rho = H * xr;
    r = std::sqrt(rho * rho + R * R);
    const double dmin = Rt - r, dmax = rho + H;
    const double d = dmin + xmu * (dmax - dmin);
    mu = d == 0.0 ? 1.0 : std::clamp((H * H - rho * rho - d * d) / (2.0 * r * d), -1.0, 1.0);
}

void add_densities(const calibrated_sky& s, double h, double w, double c[3]) {
    const calibrated_densities k = calibrated_densities_at(s, h);
    c[0] += w * k.air;
    c[1] += w * k.aerosol;
    c[2] += w * k.ozone;
}

// Columns from radius r along mu to the top, numerically.
void integrate_columns(const calibrated_sky& s, double r, double mu, double c[3]) {
    c[0] = c[1] = c[2] = 0.0;
    const double length = distance_to_sphere(r, mu, s.top_radius);
    const double ds = 1.0 / column_samples;
    for (int i = 0; i < column_samples; ++i) {
        const double u = (i + 0.5) * ds;
        const double t = length * u * u;
        const double h = std::sqrt(r * r + t * t + 2.0 * r * mu * t) - s.ground_radius;
        add_densities(s, h, 2.0 * length * u * ds, c);
    }
}

// Bilinear look-up of the columns; false where the ground lies ahead.
bool columns_towards(const calibrated_sky& s, double r, double mu, double c[3]) {
    // A position or direction that is not a number sees no light (and must
    // not reach the table's indices).
    if (!std::isfinite(r) || !std::isfinite(mu)) return false;
    if (meets_ground(r, mu, s.ground_radius)) return false;
    r = std::clamp(r, s.ground_radius, s.top_radius);
    const column_coordinates x = column_coordinates_of(s, r, mu);
    // NaN-safe clamps to [0, 1]: a coordinate that is not a number takes 0.
    const auto unit = [](double v) { return v > 0.0 ? (v < 1.0 ? v : 1.0) : 0.0; };
    const double fr = unit(x.xr) * (transmittance_altitudes - 1);
    const double fm = unit(x.xmu) * (transmittance_zeniths - 1);
    const int ir = std::min(int(fr), transmittance_altitudes - 2);
    const int im = std::min(int(fm), transmittance_zeniths - 2);
    const double ar = fr - ir, am = fm - im;
    for (int k = 0; k < 3; ++k) {
        const double a = s.columns[ir][im][k] * (1.0 - am) + s.columns[ir][im + 1][k] * am;
        const double b = s.columns[ir + 1][im][k] * (1.0 - am) + s.columns[ir + 1][im + 1][k] * am;
        c[k] = a * (1.0 - ar) + b * ar;
    }
    return true;
}

double optical_depth(const calibrated_sky& s, int band, const double c[3]) {
    return s.molecular[band] * c[0] + s.aerosol_extinction[band] * c[1] + s.ozone[band] * c[2];
}

// Multiple-scattering table coordinates: the square root of the altitude's
// share of the shell, the sun's cosine from -1 to 1. A share that is not a
// number counts as the ground's, and a cosine that is not one as the sun
// straight below, so that the table's indices stay in it (int of a
// not-a-number indexed far outside it).
double scattering_altitude_of(const calibrated_sky& s, double r) {
    const double share = (r - s.ground_radius) / (s.top_radius - s.ground_radius);
    return std::sqrt(share > 0.0 ? std::min(share, 1.0) : 0.0);
}

// The sun's cosine as a table coordinate in [0, 1]: the square root of its
// magnitude, so that the rows crowd where the sun is near the horizon and
// the light falls fastest (twilight).
double sun_coordinate_of(double mu_s) {
    const double m = mu_s >= -1.0 ? std::min(mu_s, 1.0) : -1.0;
    return 0.5 + 0.5 * std::copysign(std::sqrt(std::fabs(m)), m);
}
double sun_cosine_of(double x) {
    const double c = 2.0 * x - 1.0;
    return std::copysign(c * c, c);
}

// Bilinear in the logarithm of the table (stored as logarithms), which
// follows the near-exponential fall of the light into the Earth's shadow.
const float* multiple_scattering_at(const calibrated_sky& s, double r, double mu_s, float out[]) {
    const double fh = scattering_altitude_of(s, r) * (scattering_altitudes - 1);
    const double fs = sun_coordinate_of(mu_s) * (scattering_sun_zeniths - 1);
    const int ih = std::min(int(fh), scattering_altitudes - 2);
    const int is = std::min(int(fs), scattering_sun_zeniths - 2);
    const float ah = float(fh - ih), as = float(fs - is);
    const float w00 = (1 - ah) * (1 - as), w01 = (1 - ah) * as, w10 = ah * (1 - as), w11 = ah * as;
    const float* a = s.multiple[ih][is];
    const float* b = s.multiple[ih][is + 1];
    const float* c = s.multiple[ih + 1][is];
    const float* d = s.multiple[ih + 1][is + 1];
    for (int i = 0; i < sky_bands; ++i)
        out[i] = std::exp(w00 * a[i] + w01 * b[i] + w10 * c[i] + w11 * d[i]);
    return out;
}

// Directions over the half of the sphere on the sun's side of its
// vertical plane (y >= 0): equal-area zones in z, even azimuths. The other
// half mirrors it (the sun lies in the x-z plane), so the mean over these
// is the mean over the whole sphere at half the cost.
constexpr int direction_zones = 16;
constexpr int direction_azimuths = scattering_directions / direction_zones;
static_assert(direction_zones * direction_azimuths == scattering_directions);
void half_sphere_direction(int i, double d[3]) {
    const int zone = i / direction_azimuths, azimuth = i % direction_azimuths;
    const double z = 1.0 - (2.0 * zone + 1.0) / direction_zones;
    const double phi = (azimuth + 0.5) * pi / direction_azimuths;
    const double rxy = std::sqrt(std::max(1.0 - z * z, 0.0));
    d[0] = rxy * std::cos(phi);
    d[1] = rxy * std::sin(phi);
    d[2] = z;
}

// Hillaire's multiple-scattering factor at radius r and sun cosine mu_s for
// the listed bands: second-order light from the sphere of directions
// (isotropic phase, the ground's Lambertian reflection of the sun included)
// over one minus the transfer factor of the same sphere.
void multiple_scattering_cell(const calibrated_sky& s, double r, double mu_s, const int* bands,
                              int band_count, double psi[]) {
    const double sun[3] = {std::sqrt(std::max(1.0 - mu_s * mu_s, 0.0)), 0.0, mu_s};
    double second[sky_bands]{}, transfer[sky_bands]{};
    for (int j = 0; j < scattering_directions; ++j) {
        double d[3];
        half_sphere_direction(j, d);
        const double mu = d[2];
        const bool ground = meets_ground(r, mu, s.ground_radius);
        const double length = ground ? distance_to_ground(r, mu, s.ground_radius)
                                     : distance_to_sphere(r, mu, s.top_radius);
        // The sunlight's first scattering towards the point with the
        // components' own phase functions; the point itself scatters it
        // isotropically.
        const double nu = d[0] * sun[0] + d[2] * sun[2];
        const double phase_air = rayleigh(nu);
        const double phase_aerosol = hg(nu, double(s.constants.aerosol_g));
        double tau[sky_bands]{};
        const double dt = length / scattering_samples;
        for (int k = 0; k < scattering_samples; ++k) {
            const double t = (k + 0.5) * dt;
            const double p[3] = {t * d[0], t * d[1], r + t * d[2]};
            const double rp = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
            const calibrated_densities k3 = calibrated_densities_at(s, rp - s.ground_radius);
            const double musp = (p[0] * sun[0] + p[2] * sun[2]) / rp;
            double c[3];
            const bool lit = columns_towards(s, rp, musp, c);
            for (int b = 0; b < band_count; ++b) {
                const int i = bands[b];
                const double sigma_s =
                    s.molecular[i] * k3.air + s.aerosol_scattering[i] * k3.aerosol;
                const double sigma_t = s.molecular[i] * k3.air +
                                       s.aerosol_extinction[i] * k3.aerosol + s.ozone[i] * k3.ozone;
                const double mid = tau[i] + 0.5 * sigma_t * dt;
                // Single precision: the table needs per cent, not digits.
                const double view = double(std::exp(-float(mid)));
                const double sunlight =
                    lit ? double(std::exp(-float(optical_depth(s, i, c)))) : 0.0;
                second[i] += view *
                             (s.molecular[i] * k3.air * phase_air +
                              s.aerosol_scattering[i] * k3.aerosol * phase_aerosol) *
                             sunlight * dt;
                transfer[i] += view * sigma_s * dt;
                tau[i] += sigma_t * dt;
            }
        }
        if (ground && s.constants.ground_albedo > 0.0f) {
            const double p[3] = {length * d[0], length * d[1], r + length * d[2]};
            const double rp = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
            const double musg = (p[0] * sun[0] + p[2] * sun[2]) / rp;
            double c[3];
            if (musg > 0.0 && columns_towards(s, rp, musg, c)) {
                for (int b = 0; b < band_count; ++b) {
                    const int i = bands[b];
                    second[i] += std::exp(-tau[i]) * std::exp(-optical_depth(s, i, c)) * musg *
                                 double(s.constants.ground_albedo) / pi;
                }
            }
        }
    }
    for (int b = 0; b < band_count; ++b) {
        const int i = bands[b];
        const double l2 = second[i] / scattering_directions;
        // Both spherical integrals carry the isotropic phase, 1 / (4 pi),
        // so each is the mean over the evenly spread directions.
        const double f = std::min(transfer[i] / scattering_directions, 0.999);
        psi[i] = l2 / (1.0 - f);
    }
}

}  // namespace

double angstrom_beta_from_turbidity(double turbidity) {
    return std::max(0.04608 * turbidity - 0.04586, 0.0);
}

calibrated_constants usable_calibrated_constants(const calibrated_constants& in, float turbidity) {
    const calibrated_constants defaults;
    calibrated_constants c;
    c.angstrom_alpha =
        std::clamp(finite_or(in.angstrom_alpha, defaults.angstrom_alpha), -4.0f, 4.0f);
    if (in.aerosol_tau550 == aerosol_tau550_from_turbidity) {
        const double t = double(usable_turbidity(turbidity));
        c.aerosol_tau550 =
            float(angstrom_beta_from_turbidity(t) * std::pow(0.55, -double(c.angstrom_alpha)));
    } else {
        c.aerosol_tau550 = finite_or(in.aerosol_tau550, defaults.aerosol_tau550);
    }
    c.aerosol_tau550 = std::clamp(c.aerosol_tau550, 0.0f, 50.0f);
    c.aerosol_scale_height =
        std::clamp(finite_or(in.aerosol_scale_height, defaults.aerosol_scale_height), 1.0f, 1e5f);
    c.aerosol_ssa = std::clamp(finite_or(in.aerosol_ssa, defaults.aerosol_ssa), 0.0f, 1.0f);
    c.aerosol_g = std::clamp(finite_or(in.aerosol_g, defaults.aerosol_g), -0.999f, 0.999f);
    c.ozone_du = std::clamp(finite_or(in.ozone_du, defaults.ozone_du), 0.0f, 1e5f);
    c.molecular_profile = in.molecular_profile == 0 ? 0 : 1;
    c.ground_albedo = std::clamp(finite_or(in.ground_albedo, defaults.ground_albedo), 0.0f, 1.0f);
    return c;
}

calibrated_densities calibrated_densities_at(const calibrated_sky& s, double h) {
    // Written so that a height that is not a number counts as the ground's,
    // and a shell of no thickness as its top: the table's index stays in it
    // (int of a not-a-number indexed far outside it).
    if (!(h > 0.0)) h = 0.0;
    calibrated_densities k;
    if (s.constants.molecular_profile == 1) {
        const double part = h / (s.top_radius - s.ground_radius);
        const double f =
            (part < 1.0 ? (part > 0.0 ? part : 0.0) : 1.0) * double(air_table_entries - 1);
        const int i = std::min(int(f), air_table_entries - 2);
        const double a = f - i;
        k.air = std::exp(s.log_air_density[i] * (1.0 - a) + s.log_air_density[i + 1] * a);
    } else {
        k.air = std::exp(-h / molecular_scale_height_m);
    }
    k.aerosol = std::exp(-h / double(s.constants.aerosol_scale_height));
    if (h <= ozone_bottom_m || h >= ozone_top_m) {
        k.ozone = 0.0;
    } else if (h < ozone_peak_m) {
        k.ozone = (h - ozone_bottom_m) / (ozone_peak_m - ozone_bottom_m);
    } else {
        k.ozone = (ozone_top_m - h) / (ozone_top_m - ozone_peak_m);
    }
    return k;
}

void calibrated_sky_setup(calibrated_sky& s, const calibrated_constants& constants, float turbidity,
                          double ground_radius_m, double top_radius_m) {
    s.ground_radius = ground_radius_m;
    s.top_radius = top_radius_m;
    s.constants = usable_calibrated_constants(constants, turbidity);
    const calibrated_constants& c = s.constants;

    // Air: the model's Rayleigh coefficients at its sea-level density.
    sky_spectrum beta{};
    const atmosphere_description air;
    fill_beta_molecular(beta, rayleigh_scattering_constant(air.ior_air, air.molecules_per_m3));
    // Aerosol: extinction tau550 (lambda / 550 nm)^-alpha over a column of
    // one scale height of ground density.
    s.ozone_peak_per_m3 =
        double(c.ozone_du) * molecules_per_m2_per_dobson_unit / ozone_column_per_peak_m;
    for (int i = 0; i < sky_bands; ++i) {
        s.molecular[i] = double(beta.band[i]);
        const double lambda_nm = 380.0 + 10.0 * i;
        const double tau =
            double(c.aerosol_tau550) * std::pow(lambda_nm / 550.0, -double(c.angstrom_alpha));
        s.aerosol_extinction[i] = tau / double(c.aerosol_scale_height);
        s.aerosol_scattering[i] = s.aerosol_extinction[i] * double(c.aerosol_ssa);
        s.ozone[i] = ozone_cross_section_m2[i] * s.ozone_peak_per_m3;
    }

    for (int i = 0; i < air_table_entries; ++i) {
        const double h = (top_radius_m - ground_radius_m) * double(i) / (air_table_entries - 1);
        s.log_air_density[i] = std::log(standard_atmosphere_density_ratio(h));
    }

    for (int a = 0; a < transmittance_altitudes; ++a) {
        for (int z = 0; z < transmittance_zeniths; ++z) {
            double r = 0.0, mu = 0.0;
            column_cell(s, double(a) / (transmittance_altitudes - 1),
                        double(z) / (transmittance_zeniths - 1), r, mu);
            integrate_columns(s, r, mu, s.columns[a][z]);
        }
    }

    int bands[sky_bands];
    int band_count = 0;
    for (int i = 0; i < sky_bands; i += scattering_band_step) bands[band_count++] = i;
    if (bands[band_count - 1] != sky_bands - 1) bands[band_count++] = sky_bands - 1;
    for (int a = 0; a < scattering_altitudes; ++a) {
        const double x = double(a) / (scattering_altitudes - 1);
        // Just above the ground at the lowest row, so that half the sphere
        // of directions is not cut off by rounding.
        const double h = std::max(x * x * (top_radius_m - ground_radius_m), 1.0);
        for (int z = 0; z < scattering_sun_zeniths; ++z) {
            const double mu_s = sun_cosine_of(double(z) / (scattering_sun_zeniths - 1));
            double psi[sky_bands]{};
            multiple_scattering_cell(s, ground_radius_m + h, mu_s, bands, band_count, psi);
            for (int b = 0; b + 1 < band_count; ++b) {
                const int i0 = bands[b], i1 = bands[b + 1];
                for (int i = i0; i <= i1; ++i) {
                    const double w = double(i - i0) / double(i1 - i0);
                    const double v = psi[i0] * (1.0 - w) + psi[i1] * w;
                    s.multiple[a][z][i] = float(std::log(std::max(v, min_multiple_scattering)));
                }
            }
        }
    }
}

bool calibrated_optical_depth_to_top(const calibrated_sky& s, double r, double mu,
                                     double tau[sky_bands]) {
    double c[3];
    if (!columns_towards(s, r, mu, c)) return false;
    for (int i = 0; i < sky_bands; ++i) tau[i] = optical_depth(s, i, c);
    return true;
}

bool calibrated_path_meets_ground(const calibrated_sky& s, const double position[3],
                                  const double d[3]) {
    const double r = std::sqrt(position[0] * position[0] + position[1] * position[1] +
                               position[2] * position[2]);
    const double mu = (position[0] * d[0] + position[1] * d[1] + position[2] * d[2]) / r;
    return meets_ground(std::max(r, s.ground_radius), mu, s.ground_radius);
}

void calibrated_transmittance(const calibrated_sky& s, const double position[3], const double d[3],
                              double T[sky_bands]) {
    const double r = std::sqrt(position[0] * position[0] + position[1] * position[1] +
                               position[2] * position[2]);
    const double mu = (position[0] * d[0] + position[1] * d[1] + position[2] * d[2]) / r;
    double tau[sky_bands];
    const bool open = calibrated_optical_depth_to_top(s, r, mu, tau);
    for (int i = 0; i < sky_bands; ++i) T[i] = open ? std::exp(-tau[i]) : 0.0;
}

bool calibrated_radiance(const calibrated_sky& s, const double position[3], const double d[3],
                         const calibrated_light* lights, int light_count, float L[sky_bands],
                         float T[sky_bands]) {
    double p0[3] = {position[0], position[1], position[2]};
    double r0 = std::sqrt(p0[0] * p0[0] + p0[1] * p0[1] + p0[2] * p0[2]);
    // Above the atmosphere: start where the path enters it, if it does.
    double start = 0.0;
    double mu0 = (p0[0] * d[0] + p0[1] * d[1] + p0[2] * d[2]) / r0;
    if (r0 > s.top_radius) {
        const double disc = r0 * r0 * (mu0 * mu0 - 1.0) + s.top_radius * s.top_radius;
        if (mu0 >= 0.0 || disc < 0.0) {
            for (int i = 0; i < sky_bands; ++i) {
                L[i] = 0.0f;
                T[i] = 1.0f;
            }
            return false;
        }
        start = -r0 * mu0 - std::sqrt(disc);
        for (int k = 0; k < 3; ++k) p0[k] += start * d[k];
        r0 = s.top_radius;
        mu0 = (p0[0] * d[0] + p0[1] * d[1] + p0[2] * d[2]) / r0;
    }
    r0 = std::max(r0, s.ground_radius);
    const bool ground = meets_ground(r0, mu0, s.ground_radius);
    const double length = ground ? distance_to_ground(r0, mu0, s.ground_radius)
                                 : distance_to_sphere(r0, mu0, s.top_radius);

    double phase_air[4], phase_aerosol[4];
    const int n_lights = std::min(light_count, 4);
    for (int l = 0; l < n_lights; ++l) {
        const double* w = lights[l].direction;
        const double nu = d[0] * w[0] + d[1] * w[1] + d[2] * w[2];
        phase_air[l] = rayleigh(nu);
        phase_aerosol[l] = hg(nu, double(s.constants.aerosol_g));
    }

    double sum[sky_bands]{}, tau[sky_bands]{};
    const double du = 1.0 / view_samples;
    for (int k = 0; k < view_samples; ++k) {
        const double u = (k + 0.5) * du;
        const double t = length * u * u;
        const double dt = 2.0 * length * u * du;
        const double p[3] = {p0[0] + t * d[0], p0[1] + t * d[1], p0[2] + t * d[2]};
        const double rp = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
        const calibrated_densities k3 = calibrated_densities_at(s, rp - s.ground_radius);
        double sigma_t[sky_bands];
        for (int i = 0; i < sky_bands; ++i) {
            sigma_t[i] = s.molecular[i] * k3.air + s.aerosol_extinction[i] * k3.aerosol +
                         s.ozone[i] * k3.ozone;
        }
        for (int l = 0; l < n_lights; ++l) {
            const double* w = lights[l].direction;
            const double mus = (p[0] * w[0] + p[1] * w[1] + p[2] * w[2]) / rp;
            double c[3];
            const bool lit = columns_towards(s, rp, mus, c);
            float ms[sky_bands];
            multiple_scattering_at(s, rp, mus, ms);
            for (int i = 0; i < sky_bands; ++i) {
                const double air = s.molecular[i] * k3.air;
                const double aerosol = s.aerosol_scattering[i] * k3.aerosol;
                const double view = tau[i] + 0.5 * sigma_t[i] * dt;
                // Single-precision exponentials: a per-mille of light, not
                // digits, and half the cost of the path.
                const double through_view = double(std::exp(-float(view)));
                double single = 0.0;
                if (lit) {
                    const double sunlight = double(std::exp(-float(optical_depth(s, i, c))));
                    single =
                        (air * phase_air[l] + aerosol * phase_aerosol[l]) * through_view * sunlight;
                }
                const double multiple = (air + aerosol) * double(ms[i]) * through_view;
                sum[i] += double(lights[l].irradiance[i]) * (single + multiple) * dt;
            }
        }
        for (int i = 0; i < sky_bands; ++i) tau[i] += sigma_t[i] * dt;
    }
    for (int i = 0; i < sky_bands; ++i) {
        L[i] = float(sum[i]);
        T[i] = ground ? 0.0f : float(std::exp(-tau[i]));
    }
    return ground;
}
