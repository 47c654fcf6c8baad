// Placing the catalogue, indexing it over the sphere and drawing it.
#include "shader/star_field.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "astro/planets.h"
#include "astro/star_catalogue.h"
#include "atmosphere/star_light.h"

namespace {

// Builds a night sky once, then answers lookups from it. make_star_field turns stars and planets
// into directions and RGB in the sky frame, lists each point under the cube cells its image
// reaches, and resamples the Milky Way grid into a cube map of the same frame. night_sky_light
// reads one cell's list, sums the Gaussians and adds the band, so a lookup needs no rotation.
// Building and lookup share cube_point_of; a change to its face layout must be mirrored in
// cube_direction.
constexpr double pi = std::numbers::pi;
constexpr double arcmin = pi / (180.0 * 60.0);
constexpr double fwhm_per_sigma = 2.3548200450309493;  // 2 sqrt(2 ln 2)
// Sets the indexing radius, the chord test in night_sky_light and the renormalisation in
// peak_per_sr together, so the three stay consistent.
constexpr double cutoff_sigmas = 3.0;
// Square arcseconds in a steradian.
constexpr double arcsec2_per_sr = 4.254517029615221e10;
// The Milky Way's levels: 23.5 mag/arcsec^2 at level 1, 0.5 mag brighter per level.
constexpr double milky_way_level1_mag = 23.5;
constexpr double milky_way_mag_per_level = 0.5;
constexpr double milky_way_b_v = 0.8;

// A direction on the cube around the sphere: its face and the face
// coordinates u, v in [-1, 1].
struct cube_point {
    // Faces 0 to 5 are +x, -x, +y, -y, +z, -z; u and v are the two remaining axes in x, y, z
    // order.
    int face;
    double u, v;
};

// Only ratios matter, so d need not be a unit vector. (0.1, -0.5, 0.2) has y as its largest axis,
// with a negative sign: face 3, u = 0.1 / 0.5 = 0.2, v = 0.4. On ties x goes before y and y before
// z.
cube_point cube_point_of(const double d[3]) {
    const double ax = std::fabs(d[0]), ay = std::fabs(d[1]), az = std::fabs(d[2]);
    cube_point q{};
    double major;
    if (ax >= ay && ax >= az) {
        q = {d[0] >= 0.0 ? 0 : 1, d[1], d[2]};
        major = ax;
    } else if (ay >= az) {
        q = {d[1] >= 0.0 ? 2 : 3, d[0], d[2]};
        major = ay;
    } else {
        q = {d[2] >= 0.0 ? 4 : 5, d[0], d[1]};
        major = az;
    }
    // A zero vector would divide by zero below; it goes to the centre of face 0, as does a largest
    // component that is not a number.
    if (!(major > 0.0)) return {0, 0.0, 0.0};
    q.u /= major;
    q.v /= major;
    return q;
}

// The unit direction of face coordinates.
void cube_direction(int face, double u, double v, double d[3]) {
    const double sign = face % 2 == 0 ? 1.0 : -1.0;
    switch (face / 2) {
        case 0:
            d[0] = sign, d[1] = u, d[2] = v;
            break;
        case 1:
            d[0] = u, d[1] = sign, d[2] = v;
            break;
        default:
            d[0] = u, d[1] = v, d[2] = sign;
            break;
    }
    const double n = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    for (int k = 0; k < 3; ++k) d[k] /= n;
}

// Negative components of the signed conversion are cut to 0, so that no star or band takes light
// away from a sum.
void rgb_of(const sky_spectrum& s, float rgb[3]) {
    spectrum_to_signed_rgb(s, rgb);
    for (int c = 0; c < 3; ++c) rgb[c] = std::max(rgb[c], 0.0f);
}

// The cells a star's image reaches: the cells of its centre and of eight
// points at the cut-off radius around it (the cells are wider than that
// radius, so no cell the disc touches lies between them).
int cells_of(const double s[3], double radius, int out[9]) {
    double t1[3], t2[3];
    // The helper axis is x, or y when s lies close to x. For a unit s this keeps n1 above 0.43, so
    // the division never nears zero.
    const double a[3] = {std::fabs(s[0]) < 0.9 ? 1.0 : 0.0, std::fabs(s[0]) < 0.9 ? 0.0 : 1.0, 0.0};
    t1[0] = a[1] * s[2] - a[2] * s[1];
    t1[1] = a[2] * s[0] - a[0] * s[2];
    t1[2] = a[0] * s[1] - a[1] * s[0];
    const double n1 = std::sqrt(t1[0] * t1[0] + t1[1] * t1[1] + t1[2] * t1[2]);
    for (double& v : t1) v /= n1;
    t2[0] = s[1] * t1[2] - s[2] * t1[1];
    t2[1] = s[2] * t1[0] - s[0] * t1[2];
    t2[2] = s[0] * t1[1] - s[1] * t1[0];
    int count = 0;
    for (int i = -1; i <= 1; ++i)
        for (int j = -1; j <= 1; ++j) {
            double p[3];
            // The corner points lie sqrt(2) * radius out, so the square of points encloses the
            // disc. p stays unnormalised because star_index_cell uses only ratios.
            for (int k = 0; k < 3; ++k) p[k] = s[k] + radius * (i * t1[k] + j * t2[k]);
            const int cell = star_index_cell(p);
            // A cell is entered once only: listed twice, the star would be added twice by
            // night_sky_light.
            if (std::find(out, out + count, cell) == out + count) out[count++] = cell;
        }
    return count;
}

// The Milky Way's radiance in the unit sky-frame direction d, bilinear
// between the centres of the grid's degree cells.
void milky_way_from_grid(const star_field& f, const double d[3], double light[3]) {
    double q[3];
    rotate_back(f.to_horizon, d, q);
    double ra = std::atan2(q[1], q[0]) * 180.0 / pi;
    if (ra < 0.0) ra += 360.0;
    // Rounding in the rotation can push q[2] slightly past 1, where asin gives no number; hence
    // the clamp.
    const double dec = std::asin(std::clamp(q[2], -1.0, 1.0)) * 180.0 / pi;
    // Cell centres sit at half degrees, so ra = 0.2 gives x = -0.3, fx = -1 and wx = 0.7: c0 wraps
    // to the last column and c1 to column 0.
    const double x = ra - 0.5;
    const double y = (90.0 - dec) - 0.5;
    const double fx = std::floor(x), fy = std::floor(y);
    const double wx = x - fx, wy = y - fy;
    const int c0 = (int(fx) + milky_way_columns) % milky_way_columns;
    const int c1 = (c0 + 1) % milky_way_columns;
    // Rows run from the north pole down and do not wrap. At dec = 90, y = -0.5 and both rows clamp
    // to 0, so their weights still add up to 1.
    const int r0 = std::clamp(int(fy), 0, milky_way_rows - 1);
    const int r1 = std::clamp(int(fy) + 1, 0, milky_way_rows - 1);
    const int corner[4] = {r0 * milky_way_columns + c0, r0 * milky_way_columns + c1,
                           r1 * milky_way_columns + c0, r1 * milky_way_columns + c1};
    const double weight[4] = {(1.0 - wy) * (1.0 - wx), (1.0 - wy) * wx, wy * (1.0 - wx), wy * wx};
    for (int k = 0; k < 4; ++k) {
        const int level = milky_way_levels[corner[k]] - '0';
        if (level == 0) continue;
        for (int c = 0; c < 3; ++c) light[c] += weight[k] * double(f.milky_way_rgb[level][c]);
    }
}

// The Milky Way from the cube map: bilinear between cell centres of the
// direction's face.
void milky_way_light(const star_field& f, const double d[3], double light[3]) {
    const cube_point q = cube_point_of(d);
    constexpr int m = milky_way_face_cells;
    // u = -1 gives -0.5 and u = 1 gives 63.5; the clamp to 0..63 holds the outer half cell
    // constant instead of blending into the next face.
    const double x = std::clamp((q.u + 1.0) * 0.5 * m - 0.5, 0.0, double(m - 1));
    const double y = std::clamp((q.v + 1.0) * 0.5 * m - 0.5, 0.0, double(m - 1));
    // At x = 63 the base cell is 62 with wx = 1, so the right-hand neighbour stays inside the
    // face.
    const int x0 = std::min(int(x), m - 2), y0 = std::min(int(y), m - 2);
    const double wx = x - x0, wy = y - y0;
    const float* base = f.milky_way_map.data() + std::size_t(3 * ((q.face * m + y0) * m + x0));
    const std::size_t row = std::size_t(3 * m);
    for (int c = 0; c < 3; ++c) {
        light[c] += (1.0 - wy) * ((1.0 - wx) * double(base[c]) + wx * double(base[3 + c])) +
                    wy * ((1.0 - wx) * double(base[row + std::size_t(c)]) +
                          wx * double(base[row + 3 + std::size_t(c)]));
    }
}

}  // namespace

