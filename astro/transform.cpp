// 4x4 transforms, row-major, row vectors from the left.
#include "astro/transform.h"

#include <cmath>
#include <cstring>

namespace {

// Builds, composes and inverts matrices in arrays the caller owns, and applies their upper 3x3
// block to directions. Inversion is a chain: invert sums row 0 against cofactor for the
// determinant, then adjugate fills a copy from the same cofactors, each a signed minor3. No state
// is kept between calls.
constexpr double singular_determinant = 1e-30;  // below this |det| a matrix is not inverted

// Element (i, j) of a row-major 4x4 matrix.
constexpr int at(int i, int j) { return 4 * i + j; }

// Determinant of the 3x3 minor of m that leaves out row r and column c.
double minor3(const double m[16], int r, int c) {
    int rows[3];
    int cols[3];
    // i advances only on kept rows, so r = 1 gives rows 0, 2, 3. r and c must lie in 0..3, or a
    // fourth index would be written past the array.
    for (int k = 0, i = 0; k < 4; ++k) {
        if (k != r) rows[i++] = k;
    }
    for (int k = 0, j = 0; k < 4; ++k) {
        if (k != c) cols[j++] = k;
    }
    auto e = [&](int i, int j) { return m[at(rows[i], cols[j])]; };
    return e(0, 0) * (e(1, 1) * e(2, 2) - e(1, 2) * e(2, 1)) -
           e(0, 1) * (e(1, 0) * e(2, 2) - e(1, 2) * e(2, 0)) +
           e(0, 2) * (e(1, 0) * e(2, 1) - e(1, 1) * e(2, 0));
}

// Signed cofactor (-1)^(r+c) * minor(r, c).
double cofactor(const double m[16], int r, int c) {
    const double sign = ((r + c) % 2 == 0) ? 1.0 : -1.0;
    return sign * minor3(m, r, c);
}

}  // namespace

void identity(double m[16]) {
    for (int i = 0; i < 16; ++i) m[i] = 0.0;
    m[at(0, 0)] = m[at(1, 1)] = m[at(2, 2)] = m[at(3, 3)] = 1.0;
}

void multiply(const double a[16], const double b[16], double out[16]) {
    // Collected apart from out, since rotate_xyz passes m as both a and out, and later sums still
    // read the old elements.
    double c[16];
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            double s = 0.0;
            for (int k = 0; k < 4; ++k) s += a[at(i, k)] * b[at(k, j)];
            c[at(i, j)] = s;
        }
    }
    std::memcpy(out, c, sizeof c);
}

void rotate_xyz(double m[16], double ax, double ay, double az) {
    double r[16];

    const double cx = std::cos(ax), sx = std::sin(ax);
    identity(r);
    r[at(1, 1)] = cx;
    r[at(1, 2)] = sx;
    r[at(2, 1)] = -sx;
    r[at(2, 2)] = cx;
    multiply(m, r, m);

    const double cy = std::cos(ay), sy = std::sin(ay);
    // Clears the x rotation's entries, such as (1, 2), which the y rotation does not overwrite.
    identity(r);
    r[at(0, 0)] = cy;
    r[at(0, 2)] = -sy;
    r[at(2, 0)] = sy;
    r[at(2, 2)] = cy;
    multiply(m, r, m);

    const double cz = std::cos(az), sz = std::sin(az);
    identity(r);
    r[at(0, 0)] = cz;
    r[at(0, 1)] = sz;
    r[at(1, 0)] = -sz;
    r[at(1, 1)] = cz;
    multiply(m, r, m);
}

void transform_direction(const double m[16], const double v[3], double w[3]) {
    for (int j = 0; j < 3; ++j) {
        // w[0] is stored before v[0] is read for j = 1, hence the ban on aliasing.
        w[j] = v[0] * m[at(0, j)] + v[1] * m[at(1, j)] + v[2] * m[at(2, j)];
    }
}

void transform_direction_float(const double m[16], const float v[3], float w[3]) {
    const double x = double(v[0]), y = double(v[1]), z = double(v[2]);
    for (int j = 0; j < 3; ++j) {
        w[j] = float(x * m[at(0, j)] + y * m[at(1, j)] + z * m[at(2, j)]);
    }
}

void adjugate(double m[16]) {
    double adj[16];
    // adj(m)(i, j) = cofactor(m)(j, i)
    for (int i = 0; i < 4; ++i) {
        // Every cofactor reads nine elements of m, so m stays untouched until all sixteen are
        // done.
        for (int j = 0; j < 4; ++j) adj[at(i, j)] = cofactor(m, j, i);
    }
    std::memcpy(m, adj, sizeof adj);
}

bool invert(double m[16]) {
    // Cofactor expansion along row 0.
    double det = 0.0;
    for (int j = 0; j < 4; ++j) det += m[at(0, j)] * cofactor(m, 0, j);
    // A NaN compares false with the threshold, so it needs its own test.
    if (std::isnan(det) || std::fabs(det) < singular_determinant) return false;

    double adj[16];
    std::memcpy(adj, m, sizeof adj);
    adjugate(adj);
    const double inv_det = 1.0 / det;
    // For m = 2I, det is 16 and each diagonal cofactor 8, giving 0.5.
    for (int i = 0; i < 16; ++i) m[i] = adj[i] * inv_det;
    return true;
}
