// The cameras of `skylight render`: which direction of the sky frame (x
// east, y north, z up) an image point looks along, and the seed of each
// sample's random source. Header-only and free of the tool's other parts,
// so that tests can follow a render pixel by pixel.
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

enum class camera_kind { latlong, fisheye, perspective };

struct camera_model {
    camera_kind kind = camera_kind::latlong;
    int width = 0;
    int height = 0;
    // Perspective only: unit view direction, image right and up (sky frame)
    // and tan(vertical field of view / 2).
    double forward[3]{0.0, 1.0, 0.0};
    double right[3]{1.0, 0.0, 0.0};
    double up[3]{0.0, 0.0, 1.0};
    double tan_half_fov = 1.0;
};

// Unit sky-frame direction from an altitude above the horizon and an
// azimuth from north through east, degrees.
inline void direction_from_altitude_azimuth(double altitude_deg, double azimuth_deg, double d[3]) {
    constexpr double rad = std::numbers::pi / 180.0;
    const double h = altitude_deg * rad, a = azimuth_deg * rad;
    d[0] = std::cos(h) * std::sin(a);
    d[1] = std::cos(h) * std::cos(a);
    d[2] = std::sin(h);
}

// A perspective camera looking along the unit direction `forward` with the
// zenith up in the image (north up when it looks straight up or down).
inline camera_model perspective_camera(int width, int height, const double forward[3],
                                       double vertical_fov_deg) {
    camera_model c;
    c.kind = camera_kind::perspective;
    c.width = width;
    c.height = height;
    for (int i = 0; i < 3; ++i) c.forward[i] = forward[i];
    // right = forward x z, or east when forward is vertical.
    double r[3] = {forward[1], -forward[0], 0.0};
    double length = std::sqrt(r[0] * r[0] + r[1] * r[1]);
    if (!(length > 1e-12)) {
        const double towards_north[3] = {0.0, 1.0, 0.0};
        // forward x north
        r[0] = forward[1] * towards_north[2] - forward[2] * towards_north[1];
        r[1] = forward[2] * towards_north[0] - forward[0] * towards_north[2];
        r[2] = forward[0] * towards_north[1] - forward[1] * towards_north[0];
        length = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
    }
    for (int i = 0; i < 3; ++i) c.right[i] = r[i] / length;
    // up = right x forward
    c.up[0] = c.right[1] * forward[2] - c.right[2] * forward[1];
    c.up[1] = c.right[2] * forward[0] - c.right[0] * forward[2];
    c.up[2] = c.right[0] * forward[1] - c.right[1] * forward[0];
    c.tan_half_fov = std::tan(vertical_fov_deg * std::numbers::pi / 360.0);
    return c;
}

// The direction through image point (x, y), pixel units from the top-left
// corner (a pixel's centre is at +0.5). False where the camera sees nothing
// (outside the fisheye's circle).
//
// latlong: the layout of `skylight map`'s images: row 0 at the zenith, the
// polar angle pi y / height; the azimuth (from east towards north) 2 pi (1 -
// x / width), so that the image runs east, south, west, north from left to
// right. fisheye: the equidistant all-sky projection: the zenith at the
// centre, the horizon on the inscribed circle, the zenith angle proportional
// to the radius; north up and east to the left, as the sky is seen from
// below.
inline bool camera_direction(const camera_model& c, double x, double y, double d[3]) {
    constexpr double pi = std::numbers::pi;
    switch (c.kind) {
        case camera_kind::latlong: {
            const double theta = pi * y / double(c.height);
            const double phi = 2.0 * pi * (1.0 - x / double(c.width));
            d[0] = std::sin(theta) * std::cos(phi);
            d[1] = std::sin(theta) * std::sin(phi);
            d[2] = std::cos(theta);
            return true;
        }
        case camera_kind::fisheye: {
            const double half = 0.5 * double(c.width < c.height ? c.width : c.height);
            const double u = (x - 0.5 * double(c.width)) / half;   // right
            const double v = (0.5 * double(c.height) - y) / half;  // up
            const double r = std::sqrt(u * u + v * v);
            if (r > 1.0) return false;
            const double theta = r * (pi / 2.0);
            const double s = r > 0.0 ? std::sin(theta) / r : 0.0;
            d[0] = -u * s;  // east to the left
            d[1] = v * s;   // north up
            d[2] = std::cos(theta);
            return true;
        }
        case camera_kind::perspective: {
            const double aspect = double(c.width) / double(c.height);
            const double sx = (2.0 * x / double(c.width) - 1.0) * c.tan_half_fov * aspect;
            const double sy = (1.0 - 2.0 * y / double(c.height)) * c.tan_half_fov;
            double length2 = 0.0;
            for (int i = 0; i < 3; ++i) {
                d[i] = c.forward[i] + sx * c.right[i] + sy * c.up[i];
                length2 += d[i] * d[i];
            }
            const double inverse = 1.0 / std::sqrt(length2);
            for (int i = 0; i < 3; ++i) d[i] *= inverse;
            return true;
        }
    }
    return false;
}