int star_index_cell(const double d[3]) {
    const cube_point q = cube_point_of(d);
    constexpr int n = star_index_face_cells;
    // u = 1 gives 32, one past the last cell, hence the clamp to 31. The direction (1, 0, 0) has
    // iu = iv = 16 on face 0, which is cell 16 * 32 + 16 = 528.
    const int iu = std::clamp(int((q.u + 1.0) * 0.5 * n), 0, n - 1);
    const int iv = std::clamp(int((q.v + 1.0) * 0.5 * n), 0, n - 1);
    return (q.face * n + iv) * n + iu;
}

host_unique<star_field> make_star_field(const date_place& when, star_ephemeris which,
                                        float psf_arcmin) {
    host_unique<star_field> owner = host_unique<star_field>::make();
    if (!owner) return owner;
    star_field& f = *owner;
    const std::size_t stars = std::size_t(star_catalogue_size);
    const std::size_t count = stars + std::size_t(planet_count);
    f.points = host_array<star_point>::zeroed(count);
    // The extra element lets the last cell find its end at cell_start[cell + 1] like the others.
    f.cell_start = host_array<std::int32_t>::zeroed(std::size_t(star_index_cells) + 1);
    if (!f.points || !f.cell_start) return {};

    if (!(psf_arcmin >= star_psf_min_arcmin && psf_arcmin <= star_psf_max_arcmin))
        psf_arcmin = star_psf_default_arcmin;
    const double sigma = double(psf_arcmin) * arcmin / fwhm_per_sigma;
    const double radius = cutoff_sigmas * sigma;
    // The angle is used as the chord. Even for the widest image, 30 arcmin with a radius of 0.0111
    // rad, the two differ by only about 5 parts in a million.
    f.cutoff_chord2 = radius * radius;
    f.inverse_two_sigma2 = 1.0 / (2.0 * sigma * sigma);
    // The Gaussian's share inside the cut-off is 1 - exp(-cutoff^2 / 2).
    const double kept = -std::expm1(-cutoff_sigmas * cutoff_sigmas / 2.0);
    // kept is 0.989, so the peak rises by about 1.1 percent to make up for the lost tail.
    f.peak_per_sr = 1.0 / (2.0 * pi * sigma * sigma * kept);

    // Needed before the stars, the planets and the Milky Way map, which all rotate through it.
    f.to_horizon = j2000_to_horizon(when, which);
    for (std::size_t i = 0; i < stars; ++i) {
        const catalogue_star& c = star_catalogue[i];
        double j2000[3];
        j2000_direction(double(c.ra_deg), double(c.dec_deg), j2000);
        star_point& s = f.points[i];
        rotate(f.to_horizon, j2000, s.dir);
        const sky_spectrum light = blackbody_of_illuminance(colour_temperature_of(double(c.b_v)),
                                                            magnitude_illuminance(double(c.v_mag)));
        rgb_of(light, s.rgb);
    }
    // The planets follow the stars, drawn like them.
    const double jd_tt = sky_dynamical_julian_date(when);
    for (int k = 0; k < planet_count; ++k) {
        const planet_place planet = planet_at(k, jd_tt);
        star_point& s = f.points[stars + std::size_t(k)];
        rotate(f.to_horizon, planet.j2000, s.dir);
        rgb_of(blackbody_of_illuminance(colour_temperature_of(planet.b_v),
                                        magnitude_illuminance(planet.v_mag)),
               s.rgb);
    }

    // The index: counts per cell, their running sum, then the entries.
    int cells[9];
    // Counting into cell + 1 lets the running sum turn counts into starts: counts 2, 0, 3 become
    // offsets 0, 2, 2, 5, and the third cell owns entries 2 to 4.
    for (std::size_t i = 0; i < count; ++i) {
        const int n = cells_of(f.points[i].dir, radius, cells);
        for (int k = 0; k < n; ++k) ++f.cell_start[std::size_t(cells[k]) + 1];
    }
    for (int c = 0; c < star_index_cells; ++c)
        f.cell_start[std::size_t(c) + 1] += f.cell_start[std::size_t(c)];
    f.entries = host_array<std::int32_t>::zeroed(std::size_t(f.cell_start[star_index_cells]));
    host_array<std::int32_t> fill = host_array<std::int32_t>::zeroed(std::size_t(star_index_cells));
    if (!f.entries || !fill) return {};
    // This pass must call cells_of with the same directions and radius as the counting pass; a
    // differing result would spill into the next cell's range.
    for (std::size_t i = 0; i < count; ++i) {
        const int n = cells_of(f.points[i].dir, radius, cells);
        for (int k = 0; k < n; ++k) {
            const std::size_t c = std::size_t(cells[k]);
            f.entries[std::size_t(f.cell_start[c] + fill[c]++)] = std::int32_t(i);
        }
    }

    float mw_colour[3];
    rgb_of(blackbody_of_illuminance(colour_temperature_of(milky_way_b_v), 1.0), mw_colour);
    // Each level is 10^0.2 = 1.58 times as bright as the one before, so level 5 is 6.3 times level
    // 1. mw_colour is the RGB for unit illuminance, so multiplying by luminance gives radiance.
    for (int level = 0; level < 6; ++level) {
        // Luminance, cd/m^2 (lux per steradian), of the level.
        const double luminance =
            level == 0 ? 0.0
                       : magnitude_illuminance(milky_way_level1_mag -
                                               milky_way_mag_per_level * double(level - 1)) *
                             arcsec2_per_sr;
        for (int c = 0; c < 3; ++c)
            f.milky_way_rgb[level][c] = float(double(mw_colour[c]) * luminance);
    }
    constexpr int m = milky_way_face_cells;
    f.milky_way_map = host_array<float>::zeroed(std::size_t(6 * m * m * 3));
    if (!f.milky_way_map) return {};
    for (int face = 0; face < 6; ++face)
        for (int y = 0; y < m; ++y)
            for (int x = 0; x < m; ++x) {
                double d[3];
                // Cell centres, the inverse of the mapping in milky_way_light: x = 0 gives u =
                // -0.984375, which maps back to 0 there.
                cube_direction(face, (x + 0.5) * 2.0 / m - 1.0, (y + 0.5) * 2.0 / m - 1.0, d);
                double light[3] = {0.0, 0.0, 0.0};
                milky_way_from_grid(f, d, light);
                float* cell = f.milky_way_map.data() + std::size_t(3 * ((face * m + y) * m + x));
                for (int c = 0; c < 3; ++c) cell[c] = float(light[c]);
            }
    return owner;
}