// The directions through the pixel centres of a camera's image, row by row:
// bit for bit what camera_direction gives at (x + 0.5, y + 0.5), with the
// operations that depend on the column alone done once per image and those
// that depend on the row alone once per row. A perspective pixel then costs
// a square root and one division (not four), a latlong pixel no sine or
// cosine; the fisheye's pixels are each their own case.
class camera_pixel_centres {
public:
    explicit camera_pixel_centres(const camera_model& c) : c_(c) {
        constexpr double pi = std::numbers::pi;
        const std::size_t columns = c.width > 0 ? std::size_t(c.width) : 0;
        switch (c.kind) {
            case camera_kind::perspective: {
                // forward + sx right, the first two terms of the sum.
                const double aspect = double(c.width) / double(c.height);
                column_.resize(3 * columns);
                for (std::size_t x = 0; x < columns; ++x) {
                    const double px = double(x) + 0.5;
                    const double sx = (2.0 * px / double(c.width) - 1.0) * c.tan_half_fov * aspect;
                    for (std::size_t i = 0; i < 3; ++i)
                        column_[3 * x + i] = c.forward[i] + sx * c.right[i];
                }
                break;
            }
            case camera_kind::latlong:
                // cos phi, sin phi.
                column_.resize(2 * columns);
                for (std::size_t x = 0; x < columns; ++x) {
                    const double px = double(x) + 0.5;
                    const double phi = 2.0 * pi * (1.0 - px / double(c.width));
                    column_[2 * x] = std::cos(phi);
                    column_[2 * x + 1] = std::sin(phi);
                }
                break;
            case camera_kind::fisheye:
                break;
        }
    }

    // d[3 x .. 3 x + 2] and seen[x] for every column x of row y; where seen[x]
    // is false the camera sees nothing and d is not written.
    void row(int y, double* d, bool* seen) const {
        constexpr double pi = std::numbers::pi;
        const double py = double(y) + 0.5;
        const std::size_t columns = c_.width > 0 ? std::size_t(c_.width) : 0;
        switch (c_.kind) {
            case camera_kind::perspective: {
                const double sy = (1.0 - 2.0 * py / double(c_.height)) * c_.tan_half_fov;
                const double up[3] = {sy * c_.up[0], sy * c_.up[1], sy * c_.up[2]};
                for (std::size_t x = 0; x < columns; ++x) {
                    const double* f = &column_[3 * x];
                    double* v = d + 3 * x;
                    v[0] = f[0] + up[0];
                    v[1] = f[1] + up[1];
                    v[2] = f[2] + up[2];
                    const double length2 = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
                    const double inverse = 1.0 / std::sqrt(length2);
                    v[0] *= inverse;
                    v[1] *= inverse;
                    v[2] *= inverse;
                    seen[x] = true;
                }
                return;
            }
            case camera_kind::latlong: {
                const double theta = pi * py / double(c_.height);
                const double sin_theta = std::sin(theta), cos_theta = std::cos(theta);
                for (std::size_t x = 0; x < columns; ++x) {
                    d[3 * x] = sin_theta * column_[2 * x];
                    d[3 * x + 1] = sin_theta * column_[2 * x + 1];
                    d[3 * x + 2] = cos_theta;
                    seen[x] = true;
                }
                return;
            }
            case camera_kind::fisheye:
                for (std::size_t x = 0; x < columns; ++x)
                    seen[x] = camera_direction(c_, double(x) + 0.5, py, d + 3 * x);
                return;
        }
    }

private:
    camera_model c_;
    std::vector<double> column_;
};

// Sample s of spp in a pixel: its stratum of exactly spp cells of equal
// area, jittered within it by (jx, jy) in [0, 1)^2. A square spp is a k x k
// grid; otherwise r = floor(sqrt spp) rows, row i holding the samples from
// floor(i spp / r) to floor((i + 1) spp / r) - 1 in as many columns, its
// height in proportion to them (no cell is left empty, none is counted
// twice). One sample per pixel lies at the centre.
inline void stratified_offset(int s, int spp, float jx, float jy, double& ox, double& oy) {
    if (spp <= 1) {
        ox = oy = 0.5;
        return;
    }
    const int rows = static_cast<int>(std::floor(std::sqrt(double(spp))));
    if (rows * rows == spp) {
        ox = (double(s % rows) + double(jx)) / double(rows);
        oy = (double(s / rows) + double(jy)) / double(rows);
        return;
    }
    // The row of s: the last i with floor(i spp / r) <= s.
    int row = int((std::int64_t(s) * rows) / spp);
    const auto start = [&](int i) { return int((std::int64_t(i) * spp) / rows); };
    while (row + 1 < rows && start(row + 1) <= s) ++row;
    while (row > 0 && start(row) > s) --row;
    const int first = start(row);
    const int count = start(row + 1) - first;
    ox = (double(s - first) + double(jx)) / double(count);
    oy = (double(first) + double(jy) * double(count)) / double(spp);
}

// Seed of the random source of sample s of pixel p for a render seed: a
// function of the three only, so that a render does not depend on how its
// rows are spread over threads.
inline std::uint64_t sample_seed(std::uint64_t seed, std::uint64_t pixel, std::uint64_t s) {
    std::uint64_t z = seed * 0x9E3779B97F4A7C15ull + pixel * 0xD1B54A32D192ED03ull +
                      s * 0xABC98388FB8FAC03ull + 0x8CB92BA72F3D8DD7ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Seed of the set-up ray with which the shader builds its sky table.
inline std::uint64_t setup_seed(std::uint64_t seed) { return sample_seed(seed, ~0ull, ~0ull); }