// d must be a unit vector, since the chord test compares it with unit star directions. Reading one
// cell is enough because each star is listed in the cells its image reaches.
bool night_sky_light(const star_field& f, const double d[3], double light[3]) {
    light[0] = light[1] = light[2] = 0.0;
    const std::size_t cell = std::size_t(star_index_cell(d));
    for (std::int32_t e = f.cell_start[cell]; e < f.cell_start[cell + 1]; ++e) {
        const star_point& s = f.points[std::size_t(f.entries[std::size_t(e)])];
        const double dx = d[0] - s.dir[0], dy = d[1] - s.dir[1], dz = d[2] - s.dir[2];
        const double chord2 = dx * dx + dy * dy + dz * dz;
        if (chord2 >= f.cutoff_chord2) continue;
        const double w = f.peak_per_sr * std::exp(-chord2 * f.inverse_two_sigma2);
        for (int c = 0; c < 3; ++c) light[c] += w * double(s.rgb[c]);
    }
    milky_way_light(f, d, light);
    return light[0] > 0.0 || light[1] > 0.0 || light[2] > 0.0;
}

void add_seen_light(const double light[3], const float tau[3], float scale, float rgb[3]) {
    for (int c = 0; c < 3; ++c) rgb[c] += float(light[c] * double(tau[c]) * double(scale));
}

void add_milky_way_light(const star_field& f, const double d[3], const float tau[3], float scale,
                         float rgb[3]) {
    // Cleared first because milky_way_light adds to what it is given.
    double light[3] = {0.0, 0.0, 0.0};
    milky_way_light(f, d, light);
    add_seen_light(light, tau, scale, rgb);
}
